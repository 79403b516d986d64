#include "preview/decode/PictureConverter.h"

#include "foundation/concurrency/Mutex.h"
#include "foundation/concurrency/ThreadPool.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <thread>

namespace qyn {

namespace {

constexpr int kMaxBands = 4;
// No band is thinner than this: thinner ones gain nothing.
constexpr int kMinBandRows = 64;

// Counts the bands still at work on the pool; the converting thread waits
// for none to be left.
class BandLatch {
public:
    explicit BandLatch(int count) : left_(count) {}
    // Notifies under the lock: once the waiter sees none left it may free
    // the latch.
    void done() {
        LockGuard guard(lock_);
        if (--left_ == 0) allDone_.notify_one();
    }
    void wait() {
        LockGuard guard(lock_);
        allDone_.wait(guard.native(), [this]() QYN_REQUIRES(lock_) { return left_ == 0; });
    }

private:
    Mutex lock_;
    std::condition_variable allDone_;
    int left_ QYN_GUARDED_BY(lock_);
};

}  // namespace

void FrameRelease::operator()(AVFrame* frame) const {
    av_frame_free(&frame);
}

DecodedFrame referenceOf(const AVFrame& frame) {
    DecodedFrame copy(av_frame_alloc());
    if (copy && av_frame_ref(copy.get(), &frame) < 0) copy.reset();
    return copy;
}

PictureConverter::PictureConverter(int maxBands) : maxBands_(std::clamp(maxBands, 1, kMaxBands)) {}

PictureConverter::~PictureConverter() {
    workers_.reset();
    sws_freeContext(scaler_);
    for (SwsContext* band : bandScalers_) sws_freeContext(band);
}

bool PictureConverter::startWorkers() {
    if (!workers_) {
        // Kept for good: the pool goes with the converter, so a decoder that
        // goes leaves no thread behind.
        const auto count = static_cast<std::uint32_t>(maxBands_ - 1);
        workers_ = std::make_unique<ThreadPool>(count, count, -1, true);
    }
    // One pass, then, on this thread, if the workers could not all be made.
    return workers_->workerCount() == static_cast<std::uint32_t>(maxBands_ - 1);
}

int PictureConverter::defaultBands() {
    const int processors = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(processors / 2, 1, kMaxBands);
}

int PictureConverter::convert(const AVFrame& frame, const BitmapInfoHeader& output, void* picture) {
    const int width = output.biWidth;
    const int height = output.biHeight;
    const bool rgb = output.biCompression == 0 && output.biBitCount == 24;
    if (!picture || pictureBytes(output) == 0 || frame.width <= 0 || frame.height <= 0)
        return AVERROR(EINVAL);
    auto* out = static_cast<std::uint8_t*>(picture);
    const int bands = std::min(maxBands_, height / kMinBandRows);
    if (!rgb && bands > 1 && width * height > kLargestInOnePass && frame.buf[0] && startWorkers())
        return convertInBands(frame, width, height, out, bands);
    const AVPixelFormat target = rgb ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_YUYV422;
    scaler_ = sws_getCachedContext(scaler_, frame.width, frame.height,
                                   static_cast<AVPixelFormat>(frame.format), width, height, target,
                                   SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!scaler_) return AVERROR(EINVAL);
    std::uint8_t* planes[4] = {out, nullptr, nullptr, nullptr};
    int strides[4] = {width * 2, 0, 0, 0};
    if (rgb) {
        // Bottom-up rows, as in a bottom-up bitmap.
        strides[0] = width * 3;
        planes[0] = out + static_cast<size_t>(height - 1) * static_cast<size_t>(strides[0]);
        strides[0] = -strides[0];
    }
    const int rows =
        sws_scale(scaler_, frame.data, frame.linesize, 0, frame.height, planes, strides);
    return rows == height ? 0 : AVERROR(EINVAL);
}

// Each band's scaler reads the whole source and writes the band's rows.
// The scaler writes up to a SIMD block past the end of a row, into the
// start of the next: one pass leaves no trace of that, as the next row is
// written after it. Here the next row may belong to a band that is already
// done, so each band but the last leaves its own last rows for later; once
// every band is done they are written in turn, and the next band's first
// row, which their overrun reaches, is put back as it was.
int PictureConverter::convertInBands(const AVFrame& frame, int width, int height,
                                     std::uint8_t* picture, int bands) {
    bandScalers_.resize(static_cast<size_t>(bands), nullptr);
    for (SwsContext*& scaler : bandScalers_) {
        scaler = sws_getCachedContext(scaler, frame.width, frame.height,
                                      static_cast<AVPixelFormat>(frame.format), width, height,
                                      AV_PIX_FMT_YUYV422, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!scaler) return AVERROR(EINVAL);
    }
    const int align = std::max(1, static_cast<int>(sws_receive_slice_alignment(bandScalers_[0])));

    const size_t rowBytes = static_cast<size_t>(width) * 2;
    const size_t bytes = rowBytes * static_cast<size_t>(height) + kBufferPadding;
    DecodedFrame target(av_frame_alloc());
    if (!target) return AVERROR(ENOMEM);
    // The caller owns the picture: the reference frees nothing.
    target->buf[0] = av_buffer_create(
        picture, bytes, [](void*, std::uint8_t*) {}, nullptr, 0);
    if (!target->buf[0]) return AVERROR(ENOMEM);
    target->data[0] = picture;
    target->linesize[0] = static_cast<int>(rowBytes);
    target->format = AV_PIX_FMT_YUYV422;
    target->width = width;
    target->height = height;

    std::array<int, kMaxBands + 1> starts{};
    for (int k = 0; k < bands; ++k) starts[k] = (height * k / bands) / align * align;
    starts[bands] = height;
    // The rows each band leaves for later: none for the last.
    const auto held = [&](int k) { return k + 1 < bands ? align : 0; };

    std::array<int, kMaxBands> results{};
    const auto convertBand = [&](int k) {
        SwsContext* scaler = bandScalers_[static_cast<size_t>(k)];
        int rc = sws_frame_start(scaler, target.get(), &frame);
        if (rc >= 0) rc = sws_send_slice(scaler, 0, static_cast<unsigned>(frame.height));
        if (rc >= 0)
            rc = sws_receive_slice(scaler, static_cast<unsigned>(starts[k]),
                                   static_cast<unsigned>(starts[k + 1] - starts[k] - held(k)));
        results[static_cast<size_t>(k)] = rc;
    };
    BandLatch latch(bands - 1);
    for (int k = 1; k < bands; ++k)
        workers_->post([&, k] {
            convertBand(k);
            latch.done();
        });
    convertBand(0);
    latch.wait();

    int failure = 0;
    for (int k = 0; k < bands; ++k)
        if (results[static_cast<size_t>(k)] < 0) failure = results[static_cast<size_t>(k)];
    std::vector<std::uint8_t> nextRow(rowBytes);
    for (int k = 0; k + 1 < bands && failure == 0; ++k) {
        std::uint8_t* next = picture + static_cast<size_t>(starts[k + 1]) * rowBytes;
        std::memcpy(nextRow.data(), next, rowBytes);
        const int rc = sws_receive_slice(bandScalers_[static_cast<size_t>(k)],
                                         static_cast<unsigned>(starts[k + 1] - align),
                                         static_cast<unsigned>(align));
        std::memcpy(next, nextRow.data(), rowBytes);
        if (rc < 0) failure = rc;
    }
    for (SwsContext* scaler : bandScalers_) sws_frame_end(scaler);
    return failure;
}

}  // namespace qyn
