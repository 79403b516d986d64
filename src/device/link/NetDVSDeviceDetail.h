// Helpers shared by the translation units of CNetDVSDevice.
#pragma once

#include "device/protocol/DeviceWire.h"
#include "foundation/crypto/SecureWipe.h"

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

// Wipes a buffer that held a secret when the scope ends, on every way out.
template <class Buffer>
class WipeOnExit {
public:
    explicit WipeOnExit(Buffer& buffer) : buffer_(buffer) {}
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;
    ~WipeOnExit() { qyn::secureWipe(buffer_); }

private:
    Buffer& buffer_;
};

}  // namespace qyn::link_detail
