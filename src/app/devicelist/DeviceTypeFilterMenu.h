// The type filter: one checkable action per shown device type, after the
// "all devices" action, all in the window's exclusive group.
#pragma once

#include "app/devicelist/ColumnFilterMenu.h"

class DeviceTypeFilterMenu : public ColumnFilterMenu {
    Q_OBJECT
public:
    DeviceTypeFilterMenu(int column, QWidget* parent);
    ~DeviceTypeFilterMenu() override;
};
