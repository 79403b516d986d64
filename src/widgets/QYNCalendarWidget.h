// A calendar with its own navigation bar (arrows, month and year) and
// buttons to the first and the last day it offers.
#pragma once

#include <QDate>
#include <QFrame>

class QCalendarWidget;
class QLabel;
class QYNButton;
class QYNPushButton;

class QYNCalendarWidget : public QFrame {
    Q_OBJECT
public:
    explicit QYNCalendarWidget(QWidget* parent = nullptr);

    QDate selectedDate() const;
    void setSelectedDate(QDate date);
    QDate minimumDate() const;
    void setMinimumDate(QDate date);
    QDate maximumDate() const;
    void setMaximumDate(QDate date);
    void setDateBackground(QDate date, const QColor& color);

protected:
    void resizeEvent(QResizeEvent* event) override;

private Q_SLOTS:
    void slot_showPreviousMonth();
    void slot_showNextMonth();
    void slot_CalendarPageChanged(int year, int month);
    void slot_maximumDate();
    void slot_minimumDate();

private:
    void refreshLabels();

    QLabel* m_navigationBar;
    QYNButton* m_leftButton;
    QLabel* m_monthShown;
    QLabel* m_yearShown;
    QYNButton* m_rightButton;
    QCalendarWidget* m_calendar;
    QYNPushButton* m_firstButton;
    QYNPushButton* m_lastButton;
};
