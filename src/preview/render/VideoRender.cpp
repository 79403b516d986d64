/*
 * Holds the state shared by every renderer and keeps the channel list. The window, its rectangle,
 * the callbacks and the layout mode sit under stateLock_, while the channels sit in a CSyncList
 * that has its own lock. The layout is given this object as its LayoutSource and reads the window
 * rectangle and mode back through it. setChannelFormat creates a channel on first use and places
 * it with the layout, pushFrame feeds decoded pictures, and draw walks the list. The base init and
 * acceptsFormat return false, so drawing is left to a derived renderer.
 */
#include "preview/render/VideoRender.h"

// The layout keeps a raw pointer to this object, which is valid for the renderer's whole life
// because the renderer owns the layout.
VideoRender::VideoRender()
    : layout_(std::make_shared<VideoLayout>(static_cast<LayoutSource*>(this))) {}

VideoRender::~VideoRender() {
    VideoRender::uninit();
}

bool VideoRender::init() {
    return false;
}

void VideoRender::uninit() {
    // Each channel is released as it leaves the list.
    channels_.Clear([](std::shared_ptr<VideoChannelRender>& channel) {
        if (channel) channel->release();
    });
}

bool VideoRender::acceptsFormat(std::uint32_t /*fourcc*/) {
    return false;
}

bool VideoRender::setWindow(std::shared_ptr<qyn::PreviewTarget> window, const qyn::Rect* rect) {
    qyn::LockGuard guard(stateLock_);
    window_ = std::move(window);
    // A null rectangle stores an empty one.
    windowRect_ = rect ? *rect : qyn::Rect{};
    return true;
}

void VideoRender::clearWindow() {
    qyn::LockGuard guard(stateLock_);
    window_.reset();
    windowRect_ = {};
}

VideoRender& VideoRender::getWindowRect(qyn::Rect* out) {
    qyn::LockGuard guard(stateLock_);
    if (out) *out = windowRect_;
    return *this;
}

int VideoRender::getLayoutMode() {
    qyn::LockGuard guard(stateLock_);
    return layoutMode_;
}

VideoRender& VideoRender::setLayoutMode(int mode) {
    qyn::LockGuard guard(stateLock_);
    layoutMode_ = mode;
    return *this;
}

std::shared_ptr<VideoChannelRender> VideoRender::createChannel(int channel) {
    // The channel gets a copy of the current callback when it is made; a later
    // setChannelDrawCallback changes only the renderer's own copy.
    auto made = std::make_shared<VideoChannelRender>(channel);
    made->setChannelDrawCallback(channelDrawCallback());
    return made;
}

std::shared_ptr<VideoChannelRender> VideoRender::findChannel(int channel) {
    // Returns the first channel with that number, or nullptr when none has it.
    return channels_.Find(
        [channel](const std::shared_ptr<VideoChannelRender>& c) {
            return c && c->channel() == channel;
        },
        nullptr);
}

VideoRender& VideoRender::setFiveRegionMode(bool on) {
    // Only channels already in the list are changed.
    channels_.ForEach([on](std::shared_ptr<VideoChannelRender>& c) {
        if (c) c->setFiveRegionMode(on);
        return true;
    });
    return *this;
}

VideoRender& VideoRender::setChannelFiveRegionMode(int channel, bool on) {
    if (auto found = findChannel(channel)) found->setFiveRegionMode(on);
    return *this;
}

