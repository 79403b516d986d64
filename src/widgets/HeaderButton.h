// The 32 x 33 button that opens a filter menu from a header section.
#pragma once

#include "widgets/QYNButton.h"

class HeaderButton : public QYNButton {
    Q_OBJECT
public:
    explicit HeaderButton(QWidget* parent = nullptr);
    ~HeaderButton() override;

protected:
    void enterEvent(QEnterEvent* event) override;
};
