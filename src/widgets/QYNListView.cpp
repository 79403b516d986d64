/*
 * List view with alternating rows and no editing, whose item delegate is a QYNListViewDelegate
 * parented to the view.
 */
#include "widgets/QYNListView.h"

#include "widgets/QYNListViewDelegate.h"

QYNListView::QYNListView(QWidget* parent) : QListView(parent) {
    setAlternatingRowColors(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setItemDelegate(new QYNListViewDelegate(this));
}