bool VideoRender::setChannelFormat(int channel, const qyn::BitmapInfoHeader* format) {
    // Found and changed under the list's lock: this renderer draws listed
    // channels under it (a derived one may draw under a lock of its own).
    bool found = false;
    // Only the first channel with that number has its format updated; it keeps the place it was
    // given when it was made.
    channels_.ForEach([&](std::shared_ptr<VideoChannelRender>& c) {
        if (!c || c->channel() != channel) return true;
        c->setFormat(format);
        found = true;
        return false;
    });
    if (found) return true;
    // createChannel is virtual, so a derived renderer's version runs here and may refuse by
    // returning empty.
    auto made = createChannel(channel);
    if (!made) return false;
    qyn::Rect place;
    // A number the layout has no place for gets an empty rectangle: in mode 1, channel 1 is one
    // such case.
    if (!layout_->layout(channel, &place)) place = {};
    made->setWindow(window(), &place);
    made->setFormat(format);
    // The channel is added last, so the list keeps channels in order of creation.
    channels_.PushBack(std::move(made));
    return true;
}

VideoRender& VideoRender::removeChannel(int channel) {
    // Every channel with that number is removed and released.
    channels_.RemoveIf(
        [channel](const std::shared_ptr<VideoChannelRender>& c) {
            return c && c->channel() == channel;
        },
        [](std::shared_ptr<VideoChannelRender>& c) { c->release(); });
    return *this;
}

bool VideoRender::getDisplayRect(int channel, qyn::Rect* out) {
    // Under the list's lock, as the render thread computes it under it.
    bool result = false;
    // False when no channel has the number; otherwise the first match's answer is returned.
    channels_.ForEach([&](std::shared_ptr<VideoChannelRender>& c) {
        if (!c || c->channel() != channel) return true;
        result = c->getDisplayRect(out);
        return false;
    });
    return result;
}

bool VideoRender::pushFrame(int channel, const _decode_frameInfo* frame) {
    // False when a channel of the number could not copy the picture: it is
    // lost there, while the other channels still take it.
    bool queued = true;
    // Every channel with that number receives its own copy. The result is true when no channel has
    // the number.
    channels_.ForEach([channel, frame, &queued](std::shared_ptr<VideoChannelRender>& c) {
        if (c && c->channel() == channel && !c->pushFrame(frame)) queued = false;
        return true;
    });
    return queued;
}

bool VideoRender::pushFrame(int channel, _decode_frameInfo&& frame) {
    // Only the first channel with that number receives the moved record. The result is true
    // whether or not a channel took it.
    channels_.ForEach([channel, &frame](std::shared_ptr<VideoChannelRender>& c) {
        if (!c || c->channel() != channel) return true;
        c->pushFrame(std::move(frame));
        return false;
    });
    return true;
}

VideoRender& VideoRender::clearChannels() {
    // The channels are cleared but stay in the list.
    channels_.ForEach([](std::shared_ptr<VideoChannelRender>& c) {
        if (c) c->clear();
        return true;
    });
    return *this;
}

void VideoRender::draw() {
    channels_.ForEach([](std::shared_ptr<VideoChannelRender>& c) {
        if (c) c->draw();
        return true;
    });
}

void VideoRender::setQueueLength(int length) {
    // The stored length is set, and only channels already listed are updated.
    queueLength_.store(length);
    channels_.ForEach([length](std::shared_ptr<VideoChannelRender>& c) {
        if (c) c->setQueueLength(length);
        return true;
    });
}

void VideoRender::setDrawCallback(DrawCallback callback) {
    qyn::LockGuard guard(stateLock_);
    drawCallback_ = std::move(callback);
}

void VideoRender::setChannelDrawCallback(ChannelDrawCallback callback) {
    qyn::LockGuard guard(stateLock_);
    channelDrawCallback_ = std::move(callback);
}

std::shared_ptr<qyn::PreviewTarget> VideoRender::window() {
    qyn::LockGuard guard(stateLock_);
    return window_;
}

// Returns a copy, so callers can run the callback after the lock is released.
VideoRender::DrawCallback VideoRender::drawCallback() {
    qyn::LockGuard guard(stateLock_);
    return drawCallback_;
}

VideoRender::ChannelDrawCallback VideoRender::channelDrawCallback() {
    qyn::LockGuard guard(stateLock_);
    return channelDrawCallback_;
}
