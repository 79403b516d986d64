/*
 * Keeps one channel's state for a renderer. Pushed records wait in a bounded queue, and draw takes
 * the next one as the current picture and passes its bytes to drawData, which does nothing here
 * and is overridden by the derived channel. Geometry is cached: setWindow marks the display
 * rectangle and the five regions stale, and computeDisplayRect and computeFiveRegions rebuild them
 * from the window rectangle and the picture format on their next call.
 */
#include "preview/render/VideoChannelRender.h"

#include <cmath>

VideoChannelRender::VideoChannelRender(int channel) : channel_(channel) {}

VideoChannelRender::~VideoChannelRender() {
    // Called here by name: a derived release is gone by now.
    VideoChannelRender::release();
}

// Returns the rectangle as last cached by computeDisplayRect, without computing it; a null out is
// skipped and the result is always true.
bool VideoChannelRender::getDisplayRect(qyn::Rect* out) {
    if (out) *out = displayRect_;
    return true;
}

// A null format keeps the old one, and the cached geometry is left as it is.
bool VideoChannelRender::setFormat(const qyn::BitmapInfoHeader* format) {
    if (format) format_ = *format;
    return true;
}

void VideoChannelRender::release() {
    clear();
}

VideoChannelRender& VideoChannelRender::clear() {
    // The records own their pictures: emptying the queue frees them.
    queue_.Clear([](_decode_frameInfo&) {});
    current_.reset();
    return *this;
}

bool VideoChannelRender::setWindow(std::shared_ptr<qyn::PreviewTarget> window,
                                   const qyn::Rect* rect) {
    window_ = std::move(window);
    // A null rectangle gives an all-zero window, and the geometry is marked stale so the next
    // compute uses the new place.
    windowRect_ = rect ? *rect : qyn::Rect{};
    invalidateGeometry();
    return true;
}

void VideoChannelRender::clearWindow() {
    window_.reset();
    windowRect_ = {};
}

void VideoChannelRender::drawData(const void* /*picture*/, int /*length*/) {}

void VideoChannelRender::draw() {
    auto frame = currentFrame();
    if (frame) drawData(frame->data.get(), static_cast<int>(frame->length));
}

bool VideoChannelRender::pushFrame(const _decode_frameInfo* frame) {
    if (!frame) return false;
    _decode_frameInfo copy;
    if (!frame->copyTo(copy)) return false;
    pushFrame(std::move(copy));
    return true;
}

void VideoChannelRender::pushFrame(_decode_frameInfo&& frame) {
    // The oldest record is dropped only when the queue already holds more than the set length, so
    // it holds at most length + 1. With the default 10, an eleventh record stays, and the twelfth
    // push pops one first.
    if (queue_.Size() > static_cast<std::uint32_t>(queueLength_.load())) {
        _decode_frameInfo oldest;
        queue_.PopFront(oldest);
    }
    queue_.PushBack(std::move(frame));
}

std::shared_ptr<_decode_frameInfo> VideoChannelRender::currentFrame() {
    _decode_frameInfo next;
    // An empty queue keeps the previous picture as current; the shared pointer keeps the record
    // alive for a caller after a later pop replaces it.
    if (queue_.PopFront(next)) current_ = std::make_shared<_decode_frameInfo>(std::move(next));
    return current_;
}

void VideoChannelRender::computeDisplayRect() {
    // kFitAuto fits a square picture (width equal to height) and fills any other.
    if (displayRectValid_) return;
    displayRectValid_ = true;
    switch (fitMode_) {
        case kFitFill:
            fillRect(&displayRect_);
            break;
        case kFitFit:
            fitRect(&displayRect_);
            break;
        default:
            if (format_.biWidth == format_.biHeight) {
                fitRect(&displayRect_);
            } else {
                fillRect(&displayRect_);
            }
            break;
    }
}

qyn::Rect* VideoChannelRender::fillRect(qyn::Rect* out) const {
    if (out) *out = windowRect_;
    return out;
}

