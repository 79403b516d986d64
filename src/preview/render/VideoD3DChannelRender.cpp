/*
 * Composes one channel in software. draw takes a new queued record, and copyToSurface makes its
 * YUY2 bytes the channel's surface, either by sharing the record or by copying bytes handed in
 * directly. When a channel draw callback is set, drawData converts that surface to an RGB32 image
 * for the callback to paint on. present scales the painted image, or else the raw surface, into
 * the renderer's back buffer through a cached swscale context per slot, clipped to where the
 * channel meets the window. takeChanged tells the renderer once that it must recompose.
 */
#include "preview/render/VideoD3DChannelRender.h"

#include "log/Log.h"

#include <QPainter>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <new>

static_assert(qyn::kBufferPadding >= AV_INPUT_BUFFER_PADDING_SIZE);

namespace {

qyn::Rect intersect(const qyn::Rect& a, const qyn::Rect& b) {
    const qyn::Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                      std::min(a.bottom, b.bottom)};
    // No overlap gives the all-zero rectangle, which empty() reports as empty.
    return r.width() > 0 && r.height() > 0 ? r : qyn::Rect{};
}

bool empty(const qyn::Rect& r) {
    return r.width() <= 0 || r.height() <= 0;
}

// RGB32 rows for swscale: aligned, with a block to spare after each; the
// buffers hold one row more than the picture.
std::size_t paddedRowBytes(int width) {
    // Example: width 1920 gives 7680 bytes, already a multiple of 64, plus 64: 7744. Width 10
    // gives 40, rounded to 64, plus 64: 128.
    return (static_cast<std::size_t>(width) * 4 + 63) / 64 * 64 + 64;
}

}  // namespace

VideoD3DChannelRender::VideoD3DChannelRender(int channel) : VideoChannelRender(channel) {}

VideoD3DChannelRender::~VideoD3DChannelRender() {
    VideoD3DChannelRender::clear();
    dropScalers();
}

void VideoD3DChannelRender::dropScalers() {
    for (auto& scaler : scalers_) {
        // Nulling the slot makes sws_getCachedContext build a fresh context instead of reusing a
        // freed one.
        sws_freeContext(scaler);
        scaler = nullptr;
    }
}

bool VideoD3DChannelRender::setFormat(const qyn::BitmapInfoHeader* format) {
    if (!format) return false;
    // Once a format is usable, an equal one keeps the scalers and the surface; an unusable format
    // is applied anew on each call.
    if (formatUsable_ && *format == this->format()) return true;
    dropScalers();
    VideoChannelRender::setFormat(format);
    invalidateGeometry();
    // A picture of the old format no longer fits.
    surface_.reset();
    drawnSurface_ = QImage();
    shownFrame_.reset();
    changed_ = true;
    // The format is stored even when unusable; the channel then refuses pictures and presents
    // nothing. scalerStatesMade_ counts usable format changes, not contexts built.
    formatUsable_ = format->biCompression == qyn::fourcc("YUY2") &&
                    qyn::isUsablePictureSize(format->biWidth, format->biHeight);
    if (formatUsable_) ++scalerStatesMade_;
    return formatUsable_;
}

VideoChannelRender& VideoD3DChannelRender::clear() {
    VideoChannelRender::clear();
    surface_.reset();
    drawnSurface_ = QImage();
    shownFrame_.reset();
    pendingFrame_.reset();
    changed_ = true;
    return *this;
}

void VideoD3DChannelRender::draw() {
    auto frame = currentFrame();
    // The same record as last time leaves nothing to redo. pendingFrame_ lets copyToSurface
    // recognise the record's own bytes and share them.
    if (!frame || frame == shownFrame_) return;
    shownFrame_ = frame;
    pendingFrame_ = frame;
    drawData(frame->data.get(), static_cast<int>(frame->length));
    pendingFrame_.reset();
}

