/*
 * Emits show(column) once the menu is shown and hide(column) once it is hidden, passing the column
 * fixed at construction.
 */
#include "app/devicelist/ColumnFilterMenu.h"

ColumnFilterMenu::ColumnFilterMenu(int column, QWidget* parent)
    : ButtonMenu(parent), m_column(column) {}

ColumnFilterMenu::~ColumnFilterMenu() = default;

void ColumnFilterMenu::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Q_EMIT show(m_column);
}

void ColumnFilterMenu::hideEvent(QHideEvent* event) {
    QMenu::hideEvent(event);
    Q_EMIT hide(m_column);
}
