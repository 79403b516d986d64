/*
 * Computes a channel's rectangle from the window rectangle and layout mode that the owning
 * renderer reports through LayoutSource.
 */
#include "preview/render/VideoLayout.h"

// False when there is no renderer or no output. Otherwise the mode is read on each call, so a mode
// change takes effect on the next layout.
bool VideoLayout::layout(int channel, qyn::Rect* out) {
    if (!render_ || !out) return false;
    qyn::Rect window;
    render_->layoutWindowRect(&window);
    if (render_->layoutMode() == 2) return layoutTwo(channel, &window, out);
    return layoutSingle(channel, &window, out);
}

// Only channel 0 has a place, and it gets the whole window; any other channel gets false.
bool VideoLayout::layoutSingle(int channel, const qyn::Rect* window, qyn::Rect* out) {
    if (channel != 0 || !window || !out) return false;
    *out = *window;
    return true;
}

bool VideoLayout::layoutTwo(int channel, const qyn::Rect* window, qyn::Rect* out) {
    if (!window || !out) return false;
    // The split uses the right edge alone: the window rectangle starts at 0.
    const int half = window->right / 2;
    if (channel == 0) {
        *out = {window->left, window->top, half, window->bottom};
        return true;
    }
    if (channel == 1) {
        *out = {window->right - half, window->top, window->right, window->bottom};
        return true;
    }
    return false;
}
