// Small aids for the widget tests: waiting for activation, grabbing,
// catching popups and Qt warnings, and finding a sprite frame in a grab.
#pragma once

#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <optional>
#include <vector>

#include "support/GuiTestEnv.h"

#include <ostream>

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace widgettest {

inline QImage grabImage(QWidget* w) {
    return w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// A window that appears under the cursor gets an enter that Qt never pairs
// with a leave; the cursor waits off the screen until a test moves it.
inline void parkCursor() {
    QCursor::setPos(QPoint(-100, -100));
    QCoreApplication::processEvents();
}

inline bool showActive(QWidget* window) {
    parkCursor();
    window->show();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

// Records each popup that opens while it lives and closes it, so that a
// popup run by exec() returns. Its timer runs inside any nested event loop.
class PopupCatcher {
public:
    PopupCatcher() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* popup = QApplication::activePopupWidget();
            if (!popup || !popup->isVisible()) return;
            seen_.push_back({popup, popup->geometry()});
            popup->close();
        });
        timer_.start();
    }
    struct Seen {
        QPointer<QWidget> popup;
        QRect geometry;
    };
    const std::vector<Seen>& seen() const { return seen_; }

private:
    QTimer timer_;
    std::vector<Seen> seen_;
};

// Collects Qt's warnings and errors while it lives.
class MessageCatcher {
public:
    MessageCatcher() {
        messages() = {};
        previous_ = qInstallMessageHandler(&handler);
    }
    ~MessageCatcher() { qInstallMessageHandler(previous_); }
    static QStringList& messages() {
        static QStringList list;
        return list;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type != QtDebugMsg && type != QtInfoMsg) messages().append(text);
    }
    QtMessageHandler previous_ = nullptr;
};

// Takes the program's style sheet off the application while it lives.
class WithoutAppSheet {
public:
    WithoutAppSheet() : sheet_(qApp->styleSheet()) { qApp->setStyleSheet(QString()); }
    ~WithoutAppSheet() { qApp->setStyleSheet(sheet_); }

private:
    QString sheet_;
};

// Frame k of a sprite strip of frames `width` wide.
inline QImage frameOf(const QString& path, int k, int width) {
    const QImage strip = QImage(path).convertToFormat(QImage::Format_ARGB32);
    return strip.copy(k * width, 0, width, strip.height());
}

// Whether `image` at `at` shows every fully opaque pixel of `frame`.
inline bool showsFrame(const QImage& image, QPoint at, const QImage& frame) {
    if (!image.rect().contains(QRect(at, frame.size()))) return false;
    int opaque = 0;
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            const QRgb f = frame.pixel(x, y);
            if (qAlpha(f) != 255) continue;
            ++opaque;
            if (image.pixel(at.x() + x, at.y() + y) != f) return false;
        }
    }
    return opaque > 0;
}

// Where in `image` (inside `area`, all of it by default) the frame shows.
inline std::optional<QPoint> findFrame(const QImage& image, const QImage& frame, QRect area = {}) {
    if (area.isNull()) area = image.rect();
    for (int y = area.top(); y + frame.height() <= area.bottom() + 1; ++y) {
        for (int x = area.left(); x + frame.width() <= area.right() + 1; ++x) {
            if (showsFrame(image, {x, y}, frame)) return QPoint(x, y);
        }
    }
    return std::nullopt;
}

// The one frame of a four-frame strip that shows in `image`, else -1.
inline int shownFrame(const QImage& image, const QString& path, int width, QRect area = {}) {
    int found = -1;
    for (int k = 0; k < 4; ++k) {
        if (findFrame(image, frameOf(path, k, width), area)) {
            if (found != -1) return -2;  // ambiguous
            found = k;
        }
    }
    return found;
}

}  // namespace widgettest
