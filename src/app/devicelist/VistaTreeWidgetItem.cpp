/*
 * Replaces the tree's row comparison, so that sorting follows the kind of the sort column and not
 * plain text order.
 */
#include "app/devicelist/VistaTreeWidgetItem.h"

#include "app/devicelist/DeviceColumns.h"
#include "foundation/text/Ipv4Value.h"

namespace {

// Only a strict dotted quad has a value; "010" is ten and "10.1" is nothing.
quint32 addressValue(const QString& text) {
    return qyn::ipv4Value(QStringView(text)).value_or(0);
}

}  // namespace

VistaTreeWidgetItem::VistaTreeWidgetItem(QTreeWidget* tree) : QTreeWidgetItem(tree, Type) {}

VistaTreeWidgetItem::VistaTreeWidgetItem(QTreeWidgetItem* parent) : QTreeWidgetItem(parent, Type) {}

VistaTreeWidgetItem::~VistaTreeWidgetItem() = default;

bool VistaTreeWidgetItem::operator<(const QTreeWidgetItem& other) const {
    const QTreeWidget* tree = treeWidget();
    // An item that is not yet in a tree compares by column 0.
    const int column = tree ? tree->sortColumn() : 0;
    switch (column) {
        case COL_IP:
        case COL_MASK:
        case COL_GATEWAY:
            return addressValue(text(column)) < addressValue(other.text(column));
        case COL_HTTP_PORT:
        case COL_DATA_PORT:
            // toInt gives 0 for text that is not a number, so empty ports sort with port 0.
            return text(column).toInt() < other.text(column).toInt();
        case COL_RUNNING_TIME:
            // Sorts by the seconds held in the user-role data, because the shown
            // days-hours-minutes text would not order correctly.
            return data(column, Qt::UserRole).toLongLong() <
                   other.data(column, Qt::UserRole).toLongLong();
        default:
            return text(column) < other.text(column);
    }
}
