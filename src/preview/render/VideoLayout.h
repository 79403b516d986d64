// Places a renderer's channels in its window by the renderer's layout mode:
// mode 2 splits the window in two halves, every other mode gives channel 0
// the whole window.
#pragma once

#include "preview/PreviewTypes.h"
#include "preview/render/LayoutSource.h"

class VideoLayout {
public:
    explicit VideoLayout(LayoutSource* render) : render_(render) {}
    virtual ~VideoLayout() = default;
    VideoLayout(const VideoLayout&) = delete;
    VideoLayout& operator=(const VideoLayout&) = delete;

    virtual bool layout(int channel, qyn::Rect* out);
    virtual bool layoutSingle(int channel, const qyn::Rect* window, qyn::Rect* out);
    virtual bool layoutTwo(int channel, const qyn::Rect* window, qyn::Rect* out);

private:
    LayoutSource* render_;  // not owned: the renderer owns its layout
};
