// Sealed DSP1 bodies: X25519 with a fresh ephemeral key, HKDF-SHA256 and
// AES-256-GCM over the header. Only sealed bodies may carry a password.
// Devices sign what they send with their Ed25519 identity.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "findra/Dsp1Codec.h"

namespace qyn::dsp1 {

using Nonce = std::array<uint8_t, kNonceSize>;

// Fixed ephemeral key and nonce: only for reproducing known datagrams.
struct SealInputs {
    Key ephemeralPrivate{};
    Nonce nonce{};
};

// A sealed datagram (flags bit 0, body = one T3) carrying `doc`; empty when
// the key is unusable or the crypto library fails.
std::vector<uint8_t> BuildSealed(uint8_t type, uint32_t requestId, const Mac& mac,
                                 std::string_view doc, const Key& devicePublic,
                                 const SealInputs* fixed = nullptr);

// Opens the T3 of a parsed datagram with the device's private key; false when
// the message is not sealed or does not authenticate.
[[nodiscard]] bool OpenSealed(const Message& m, const Key& devicePrivate, std::string& doc);

// True when the datagram carries T4 and T5, T4 is a usable identity, S is
// below the group order and the signature verifies under the T4 key. Which
// identity that must be is the caller's matter.
[[nodiscard]] bool VerifySignature(const Message& m);

// False for an identity key that would verify what nobody signed: a point
// of small order, or an encoding that is not canonical (y at or above
// 2^255 - 19, or x = 0 with the sign bit set).
bool UsableIdentity(const Key& identity);

[[nodiscard]] bool PublicFromPrivate(const Key& privateKey, Key& publicKey);

// A fresh random key pair (the device side of tests).
[[nodiscard]] bool GenerateKeyPair(Key& privateKey, Key& publicKey);

}  // namespace qyn::dsp1
