// One SPS NAL unit, read as H.264 and as H.265: a size comes back only
// within each coded picture's bounds.
#include "preview/rtsp/SpsSize.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int width = 0, height = 0;
    if (qyn::ParseSpsSize(std::span(data, size), &width, &height)) {
        if (width <= 0 || height <= 0 || width > 16384 || height > 32768) std::abort();
    }
    width = height = 0;
    if (qyn::ParseH265SpsSize(std::span(data, size), &width, &height)) {
        if (width <= 0 || height <= 0 || width > 16888 || height > 16888) std::abort();
    }
    return 0;
}
