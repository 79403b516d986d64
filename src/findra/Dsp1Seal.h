// Sealed DSP1 bodies: X25519 with a fresh ephemeral key, HKDF-SHA256 and
// AES-256-GCM over the header. Only sealed bodies may carry a password.
// Devices sign what they send with their Ed25519 identity.
//
// Every request (SETCFG, RESTORE, ACTIVATE) is sealed, and its plaintext is
// a fresh 16-byte challenge followed by its document's bytes (a RESTORE has
// none). The seal's X25519 secret and the challenge give the request's ACK
// key (HKDF-SHA256, salt = challenge, info "dsp1-ack"): only the device that
// opened the request can prove its ACK (T7, HMAC-SHA256 over the ACK's
// header and TLVs before T7), so no one else can answer it, whatever they
// saw of the request on the LAN.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "findra/Dsp1Codec.h"

namespace qyn::dsp1 {

using Nonce = std::array<uint8_t, kNonceSize>;
using Challenge = std::array<uint8_t, kChallengeSize>;
using AckKey = std::array<uint8_t, 32>;

// Fixed ephemeral key, nonce and challenge: only for reproducing known
// datagrams.
struct SealInputs {
    Key ephemeralPrivate{};
    Nonce nonce{};
    Challenge challenge{};
};

// A sealed datagram (flags bit 0, body = one T3) carrying a fresh challenge
// and `doc` (may be empty), and the key its ACK must be proved with; empty
// when the key is unusable or the crypto library fails. The caller wipes
// the ACK key when the request ends.
std::vector<uint8_t> BuildSealed(uint8_t type, uint32_t requestId, const Mac& mac,
                                 std::string_view doc, const Key& devicePublic, AckKey& ackKey,
                                 const SealInputs* fixed = nullptr);
// The same when the ACK key is of no use (tests).
std::vector<uint8_t> BuildSealed(uint8_t type, uint32_t requestId, const Mac& mac,
                                 std::string_view doc, const Key& devicePublic,
                                 const SealInputs* fixed = nullptr);

// Opens the T3 of a parsed datagram with the device's private key: the
// document after the challenge, and, when asked for, the ACK key. False when
// the message is not sealed, does not authenticate or holds no challenge.
[[nodiscard]] bool OpenSealed(const Message& m, const Key& devicePrivate, std::string& doc,
                              AckKey* ackKey = nullptr);

// T7 of an ACK whose header (final body length) and TLVs before T7 are
// `provedPart`.
Proof ProveAck(std::span<const uint8_t> provedPart, const AckKey& ackKey);
// Whether the ACK carries T7 and it holds under the key (compared in
// constant time).
[[nodiscard]] bool VerifyAck(const Message& m, const AckKey& ackKey);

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
