#include "widgets/QYNButton.h"

#include <QStyleOptionButton>
#include <QStylePainter>

QYNButton::QYNButton(QWidget* parent) : QPushButton(parent) {}

QYNButton::QYNButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

void QYNButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.state &= ~QStyle::State_HasFocus;
    painter.drawControl(QStyle::CE_PushButton, option);
}
