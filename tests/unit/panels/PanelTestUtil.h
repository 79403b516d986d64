// Aids shared by the panel tests: the key-identity language (a widget shows
// its key as its text), showing a panel as the active window, screenshots,
// documents out of a builder's buffer and golden documents from the fixtures.
#pragma once

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "support/LanguageKeys.h"
#include "support/TestEnv.h"

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace paneltest {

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

inline std::string fixturePath(const std::string& name) {
    return std::string(QYN_SOURCE_DIR "/tests/fixtures/panels/") + name;
}

inline std::string readFixture(const std::string& name) {
    QFile file(QString::fromStdString(fixturePath(name)));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "missing fixture " << name;
        return {};
    }
    return file.readAll().toStdString();
}

// A golden document is written one element a line for reading: the first
// line is the declaration, sent with CR LF; the other lines are joined
// without their line breaks and indentation.
inline std::string golden(const std::string& name) {
    const std::string text = readFixture(name);
    const std::size_t eol = text.find('\n');
    if (eol == std::string::npos) return text;
    std::string out = text.substr(0, eol);
    if (!out.empty() && out.back() == '\r') out.pop_back();
    out += "\r\n";
    std::size_t pos = eol + 1;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::size_t start = text.find_first_not_of(" \t", pos);
        if (start < end) out.append(text, start, end - start);
        pos = end + 1;
    }
    return out;
}

// The text of a builder's buffer, after checking the buffer's form: one
// terminating zero, counted in the length, and no zero before it.
template <typename Build>
std::string built(Build&& build) {
    std::unique_ptr<char[]> buffer;
    int length = -1;
    build(buffer, length);
    EXPECT_TRUE(buffer);
    EXPECT_GT(length, 0);
    if (!buffer || length <= 0) return {};
    EXPECT_EQ(buffer[length - 1], '\0');
    const std::string text(buffer.get(), static_cast<std::size_t>(length - 1));
    EXPECT_EQ(text.find('\0'), std::string::npos);
    return text;
}

// Every key the program uses shows as its own name.
inline void useKeyIdentityLanguage() {
    ASSERT_TRUE(qyntest::loadKeyIdentityLanguage(qyntest::FreshDir("identity-language")));
}

}  // namespace paneltest
