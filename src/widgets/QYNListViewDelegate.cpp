/*
 * Delegate that copies each item's style option, clears State_HasFocus on the copy and paints it
 * with QStyledItemDelegate, leaving the caller's option untouched.
 */
#include "widgets/QYNListViewDelegate.h"

QYNListViewDelegate::QYNListViewDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

void QYNListViewDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    QStyleOptionViewItem item(option);
    item.state &= ~QStyle::State_HasFocus;
    QStyledItemDelegate::paint(painter, item, index);
}
