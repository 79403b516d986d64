// Aids shared by the panel tests: the key-identity language (a widget shows
// its key as its text), showing a panel as the active window, and the
// readable print of texts.
#pragma once

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QImage>
#include <QString>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <ostream>

#include "support/LanguageKeys.h"
#include "support/TestEnv.h"

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace panelstest {

inline void loadKeys() {
    static const bool loaded =
        qyntest::loadKeyIdentityLanguage(qyntest::TempHome::Root() / "panel-keys");
    ASSERT_TRUE(loaded);
}

inline bool showActive(QWidget* window) {
    QCursor::setPos(QPoint(-100, -100));
    window->show();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

inline bool saveScreen(QWidget* w, const QString& name) {
    const QString dir = QStringLiteral(QYN_SOURCE_DIR "/build/screens/");
    return QDir().mkpath(dir) &&
           w->grab().toImage().convertToFormat(QImage::Format_ARGB32).save(dir + name);
}

}  // namespace panelstest
