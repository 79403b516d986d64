// The address filter: an inclusive range of IPv4 addresses.
#pragma once

#include "app/devicelist/EditFilterMenu.h"

class IpAddrEdit;
class QYNLabel;

class IPFilterMenu : public EditFilterMenu {
    Q_OBJECT
public:
    IPFilterMenu(int column, QWidget* parent);
    ~IPFilterMenu() override;

    // Direct access to the two address editors, which the menu owns as children.
    IpAddrEdit* startEdit() const { return m_start; }
    IpAddrEdit* endEdit() const { return m_end; }

Q_SIGNALS:
    // Sent on OK with the box checked: the start and end texts as typed, not checked for validity
    // or order here.
    void filterChanged(const QString& from, const QString& to);

protected:
    void emitFilterChanged() override;
    void placeWidgets() override;

private:
    QYNLabel* m_startLabel;
    IpAddrEdit* m_start;
    QYNLabel* m_endLabel;
    IpAddrEdit* m_end;
};
