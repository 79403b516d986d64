// The picture size from an H.264 or H.265 sequence parameter set, and the
// bit readers it uses (most significant bit first, Exp-Golomb codes).
#pragma once

#include <cstddef>
#include <cstdint>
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

// The NAL unit's bytes without emulation prevention (00 00 03 -> 00 00).
std::vector<std::uint8_t> RemoveEmulationPrevention(std::span<const std::uint8_t> nal);

// The cropped size of the whole SPS NAL unit (header byte first). False for
// another NAL type, a truncated unit or values out of range.
[[nodiscard]] bool ParseSpsSize(std::span<const std::uint8_t> nal, int* width, int* height);

// The same for an H.265 SPS (two header bytes first), cropped by its
// conformance window. False for another NAL type, an SPS of a layer other
// than the base one, a truncated unit or values out of range.
[[nodiscard]] bool ParseH265SpsSize(std::span<const std::uint8_t> nal, int* width, int* height);

}  // namespace qyn
