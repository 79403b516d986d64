/*
 * The device tree's header, built on CheckBoxHeaderView. Its context menu holds one checkable
 * action per column, which hides or shows the section and reports it by signal. A left press
 * sorts, and the direction alternates per column. The filter buttons in m_sectionWidgets show only
 * under the pointer; slot_show and slot_hide keep them up while their menu is open, through
 * m_menuOpen. A tooltip gives the whole title when cutTitle finds it cut.
 */
#include "app/devicelist/DeviceTreeHeaderView.h"

#include <QAbstractScrollArea>
#include <QActionGroup>
#include <QContextMenuEvent>
#include <QCursor>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QStyleOptionHeader>
#include <QToolTip>
#include <QTreeWidget>

DeviceTreeHeaderView::DeviceTreeHeaderView(Qt::Orientation orientation, QTreeWidget* tree,
                                           QWidget* parent, const ColumnVisibleMap& visible)
    : CheckBoxHeaderView(orientation, tree, parent), m_tree(tree) {
    // Column 0 gets no action, so the menu cannot hide the check column.
    m_columnMenu = new QMenu(this);
    auto* group = new QActionGroup(this);
    // Not exclusive: each action toggles on its own.
    group->setExclusive(false);
    for (int c = 1; c < COL_COUNT; ++c) {
        auto* action = new QAction(columnTitle(c), this);
        action->setCheckable(true);
        // A column missing from the map starts unchecked.
        action->setChecked(visible.contains(c) && visible.value(c));
        m_columnMenu->addAction(action);
        group->addAction(action);
        m_actions.insert(c, action);
    }
    connect(m_columnMenu, &QMenu::triggered, this, &DeviceTreeHeaderView::slot_columnMenuTriggered);
    connect(this, &QHeaderView::sectionMoved, this, &DeviceTreeHeaderView::slot_sectionMoved);
}

DeviceTreeHeaderView::~DeviceTreeHeaderView() = default;

void DeviceTreeHeaderView::slot_columnMenuTriggered(QAction* action) {
    // An action not in the map gives -1 and is ignored.
    const int column = m_actions.key(action, -1);
    if (column < 0) return;
    // Counted after Qt has already toggled the clicked action, so 0 means the last shown column
    // was just unchecked. It is checked again and no section is hidden.
    int checked = 0;
    for (QAction* a : std::as_const(m_actions)) checked += a->isChecked() ? 1 : 0;
    if (checked > 0) {
        setSectionHidden(column, !action->isChecked());
    } else {
        // The last shown column stays.
        action->setChecked(true);
    }
    // Sent in both cases with the action's current state, so after a refusal it reports true.
    Q_EMIT sig_columnVisibleChanged(column, action->isChecked());
}

void DeviceTreeHeaderView::contextMenuEvent(QContextMenuEvent* event) {
    // The base handler runs first, then the menu opens at the pointer and exec waits until it
    // closes.
    QAbstractScrollArea::contextMenuEvent(event);
    m_columnMenu->exec(event->globalPos());
}

QString DeviceTreeHeaderView::cutTitle(int logical) const {
    // No model, an out-of-range section (logicalIndexAt gives -1 off the sections) or a hidden one
    // gives no tip.
    if (!model() || logical < 0 || logical >= count() || isSectionHidden(logical)) return {};
    const QString title = model()->headerData(logical, orientation()).toString();
    if (title.isEmpty()) return {};
    QStyleOptionHeader opt;
    initStyleOption(&opt);
    initStyleOptionForIndex(&opt, logical);
    // The section's rectangle in viewport coordinates, the same one it is drawn in once scrolled.
    opt.rect = QRect(sectionViewportPosition(logical), 0, sectionSize(logical), height());
    // The room and the font the style draws the title with; the header has
    // shortened it already where it saw it would not fit.
    const QRect room = style()->subElementRect(QStyle::SE_HeaderLabel, &opt, this);
    const int width = opt.fontMetrics.horizontalAdvance(title);
    // Example: a title 150 px wide in a 120 px label room is returned.
    if (opt.text != title || width > room.width()) return title;
    // A visible filter button that overlaps the aligned text also counts as cutting it.
    const QWidget* button = m_sectionWidgets.value(logical);
    if (button && button->isVisible()) {
        const QRect shown = QStyle::alignedRect(layoutDirection(), opt.textAlignment,
                                                QSize(width, room.height()), room);
        if (shown.intersects(button->geometry())) return title;
    }
    return {};
}

bool DeviceTreeHeaderView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const int section = logicalIndexAt(help->pos());
        const QString title = cutTitle(section);
        if (!title.isEmpty()) {
            const QRect area(sectionViewportPosition(section), 0, sectionSize(section), height());
            // The area rectangle makes the tip go once the pointer leaves this section.
            QToolTip::showText(help->globalPos(), title, viewport(), area);
            // The event is consumed so the base shows no other tip.
            return true;
        }
        // A title shown whole takes back the tip of the section before.
        QToolTip::hideText();
    }
    return CheckBoxHeaderView::viewportEvent(event);
}

// The first press on a column sorts descending, the next ascending, and so on; each column keeps
// its own toggle.
void DeviceTreeHeaderView::sortColumn(int column) {
    if (!m_tree) return;
    const int toggle = m_sortToggles.value(column, 0);
    m_tree->sortByColumn(column, toggle == 0 ? Qt::DescendingOrder : Qt::AscendingOrder);
    m_sortToggles[column] = toggle == 0 ? 1 : 0;
}

void DeviceTreeHeaderView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // The visual position under the press is passed on as the column; position 0 never sorts.
        const int visual = visualIndexAt(event->position().toPoint().x());
        if (visual != 0) sortColumn(visual);
    }
    // The base handler runs after sorting.
    QHeaderView::mousePressEvent(event);
}

void DeviceTreeHeaderView::mouseReleaseEvent(QMouseEvent* event) {
    QHeaderView::mouseReleaseEvent(event);
    // Sorting comes from the press alone; sections never look pressed.
    setSectionsClickable(false);
}

void DeviceTreeHeaderView::mouseMoveEvent(QMouseEvent* event) {
    QHeaderView::mouseMoveEvent(event);
    // -1 when the pointer is over no section; then every button is hidden.
    const int section = logicalIndexAt(event->position().toPoint().x());
    for (auto it = m_sectionWidgets.cbegin(); it != m_sectionWidgets.cend(); ++it) {
        if (!it.value()) continue;
        // At most the button of the section under the pointer stays shown.
        it.value()->setVisible(it.key() == section);
    }
}

void DeviceTreeHeaderView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    // While a filter menu is open, leaving the header keeps its button up.
    if (m_menuOpen) return;
    for (const auto& w : std::as_const(m_sectionWidgets)) {
        if (w) w->hide();
    }
}

void DeviceTreeHeaderView::slot_show(int column) {
    // column is a visual position and is turned into the logical section.
    const int section = logicalIndex(column);
    if (QWidget* w = m_sectionWidgets.value(section)) w->show();
    m_menuOpen = true;
}

void DeviceTreeHeaderView::slot_hide(int column) {
    const int section = logicalIndex(column);
    // The 32 px height is taken as the header band; the button stays if the pointer is back over
    // its section when the menu closes.
    const QRect rect(sectionViewportPosition(section), 0, sectionSize(section), 32);
    QWidget* w = m_sectionWidgets.value(section);
    if (w && !rect.contains(mapFromGlobal(QCursor::pos()))) w->hide();
    m_menuOpen = false;
}

void DeviceTreeHeaderView::slot_sectionMoved(int, int, int) {
    // The filter buttons follow a moved section.
    placeSectionWidgets();
}
