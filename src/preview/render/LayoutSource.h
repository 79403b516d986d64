// What a layout reads from the renderer it places channels for: the window
// rectangle and the layout mode. The renderer gives this face to its layout,
// so the layout does not depend on the renderer's class.
#pragma once

#include "preview/PreviewTypes.h"

class LayoutSource {
public:
    virtual void layoutWindowRect(qyn::Rect* out) = 0;
    virtual int layoutMode() = 0;

protected:
    LayoutSource() = default;
    ~LayoutSource() = default;
    LayoutSource(const LayoutSource&) = default;
    LayoutSource& operator=(const LayoutSource&) = default;
};
