// The interface every video codec of the decoder sits behind.
#pragma once

#include "preview/PreviewTypes.h"

#include <cstdint>

class CDecodeBase {
public:
    // Result of decode when the picture size was not known before: the codec
    // has taken the picture's size as its output format (getOutputFormat)
    // and keeps the picture for a call with no data and a buffer of that size.
    static constexpr int kNeedPictureBuffer = 2;

    CDecodeBase() = default;
    virtual ~CDecodeBase() = default;
    CDecodeBase(const CDecodeBase&) = delete;
    CDecodeBase& operator=(const CDecodeBase&) = delete;

    // output = input as 16-bit YUY2 of the same size, one plane.
    virtual int initOutputFormat(const qyn::BitmapInfoHeader* input,
                                 qyn::BitmapInfoHeader* output) = 0;
    // Kept for the codecs' common layout; nothing calls it.
    virtual int reserved(std::uint32_t /*first*/, std::uint32_t /*second*/) { return 0; }
    // 0 when the codec is ready, 1 when not.
    [[nodiscard]] virtual int open(const qyn::BitmapInfoHeader* input,
                                   const qyn::BitmapInfoHeader* output) = 0;
    // 0 when picture holds a whole picture in the output format; anything
    // else is a failure. pictureLength receives the picture's bytes.
    [[nodiscard]] virtual int decode(const void* data, int length, void* picture,
                                     int* pictureLength, int flag) = 0;
    virtual void getOutputFormat(qyn::BitmapInfoHeader* out) = 0;
    virtual void getInputFormat(qyn::BitmapInfoHeader* out) = 0;
    virtual int close() = 0;
    // Bottom-up 24-bit BGR of a YUY2 picture of the format's size; 0, or 1
    // when a buffer is too short for that size.
    [[nodiscard]] virtual int yuy2ToRgb24(qyn::BitmapInfoHeader format, const void* yuy2,
                                          int yuy2Length, void* rgb, int rgbLength) = 0;
};

namespace qyn {
// The conversion behind CDecodeBase::yuy2ToRgb24.
[[nodiscard]] int yuy2ToRgb24(const BitmapInfoHeader& format, const void* yuy2, int yuy2Length,
                              void* rgb, int rgbLength);
}  // namespace qyn
