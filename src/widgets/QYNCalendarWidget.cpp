/*
 * Wraps a QCalendarWidget in a frame, with its own bar above it (two arrow buttons plus month and
 * year labels) and First and Last buttons below. The calendar's own bar and date edit are turned
 * off. Every page change, from the arrows or from the calendar itself, reaches
 * slot_CalendarPageChanged, which refreshes the labels and disables an arrow on the first or last
 * month of the range. The range starts as kFirstDate to kLastDate, and First and Last select those
 * two fixed dates. resizeEvent places every child by hand.
 */
#include "widgets/QYNCalendarWidget.h"

#include <QCalendarWidget>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTextCharFormat>

#include "foundation/settings/Translator.h"
#include "widgets/QYNButton.h"
#include "widgets/QYNPushButton.h"

namespace {

const QDate kFirstDate(1970, 1, 1);
const QDate kLastDate(2100, 12, 31);

// The program's sheet gives every item view's items one colour, which would
// hide the calendar's own date formats (weekend, the days from today on) and
// pad the day names out of their cells; its cells are painted from the
// model's roles instead.
class CalendarCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Selected cells take the palette's highlight brush and highlighted text. Other cells take the
    // model's background and foreground roles, and the font role when set, and the text is drawn
    // centred.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        painter->save();
        const bool selected = option.state & QStyle::State_Selected;
        const QBrush back = selected ? option.palette.brush(QPalette::Highlight)
                                     : index.data(Qt::BackgroundRole).value<QBrush>();
        // A cell with no background brush gets no fill, leaving what lies beneath it.
        if (back.style() != Qt::NoBrush) painter->fillRect(option.rect, back);
        QColor fore = index.data(Qt::ForegroundRole).value<QBrush>().color();
        if (selected) fore = option.palette.color(QPalette::HighlightedText);
        if (!fore.isValid()) fore = option.palette.color(QPalette::Text);
        const QVariant font = index.data(Qt::FontRole);
        painter->setFont(font.isValid() ? font.value<QFont>() : option.font);
        painter->setPen(fore);
        painter->drawText(option.rect, Qt::AlignCenter, index.data(Qt::DisplayRole).toString());
        painter->restore();
    }
};

}  // namespace

QYNCalendarWidget::QYNCalendarWidget(QWidget* parent)
    : QFrame(parent),
      m_navigationBar(new QLabel(this)),
      m_leftButton(new QYNButton(m_navigationBar)),
      m_monthShown(new QLabel(m_navigationBar)),
      m_yearShown(new QLabel(m_navigationBar)),
      m_rightButton(new QYNButton(m_navigationBar)),
      m_calendar(new QCalendarWidget(this)),
      m_firstButton(new QYNPushButton(CTranslator::Instance().Translate("IDCS_FIRST"), this)),
      m_lastButton(new QYNPushButton(CTranslator::Instance().Translate("IDCS_LAST"), this)) {
    // Object names let the program's style sheet address each part.
    m_navigationBar->setObjectName(QStringLiteral("navigationBar"));
    m_leftButton->setObjectName(QStringLiteral("leftButton"));
    m_monthShown->setObjectName(QStringLiteral("monthShown"));
    m_yearShown->setObjectName(QStringLiteral("yearShown"));
    m_rightButton->setObjectName(QStringLiteral("righButton"));
    for (QYNButton* arrow : {m_leftButton, m_rightButton}) {
        arrow->setFixedSize(26, 26);
        arrow->setCursor(Qt::PointingHandCursor);
    }
    // The sheet has no image for them; a plain sign shows which way they go.
    m_leftButton->setText(QStringLiteral("<"));
    m_rightButton->setText(QStringLiteral(">"));
    // Readable on the dark bar.
    QPalette light = m_monthShown->palette();
    light.setColor(QPalette::WindowText, QColor(230, 230, 230));
    m_monthShown->setPalette(light);
    m_yearShown->setPalette(light);
    m_monthShown->setAlignment(Qt::AlignCenter);
    m_yearShown->setAlignment(Qt::AlignCenter);

    m_calendar->setGridVisible(true);
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    // The frame's own bar replaces it, so the page is changed only through the arrows and
    // slot_CalendarPageChanged follows it.
    m_calendar->setNavigationBarVisible(false);
    m_calendar->setDateEditEnabled(false);
    m_calendar->setMinimumDate(kFirstDate);
    m_calendar->setMaximumDate(kLastDate);

    // The inner table is found by its Qt object name. If it is not found, the view keeps its
    // default palette and delegate, and only the text formats below apply.
    if (auto* view =
            m_calendar->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"))) {
        view->clearFocus();
        // With no focus policy the table never takes keyboard focus, so it gets no key presses.
        view->setFocusPolicy(Qt::NoFocus);
        QPalette own = view->palette();
        own.setColor(QPalette::Base, QColor(43, 44, 49));
        own.setColor(QPalette::AlternateBase, QColor(43, 44, 49));
        own.setColor(QPalette::Text, QColor(230, 230, 230));
        // The days of the months before and after, as the calendar marks them.
        own.setColor(QPalette::Disabled, QPalette::Text, QColor(100, 104, 108));
        own.setColor(QPalette::Highlight, QColor(0, 122, 204));
        own.setColor(QPalette::HighlightedText, Qt::white);
        view->setPalette(own);
        // The delegate is parented to the view and is deleted with it.
        view->setItemDelegate(new CalendarCellDelegate(view));
    }
    // Sunday gets Saturday's format too, copied with its other attributes, so both weekend days
    // share one grey.
    QTextCharFormat weekend = m_calendar->weekdayTextFormat(Qt::Saturday);
    weekend.setForeground(QColor(172, 172, 172));
    m_calendar->setWeekdayTextFormat(Qt::Saturday, weekend);
    m_calendar->setWeekdayTextFormat(Qt::Sunday, weekend);
    const QDate today = QDate::currentDate();
    // Today and the four days after it are marked once, at construction; the marks stay on those
    // dates if the widget outlives the day.
    for (int day = 0; day < 5; ++day) setDateBackground(today.addDays(day), QColor(26, 69, 85));

    connect(m_leftButton, &QAbstractButton::clicked, this,
            &QYNCalendarWidget::slot_showPreviousMonth);
    connect(m_rightButton, &QAbstractButton::clicked, this, &QYNCalendarWidget::slot_showNextMonth);
    connect(m_firstButton, &QAbstractButton::clicked, this, &QYNCalendarWidget::slot_minimumDate);
    connect(m_lastButton, &QAbstractButton::clicked, this, &QYNCalendarWidget::slot_maximumDate);
    connect(m_calendar, &QCalendarWidget::currentPageChanged, this,
            &QYNCalendarWidget::slot_CalendarPageChanged);
    // The page shown at the start gets its labels and arrows as any other.
    slot_CalendarPageChanged(m_calendar->yearShown(), m_calendar->monthShown());
}

