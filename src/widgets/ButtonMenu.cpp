/*
 * Only forwards the parent to QYNMenu and adds no behaviour of its own.
 */
#include "widgets/ButtonMenu.h"

ButtonMenu::ButtonMenu(QWidget* parent) : QYNMenu(parent) {}
