// The frame of the name, address and MAC filter menus: a "filter" check box
// that enables the editors, OK and Cancel. Clicks inside never close it.
#pragma once

#include <QList>

#include "app/devicelist/ColumnFilterMenu.h"

class QYNCheckBox;
class QYNPushButton;

class EditFilterMenu : public ColumnFilterMenu {
    Q_OBJECT
public:
    // kind: what filterCleared sends (1 name, 3 address, 4 MAC).
    EditFilterMenu(int column, int kind, QWidget* parent);
    ~EditFilterMenu() override;

    QYNCheckBox* checkBox() const { return m_check; }
    QYNPushButton* okButton() const { return m_ok; }
    QYNPushButton* cancelButton() const { return m_cancel; }

Q_SIGNALS:
    void filterCleared(int kind);

public Q_SLOTS:
    void slot_enter();
    void slot_toggled(bool checked);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    // Subclasses add their labels and editors, which the check box enables.
    void addEditWidget(QWidget* widget);
    virtual void emitFilterChanged() = 0;
    virtual void placeWidgets() = 0;
    // Ends construction: editors off until the box is checked.
    void finishSetup();

private:
    const int m_kind;
    QYNCheckBox* m_check;
    QYNPushButton* m_ok;
    QYNPushButton* m_cancel;
    QList<QWidget*> m_editWidgets;
};
