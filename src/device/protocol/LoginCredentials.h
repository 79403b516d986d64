// The log-in requests with their credentials treated as the device's greeting
// asks: scrambled with the greeting's scrambler, hashed with the greeting's
// nonce (the user name also masked in secure mode 2), or plain.
#pragma once

#include "device/protocol/DeviceWire.h"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace qyn::login {

// Results: 0 built; kRefused when a text is longer than its field or the
// greeting names a scrambler we do not have (nothing may then be sent).
inline constexpr int kBuilt = 0;
inline constexpr int kRefused = 15;

// The 116-byte log-in request. Texts end at their first zero byte and fill
// at most their 32-byte fields. random is the value at offset 68 in the nonce
// mode (MakeLoginRandom); it is ignored in the other modes.
[[nodiscard]] int BuildLoginRequest(std::string_view user, std::string_view password,
                                    const NET_CONNECT_INFO& greeting, std::uint32_t random,
                                    std::span<const std::uint8_t, wire::kMacSize> localMac,
                                    bool upgrade,
                                    std::array<std::uint8_t, wire::kLoginRequestSize>& out);

// The 120-byte DVR log-in request: 36-byte fields, scrambled when the
// greeting's encryptType is not 0; no nonce mode.
[[nodiscard]] int BuildDvrLoginRequest(std::string_view user, std::string_view password,
                                       const NET_CONNECT_INFO& greeting,
                                       std::span<const std::uint8_t, wire::kMacSize> localMac,
                                       std::array<std::uint8_t, wire::kDvrLoginRequestSize>& out);

// A random value from 1 to 0xFFFF00 for offset 68, from the system's
// cryptographic generator. False when the generator fails.
[[nodiscard]] bool MakeLoginRandom(std::uint32_t& value);

}  // namespace qyn::login
