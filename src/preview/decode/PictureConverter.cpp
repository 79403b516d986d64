#include "preview/decode/PictureConverter.h"

#include "foundation/concurrency/Mutex.h"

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
#include <functional>
#include <system_error>
#include <thread>

namespace qyn {

namespace {

constexpr int kMaxBands = 4;
// No band is thinner than this: thinner ones gain nothing.
constexpr int kMinBandRows = 64;

}  // namespace

// The threads that convert a converter's bands but the first, which the
// converting thread does itself. They live as long as the converter, so a
// decoder that goes leaves no thread behind.
class PictureConverter::BandWorkers {
public:
    explicit BandWorkers(int count) {
        for (int k = 1; k <= count; ++k) threads_.emplace_back([this, k] { serve(k); });
    }
    ~BandWorkers() {
        {
            LockGuard guard(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }
    BandWorkers(const BandWorkers&) = delete;
    BandWorkers& operator=(const BandWorkers&) = delete;

    // Runs band(k) for every worker k (1 up) on its thread and band(0)
    // here, and returns when all are done.
    void run(const std::function<void(int)>& band) {
        {
            LockGuard guard(lock_);
            band_ = &band;
            left_ = static_cast<int>(threads_.size());
            ++round_;
        }
        wake_.notify_all();
        band(0);
        LockGuard guard(lock_);
        done_.wait(guard.native(), [this]() QYN_REQUIRES(lock_) { return left_ == 0; });
        band_ = nullptr;
    }

private:
    void serve(int k) {
        std::uint64_t seen = 0;
        LockGuard guard(lock_);
        for (;;) {
            wake_.wait(guard.native(),
                       [&]() QYN_REQUIRES(lock_) { return stop_ || round_ != seen; });
            if (stop_) return;
            seen = round_;
            const auto* band = band_;
            guard.unlock();
            (*band)(k);
            guard.lock();
            if (--left_ == 0) done_.notify_one();
        }
    }

    Mutex lock_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(int)>* band_ QYN_GUARDED_BY(lock_) = nullptr;
    std::uint64_t round_ QYN_GUARDED_BY(lock_) = 0;
    int left_ QYN_GUARDED_BY(lock_) = 0;
    bool stop_ QYN_GUARDED_BY(lock_) = false;
    std::vector<std::thread> threads_;
};

namespace {

struct FrameUnref {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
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
    if (workers_) return true;
    try {
        workers_ = std::make_unique<BandWorkers>(maxBands_ - 1);
    } catch (const std::system_error&) {
        return false;  // one pass, then, on this thread
    }
    return true;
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
    std::unique_ptr<AVFrame, FrameUnref> target(av_frame_alloc());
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
    workers_->run([&](int k) {
        if (k >= bands) return;
        SwsContext* scaler = bandScalers_[static_cast<size_t>(k)];
        int rc = sws_frame_start(scaler, target.get(), &frame);
        if (rc >= 0) rc = sws_send_slice(scaler, 0, static_cast<unsigned>(frame.height));
        if (rc >= 0)
            rc = sws_receive_slice(scaler, static_cast<unsigned>(starts[k]),
                                   static_cast<unsigned>(starts[k + 1] - starts[k] - held(k)));
        results[static_cast<size_t>(k)] = rc;
    });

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
