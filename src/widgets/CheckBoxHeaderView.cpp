/*
 * Keeps a map of hosted widgets keyed by logical section. setSectionWidget only records and hides
 * a widget. placeSectionWidget puts it at the left, centre or right of its section, and it runs on
 * show and after each section resize.
 */
#include "widgets/CheckBoxHeaderView.h"

#include <QTreeView>

CheckBoxHeaderView::CheckBoxHeaderView(Qt::Orientation orientation, QTreeView* tree,
                                       QWidget* parent)
    : QHeaderView(orientation, parent), m_tree(tree) {
    setStretchLastSection(true);
    setDefaultAlignment(Qt::AlignCenter);
    setTextElideMode(Qt::ElideRight);
    setMinimumSectionSize(52);
    connect(this, &QHeaderView::sectionResized, this, &CheckBoxHeaderView::handleSectionResized);
    setSectionsMovable(false);
}

CheckBoxHeaderView::~CheckBoxHeaderView() = default;

void CheckBoxHeaderView::setSectionWidget(int section, QWidget* widget, int placement) {
    if (!widget || section < 0 || section > count() || m_sectionWidgets.contains(section)) return;
    widget->hide();
    m_sectionWidgets.insert(section, widget);
    m_placements.insert(section, placement);
}

void CheckBoxHeaderView::placeSectionWidget(int section) {
    // A widget deleted elsewhere reads as null through its QPointer and is skipped.
    QWidget* w = m_sectionWidgets.value(section);
    if (!w) return;
    const int p = sectionViewportPosition(section);
    const int z = sectionSize(section);
    int x = 0;
    switch (m_placements.value(section)) {
        case Left:
            // Take a section that starts at viewport x 100 and is 120 wide. A left-placed widget
            // goes to x 121. A right-placed widget 20 wide goes to 100 + 120 - 20 - 1 = 199.
            x = p + 21;
            break;
        case Centre:
            x = p + (z - w->width()) / 2;
            break;
        default:
            x = p + z - w->width() - 1;
            break;
    }
    w->move(x, (height() - w->height()) / 2);
}

void CheckBoxHeaderView::placeSectionWidgets() {
    for (auto it = m_sectionWidgets.cbegin(); it != m_sectionWidgets.cend(); ++it) {
        placeSectionWidget(it.key());
    }
}

void CheckBoxHeaderView::handleSectionResized(int section) {
    // Only the resized section and those to its right move.
    for (int v = visualIndex(section); v >= 0 && v < count(); ++v) {
        // The loop walks visual positions, but both maps are keyed by logical index, so each
        // position is mapped back.
        const int logical = logicalIndex(v);
        if (m_sectionWidgets.contains(logical)) placeSectionWidget(logical);
    }
}

void CheckBoxHeaderView::showEvent(QShowEvent* event) {
    placeSectionWidgets();
    QHeaderView::showEvent(event);
}
