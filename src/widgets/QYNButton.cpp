/*
 * A push button whose constructors both apply qyn::refuseUnseenFocus. It paints with the focus
 * state cleared and lets qyn::passPressKeyOn decide whether a key press or release skips
 * QPushButton's own handling.
 */
#include "widgets/QYNButton.h"

#include "widgets/UnseenFocus.h"

#include <QStyleOptionButton>
#include <QStylePainter>

QYNButton::QYNButton(QWidget* parent) : QPushButton(parent) {
    qyn::refuseUnseenFocus(this);
}

QYNButton::QYNButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    qyn::refuseUnseenFocus(this);
}

void QYNButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Clearing State_HasFocus keeps the style from drawing a focus mark, even while the button has
    // focus.
    option.state &= ~QStyle::State_HasFocus;
    painter.drawControl(QStyle::CE_PushButton, option);
}

void QYNButton::keyPressEvent(QKeyEvent* event) {
    // When passPressKeyOn returns true, the base handler does not run.
    if (!qyn::passPressKeyOn(event)) QPushButton::keyPressEvent(event);
}

void QYNButton::keyReleaseEvent(QKeyEvent* event) {
    if (!qyn::passPressKeyOn(event)) QPushButton::keyReleaseEvent(event);
}
