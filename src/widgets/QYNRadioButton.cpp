#include "widgets/QYNRadioButton.h"

#include "widgets/UnseenFocus.h"

#include <QApplication>
#include <QStyleOptionButton>
#include <QStylePainter>

QYNRadioButton::QYNRadioButton(QWidget* parent) : QRadioButton(parent) {
    qyn::refuseUnseenFocus(this);
}

QYNRadioButton::QYNRadioButton(const QString& text, QWidget* parent) : QRadioButton(text, parent) {
    qyn::refuseUnseenFocus(this);
}

void QYNRadioButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.state &= ~QStyle::State_HasFocus;
    // The sheet's transparent background also clears Base and Button, with
    // which the base style fills the ring's inside: every radio would be a
    // solid disc. The ring takes the palette's own fill; the text and the
    // background behind it keep the sheet's.
    const QPalette plain = QApplication::palette(this);
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        option.palette.setBrush(group, QPalette::Base, plain.brush(group, QPalette::Base));
        option.palette.setBrush(group, QPalette::Button, plain.brush(group, QPalette::Button));
    }
    painter.drawControl(QStyle::CE_RadioButton, option);
}

void QYNRadioButton::keyPressEvent(QKeyEvent* event) {
    if (!qyn::passPressKeyOn(event)) QRadioButton::keyPressEvent(event);
}

void QYNRadioButton::keyReleaseEvent(QKeyEvent* event) {
    if (!qyn::passPressKeyOn(event)) QRadioButton::keyReleaseEvent(event);
}
