// A row of the device list, compared by the kind of its sort column:
// addresses by value, ports as numbers, the running time by its seconds.
#pragma once

#include <QTreeWidgetItem>

class VistaTreeWidgetItem : public QTreeWidgetItem {
public:
    explicit VistaTreeWidgetItem(QTreeWidget* tree);
    explicit VistaTreeWidgetItem(QTreeWidgetItem* parent);
    ~VistaTreeWidgetItem() override;

    bool operator<(const QTreeWidgetItem& other) const override;
};
