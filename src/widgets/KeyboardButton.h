// A key of an on-screen keyboard: the hand cursor while the mouse is on it.
#pragma once

#include "widgets/QYNButton.h"

class KeyboardButton : public QYNButton {
    Q_OBJECT
public:
    explicit KeyboardButton(QWidget* parent = nullptr);
    explicit KeyboardButton(const QString& text, QWidget* parent = nullptr);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};
