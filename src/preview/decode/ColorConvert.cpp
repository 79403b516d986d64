/*
 * Converts a packed YUY2 picture into 24-bit RGB rows written bottom-up. It returns 0 on success
 * and 1 for an unusable size, a null pointer or a buffer that is too short.
 */
#include "preview/decode/DecodeBase.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace qyn {

int yuy2ToRgb24(const BitmapInfoHeader& format, const void* yuy2, int yuy2Length, void* rgb,
                int rgbLength) {
    // The width must be even because each 4-byte group holds two pixels.
    if (format.biWidth <= 0 || format.biHeight <= 0 || format.biWidth > kMaxPictureSide ||
        format.biHeight > kMaxPictureSide || format.biWidth % 2 || !yuy2 || !rgb)
        return 1;
    const auto width = static_cast<size_t>(format.biWidth);
    const auto height = static_cast<size_t>(format.biHeight);
    const size_t inRow = width * 2;
    const size_t outRow = width * 3;
    // For example, a 640 x 480 picture needs 1280 * 480 = 614400 input bytes and 1920 * 480 =
    // 921600 output bytes.
    if (yuy2Length < 0 || static_cast<size_t>(yuy2Length) < inRow * height || rgbLength < 0 ||
        static_cast<size_t>(rgbLength) < outRow * height)
        return 1;
    // A work copy, so that the two buffers may overlap.
    std::vector<std::uint8_t> work(static_cast<const std::uint8_t*>(yuy2),
                                   static_cast<const std::uint8_t*>(yuy2) + inRow * height);
    // Values are clamped to 0 to 255 before narrowing, so out-of-range results saturate rather
    // than wrap.
    auto clamp = [](double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)); };
    auto* out = static_cast<std::uint8_t*>(rgb);
    for (size_t row = 0; row < height; ++row) {
        // Source rows last to first: the output runs bottom-up.
        const std::uint8_t* in = work.data() + (height - 1 - row) * inRow;
        std::uint8_t* o = out + row * outRow;
        // Each group Y0 U Y1 V yields two pixels that share u and v. Each pixel is written as
        // blue, green, red bytes.
        for (size_t pair = 0; pair < width / 2; ++pair, in += 4) {
            const double u = in[1] - 128.0;
            const double v = in[3] - 128.0;
            for (const std::uint8_t y : {in[0], in[2]}) {
                *o++ = clamp(y + 1.779 * u);
                *o++ = clamp(y - 0.3455 * u - 0.7169 * v);
                *o++ = clamp(y + 1.4075 * v);
            }
        }
    }
    return 0;
}

}  // namespace qyn
