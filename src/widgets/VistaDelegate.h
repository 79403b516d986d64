// The device tree's item delegate: skin sprites behind the selected row and
// the row under the mouse, the check-box column's content moved right, a
// status icon named in a cell's user data, and a check box that toggles only
// on a left click inside its box. A cell whose text its column cuts shows
// the whole text as its tip.
#pragma once

#include <QPointer>
#include <QStyledItemDelegate>

class QTreeView;

class VistaDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    VistaDelegate(QTreeView* tree, QObject* parent = nullptr);
    ~VistaDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

private:
    int rowIndentation(const QModelIndex& index) const;

    QPointer<QTreeView> m_tree;
};
