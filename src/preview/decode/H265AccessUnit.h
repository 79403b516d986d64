// Where the first H.265 access unit of an Annex-B byte stream ends.
#pragma once

#include <cstdint>

namespace qyn {

// 0 with end = the offset of the start code that begins the next access
// unit; -1 when the data holds no such start code (end = length), or for
// no data or 4 bytes or less (end = 0). Reads only within length.
[[nodiscard]] int findH265AccessUnitEnd(const std::uint8_t* data, int length, int* end);

}  // namespace qyn
