/*
 * Decodes little-endian 32-bit values from a result message's shared data block; the result code
 * is the value at offset 0, or -1000 when there is none.
 */
#include "services/CfgBlockData.h"

namespace VELMORA {

bool CFG_BLOCK_DATA::readI32(std::size_t offset, std::int32_t& out) const {
    // The offset is tested against the size first, so the unsigned subtraction cannot wrap.
    if (!data || offset > data->size() || data->size() - offset < 4) return false;
    const std::uint8_t* p = data->data() + offset;
    out = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
        static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
    return true;
}

std::int32_t CFG_BLOCK_DATA::result() const {
    std::int32_t r = -1000;
    return readI32(0, r) ? r : -1000;
}

}  // namespace VELMORA
