/*
 * Combo box that draws its frame and label with the focus flag cleared. On its first popup it
 * swaps in a QYNListView, and on every popup it sizes the list from the box's own size hint.
 */
#include "widgets/QYNComboBox.h"

#include <QStyleOptionComboBox>
#include <QStylePainter>

#include "widgets/QYNListView.h"

namespace {
// A list that does not scroll has no scroll bar beside it.
constexpr int kNoScrollBarWidth = 24;
}  // namespace

QYNComboBox::QYNComboBox(QWidget* parent) : QComboBox(parent) {}

void QYNComboBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.state &= ~QStyle::State_HasFocus;
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void QYNComboBox::showPopup() {
    // The swap happens only once, because m_listReplaced keeps later popups from creating another
    // view.
    if (!m_listReplaced) {
        setContextMenuPolicy(Qt::NoContextMenu);
        setView(new QYNListView(this));
        m_listReplaced = true;
    }
    const int width = minimumSizeHint().width();
    // Example: with a 200 px hint and 10 visible items, 15 items scroll and keep 200 px, while 5
    // items get 176 px.
    view()->setMinimumWidth(count() > maxVisibleItems() ? width : width - kNoScrollBarWidth);
    QComboBox::showPopup();
}
