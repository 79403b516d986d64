#include "widgets/QYNRadioButton.h"

#include <QStyleOptionButton>
#include <QStylePainter>

QYNRadioButton::QYNRadioButton(QWidget* parent) : QRadioButton(parent) {}

QYNRadioButton::QYNRadioButton(const QString& text, QWidget* parent) : QRadioButton(text, parent) {}

void QYNRadioButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.state &= ~QStyle::State_HasFocus;
    painter.drawControl(QStyle::CE_RadioButton, option);
}
