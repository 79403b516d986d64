// One channel of the compositor. It keeps the names of the channel it
// stands in for, which uploaded pictures to a Direct3D surface; this one
// composes in software: its YUY2 picture is scaled by swscale straight into
// the renderer's back buffer (a QImage), whole into its display rectangle or
// as five cropped regions drawn clipped to its place in the window.
#pragma once

#include "preview/render/VideoChannelRender.h"

#include <QImage>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

struct SwsContext;

class VideoD3DChannelRender : public VideoChannelRender {
public:
    explicit VideoD3DChannelRender(int channel);
    ~VideoD3DChannelRender() override;

    // Keeps the scaling state while all 40 format bytes stay; remakes it
    // when any changes. False for anything but a usable YUY2 format.
    bool setFormat(const qyn::BitmapInfoHeader* format) override;
    VideoChannelRender& clear() override;
    // Takes the next queued picture; a picture already shown is not taken
    // again, so an idle channel costs nothing.
    void draw() override;
    // Takes the picture as the channel's surface (refused unless exactly
    // width x height x 2 bytes), then runs the channel draw callback on it.
    void drawData(const void* picture, int length) override;

    [[nodiscard]] bool copyToSurface(const void* picture, int length);
    // Scales the surface into the back buffer, whose top-left is the
    // window's (left, top).
    void present(QImage& backBuffer, const qyn::Rect& window);

    // True once after a new surface or format: the renderer recomposes then.
    bool takeChanged();
    bool hasSurface() const { return surface_ != nullptr; }
    // How often the scaling state was made: tests see a remake here.
    int scalerStatesMade() const { return scalerStatesMade_; }

private:
    // Scales the rectangle src of the surface to dst and copies the part of
    // it inside clip into the back buffer.
    void scaleInto(int slot, const qyn::Rect& src, const qyn::Rect& dst, QImage& backBuffer,
                   const qyn::Rect& window, const qyn::Rect& clip);
    void dropScalers();

    // The picture shown: the current frame itself (no copy) or a copy of a
    // picture handed straight to drawData.
    std::shared_ptr<const std::uint8_t> surface_;
    std::shared_ptr<_decode_frameInfo> shownFrame_;
    std::shared_ptr<_decode_frameInfo> pendingFrame_;
    // The surface as RGB32 when the channel draw callback drew on it, over
    // the padded rows of drawnBytes_.
    QImage drawnSurface_;
    std::vector<std::uint8_t> drawnBytes_;
    bool formatUsable_ = false;
    bool changed_ = false;
    int scalerStatesMade_ = 0;
    std::array<SwsContext*, 6> scalers_{};  // 0: whole picture, 1-5: regions
    std::vector<std::uint8_t> scratch_;
};
