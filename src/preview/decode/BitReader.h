// Reading the headers of H.264 and H.265 NAL units: a bit reader (most
// significant bit first, Exp-Golomb codes), the removal of emulation
// prevention bytes, the format fields at the start of an H.264 SPS, and
// the recovery point of an H.264 SEI.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace qyn {

struct BitReader {
    std::span<const std::uint8_t> bytes;
    std::size_t bit = 0;
    bool overrun = false;  // a read went past the end; its value is 0
};

// n (0 to 32) bits.
std::uint32_t BitReadBits(BitReader& reader, int n);
// ue(v); a code of more than 31 leading zeros is an overrun.
std::uint32_t BitReadUe(BitReader& reader);
// se(v): odd codes k give (k + 1) / 2, even ones -k / 2.
std::int32_t BitReadSe(BitReader& reader);

// The NAL unit's bytes without emulation prevention (00 00 03 -> 00 00), at
// most `maxBytes` of them: a header needs only the start of a large slice.
std::vector<std::uint8_t> RemoveEmulationPrevention(
    std::span<const std::uint8_t> nal,
    std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

// Whether an H.264 SEI NAL unit (its header byte first) holds a recovery
// point message (payload type 6), after which a decoder may start.
[[nodiscard]] bool H264SeiHasRecoveryPoint(std::span<const std::uint8_t> nal);

// The chroma format of an H.264 SPS, and the fields after it that only the
// high profiles carry (bit depths, scaling lists: read past), from the
// reader placed right after seq_parameter_set_id. False for a value out of
// its range or a unit that ends among them.
struct H264SpsFormat {
    int chromaFormat = 1;  // 4:2:0 unless the profile says otherwise
    bool separatePlanes = false;
};
[[nodiscard]] bool ReadH264SpsFormat(BitReader& reader, std::uint32_t profile,
                                     H264SpsFormat* format);

}  // namespace qyn
