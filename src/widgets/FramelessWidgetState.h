// One widget attached to NcFramelessHelper: what it was before (restored on
// detach) and the state of a press that moves or resizes it.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QRubberBand>
#include <QWidget>

#include <memory>

#include "widgets/FramelessHelperOptions.h"

class NcFramelessHelper;
class QEvent;
class QHoverEvent;
class QMouseEvent;

class FramelessWidgetState {
public:
    FramelessWidgetState(NcFramelessHelper* helper, FramelessHelperOptions* options,
                         QWidget* widget);
    // Restores the widget unless it is already gone.
    ~FramelessWidgetState();
    FramelessWidgetState(const FramelessWidgetState&) = delete;
    FramelessWidgetState& operator=(const FramelessWidgetState&) = delete;

    void handleEvent(QEvent* event);
    // Leaves the widget as it is: the destructor then restores nothing.
    void release() { m_widget.clear(); }
    // Creates or drops the rubber band after an option changed.
    void updateRubberBand();

    QRubberBand* rubberBand() const { return m_rubberBand.get(); }

    // Edges of `frame` within `margin` of `global`, both ends included.
    static EdgeHit edgeHit(QPoint global, const QRect& frame, int margin);

private:
    void mousePress(QMouseEvent* event);
    void mouseMove(QMouseEvent* event);
    void mouseRelease(QMouseEvent* event);
    void updateCursor(QPoint global);
    void moveTo(QPoint global);
    void resizeTo(QPoint global);

    FramelessHelperOptions* m_options;
    std::unique_ptr<QRubberBand> m_rubberBand;
    bool m_leftPressed = false;
    // A QPointer: the widget may be deleted while attached.
    QPointer<QWidget> m_widget;
    QPoint m_dragOffset;
    EdgeHit m_pressHit;
    EdgeHit m_hoverHit;
    bool m_cursorChanged = false;
    Qt::WindowFlags m_savedFlags;
    bool m_moveBandHit = false;
    NcFramelessHelper* m_helper;
};
