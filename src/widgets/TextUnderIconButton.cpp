/*
 * Draws a button from a plain label. A 22 x 22 icon label and a text label sit on it as children,
 * and each paint centres them again as one block. The look is swapped through style sheets as the
 * mouse enters, presses, releases and leaves, and a disabled button takes its own look at each
 * paint. Both children let mouse events through, so every press and release reaches this widget,
 * which emits clicked() only for a left release inside its rect. The base label's own text stays
 * empty; text() and setText() work on a member that paintEvent measures.
 */
#include "widgets/TextUnderIconButton.h"

#include <QFontMetrics>
#include <QMouseEvent>

namespace {

// Setting a sheet repolishes and repaints; the paint handler sets sheets too,
// so an unchanged one is left alone.
void setSheet(QWidget* widget, const QString& sheet) {
    if (widget->styleSheet() != sheet) widget->setStyleSheet(sheet);
}

}  // namespace

TextUnderIconButton::TextUnderIconButton(QWidget* parent)
    : TextUnderIconButton(QString(), QString(), parent) {}

TextUnderIconButton::TextUnderIconButton(const QString& text, QWidget* parent)
    : TextUnderIconButton(QString(), text, parent) {}

TextUnderIconButton::TextUnderIconButton(const QString& iconPath, const QString& text,
                                         QWidget* parent)
    : QLabel(parent),
      m_iconLabel(new QLabel(this)),
      m_textLabel(new QLabel(text, this)),
      m_text(text) {
    // Without this the icon or text label would take the presses over it, and the button would not
    // see them.
    m_iconLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_textLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    setIconPath(iconPath);
    setStyleSheet(
        QStringLiteral("TextUnderIconButton {border-radius: 4px;background-color:rgb(43,44,49);}"));
    m_textLabel->setStyleSheet(
        QStringLiteral(" QLabel {background: transparent; color: rgb(161,161,161);} "));
}

void TextUnderIconButton::setIconPath(const QString& iconPath) {
    m_iconLabel->setStyleSheet(QStringLiteral("QLabel { border-image: url(%1); }").arg(iconPath));
    // The icon's size is fixed here and read back in paintEvent for the layout; the border-image
    // stretches the picture to it.
    m_iconLabel->resize(22, 22);
    m_iconPath = iconPath;
}

void TextUnderIconButton::setText(const QString& text) {
    m_textLabel->setText(text);
    m_text = text;
    // The text label is resized and recentred only in paintEvent, so a repaint is requested.
    update();
}

void TextUnderIconButton::applyLook(const char* background, const char* textColor) {
    setSheet(this, QStringLiteral("TextUnderIconButton {border-radius: 4px;background-color:%1;}")
                       .arg(QLatin1String(background)));
    setSheet(m_textLabel, QStringLiteral("QLabel {background: transparent; color: %1;}")
                              .arg(QLatin1String(textColor)));
}

void TextUnderIconButton::enterEvent(QEnterEvent* event) {
    QLabel::enterEvent(event);
    if (isEnabled()) applyLook("rgb(106,114,119)", "white");
}

void TextUnderIconButton::leaveEvent(QEvent* event) {
    QLabel::leaveEvent(event);
    if (isEnabled()) applyLook("rgb(43,44,49)", "rgb(161,161,161)");
}

void TextUnderIconButton::mousePressEvent(QMouseEvent* event) {
    QLabel::mousePressEvent(event);
    event->accept();  // keeps the release here
    if (isEnabled() && event->button() == Qt::LeftButton) applyLook("rgb(43,44,49)", "white");
}

void TextUnderIconButton::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (isEnabled() && event->button() == Qt::LeftButton &&
        rect().contains(event->position().toPoint())) {
        applyLook("rgb(106,114,119)", "white");
        Q_EMIT clicked();
    }
}

void TextUnderIconButton::focusOutEvent(QFocusEvent* event) {
    QLabel::focusOutEvent(event);
    if (isEnabled()) applyLook("rgb(43,44,49)", "rgb(161,161,161)");
}

void TextUnderIconButton::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    // A disabled button gets its look at every paint rather than from enter or leave events.
    // setSheet leaves an unchanged sheet alone, so this does not set off one paint after another.
    if (!isEnabled()) applyLook("rgb(68,72,76)", "rgb(43,44,49)");
    const QFontMetrics metrics(m_textLabel->font());
    const int tw = metrics.horizontalAdvance(m_text);
    const int th = metrics.height();
    const int iw = m_iconLabel->width();
    const int ih = m_iconLabel->height();
    // The icon, a 6 px gap and the text are centred vertically as one block. For example, with
    // height 60, icon 22 and text 16, top is (60-22-16-6)/2 = 8, the icon sits at y 8 and the text
    // at y 36.
    const int top = (height() - ih - th - 6) / 2;
    m_iconLabel->move((width() - iw) / 2, top);
    // Sized to the measured advance so that centring the label centres the text itself.
    m_textLabel->resize(tw, th);
    m_textLabel->move((width() - tw) / 2, top + ih + 6);
}
