// The device list: a flat tree with a fixed look, whole-row single selection,
// a mouse that answers the left button only, and widgets in its header kept
// at their sections.
#pragma once

#include <QTreeWidget>

class VistaTreeWidget : public QTreeWidget {
    Q_OBJECT
public:
    explicit VistaTreeWidget(QWidget* parent = nullptr);
    ~VistaTreeWidget() override;
    // Lays out the rows added or taken since the last layout now, rather
    // than in the next paint: a layout inside a paint asks for another
    // paint of the whole list.
    void layoutChangedRows() { executeDelayedItemsLayout(); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool focusNextPrevChild(bool next) override;
    void focusInEvent(QFocusEvent* event) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override;

protected Q_SLOTS:
    void updateGeometries() override;

private:
    void placeHeaderWidgets();
};
