// A date-time edit without context menu and without calendar popup.
#pragma once

#include <QDateTimeEdit>

class QYNDateTimeEdit : public QDateTimeEdit {
    Q_OBJECT
public:
    explicit QYNDateTimeEdit(QWidget* parent = nullptr);
    explicit QYNDateTimeEdit(const QDateTime& dateTime, QWidget* parent = nullptr);
    explicit QYNDateTimeEdit(QDate date, QWidget* parent = nullptr);
    explicit QYNDateTimeEdit(QTime time, QWidget* parent = nullptr);

private:
    void init();
};
