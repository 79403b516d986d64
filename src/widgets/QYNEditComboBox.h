// An editable drop-down list whose edit field lets the box's own
// background show through.
#pragma once

#include "widgets/QYNComboBox.h"

class QYNEditComboBox : public QYNComboBox {
    Q_OBJECT
public:
    explicit QYNEditComboBox(QWidget* parent = nullptr);
};
