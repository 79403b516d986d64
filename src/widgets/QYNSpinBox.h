// A spin box changed only by its arrows: no typing, no context menu.
#pragma once

#include <QSpinBox>

class QYNSpinBox : public QSpinBox {
    Q_OBJECT
public:
    explicit QYNSpinBox(QWidget* parent = nullptr);
};
