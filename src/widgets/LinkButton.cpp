/*
 * A button that carries a command id, marks itself selected and emits sig_CMDIDSel with itself on
 * each click, and shows a pointing-hand cursor only while the pointer is over it.
 */
#include "widgets/LinkButton.h"

LinkButton::LinkButton(const QString& cmdId, QWidget* parent)
    : LinkButton(QString(), cmdId, parent) {}

LinkButton::LinkButton(const QString& text, const QString& cmdId, QWidget* parent)
    : QYNButton(text, parent), m_cmdId(cmdId) {
    connect(this, &QAbstractButton::clicked, this, &LinkButton::slot_clicked);
}

void LinkButton::slot_clicked() {
    // Set before the emit, so a receiver already sees isSelected() return true.
    m_selected = true;
    Q_EMIT sig_CMDIDSel(this);
}

void LinkButton::enterEvent(QEnterEvent* event) {
    QYNButton::enterEvent(event);
    setCursor(Qt::PointingHandCursor);
}

void LinkButton::leaveEvent(QEvent* event) {
    QYNButton::leaveEvent(event);
    setCursor(Qt::ArrowCursor);
}

void LinkButton::focusOutEvent(QFocusEvent* event) {
    QYNButton::focusOutEvent(event);
    // Losing focus also brings back the arrow, even while the pointer is still over the button.
    setCursor(Qt::ArrowCursor);
}
