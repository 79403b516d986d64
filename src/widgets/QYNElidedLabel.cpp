/*
 * Label that, at paint time, replaces a text wider than its contents rect with an elided copy in
 * the mode set by setElideMode.
 */
#include "widgets/QYNElidedLabel.h"

#include <QFontMetrics>

QYNElidedLabel::QYNElidedLabel(QWidget* parent, Qt::WindowFlags flags) : QYNLabel(parent, flags) {}

QYNElidedLabel::QYNElidedLabel(const QString& text, QWidget* parent, Qt::WindowFlags flags)
    : QYNLabel(text, parent, flags) {}

void QYNElidedLabel::setElideMode(Qt::TextElideMode mode) {
    m_elideMode = mode;
    update();
}

void QYNElidedLabel::paintEvent(QPaintEvent* event) {
    const QFontMetrics metrics(font());
    const QString full = text();
    // Example: a 300 px text in a 200 px contents rect is elided to width() and set back, so
    // text() no longer returns the full string.
    if (metrics.horizontalAdvance(full) > contentsRect().width()) {
        // QLabel ignores a text equal to its own, so this cannot repaint forever.
        setText(metrics.elidedText(full, m_elideMode, width()));
    }
    QYNLabel::paintEvent(event);
}
