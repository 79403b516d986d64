// The MAC filter: an inclusive range of MAC addresses.
#pragma once

#include "app/devicelist/EditFilterMenu.h"

class MacAddrEdit;
class QYNLabel;

class MacFilterMenu : public EditFilterMenu {
    Q_OBJECT
public:
    MacFilterMenu(int column, QWidget* parent);
    ~MacFilterMenu() override;

    // Direct access to the two MAC editors, which the menu owns as children.
    MacAddrEdit* startEdit() const { return m_start; }
    MacAddrEdit* endEdit() const { return m_end; }

Q_SIGNALS:
    // Sent on OK with the box checked: the start and end texts as typed, not checked for validity
    // or order here.
    void filterChanged(const QString& from, const QString& to);

protected:
    void emitFilterChanged() override;
    void placeWidgets() override;

private:
    QYNLabel* m_startLabel;
    MacAddrEdit* m_start;
    QYNLabel* m_endLabel;
    MacAddrEdit* m_end;
};
