// The turn of a decoded picture into the decoder's output format through
// libswscale: YUY2, or bottom-up 24-bit BGR when the output format asks
// for RGB, scaled in the same pass when the sizes differ. A decoded picture
// is held by reference, free of the codec that made it, so that another
// thread may convert it while the codec decodes the next one.
//
// A large YUY2 picture is converted in bands of rows at once, one band on
// the calling thread and the others on the converter's own pool, each
// band on a scaler of its own. The bytes are those of the whole
// picture converted in one pass.
#pragma once

#include "preview/PreviewTypes.h"

#include <cstdint>
#include <memory>
#include <vector>

struct AVFrame;
struct SwsContext;

namespace qyn {

class ThreadPool;

struct FrameRelease {
    void operator()(AVFrame* frame) const;
};
using DecodedFrame = std::unique_ptr<AVFrame, FrameRelease>;

// A new reference to the frame's picture; null when none can be had.
DecodedFrame referenceOf(const AVFrame& frame);

class PictureConverter {
public:
    // Pictures of more pixels than a 1080p stream's are converted in bands.
    // Up to that size one thread converts as fast as one thread decodes,
    // and the bands' threads would only compete with the decoder's.
    static constexpr int kLargestInOnePass = 1920 * 1088;

    // maxBands: how many bands a large picture is cut into at most; 1
    // converts every picture in one pass on the calling thread.
    explicit PictureConverter(int maxBands = defaultBands());
    ~PictureConverter();
    PictureConverter(const PictureConverter&) = delete;
    PictureConverter& operator=(const PictureConverter&) = delete;

    // Writes the frame into picture (pictureBytes(output) long, with the
    // padding newBytes gives) in the output format; 0, or the library's
    // negative code.
    [[nodiscard]] int convert(const AVFrame& frame, const BitmapInfoHeader& output, void* picture);

    // Half the processors, at least 1 and at most 4.
    static int defaultBands();

private:
    [[nodiscard]] bool startWorkers();
    [[nodiscard]] int convertInBands(const AVFrame& frame, int width, int height,
                                     std::uint8_t* picture, int bands);

    SwsContext* scaler_ = nullptr;
    int maxBands_ = 1;
    std::vector<SwsContext*> bandScalers_;
    std::unique_ptr<ThreadPool> workers_;  // the bands but the first
};

}  // namespace qyn