QDate QYNCalendarWidget::selectedDate() const {
    return m_calendar->selectedDate();
}

void QYNCalendarWidget::setSelectedDate(QDate date) {
    m_calendar->setSelectedDate(date);
}

QDate QYNCalendarWidget::minimumDate() const {
    return m_calendar->minimumDate();
}

void QYNCalendarWidget::setMinimumDate(QDate date) {
    m_calendar->setMinimumDate(date);
}

QDate QYNCalendarWidget::maximumDate() const {
    return m_calendar->maximumDate();
}

void QYNCalendarWidget::setMaximumDate(QDate date) {
    m_calendar->setMaximumDate(date);
}

void QYNCalendarWidget::setDateBackground(QDate date, const QColor& color) {
    // Starts from the date's current format, so only the background changes.
    QTextCharFormat format = m_calendar->dateTextFormat(date);
    format.setBackground(color);
    m_calendar->setDateTextFormat(date, format);
}

void QYNCalendarWidget::refreshLabels() {
    // The month name comes from the system locale in its short form.
    m_monthShown->setText(
        QLocale::system().monthName(m_calendar->monthShown(), QLocale::ShortFormat));
    m_yearShown->setText(QString::number(m_calendar->yearShown()));
}

void QYNCalendarWidget::slot_showPreviousMonth() {
    m_calendar->showPreviousMonth();
    refreshLabels();
}

void QYNCalendarWidget::slot_showNextMonth() {
    m_calendar->showNextMonth();
    refreshLabels();
}

void QYNCalendarWidget::slot_CalendarPageChanged(int year, int month) {
    refreshLabels();
    // Both arrows are re-enabled first so that an arrow left off at an end month comes back. For
    // example, on the minimum date's month the left arrow is off, and one page later it is on
    // again.
    m_leftButton->setEnabled(true);
    m_rightButton->setEnabled(true);
    const QDate first = m_calendar->minimumDate();
    const QDate last = m_calendar->maximumDate();
    if (year == first.year() && month == first.month()) m_leftButton->setEnabled(false);
    if (year == last.year() && month == last.month()) m_rightButton->setEnabled(false);
}

void QYNCalendarWidget::slot_minimumDate() {
    // Selects kFirstDate, the constructor's minimum, even if setMinimumDate has since changed the
    // range.
    m_calendar->setSelectedDate(kFirstDate);
}

void QYNCalendarWidget::slot_maximumDate() {
    // Selects kLastDate, the constructor's maximum, even if setMaximumDate has since changed the
    // range.
    m_calendar->setSelectedDate(kLastDate);
}

void QYNCalendarWidget::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    const int w = width();
    const int h = height();
    m_navigationBar->setGeometry(14, 13, w - 29, 37);
    m_calendar->setGeometry(14, 50, w - 29, h - 105);
    m_firstButton->setGeometry(14, h - 45, 100, 35);
    m_lastButton->setGeometry(w - 115, h - 45, 100, 35);
    // The bar's width is read after its setGeometry above. Example: at 300 by 350 the bar is 271
    // wide at (14, 13) and the calendar is 271 by 245 at (14, 50). First and Last sit at (14, 305)
    // and (185, 305). In the bar, the month spans 75 to 135, the year 135 to 195, and the right
    // arrow starts at 235.
    const int b = m_navigationBar->width();
    m_leftButton->setGeometry(10, 6, 26, 26);
    m_monthShown->setGeometry(b / 2 - 60, 5, 60, 30);
    m_yearShown->setGeometry(b / 2, 5, 60, 30);
    m_rightButton->setGeometry(b - 36, 6, 26, 26);
}
