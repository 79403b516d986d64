// The records the frameless-window helper shares with its widget records.
#pragma once

#include <QHash>

class FramelessWidgetState;
class QObject;

// Which edges of a window lie under a point; all false when cleared.
struct EdgeHit {
    bool any = false;
    bool left = false;
    bool right = false;
    bool top = false;
    bool bottom = false;
    bool topLeft = false;
    bool bottomLeft = false;
    bool topRight = false;
    bool bottomRight = false;
};

struct FramelessHelperOptions {
    // The attached widgets, keyed by address; the helper owns the records.
    QHash<const QObject*, FramelessWidgetState*> widgets;
    bool moveEnabled = true;
    bool resizeEnabled = true;  // also turns the edge cursors on
    bool rubberBandOnResize = false;
    bool rubberBandOnMove = false;
};
