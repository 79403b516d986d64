// The picture size from an H.264 or H.265 sequence parameter set.
#pragma once

#include "preview/decode/BitReader.h"

#include <cstdint>
#include <span>

namespace qyn {

// The cropped size of the whole SPS NAL unit (header byte first). False for
// another NAL type, a truncated unit or values out of range.
[[nodiscard]] bool ParseSpsSize(std::span<const std::uint8_t> nal, int* width, int* height);

// The same for an H.265 SPS (two header bytes first), cropped by its
// conformance window. False for another NAL type, an SPS of a layer other
// than the base one, a truncated unit or values out of range.
[[nodiscard]] bool ParseH265SpsSize(std::span<const std::uint8_t> nal, int* width, int* height);

}  // namespace qyn
