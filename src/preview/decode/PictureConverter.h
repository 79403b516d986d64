// The turn of a decoded picture into the decoder's output format through
// libswscale: YUY2, or bottom-up 24-bit BGR when the output format asks
// for RGB, scaled in the same pass when the sizes differ. A decoded picture
// is held by reference, free of the codec that made it, so that another
// thread may convert it while the codec decodes the next one.
#pragma once

#include "preview/PreviewTypes.h"

#include <cstdint>
#include <memory>

struct AVFrame;
struct SwsContext;

namespace qyn {

struct FrameRelease {
    void operator()(AVFrame* frame) const;
};
using DecodedFrame = std::unique_ptr<AVFrame, FrameRelease>;

// A new reference to the frame's picture; null when none can be had.
DecodedFrame referenceOf(const AVFrame& frame);

class PictureConverter {
public:
    PictureConverter() = default;
    ~PictureConverter();
    PictureConverter(const PictureConverter&) = delete;
    PictureConverter& operator=(const PictureConverter&) = delete;

    // Writes the frame into picture (pictureBytes(output) long) in the
    // output format; 0, or the library's negative code.
    int convert(const AVFrame& frame, const BitmapInfoHeader& output, void* picture);

private:
    SwsContext* scaler_ = nullptr;
};

}  // namespace qyn
