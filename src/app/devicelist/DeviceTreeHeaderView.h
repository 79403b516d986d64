// The device list's header: a column menu, sorting on a press, the filter
// buttons of its sections shown only while the pointer is over them or their
// menu is open, and the whole title in a tip over a section that cuts it.
#pragma once

#include <QMap>

#include "app/devicelist/DeviceColumns.h"
#include "widgets/CheckBoxHeaderView.h"

class QAction;
class QMenu;
class QTreeWidget;

class DeviceTreeHeaderView : public CheckBoxHeaderView {
    Q_OBJECT
public:
    DeviceTreeHeaderView(Qt::Orientation orientation, QTreeWidget* tree, QWidget* parent,
                         const ColumnVisibleMap& visible);
    ~DeviceTreeHeaderView() override;

    bool isMenuOpen() const { return m_menuOpen; }
    QMenu* columnMenu() const { return m_columnMenu; }
    QAction* columnAction(int column) const { return m_actions.value(column); }

Q_SIGNALS:
    void sig_columnVisibleChanged(int column, bool visible);

public Q_SLOTS:
    void slot_hide(int column);
    void slot_show(int column);
    void slot_sectionMoved(int logical, int oldVisual, int newVisual);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private Q_SLOTS:
    void slot_columnMenuTriggered(QAction* action);

private:
    void sortColumn(int column);
    // The section's title when the section shows it cut (too narrow for it,
    // or its shown filter button over it); empty when it shows it whole.
    QString cutTitle(int logical) const;

    QMenu* m_columnMenu = nullptr;
    QMap<int, QAction*> m_actions;
    QMap<int, int> m_sortToggles;
    bool m_menuOpen = false;
    QTreeWidget* m_tree;
};
