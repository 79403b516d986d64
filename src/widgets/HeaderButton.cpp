#include "widgets/HeaderButton.h"

HeaderButton::HeaderButton(QWidget* parent) : QYNButton(parent) {
    setFixedSize(32, 33);
}

HeaderButton::~HeaderButton() = default;

void HeaderButton::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    // The header's resize cursor must not stay on the button.
    setCursor(Qt::ArrowCursor);
}
