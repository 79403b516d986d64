// The name filter: a case-sensitive part of the device name.
#pragma once

#include "app/devicelist/EditFilterMenu.h"

class QYNLabel;
class QYNLineEdit;

class DeviceNameFilterMenu : public EditFilterMenu {
    Q_OBJECT
public:
    DeviceNameFilterMenu(int column, QWidget* parent);
    ~DeviceNameFilterMenu() override;

    // Direct access to the name editor, which the menu owns as a child.
    QYNLineEdit* nameEdit() const { return m_edit; }

Q_SIGNALS:
    // Sent on OK while the filter box is checked, with the edit's text as it stands, which may be
    // empty.
    void filterChanged(const QString& name);

protected:
    void emitFilterChanged() override;
    void placeWidgets() override;

private:
    QYNLabel* m_label;
    QYNLineEdit* m_edit;
};
