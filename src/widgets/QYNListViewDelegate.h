// Paints list items without the focus state.
#pragma once

#include <QStyledItemDelegate>

class QYNListViewDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit QYNListViewDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};
