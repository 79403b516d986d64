// A slider whose left click moves the handle straight to the clicked value.
#pragma once

#include <QSlider>

class QYNSlider : public QSlider {
    Q_OBJECT
public:
    explicit QYNSlider(QWidget* parent = nullptr);
    explicit QYNSlider(Qt::Orientation orientation, QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};