bool VideoD3DChannelRender::copyToSurface(const void* picture, int length) {
    if (!picture || !formatUsable_) return false;
    const auto& f = format();
    // Example: 1920x1080 YUY2 takes 1920 * 1080 * 2 = 4,147,200 bytes. Any other length is logged
    // and refused, and the previous surface stays.
    const std::size_t expected =
        static_cast<std::size_t>(f.biWidth) * static_cast<std::size_t>(f.biHeight) * 2;
    if (length < 0 || static_cast<std::size_t>(length) != expected) {
        QYN_LOG(2, "channel %d: picture of %d bytes refused, %dx%d YUY2 takes %zu", channel(),
                length, f.biWidth, f.biHeight, expected);
        return false;
    }
    if (pendingFrame_ && picture == pendingFrame_->data.get()) {
        // The current frame owns the bytes and lives as long as it is shown.
        surface_ = std::shared_ptr<const std::uint8_t>(pendingFrame_, pendingFrame_->data.get());
        return true;
    }
    // Padded as the decoder's pictures are: the scaler reads past the last row.
    std::shared_ptr<std::uint8_t[]> copy = qyn::newBytes(expected);
    if (!copy) return false;
    std::memcpy(copy.get(), picture, expected);
    surface_ = std::shared_ptr<const std::uint8_t>(copy, copy.get());
    return true;
}

