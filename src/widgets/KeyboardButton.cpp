/*
 * After the base handling, entering the key sets a pointing-hand cursor and leaving it restores
 * the arrow.
 */
#include "widgets/KeyboardButton.h"

KeyboardButton::KeyboardButton(QWidget* parent) : QYNButton(parent) {}

KeyboardButton::KeyboardButton(const QString& text, QWidget* parent) : QYNButton(text, parent) {}

void KeyboardButton::enterEvent(QEnterEvent* event) {
    QYNButton::enterEvent(event);
    setCursor(Qt::PointingHandCursor);
}

void KeyboardButton::leaveEvent(QEvent* event) {
    QYNButton::leaveEvent(event);
    setCursor(Qt::ArrowCursor);
}
