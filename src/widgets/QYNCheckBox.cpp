#include "widgets/QYNCheckBox.h"

#include <QStyleOptionButton>
#include <QStylePainter>

QYNCheckBox::QYNCheckBox(QWidget* parent) : QCheckBox(parent) {}

QYNCheckBox::QYNCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {}

void QYNCheckBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.state &= ~QStyle::State_HasFocus;
    painter.drawControl(QStyle::CE_CheckBox, option);
}
