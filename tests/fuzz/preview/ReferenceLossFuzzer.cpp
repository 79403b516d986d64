// Units handed to a decoder, read for lost reference pictures and for
// where the pictures they hold begin: the first byte picks the codec (bit
// 0: H.265); then each unit is a 16-bit length and its bytes, a length with
// the top bit set resetting the reader before its unit. Nothing may read
// outside the units, loop without end or overflow; the pictures of a unit
// begin at its start, in order, each inside it; the parameter sets before
// its last picture are no more than its bytes and their start codes.
#include "preview/decode/ReferenceLoss.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    qyn::ReferenceLoss reader((data[0] & 1) ? qyn::ReferenceLoss::Codec::H265
                                            : qyn::ReferenceLoss::Codec::H264);
    std::size_t at = 1;
    while (at + 2 <= size) {
        const std::size_t header = (std::size_t{data[at]} << 8) | data[at + 1];
        at += 2;
        if (header & 0x8000) reader.reset();
        const std::size_t n = std::min(header & 0x7FFF, size - at);
        const auto& pictures = reader.read(std::span(data + at, n));
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            const std::size_t begin = pictures[i].begin;
            if (i == 0 ? begin != 0 : begin <= pictures[i - 1].begin || begin >= n) std::abort();
        }
        // The parameter sets before the last picture: each NAL unit of them
        // once, behind a start code of its own.
        const std::size_t before = pictures.empty() ? n : pictures.back().begin;
        if (reader.parameterSets(std::span(data + at, n), before).size() > 2 * before + 4)
            std::abort();
        at += n;
    }
    return 0;
}
