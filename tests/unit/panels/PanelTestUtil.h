// Aids shared by the panel tests: the key-identity language (a widget shows
// its key as its text), finding a panel's child by name, showing a panel as
// the active window, screenshots with the layout check, documents out of a
// builder's buffer and golden documents from the fixtures.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/LanguageKeys.h"
#include "support/TestEnv.h"
#include "support/TestPaths.h"

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace paneltest {

inline void loadKeys() {
    static const bool loaded =
        qyntest::loadKeyIdentityLanguage(qyntest::TempHome::Root() / "panel-keys");
    ASSERT_TRUE(loaded);
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The child of that name, failing the test when there is none.
template <typename T = QWidget>
T* find(QWidget& panel, const char* name) {
    T* w = panel.findChild<T*>(QLatin1String(name));
    EXPECT_TRUE(w) << name;
    return w;
}

inline bool showActive(QWidget* window) {
    QCursor::setPos(QPoint(-100, -100));
    window->show();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

inline bool saveScreen(QWidget* w, const QString& name) {
    const QString dir = qyn::test::SourceQPath("/build/screens/");
    return QDir().mkpath(dir) &&
           w->grab().toImage().convertToFormat(QImage::Format_ARGB32).save(dir + name);
}

namespace detail {

inline QString describe(const QWidget* w) {
    QString text;
    if (auto* label = qobject_cast<const QLabel*>(w)) text = label->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(w)) text = button->text();
    return QStringLiteral("%1 '%2' '%3'")
        .arg(QLatin1String(w->metaObject()->className()), w->objectName(), text);
}

}  // namespace detail

// What does not fit in a shown panel, one line each; empty when all fits.
// Every shown child widget lies within the panel (a label may reach past its
// edge as long as its text does not) and overlaps no other; a label's text
// fits its room, each combo item leaves room for the drop-down arrow, and a
// button is as wide as its text and its size hint ask for.
inline QStringList layoutMisfits(QWidget& panel) {
    QStringList bad;
    std::vector<QWidget*> shown;
    for (QObject* o : panel.children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w || !w->isVisibleTo(&panel)) continue;
        shown.push_back(w);
        const QRect r = w->geometry();
        // The part of a widget inside the panel is what shows.
        const QRect inside = r.intersected(panel.rect());
        auto* label = qobject_cast<QLabel*>(w);
        const int right =
            label ? r.x() + label->fontMetrics().horizontalAdvance(label->text()) : r.right();
        if (inside.topLeft() != r.topLeft() || right >= panel.width() ||
            r.bottom() >= panel.height()) {
            bad << QStringLiteral("outside: ") + detail::describe(w);
        }
        if (auto* combo = qobject_cast<QComboBox*>(w)) {
            for (int i = 0; i < combo->count(); ++i) {
                const int need = combo->fontMetrics().horizontalAdvance(combo->itemText(i)) + 30;
                if (need > combo->width()) {
                    bad << QStringLiteral("clipped item '%1' %2 > %3 in %4")
                               .arg(combo->itemText(i))
                               .arg(need)
                               .arg(combo->width())
                               .arg(detail::describe(w));
                }
            }
        } else if (label) {
            const int need = label->fontMetrics().horizontalAdvance(label->text());
            const int room = label->movie()
                                 ? inside.width()
                                 : std::min(inside.width(), label->contentsRect().width());
            if (need > room) {
                bad << QStringLiteral("clipped label %1 > %2: %3")
                           .arg(need)
                           .arg(room)
                           .arg(detail::describe(w));
            }
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            int need = button->sizeHint().width();
            if (qobject_cast<QPushButton*>(button) && !button->text().isEmpty()) {
                need = std::max(need, button->fontMetrics().horizontalAdvance(button->text()) + 4);
            }
            if (need > button->width()) {
                bad << QStringLiteral("clipped button %1 > %2: %3")
                           .arg(need)
                           .arg(button->width())
                           .arg(detail::describe(w));
            }
        }
    }
    for (std::size_t i = 0; i < shown.size(); ++i) {
        for (std::size_t j = i + 1; j < shown.size(); ++j) {
            if (shown[i]->geometry().intersects(shown[j]->geometry())) {
                bad << QStringLiteral("overlap: %1 and %2")
                           .arg(detail::describe(shown[i]), detail::describe(shown[j]));
            }
        }
    }
    return bad;
}

// Saves the shown panel as build/screens/<name> and checks its layout.
inline void shootAndCheck(QWidget& panel, const QString& name) {
    EXPECT_TRUE(saveScreen(&panel, name)) << name.toStdString();
    const QStringList bad = layoutMisfits(panel);
    EXPECT_TRUE(bad.isEmpty()) << name.toStdString() << ":\n"
                               << bad.join(QLatin1Char('\n')).toStdString();
}

inline std::string fixturePath(const std::string& name) {
    return qyn::test::SourcePath("/tests/fixtures/panels/") + name;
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
