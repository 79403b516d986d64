/*
 * Each click re-emits as sig_CMDIDSel with the button's command id. Entering the button gives a
 * hand cursor and the hover sheet; leaving it gives the arrow cursor and the normal sheet.
 */
#include "widgets/BoardButton.h"

BoardButton::BoardButton(const QString& cmdId, QWidget* parent)
    : BoardButton(QString(), cmdId, parent) {}

BoardButton::BoardButton(const QString& text, const QString& cmdId, QWidget* parent)
    : QYNButton(text, parent), m_cmdId(cmdId) {
    connect(this, &QAbstractButton::clicked, this, &BoardButton::slot_clicked);
}

void BoardButton::setNormalStyleSheet(const QString& sheet) {
    m_normalSheet = sheet;
    setStyleSheet(sheet);
}

void BoardButton::slot_clicked() {
    Q_EMIT sig_CMDIDSel(m_cmdId);
}

void BoardButton::enterEvent(QEnterEvent* event) {
    QYNButton::enterEvent(event);
    setCursor(Qt::PointingHandCursor);
    // Until setHoverStyleSheet is called this applies an empty sheet, so the button is unstyled
    // while the mouse is over it.
    setStyleSheet(m_hoverSheet);
}

void BoardButton::leaveEvent(QEvent* event) {
    QYNButton::leaveEvent(event);
    setCursor(Qt::ArrowCursor);
    setStyleSheet(m_normalSheet);
}

void BoardButton::focusOutEvent(QFocusEvent* event) {
    QYNButton::focusOutEvent(event);
    setCursor(Qt::ArrowCursor);
}
