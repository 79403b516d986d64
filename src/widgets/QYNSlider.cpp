#include "widgets/QYNSlider.h"

#include <QMouseEvent>

#include <cstdlib>

QYNSlider::QYNSlider(QWidget* parent) : QSlider(parent) {}

QYNSlider::QYNSlider(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {}

void QYNSlider::mousePressEvent(QMouseEvent* event) {
    // The horizontal position serves whatever the orientation: the tool's
    // sliders are horizontal. A slider without width is left to QSlider.
    if (event->button() == Qt::LeftButton && isEnabled() && width() > 0) {
        const double span = double(maximum()) - double(minimum());
        const int v = int(event->position().x() / width() * span + minimum());
        if (std::abs(double(v) - value()) > pageStep()) {
            setValue(v);
            event->accept();
        }
    }
    // The base class goes on: a moved handle can be dragged, a small jump is its own.
    QSlider::mousePressEvent(event);
}
