// Format blocks the preview tests hand to decoders and renderers.
#pragma once

#include <cstdint>

#include "preview/PreviewTypes.h"

namespace qyn::test {

// A 40-byte block of a w x h picture, 16 bits a pixel, naming no
// compression: what a stream's receiver hands the decoder.
inline qyn::BitmapInfoHeader InputFormat(int w, int h) {
    qyn::BitmapInfoHeader f;
    f.biSize = 40;
    f.biWidth = w;
    f.biHeight = h;
    f.biPlanes = 1;
    f.biBitCount = 16;
    return f;
}

// A 40-byte block for a packed YUY2 picture of w x h; with the image size
// filled in when the test needs it.
inline qyn::BitmapInfoHeader Yuy2Format(int w, int h, bool withImageSize = false) {
    qyn::BitmapInfoHeader f = InputFormat(w, h);
    f.biCompression = qyn::fourcc("YUY2");
    if (withImageSize) f.biSizeImage = static_cast<std::uint32_t>(w * h * 2);
    return f;
}

}  // namespace qyn::test
