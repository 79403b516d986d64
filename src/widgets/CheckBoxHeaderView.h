// A header view that hosts one small widget in any of its sections and keeps
// each at its place when sections are resized, scrolled or shown.
#pragma once

#include <QHeaderView>
#include <QMap>
#include <QPointer>

class QTreeView;

class CheckBoxHeaderView : public QHeaderView {
    Q_OBJECT
public:
    // Placement codes of a hosted widget; any other value places it right.
    enum Placement { Left = 0, Centre = 1, Right = 2 };

    CheckBoxHeaderView(Qt::Orientation orientation, QTreeView* tree, QWidget* parent = nullptr);
    ~CheckBoxHeaderView() override;

    // Hosts the widget (a child of the header, made by the caller) in the
    // section, hidden. Ignored for a null widget, a section below 0 or above
    // the section count, or a section that already hosts one.
    void setSectionWidget(int section, QWidget* widget, int placement);
    void placeSectionWidgets();

protected:
    void showEvent(QShowEvent* event) override;

    // Logical section -> hosted widget and its placement code; subclasses
    // show and hide the widgets.
    QMap<int, QPointer<QWidget>> m_sectionWidgets;
    QMap<int, int> m_placements;

private Q_SLOTS:
    void handleSectionResized(int section);

private:
    void placeSectionWidget(int section);

    QTreeView* m_tree;
};
