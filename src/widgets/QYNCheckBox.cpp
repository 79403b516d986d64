/*
 * Check box whose two constructors both call qyn::refuseUnseenFocus. It paints through the style
 * with State_HasFocus cleared, so no focus frame is drawn. A key event for which
 * qyn::passPressKeyOn returns true never reaches QCheckBox.
 */
#include "widgets/QYNCheckBox.h"

#include "widgets/UnseenFocus.h"

#include <QStyleOptionButton>
#include <QStylePainter>

QYNCheckBox::QYNCheckBox(QWidget* parent) : QCheckBox(parent) {
    qyn::refuseUnseenFocus(this);
}

QYNCheckBox::QYNCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
    qyn::refuseUnseenFocus(this);
}

void QYNCheckBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.state &= ~QStyle::State_HasFocus;
    painter.drawControl(QStyle::CE_CheckBox, option);
}

// Press and release go through the same test, so a key kept from QCheckBox is kept from it both
// ways.
void QYNCheckBox::keyPressEvent(QKeyEvent* event) {
    if (!qyn::passPressKeyOn(event)) QCheckBox::keyPressEvent(event);
}

void QYNCheckBox::keyReleaseEvent(QKeyEvent* event) {
    if (!qyn::passPressKeyOn(event)) QCheckBox::keyReleaseEvent(event);
}
