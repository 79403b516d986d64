#include "preview/decode/PictureConverter.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cerrno>

namespace qyn {

void FrameRelease::operator()(AVFrame* frame) const {
    av_frame_free(&frame);
}

DecodedFrame referenceOf(const AVFrame& frame) {
    DecodedFrame copy(av_frame_alloc());
    if (copy && av_frame_ref(copy.get(), &frame) < 0) copy.reset();
    return copy;
}

PictureConverter::~PictureConverter() {
    sws_freeContext(scaler_);
}

int PictureConverter::convert(const AVFrame& frame, const BitmapInfoHeader& output, void* picture) {
    const int width = output.biWidth;
    const int height = output.biHeight;
    const bool rgb = output.biCompression == 0 && output.biBitCount == 24;
    if (!picture || pictureBytes(output) == 0 || frame.width <= 0 || frame.height <= 0)
        return AVERROR(EINVAL);
    const AVPixelFormat target = rgb ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_YUYV422;
    scaler_ = sws_getCachedContext(scaler_, frame.width, frame.height,
                                   static_cast<AVPixelFormat>(frame.format), width, height, target,
                                   SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!scaler_) return AVERROR(EINVAL);
    auto* out = static_cast<std::uint8_t*>(picture);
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

}  // namespace qyn
