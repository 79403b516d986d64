// RTP JPEG payloads (RFC 2435) through the depacketiser: each payload is a
// flag byte (bit 0: the marker, bit 1: a new timestamp), a 16-bit length and
// its bytes. Nothing may read or write outside the payloads or the frame,
// and every rebuilt frame begins and ends as a JPEG file does.
#include "preview/rtsp/JpegDepacketizer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qyn::JpegDepacketizer depacketizer;
    std::uint32_t timestamp = 0;
    std::size_t at = 0;
    while (at + 3 <= size) {
        const std::uint8_t flags = data[at];
        std::size_t n = (std::size_t{data[at + 1]} << 8) | data[at + 2];
        at += 3;
        n = std::min(n, size - at);
        if (flags & 2) timestamp += 3600;
        if (depacketizer.push(std::span(data + at, n), timestamp, flags & 1)) {
            const auto& f = depacketizer.frame();
            if (f.size() < 4 || f[0] != 0xFF || f[1] != 0xD8 || f[f.size() - 2] != 0xFF ||
                f.back() != 0xD9)
                std::abort();
        }
        at += n;
    }
    return 0;
}
