// The common base of the main window's filter menus.
#pragma once

#include "widgets/QYNMenu.h"

class ButtonMenu : public QYNMenu {
    Q_OBJECT
public:
    explicit ButtonMenu(QWidget* parent = nullptr);
};
