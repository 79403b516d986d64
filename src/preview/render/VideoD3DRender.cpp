/*
 * Turns a VideoRender into a software compositor that draws into a QImage back buffer. init sizes
 * the buffer to the window rectangle and opens a session on the window's target, and setWindow
 * runs it again for each new window. On each pass, draw copies the channel list, lets every
 * channel draw, and recomposes only when the renderer or a channel reports a change: it clears the
 * buffer, has each channel present into it, runs the draw callbacks, then presents the buffer. All
 * of this state is guarded by renderLock, and the channel-changing overrides take that lock too,
 * so they wait for a pass in progress.
 */
#include "preview/render/VideoD3DRender.h"

#include "foundation/concurrency/ScopedLock.h"

#include <QPainter>

#include <algorithm>
#include <memory>
#include <vector>

VideoD3DRender::VideoD3DRender() = default;

// The qualified call runs this class's uninit. The base destructor then runs its own uninit again,
// on a list that is already empty.
VideoD3DRender::~VideoD3DRender() {
    VideoD3DRender::uninit();
}

bool VideoD3DRender::init() {
    // The renderer lock is taken before getWindowRect takes the state lock, so the order is always
    // renderer, then state.
    CScopedLock guard(&renderLock());
    qyn::Rect rect;
    getWindowRect(&rect);
    // A reversed rectangle would give a negative size, so it is clamped to 0. A 0 size gives a
    // null image, and draw then returns before presenting.
    backBuffer_ =
        QImage(std::max(0, rect.width()), std::max(0, rect.height()), QImage::Format_RGB32);
    if (!backBuffer_.isNull()) backBuffer_.fill(Qt::black);
    sessionTarget_ = window();
    // With no window there is no session, and session_ stays 0.
    session_ = sessionTarget_ ? sessionTarget_->beginSession() : 0;
    // This is set even with no window or a null buffer, so createChannel works right after any
    // init.
    ready_ = true;
    // Set so that the first pass composes even before any channel reports a picture.
    dirty_ = true;
    return true;
}

void VideoD3DRender::uninit() {
    {
        CScopedLock guard(&renderLock());
        // The session's picture is cleared before the target is released, while session_ still
        // names it.
        if (sessionTarget_) sessionTarget_->clear(session_);
        sessionTarget_.reset();
        backBuffer_ = QImage();
        ready_ = false;
        dirty_ = false;
        // Channels go under the renderer lock too: renderer, then list.
        VideoRender::uninit();
    }
}

// This renderer accepts every fourcc.
bool VideoD3DRender::acceptsFormat(std::uint32_t /*fourcc*/) {
    return true;
}

// The base stores the window and its rectangle first, because init reads both to size the buffer
// and open the session.
bool VideoD3DRender::setWindow(std::shared_ptr<qyn::PreviewTarget> window, const qyn::Rect* rect) {
    VideoRender::setWindow(std::move(window), rect);
    init();
    return true;
}

// The buffer and session stay as they are; draw stops presenting because window() is now null.
void VideoD3DRender::clearWindow() {
    VideoRender::clearWindow();
}

// Returns empty before init or after uninit, and the base setChannelFormat then returns false. The
// channel is made as a VideoD3DChannelRender so that draw's dynamic_cast finds it.
std::shared_ptr<VideoChannelRender> VideoD3DRender::createChannel(int channel) {
    CScopedLock guard(&renderLock());
    if (!ready_) return {};
    auto made = std::make_shared<VideoD3DChannelRender>(channel);
    made->setChannelDrawCallback(channelDrawCallback());
    return made;
}

// The base updates or adds the channel under the list's lock. Holding the renderer lock first
// makes a format change wait for a running pass.
bool VideoD3DRender::setChannelFormat(int channel, const qyn::BitmapInfoHeader* format) {
    CScopedLock guard(&renderLock());
    return VideoRender::setChannelFormat(channel, format);
}

VideoRender& VideoD3DRender::removeChannel(int channel) {
    CScopedLock guard(&renderLock());
    return VideoRender::removeChannel(channel);
}

VideoRender& VideoD3DRender::clearChannels() {
    CScopedLock guard(&renderLock());
    return VideoRender::clearChannels();
}

bool VideoD3DRender::getDisplayRect(int channel, qyn::Rect* out) {
    CScopedLock guard(&renderLock());
    return VideoRender::getDisplayRect(channel, out);
}

void VideoD3DRender::draw() {
    CScopedLock guard(&renderLock());
    if (!ready_) return;
    // The list's lock is held only to copy it: the decode side pushes
    // pictures under it.
    std::vector<std::shared_ptr<VideoChannelRender>> shown;
    // Each entry is a shared_ptr copy, so a channel removed during the pass stays alive until the
    // pass ends.
    channels().ForEach([&shown](std::shared_ptr<VideoChannelRender>& c) {
        if (c) shown.push_back(c);
        return true;
    });
    // dirty_ is or-ed with each channel's change flag; a channel that is not a
    // VideoD3DChannelRender adds nothing.
    bool changed = dirty_;
    for (const auto& c : shown) {
        // Every pass calls each channel's draw, even when nothing is presented afterwards.
        c->draw();
        if (auto* d3d = dynamic_cast<VideoD3DChannelRender*>(c.get()))
            changed |= d3d->takeChanged();
    }
    // dirty_ is cleared only when a composition actually goes ahead.
    if (!changed || !sessionTarget_ || !window() || backBuffer_.isNull()) return;
    dirty_ = false;
    // The target may still hold the last image: draw into a fresh one
    // rather than detach (copy) it first.
    if (!backBuffer_.isDetached()) backBuffer_ = QImage(backBuffer_.size(), QImage::Format_RGB32);
    backBuffer_.fill(Qt::black);
    qyn::Rect rect;
    getWindowRect(&rect);
    for (const auto& c : shown)
        if (auto* d3d = dynamic_cast<VideoD3DChannelRender*>(c.get()))
            d3d->present(backBuffer_, rect);
    // Copies of the callbacks are taken under the state lock, so they run without holding it.
    const auto drawCb = drawCallback();
    const auto channelCb = channelDrawCallback();
    if (drawCb || channelCb) {
        // The painter lives inside this block and ends before present, so the buffer is no longer
        // being painted when it is presented.
        QPainter painter(&backBuffer_);
        // Callbacks draw in window coordinates. With a rect left of 100, a point at x 100 lands at
        // buffer x 0.
        painter.translate(-rect.left, -rect.top);
        if (drawCb) drawCb(painter, rect);
        if (channelCb) {
            for (const auto& c : shown) {
                qyn::Rect display;
                c->getDisplayRect(&display);
                // Saving and restoring keeps one channel callback's painter state from reaching
                // the next channel.
                painter.save();
                channelCb(c->channel(), painter, display);
                painter.restore();
            }
        }
    }
    sessionTarget_->present(backBuffer_, session_);
    ++compositions_;
}

// Before init or after uninit the request is ignored.
void VideoD3DRender::refresh() {
    CScopedLock guard(&renderLock());
    if (ready_) dirty_ = true;
}

std::uint64_t VideoD3DRender::compositions() {
    CScopedLock guard(&renderLock());
    return compositions_;
}