qyn::Rect* VideoChannelRender::fitRect(qyn::Rect* out) const {
    if (!out) return out;
    // A picture without a height has no aspect ratio: it fills.
    if (format_.biHeight <= 0 || format_.biWidth <= 0) return fillRect(out);
    // Example: a 1920x1080 picture in an 800x600 window gives newW 1066 > 800, so newH = 450 and
    // top = 75: {0, 75, 800, 525}. A 1080x1080 picture gives newW 600 at left 100: {100, 0, 700,
    // 600}.
    const float ratio = static_cast<float>(format_.biWidth) / static_cast<float>(format_.biHeight);
    const int windowW = windowRect_.width();
    const int windowH = windowRect_.height();
    int newW = static_cast<int>(static_cast<float>(windowH) * ratio);
    if (newW > windowW) {
        newW = windowW;
        const int newH = static_cast<int>(static_cast<float>(windowW) / ratio);
        const int top = windowRect_.top + (windowH - newH) / 2;
        *out = {windowRect_.left, top, windowRect_.right, top + newH};
    } else {
        const int left = windowRect_.left + (windowW - newW) / 2;
        *out = {left, windowRect_.top, left + newW, windowRect_.bottom};
    }
    return out;
}

void VideoChannelRender::computeFiveRegions() {
    if (regionsValid_) return;
    regionsValid_ = true;
    // Halves are taken in integers, so an odd width or height mirrors about one pixel short of the
    // edge.
    const float cxf = static_cast<float>(format_.biWidth / 2);
    const float cyf = static_cast<float>(format_.biHeight / 2);
    const double cx = cxf;
    const double cy = cyf;
    const double cx2 = static_cast<double>(cxf + cxf);
    const double cy2 = static_cast<double>(cyf + cyf);
    const bool uhd = format_.biWidth == 3840 && format_.biHeight == 2160;
    const double fl = uhd ? 0.76 : 0.84;
    const double fr = uhd ? 0.55 : 0.62;
    const double ft = uhd ? 0.85 : 0.87;
    const double fb = uhd ? 0.4 : 0.57;
    const double fc = uhd ? 0.2 : 0.15;
    const double fu = uhd ? 0.25 : 0.16;
    const double fd = uhd ? 0.25 : 0.1;
    auto t = [](double v) { return static_cast<int>(std::trunc(v)); };
    // Example for 1920x1080: cx 960 and cy 540 give l 153, r 364, top 70 and b 232, so s[0] =
    // {153, 70, 364, 232}, moved below to left 152. s[4] comes out {816, 453, 1104, 594}.
    const int l = t(cx - cx * fl);
    const int r = t(cx - cx * fr);
    const int top = t(cy - cy * ft);
    const int b = t(cy - cy * fb);
    auto& s = sourceRegions_;
    s[0] = {l, top, r, b};
    s[1] = {t(cx2 - r), top, t(cx2 - l), b};
    s[2] = {l, t(cy2 - b), r, t(cy2 - top)};
    s[3] = {t(cx2 - r), t(cy2 - b), t(cx2 - l), t(cy2 - top)};
    s[4] = {t(cx - cx * fc), t(cy - cy * fu), t(cx + cx * fc), t(cy + cy * fd)};
    // Regions start and end on a YUY2 pixel pair.
    for (auto& region : s) {
        if (region.left > 0 && region.left % 2) --region.left;
        if (region.right > 0 && region.right % 2) --region.right;
    }
    const auto& w = windowRect_;
    // Every corner destination takes twice the size of s[0], anchored at the window's corners; for
    // the example that is 424x324.
    const int dw = 2 * (s[0].right - s[0].left);
    const int dh = 2 * (s[0].bottom - s[0].top);
    auto& d = destinationRegions_;
    d[0] = {w.left, w.top, w.left + dw, w.top + dh};
    d[1] = {w.right - dw, w.top, w.right, w.top + dh};
    d[2] = {w.left, w.bottom - dh, w.left + dw, w.bottom};
    d[3] = {w.right - dw, w.bottom - dh, w.right, w.bottom};
    const int sw = s[4].right - s[4].left;
    const int sh = s[4].bottom - s[4].top;
    // The centre region is drawn at twice its size, centred in the window.
    const int mx = w.left + (w.right - w.left) / 2;
    const int my = w.top + (w.bottom - w.top) / 2;
    d[4] = {mx - sw, my - sh, mx + sw, my + sh};
}
