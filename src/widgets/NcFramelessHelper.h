// Turns top-level widgets into frameless windows that the mouse can still
// move (by the top band) and resize (within the edge margin of an edge or a
// corner), directly or through a rubber band applied on release.
#pragma once

#include <QObject>
#include <QWindow>

#include "widgets/FramelessHelperOptions.h"

class QWidget;

class NcFramelessHelper : public QObject {
public:
    explicit NcFramelessHelper(QObject* parent = nullptr);
    // Deletes every widget record, which restores each widget still alive.
    ~NcFramelessHelper() override;

    void attachWidget(QWidget* widget);
    void detachWidget(QWidget* widget);
    // Forgets the widget as it is, flags and all: for a window on its way
    // out, where restoring its flags would re-parent it and restyle every
    // child for nothing.
    void releaseWidget(QWidget* widget);

    void setMoveEnabled(bool enabled);
    bool isMoveEnabled() const;
    void setResizeEnabled(bool enabled);
    bool isResizeEnabled() const;
    void setRubberBandOnResize(bool enabled);
    bool isRubberBandOnResize() const;
    void setRubberBandOnMove(bool enabled);
    bool isRubberBandOnMove() const;

    // The width of the resize zones, shared by every helper; negative values
    // are ignored.
    static void setEdgeMargin(int margin);
    static int edgeMargin();

    bool eventFilter(QObject* watched, QEvent* event) override;

    // Hands a move (no edges) or a resize press to the window system and
    // says whether it took it. Where a client cannot place its own window
    // (Wayland) the system has to; elsewhere nothing is handed over and the
    // helper moves and resizes by itself.
    virtual bool startSystemMoveResize(QWindow* window, Qt::Edges edges);

private:
    void dropRecord(const QObject* widget);

    FramelessHelperOptions m_options;
};