void VideoD3DChannelRender::drawData(const void* picture, int length) {
    if (!formatUsable_) return;
    // A refused picture leaves the surface, the painted image and the changed flag as they were.
    if (!copyToSurface(picture, length)) return;
    changed_ = true;
    // The old painted image shows the previous picture, so present uses the raw surface unless the
    // callback paints a new one.
    drawnSurface_ = QImage();
    const auto& callback = channelDrawCallback();
    if (!callback) return;
    // The callback draws on the picture itself, so its marks scale with it.
    const auto& f = format();
    // A context is built for each call; if it fails, the picture is shown without the callback's
    // marks.
    SwsContext* convert =
        sws_getContext(f.biWidth, f.biHeight, AV_PIX_FMT_YUYV422, f.biWidth, f.biHeight,
                       AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!convert) return;
    // Limited-range BT.601 input becomes full-range RGB, with brightness 0 and with contrast and
    // saturation at 1.0 in 16.16 fixed point.
    sws_setColorspaceDetails(convert, sws_getCoefficients(SWS_CS_ITU601), 0,
                             sws_getCoefficients(SWS_CS_ITU601), 1, 0, 1 << 16, 1 << 16);
    // The drawn picture is the source of the next scaling: aligned rows
    // with a block to spare, and a spare row.
    const std::size_t rowBytes = paddedRowBytes(f.biWidth);
    drawnBytes_.assign(rowBytes * (static_cast<std::size_t>(f.biHeight) + 1), 0);
    const std::uint8_t* src[4] = {surface_.get(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {f.biWidth * 2, 0, 0, 0};
    std::uint8_t* dst[4] = {drawnBytes_.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {static_cast<int>(rowBytes), 0, 0, 0};
    sws_scale(convert, src, srcStride, 0, f.biHeight, dst, dstStride);
    sws_freeContext(convert);
    // Over drawnBytes_, which stays until drawnSurface_ is dropped.
    QImage drawn(drawnBytes_.data(), f.biWidth, f.biHeight, static_cast<qsizetype>(rowBytes),
                 QImage::Format_RGB32);
    if (drawn.isNull()) return;
    {
        QPainter painter(&drawn);
        callback(channel(), painter, windowRect());
    }
    drawnSurface_ = std::move(drawn);
}

bool VideoD3DChannelRender::takeChanged() {
    const bool was = changed_;
    changed_ = false;
    return was;
}

void VideoD3DChannelRender::present(QImage& backBuffer, const qyn::Rect& window) {
    if (!surface_ || !formatUsable_ || backBuffer.isNull()) return;
    const auto& f = format();
    // The channel's place is clipped to the renderer's window; with no overlap nothing is drawn.
    const qyn::Rect clip = intersect(windowRect(), window);
    if (empty(clip)) return;
    if (fiveRegionMode()) {
        computeFiveRegions();
        // The regions use slots 1 to 5 and the whole picture uses slot 0, so each keeps its own
        // cached context.
        for (int i = 0; i < 5; ++i)
            scaleInto(1 + i, sourceRegions()[static_cast<std::size_t>(i)],
                      destinationRegions()[static_cast<std::size_t>(i)], backBuffer, window, clip);
        return;
    }
    computeDisplayRect();
    qyn::Rect display;
    getDisplayRect(&display);
    scaleInto(0, {0, 0, f.biWidth, f.biHeight}, display, backBuffer, window, clip);
}

void VideoD3DChannelRender::scaleInto(int slot, const qyn::Rect& source, const qyn::Rect& dst,
                                      QImage& backBuffer, const qyn::Rect& window,
                                      const qyn::Rect& clip) {
    const auto& f = format();
    qyn::Rect src = intersect(source, {0, 0, f.biWidth, f.biHeight});
    // A crop starts on a YUY2 pixel pair.
    if (src.left % 2) --src.left;
    if (empty(src) || empty(dst)) return;
    const qyn::Rect visible = intersect(dst, clip);
    if (empty(visible)) return;

    const bool drawn = !drawnSurface_.isNull();
    const AVPixelFormat srcFormat = drawn ? AV_PIX_FMT_RGB32 : AV_PIX_FMT_YUYV422;
    SwsContext*& scaler = scalers_[static_cast<std::size_t>(slot)];
    SwsContext* before = scaler;
    // The slot's context is reused while sizes and formats match; switching between the raw and
    // the painted source builds a new one.
    scaler = sws_getCachedContext(scaler, src.width(), src.height(), srcFormat, dst.width(),
                                  dst.height(), AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr,
                                  nullptr);
    if (!scaler) return;
    // The coefficients are set only on a changed context with a YUY2 source; RGB32 input needs
    // none.
    if (scaler != before && !drawn)
        sws_setColorspaceDetails(scaler, sws_getCoefficients(SWS_CS_ITU601), 0,
                                 sws_getCoefficients(SWS_CS_ITU601), 1, 0, 1 << 16, 1 << 16);

    const std::uint8_t* srcPlane[4] = {};
    int srcStride[4] = {};
    if (drawn) {
        srcStride[0] = static_cast<int>(drawnSurface_.bytesPerLine());
        srcPlane[0] = drawnSurface_.constBits() +
                      static_cast<std::size_t>(src.top) * static_cast<std::size_t>(srcStride[0]) +
                      static_cast<std::size_t>(src.left) * 4;
    } else {
        srcStride[0] = f.biWidth * 2;
        srcPlane[0] = surface_.get() +
                      static_cast<std::size_t>(src.top) * static_cast<std::size_t>(srcStride[0]) +
                      static_cast<std::size_t>(src.left) * 2;
    }

    // swscale writes whole blocks of pixels, past the width it is given:
    // it scales into a padded scratch buffer, and the visible part is copied.
    const std::size_t rowBytes = paddedRowBytes(dst.width());
    const std::size_t need = rowBytes * (static_cast<std::size_t>(dst.height()) + 1);
    // scratch_ only grows, so frames of an unchanged size allocate nothing.
    if (scratch_.size() < need) scratch_.resize(need);
    std::uint8_t* dstPlane[4] = {scratch_.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {static_cast<int>(rowBytes), 0, 0, 0};
    sws_scale(scaler, srcPlane, srcStride, 0, src.height(), dstPlane, dstStride);
    const auto bpl = static_cast<std::size_t>(backBuffer.bytesPerLine());
    const auto bytes = static_cast<std::size_t>(visible.width()) * 4;
    std::uint8_t* out = backBuffer.bits();
    // Back-buffer row y comes from scratch row y - dst.top. Example: dst {-100, 0, 300, 200} with
    // clip {0, 0, 200, 200} copies 200 pixels per row, starting 100 pixels into each scratch row.
    for (int y = visible.top; y < visible.bottom; ++y) {
        std::memcpy(out + static_cast<std::size_t>(y - window.top) * bpl +
                        static_cast<std::size_t>(visible.left - window.left) * 4,
                    scratch_.data() + static_cast<std::size_t>(y - dst.top) * rowBytes +
                        static_cast<std::size_t>(visible.left - dst.left) * 4,
                    bytes);
    }
}
