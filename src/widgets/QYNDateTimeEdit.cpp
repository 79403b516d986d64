/*
 * Date-time edit whose four constructors each forward to QDateTimeEdit and then run init, which
 * turns off the context menu and the calendar popup.
 */
#include "widgets/QYNDateTimeEdit.h"

QYNDateTimeEdit::QYNDateTimeEdit(QWidget* parent) : QDateTimeEdit(parent) {
    init();
}

QYNDateTimeEdit::QYNDateTimeEdit(const QDateTime& dateTime, QWidget* parent)
    : QDateTimeEdit(dateTime, parent) {
    init();
}

QYNDateTimeEdit::QYNDateTimeEdit(QDate date, QWidget* parent) : QDateTimeEdit(date, parent) {
    init();
}

QYNDateTimeEdit::QYNDateTimeEdit(QTime time, QWidget* parent) : QDateTimeEdit(time, parent) {
    init();
}

void QYNDateTimeEdit::init() {
    setContextMenuPolicy(Qt::NoContextMenu);
    setCalendarPopup(false);
}
