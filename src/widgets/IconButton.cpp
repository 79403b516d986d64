/*
 * The icon is an 18 x 18 child label painted by a border-image sheet and re-centred on each
 * resize. It sits over a button sheet that changes the background on hover and press.
 */
#include "widgets/IconButton.h"

#include <QLabel>

IconButton::IconButton(QWidget* parent) : IconButton(QString(), parent) {}

IconButton::IconButton(const QString& iconPath, QWidget* parent)
    : QYNButton(parent), m_iconLabel(new QLabel(this)) {
    // So the label never takes the button's mouse events.
    m_iconLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    setIconPath(iconPath);
    setStyleSheet(
        QStringLiteral("IconButton { border-radius: 2px; background: transparent; }"
                       "IconButton:hover { background: rgb(115,122,132); }"
                       "IconButton:pressed { background: rgb(66,71,74); }"));
}

void IconButton::setIconPath(const QString& iconPath) {
    m_iconLabel->setStyleSheet(QStringLiteral("QLabel { border-image: url(%1); }").arg(iconPath));
    m_iconLabel->resize(18, 18);
    m_iconPath = iconPath;
}

void IconButton::resizeEvent(QResizeEvent* event) {
    QYNButton::resizeEvent(event);
    m_iconLabel->move((width() - 18) / 2, (height() - 18) / 2);
}
