/*
 * Per-widget record for the frameless helper. It saves the widget's window flags and makes it
 * frameless with tracking and hover, and the destructor restores them. handleEvent routes mouse
 * and hover events. A left press records the hit edges and the drag offset, then either hands the
 * gesture to the window system or leaves it to mouseMove. mouseMove resizes or moves the widget or
 * a rubber band, and mouseRelease applies the band. The options object is shared with the helper
 * and read on every event.
 */
#include "widgets/FramelessWidgetState.h"

#include <QHoverEvent>
#include <QMouseEvent>

#include "widgets/NcFramelessHelper.h"

FramelessWidgetState::FramelessWidgetState(NcFramelessHelper* helper,
                                           FramelessHelperOptions* options, QWidget* widget)
    : m_options(options), m_widget(widget), m_helper(helper) {
    // Saved before setWindowFlags replaces every flag, so the destructor can put them back.
    m_savedFlags = widget->windowFlags();
    const bool visible = widget->isVisible();
    widget->setMouseTracking(true);
    widget->setWindowFlags(Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    widget->setAttribute(Qt::WA_Hover);
    updateRubberBand();
    // Setting window flags hides the widget.
    widget->setVisible(visible);
}

FramelessWidgetState::~FramelessWidgetState() {
    // After release() or the widget's deletion the pointer is null and nothing is restored.
    QWidget* widget = m_widget.data();
    if (!widget) return;
    const bool visible = widget->isVisible();
    widget->setMouseTracking(false);
    widget->setWindowFlags(m_savedFlags);
    widget->setAttribute(Qt::WA_Hover, false);
    widget->setVisible(visible);
}

// Both ends count. With frame x 100, width 400 and margin 5, x from 100 to 105 hits left and x
// from 495 to 500 hits right. A corner is where two sides hit at once.
EdgeHit FramelessWidgetState::edgeHit(QPoint p, const QRect& frame, int margin) {
    const int x = p.x(), y = p.y();
    const int X = frame.x(), Y = frame.y(), W = frame.width(), H = frame.height();
    EdgeHit h;
    h.left = X <= x && x <= X + margin;
    h.right = X + W - margin <= x && x <= X + W;
    h.top = Y <= y && y <= Y + margin;
    h.bottom = Y + H - margin <= y && y <= Y + H;
    h.topLeft = h.top && h.left;
    h.bottomLeft = h.bottom && h.left;
    h.topRight = h.top && h.right;
    h.bottomRight = h.bottom && h.right;
    h.any = h.left || h.right || h.top || h.bottom;
    return h;
}

void FramelessWidgetState::updateRubberBand() {
    // The band exists only while some rubber-band option is on; once made, it is kept while any
    // option stays on.
    if (!m_options->rubberBandOnResize && !m_options->rubberBandOnMove) {
        m_rubberBand.reset();
    } else if (!m_rubberBand) {
        m_rubberBand = std::make_unique<QRubberBand>(QRubberBand::Rectangle);
    }
}

void FramelessWidgetState::handleEvent(QEvent* event) {
    if (!m_widget) return;
    switch (event->type()) {
        case QEvent::MouseButtonPress:
            mousePress(static_cast<QMouseEvent*>(event));
            break;
        case QEvent::MouseButtonRelease:
            mouseRelease(static_cast<QMouseEvent*>(event));
            break;
        case QEvent::MouseMove:
            mouseMove(static_cast<QMouseEvent*>(event));
            break;
        case QEvent::Leave:
            // While pressed, the cursor is kept, so a drag that leaves the widget keeps its resize
            // shape.
            if (!m_leftPressed) m_widget->unsetCursor();
            break;
        case QEvent::HoverMove:
            if (m_options->resizeEnabled) {
                const auto* hover = static_cast<QHoverEvent*>(event);
                // Hover positions are widget-local, while edges are tested in global coordinates
                // against frameGeometry.
                updateCursor(m_widget->mapToGlobal(hover->position().toPoint()));
            }
            break;
        default:
            break;
    }
}

namespace {

Qt::Edges edgesOf(const EdgeHit& hit) {
    Qt::Edges edges;
    if (hit.left) edges |= Qt::LeftEdge;
    if (hit.right) edges |= Qt::RightEdge;
    if (hit.top) edges |= Qt::TopEdge;
    if (hit.bottom) edges |= Qt::BottomEdge;
    return edges;
}

}  // namespace

void FramelessWidgetState::mousePress(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    m_leftPressed = true;
    const QRect frame = m_widget->frameGeometry();
    const QPoint global = event->globalPosition().toPoint();
    m_pressHit = edgeHit(global, frame, NcFramelessHelper::edgeMargin());
    // Kept so moveTo keeps the grabbed point under the cursor.
    m_dragOffset = global - frame.topLeft();
    // Moving starts only inside a band 5 pixels in from the top and sides and 50 high. For a
    // widget 300 wide that is x 5 to 294 and y 5 to 54.
    m_moveBandHit = QRect(5, 5, m_widget->width() - 10, 50).contains(event->position().toPoint());

    // Where the window system places windows, the press is handed to it.
    const bool resize = m_options->resizeEnabled && m_pressHit.any;
    // Resize wins: a press on an edge never moves the window, even inside the move band.
    const bool move = !resize && m_options->moveEnabled && m_moveBandHit && !m_pressHit.any;
    if ((resize || move) && m_widget->windowHandle() &&
        m_helper->startSystemMoveResize(m_widget->windowHandle(),
                                        resize ? edgesOf(m_pressHit) : Qt::Edges())) {
        // The system took the gesture, so the press state is cleared and later moves here do
        // nothing.
        m_leftPressed = false;
        m_moveBandHit = false;
        m_pressHit = EdgeHit();
        return;
    }

    // An edge press shows the band only with rubberBandOnResize. Any other press shows it only
    // with rubberBandOnMove.
    if (m_rubberBand && ((m_pressHit.any && m_options->rubberBandOnResize) ||
                         (!m_pressHit.any && m_options->rubberBandOnMove))) {
        m_rubberBand->setGeometry(frame);
        m_rubberBand->show();
    }
}

void FramelessWidgetState::mouseMove(QMouseEvent* event) {
    const QPoint global = event->globalPosition().toPoint();
    if (m_leftPressed) {
        // The press decides the gesture; edges reached later while dragging do not change it.
        if (m_options->resizeEnabled && m_pressHit.any) {
            resizeTo(global);
        } else if (m_options->moveEnabled && m_moveBandHit) {
            moveTo(global);
        }
    } else if (m_options->resizeEnabled) {
        updateCursor(global);
    }
}

void FramelessWidgetState::mouseRelease(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    m_leftPressed = false;
    m_moveBandHit = false;
    m_pressHit = EdgeHit();
    if (m_rubberBand && m_rubberBand->isVisible()) {
        m_rubberBand->hide();
        // With a band, the widget itself stays put during the drag and takes the band's rectangle
        // only here.
        m_widget->setGeometry(m_rubberBand->geometry());
    }
}

void FramelessWidgetState::updateCursor(QPoint global) {
    if (m_widget->isFullScreen() || m_widget->isMaximized()) {
        if (m_cursorChanged) m_widget->unsetCursor();
        return;
    }
    m_hoverHit = edgeHit(global, m_widget->frameGeometry(), NcFramelessHelper::edgeMargin());
    Qt::CursorShape shape = Qt::ArrowCursor;
    // Corners are tested first, because a corner point also hits two sides.
    if (m_hoverHit.topLeft || m_hoverHit.bottomRight) {
        shape = Qt::SizeFDiagCursor;
    } else if (m_hoverHit.topRight || m_hoverHit.bottomLeft) {
        shape = Qt::SizeBDiagCursor;
    } else if (m_hoverHit.left || m_hoverHit.right) {
        shape = Qt::SizeHorCursor;
    } else if (m_hoverHit.top || m_hoverHit.bottom) {
        shape = Qt::SizeVerCursor;
    } else {
        if (m_cursorChanged) {
            m_widget->unsetCursor();
            m_cursorChanged = false;
        }
        return;
    }
    m_widget->setCursor(shape);
    m_cursorChanged = true;
}

void FramelessWidgetState::moveTo(QPoint global) {
    // Say the press was 30,10 from the top-left corner. A cursor at 500,400 then puts the top-left
    // at 470,390.
    const QPoint target = global - m_dragOffset;
    if (m_options->rubberBandOnMove && m_rubberBand) {
        m_rubberBand->move(target);
    } else {
        m_widget->move(target);
    }
}

void FramelessWidgetState::resizeTo(QPoint global) {
    const bool band = m_options->rubberBandOnResize && m_rubberBand;
    // The band is read as it is applied: it is not one of the frameless
    // windows, so its frame may differ from its geometry.
    const QRect base = band ? m_rubberBand->geometry() : m_widget->frameGeometry();
    // right() and bottom() are inclusive, like the two-point QRect built below, so an untouched
    // side stays exactly in place.
    int left = base.left(), top = base.top(), right = base.right(), bottom = base.bottom();
    const int x = global.x(), y = global.y();
    if (m_pressHit.topLeft) {
        left = x;
        top = y;
    } else if (m_pressHit.bottomLeft) {
        left = x;
        bottom = y;
    } else if (m_pressHit.topRight) {
        right = x;
        top = y;
    } else if (m_pressHit.bottomRight) {
        right = x;
        bottom = y;
    } else if (m_pressHit.left) {
        left = x;
    } else if (m_pressHit.right) {
        right = x;
    } else if (m_pressHit.top) {
        top = y;
    } else if (m_pressHit.bottom) {
        bottom = y;
    }
    QRect next(QPoint(left, top), QPoint(right, bottom));
    // Dragging one side past the opposite side gives an invalid rectangle, which is ignored.
    if (!next.isValid()) return;
    // Below the minimum the dragged side stays where it was.
    if (next.width() < m_widget->minimumWidth()) {
        // Only the side that moved is put back. A left-edge drag below the minimum width restores
        // left and keeps right.
        if (next.left() != base.left()) {
            next.setLeft(base.left());
        } else {
            next.setRight(base.right());
        }
    }
    if (next.height() < m_widget->minimumHeight()) {
        if (next.top() != base.top()) {
            next.setTop(base.top());
        } else {
            next.setBottom(base.bottom());
        }
    }
    if (band) {
        m_rubberBand->setGeometry(next);
    } else {
        m_widget->setGeometry(next);
    }
}
