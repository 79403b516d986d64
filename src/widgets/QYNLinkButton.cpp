/*
 * Button that emits sig_CMDIDSel with its stored command id on each click. It keeps its fixed size
 * equal to its text's advance and the font's height, refitting on setText and on every paint. The
 * cursor becomes a pointing hand while the mouse is over it.
 */
#include "widgets/QYNLinkButton.h"

#include <QFontMetrics>

QYNLinkButton::QYNLinkButton(const QString& cmdId, QWidget* parent)
    : QYNButton(parent), m_cmdId(cmdId) {
    connect(this, &QAbstractButton::clicked, this, &QYNLinkButton::slot_clicked);
}

QYNLinkButton::QYNLinkButton(const QString& text, const QString& cmdId, QWidget* parent)
    : QYNButton(text, parent), m_cmdId(cmdId) {
    connect(this, &QAbstractButton::clicked, this, &QYNLinkButton::slot_clicked);
    fitToText();
}

void QYNLinkButton::setText(const QString& text) {
    QAbstractButton::setText(text);
    fitToText();
}

// setFixedSize is called only when the size, minimum or maximum differs, so an already fitted
// button is not resized again on each paint.
void QYNLinkButton::fitToText() {
    const QFontMetrics metrics(font());
    const QSize fitted(metrics.horizontalAdvance(text()), metrics.height());
    if (size() != fitted || minimumSize() != fitted || maximumSize() != fitted) {
        setFixedSize(fitted);
    }
}

void QYNLinkButton::slot_clicked() {
    Q_EMIT sig_CMDIDSel(m_cmdId);
}

void QYNLinkButton::paintEvent(QPaintEvent* event) {
    // The base class's setText, or a new font, may have changed the text's width.
    fitToText();
    QYNButton::paintEvent(event);
}

void QYNLinkButton::enterEvent(QEnterEvent* event) {
    QYNButton::enterEvent(event);
    setCursor(Qt::PointingHandCursor);
}

void QYNLinkButton::leaveEvent(QEvent* event) {
    // Both leaving the button and losing focus put the arrow cursor back.
    QYNButton::leaveEvent(event);
    setCursor(Qt::ArrowCursor);
}

void QYNLinkButton::focusOutEvent(QFocusEvent* event) {
    QYNButton::focusOutEvent(event);
    setCursor(Qt::ArrowCursor);
}
