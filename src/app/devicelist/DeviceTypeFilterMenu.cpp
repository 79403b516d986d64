/*
 * Passes its column and parent to ColumnFilterMenu and adds nothing of its own.
 */
#include "app/devicelist/DeviceTypeFilterMenu.h"

DeviceTypeFilterMenu::DeviceTypeFilterMenu(int column, QWidget* parent)
    : ColumnFilterMenu(column, parent) {}

DeviceTypeFilterMenu::~DeviceTypeFilterMenu() = default;
