// The renderer the player uses. It keeps the names of the renderer it
// stands in for, which drew through Direct3D surfaces; this one composes in
// software: each pass that has something new clears a back buffer (a QImage
// of the window's size) to black, lets every channel scale its picture into
// it, runs the draw callbacks on a QPainter over it and presents it to the
// window's PreviewTarget.
#pragma once

#include "preview/render/VideoD3DChannelRender.h"
#include "preview/render/VideoRender.h"

#include <QImage>

#include <cstdint>

class VideoD3DRender : public VideoRender {
public:
    VideoD3DRender();
    ~VideoD3DRender() override;

    // Makes the back buffer and begins a session on the window's target.
    // Cannot fail: there is no device to wait for.
    bool init() override;
    // Clears the target's picture, drops the back buffer, then releases
    // every channel.
    void uninit() override;
    bool acceptsFormat(std::uint32_t fourcc) override;
    // A new window gets a new back buffer of its size.
    bool setWindow(std::shared_ptr<qyn::PreviewTarget> window, const qyn::Rect* rect) override;
    void clearWindow() override;
    std::shared_ptr<VideoChannelRender> createChannel(int channel) override;
    // A pass draws the channels outside the list's lock, so that a pushed
    // picture never waits for a composition; every other change to a
    // channel waits for the pass under the renderer's lock.
    bool setChannelFormat(int channel, const qyn::BitmapInfoHeader* format) override;
    VideoRender& removeChannel(int channel) override;
    VideoRender& clearChannels() override;
    bool getDisplayRect(int channel, qyn::Rect* out) override;
    // Recomposes only on a new picture, format or window: an unchanged
    // picture is already on the target.
    void draw() override;

    // Composes again on the next pass, new picture or not.
    void refresh();
    // How many images were presented; tests see a skipped pass here.
    std::uint64_t compositions();

private:
    QImage backBuffer_;
    bool ready_ = false;  // init ran and uninit did not since
    bool dirty_ = false;  // a new window or start: compose on the next pass
    std::shared_ptr<qyn::PreviewTarget> sessionTarget_;
    std::uint64_t session_ = 0;
    std::uint64_t compositions_ = 0;
};
