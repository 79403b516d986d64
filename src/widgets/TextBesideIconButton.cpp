/*
 * Label-based button that centres a 32 x 32 icon label and a text label side by side, and emits
 * clicked on a left release inside it. Its look lives in three style sheets. Hover, press, leave,
 * focus loss and the disabled state each call applyLook with a background, a border-image slice
 * and a text colour. paintEvent repositions both children on every paint and applies the disabled
 * look there, which is why setSheet compares sheets first.
 */
#include "widgets/TextBesideIconButton.h"

#include <QFontMetrics>
#include <QMouseEvent>

namespace {

// Setting a sheet repolishes and repaints; the paint handler sets sheets too,
// so an unchanged one is left alone.
void setSheet(QWidget* widget, const QString& sheet) {
    if (widget->styleSheet() != sheet) widget->setStyleSheet(sheet);
}

// Each is the set of four border-image slice offsets placed after the icon's url, one per look:
// normal, hover, pressed and disabled.
constexpr const char* kNormalFrame = "0 96 0 0";
constexpr const char* kHoverFrame = "0 64 0 32";
constexpr const char* kPressedFrame = "0 32 0 64";
constexpr const char* kDisabledFrame = "0 0 0 96";

}  // namespace

TextBesideIconButton::TextBesideIconButton(QWidget* parent)
    : TextBesideIconButton(QString(), QString(), parent) {}

TextBesideIconButton::TextBesideIconButton(const QString& text, QWidget* parent)
    : TextBesideIconButton(QString(), text, parent) {}

// The text is stored in m_text as well as in the label, because paintEvent measures m_text.
TextBesideIconButton::TextBesideIconButton(const QString& iconPath, const QString& text,
                                           QWidget* parent)
    : QLabel(parent),
      m_iconLabel(new QLabel(this)),
      m_textLabel(new QLabel(text, this)),
      m_text(text) {
    // The children only show; presses belong to the button.
    m_iconLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_textLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    // setIconPath applies the normal frame and sizes the icon label, so paintEvent has an icon
    // width to lay out with before any hover.
    setIconPath(iconPath);
    setStyleSheet(QStringLiteral(
        "TextBesideIconButton {border-radius: 4px;background-color:rgb(57,62,66);}"));
    m_textLabel->setStyleSheet(
        QStringLiteral(" QLabel {background: transparent; color: rgb(161,161,161);} "));
}

// Replaces any earlier icon sheet with the normal frame, whatever look the button had.
void TextBesideIconButton::setIconPath(const QString& iconPath) {
    m_iconLabel->setStyleSheet(
        QStringLiteral("QLabel { border-image: url(%1) %2; }").arg(iconPath, kNormalFrame));
    // paintEvent reads this fixed 32 x 32 size as the icon's width and height.
    m_iconLabel->resize(32, 32);
    m_iconPath = iconPath;
}

void TextBesideIconButton::setText(const QString& text) {
    m_textLabel->setText(text);
    m_text = text;
    // update schedules a paint, which re-centres both labels for the new text width.
    update();
}

// Builds the sheets of the button, the icon and the text for one look; setSheet leaves any
// unchanged sheet alone.
void TextBesideIconButton::applyLook(const char* background, const char* frame,
                                     const char* textColor) {
    setSheet(this, QStringLiteral("TextBesideIconButton {border-radius: 4px;background-color:%1;}")
                       .arg(QLatin1String(background)));
    setSheet(m_iconLabel, QStringLiteral("QLabel { border-image: url(%1) %2; }")
                              .arg(m_iconPath, QLatin1String(frame)));
    setSheet(m_textLabel, QStringLiteral("QLabel {background: transparent; color: %1;}")
                              .arg(QLatin1String(textColor)));
}

void TextBesideIconButton::enterEvent(QEnterEvent* event) {
    QLabel::enterEvent(event);
    // A disabled button keeps its look on hover, and paintEvent gives it the disabled one.
    if (isEnabled()) applyLook("rgb(106,114,119)", kHoverFrame, "white");
}

void TextBesideIconButton::leaveEvent(QEvent* event) {
    QLabel::leaveEvent(event);
    if (isEnabled()) applyLook("rgb(57,62,66)", kNormalFrame, "rgb(161,161,161)");
}

void TextBesideIconButton::mousePressEvent(QMouseEvent* event) {
    QLabel::mousePressEvent(event);
    event->accept();  // keeps the release here
    if (isEnabled() && event->button() == Qt::LeftButton) {
        applyLook("rgb(66,71,74)", kPressedFrame, "rgb(161,161,161)");
    }
}

void TextBesideIconButton::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    // A left release outside the rect emits nothing and sets no look here.
    if (isEnabled() && event->button() == Qt::LeftButton &&
        rect().contains(event->position().toPoint())) {
        // The cursor is still over the button, so the hover look returns.
        applyLook("rgb(106,114,119)", kHoverFrame, "white");
        Q_EMIT clicked();
    }
}

void TextBesideIconButton::focusOutEvent(QFocusEvent* event) {
    QLabel::focusOutEvent(event);
    if (isEnabled()) applyLook("rgb(57,62,66)", kNormalFrame, "rgb(161,161,161)");
}

void TextBesideIconButton::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    // Only the disabled look is set here; once re-enabled, the button keeps that look until a
    // hover, leave, press or focus loss applies another.
    if (!isEnabled()) applyLook("rgb(28,29,30)", kDisabledFrame, "rgb(70,73,77)");
    const QFontMetrics metrics(m_textLabel->font());
    const int tw = metrics.horizontalAdvance(m_text);
    const int th = metrics.height();
    const int iw = m_iconLabel->width();
    const int ih = m_iconLabel->height();
    // Example: width 200, icon 32, text 60 and gap 14 give left = (200-32-60-14)/2 = 47, so the
    // text starts at 93.
    const int left = (width() - iw - tw - 14) / 2;
    m_iconLabel->move(left, (height() - ih) / 2);
    // The text label is sized to the text's exact advance and height, so the line below centres it
    // vertically just as the icon is centred.
    m_textLabel->resize(tw, th);
    m_textLabel->move(left + iw + 14, (height() - th) / 2);
}
