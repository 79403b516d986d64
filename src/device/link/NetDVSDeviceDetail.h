// Helpers shared by the translation units of CNetDVSDevice.
#pragma once

#include "device/protocol/DeviceWire.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qyn::link_detail {

// A u32 of a payload that may be shorter than the device should have sent;
// missing bytes read as zero.
inline std::uint32_t U32At(std::span<const std::uint8_t> payload, std::size_t offset) {
    std::array<std::uint8_t, 4> b{};
    if (offset < payload.size()) {
        std::copy_n(payload.begin() + offset, std::min<std::size_t>(4, payload.size() - offset),
                    b.begin());
    }
    return qyn::wire::GetU32(b, 0);
}

}  // namespace qyn::link_detail
