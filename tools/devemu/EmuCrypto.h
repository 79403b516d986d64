// Digests, ciphers and key agreement of the emulated devices, straight over
// OpenSSL's EVP interfaces. Kept apart from the client's own code on purpose.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace devemu::crypto {

using Bytes = std::vector<uint8_t>;

std::array<uint8_t, 16> md5(std::span<const uint8_t> data);
std::array<uint8_t, 20> sha1(std::span<const uint8_t> data);
std::string hexUpper(std::span<const uint8_t> data);
std::string hexLower(std::span<const uint8_t> data);
std::string md5HexLower(std::string_view text);

// AES-128-ECB over whole blocks; the input is zero-padded to 16 first.
Bytes aesEcb(bool encrypt, std::span<const uint8_t> data, const std::array<uint8_t, 16>& key);
// Key of the command-data cipher: pairs of hex digits read from the text.
std::array<uint8_t, 16> cmdKeyFromText(std::string_view keyText);

struct X25519Pair {
    std::array<uint8_t, 32> privateKey{};
    std::array<uint8_t, 32> publicKey{};
};
std::optional<X25519Pair> x25519Generate();
std::optional<X25519Pair> x25519FromPrivate(const std::array<uint8_t, 32>& privateKey);
std::optional<std::array<uint8_t, 32>> x25519Shared(const std::array<uint8_t, 32>& privateKey,
                                                    std::span<const uint8_t> peerPublic);
// Ed25519 identity: raw 32-byte keys, 64-byte signatures.
struct Ed25519Pair {
    std::array<uint8_t, 32> privateKey{};
    std::array<uint8_t, 32> publicKey{};
};
std::optional<Ed25519Pair> ed25519Generate();
std::optional<Ed25519Pair> ed25519FromPrivate(const std::array<uint8_t, 32>& privateKey);
std::optional<std::array<uint8_t, 64>> ed25519Sign(const std::array<uint8_t, 32>& privateKey,
                                                   std::span<const uint8_t> message);
bool ed25519Verify(std::span<const uint8_t> publicKey, std::span<const uint8_t> signature,
                   std::span<const uint8_t> message);

std::optional<std::array<uint8_t, 32>> hkdfSha256(std::span<const uint8_t> ikm,
                                                  std::span<const uint8_t> salt,
                                                  std::string_view info);
std::optional<std::array<uint8_t, 32>> hmacSha256(std::span<const uint8_t> key,
                                                  std::span<const uint8_t> data);
// AES-256-GCM; ciphertext carries the 16-byte tag at its end.
std::optional<Bytes> gcmSeal(const std::array<uint8_t, 32>& key, std::span<const uint8_t> nonce,
                             std::span<const uint8_t> aad, std::span<const uint8_t> plain);
std::optional<Bytes> gcmOpen(const std::array<uint8_t, 32>& key, std::span<const uint8_t> nonce,
                             std::span<const uint8_t> aad, std::span<const uint8_t> sealed);

std::string base64Encode(std::span<const uint8_t> data);
std::optional<Bytes> base64Decode(std::string_view text);

void randomBytes(std::span<uint8_t> out);

}  // namespace devemu::crypto
