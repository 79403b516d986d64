// One H.264 SPS NAL unit: a size comes back only within the coded picture's
// bounds.
#include "preview/rtsp/SpsSize.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int width = 0, height = 0;
    if (qyn::ParseSpsSize(std::span(data, size), &width, &height)) {
        if (width <= 0 || height <= 0 || width > 16384 || height > 32768) std::abort();
    }
    return 0;
}
