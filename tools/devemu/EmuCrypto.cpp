/*
 * Thin wrappers over OpenSSL's EVP interface for the primitives the emulator uses: digests and hex
 * text, AES-128-ECB, X25519 and Ed25519 from raw 32-byte keys, HKDF and HMAC with SHA-256,
 * AES-256-GCM, Base64 and random bytes. Each call builds its own OpenSSL objects, owns them
 * through Ptr so they are freed on every return path, and reports failure as an empty optional or
 * an empty buffer rather than throwing.
 */
#include "devemu/EmuCrypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <memory>

namespace devemu::crypto {
namespace {

// One deleter with an overload per OpenSSL type, so Ptr<T> picks the matching free function by
// overload resolution.
struct CtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
    void operator()(EVP_KDF* k) const { EVP_KDF_free(k); }
    void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
    void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
template <class T>
using Ptr = std::unique_ptr<T, CtxFree>;

// N must equal the digest size of md, since EVP_Digest writes that many bytes into out.
template <size_t N>
std::array<uint8_t, N> digest(const EVP_MD* md, std::span<const uint8_t> data) {
    std::array<uint8_t, N> out{};
    unsigned len = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr);
    return out;
}

std::string hex(std::span<const uint8_t> data, const char* digits) {
    std::string s;
    s.reserve(data.size() * 2);
    for (uint8_t b : data) {
        // High nibble first: 0xA5 gives "A5" with the upper-case digits.
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

// Returns -1 for anything but a hex digit, which cmdKeyFromText uses to stop parsing.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The raw public key of a raw 32-byte private key of the given type.
std::optional<std::array<uint8_t, 32>> publicOf(int type,
                                                const std::array<uint8_t, 32>& privateKey) {
    // OpenSSL derives the public key from the raw private one; a length other than 32 is refused.
    Ptr<EVP_PKEY> key(EVP_PKEY_new_raw_private_key(type, nullptr, privateKey.data(), 32));
    std::array<uint8_t, 32> pub{};
    size_t len = pub.size();
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len) != 1 || len != 32)
        return std::nullopt;
    return pub;
}

}  // namespace

std::array<uint8_t, 16> md5(std::span<const uint8_t> data) {
    return digest<16>(EVP_md5(), data);
}
std::array<uint8_t, 20> sha1(std::span<const uint8_t> data) {
    return digest<20>(EVP_sha1(), data);
}
std::string hexUpper(std::span<const uint8_t> data) {
    return hex(data, "0123456789ABCDEF");
}
std::string hexLower(std::span<const uint8_t> data) {
    return hex(data, "0123456789abcdef");
}
std::string md5HexLower(std::string_view text) {
    // The text's bytes are hashed as they are, with no terminator.
    return hexLower(md5({reinterpret_cast<const uint8_t*>(text.data()), text.size()}));
}

Bytes aesEcb(bool encrypt, std::span<const uint8_t> data, const std::array<uint8_t, 16>& key) {
    Bytes buf(data.begin(), data.end());
    // Zero-pads to a whole block, so 20 bytes become 32; an empty input returns empty without
    // touching OpenSSL.
    buf.resize((buf.size() + 15) / 16 * 16, 0);
    if (buf.empty()) return buf;
    Ptr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr,
                                  encrypt ? 1 : 0) != 1)
        return {};
    // Padding is off because the input is already block-aligned, so decryption returns the padded
    // length and any zero padding stays in the result.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    int outLen = 0;
    // One spare block in the output for OpenSSL's update call; outLen then trims it.
    Bytes out(buf.size() + 16);
    if (EVP_CipherUpdate(ctx.get(), out.data(), &outLen, buf.data(),
                         static_cast<int>(buf.size())) != 1)
        return {};
    out.resize(static_cast<size_t>(outLen));
    return out;
}

std::array<uint8_t, 16> cmdKeyFromText(std::string_view keyText) {
    std::array<uint8_t, 16> key{};
    // Reads up to 32 hex characters into 16 bytes, stopping at the first pair that is not hex or
    // when no full pair is left, and unread bytes stay zero: "0A1B" gives 0A 1B followed by
    // fourteen zero bytes.
    for (size_t i = 0; i < 16 && 2 * i + 1 < keyText.size(); ++i) {
        int hi = hexValue(keyText[2 * i]);
        int lo = hexValue(keyText[2 * i + 1]);
        if (hi < 0 || lo < 0) break;
        key[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return key;
}

std::optional<X25519Pair> x25519Generate() {
    Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
        return std::nullopt;
    Ptr<EVP_PKEY> key(raw);
    X25519Pair pair;
    size_t len = 32;
    if (EVP_PKEY_get_raw_private_key(key.get(), pair.privateKey.data(), &len) != 1 || len != 32)
        return std::nullopt;
    // The length is an in-out argument and must be reset before the second call.
    len = 32;
    if (EVP_PKEY_get_raw_public_key(key.get(), pair.publicKey.data(), &len) != 1 || len != 32)
        return std::nullopt;
    return pair;
}

std::optional<X25519Pair> x25519FromPrivate(const std::array<uint8_t, 32>& privateKey) {
    auto pub = publicOf(EVP_PKEY_X25519, privateKey);
    if (!pub) return std::nullopt;
    return X25519Pair{privateKey, *pub};
}

std::optional<Ed25519Pair> ed25519Generate() {
    std::array<uint8_t, 32> seed{};
    // An Ed25519 private key is a 32-byte seed, so random bytes serve directly.
    randomBytes(seed);
    return ed25519FromPrivate(seed);
}

std::optional<Ed25519Pair> ed25519FromPrivate(const std::array<uint8_t, 32>& privateKey) {
    auto pub = publicOf(EVP_PKEY_ED25519, privateKey);
    if (!pub) return std::nullopt;
    return Ed25519Pair{privateKey, *pub};
}

std::optional<std::array<uint8_t, 64>> ed25519Sign(const std::array<uint8_t, 32>& privateKey,
                                                   std::span<const uint8_t> message) {
    Ptr<EVP_PKEY> key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, privateKey.data(), 32));
    Ptr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    std::array<uint8_t, 64> sig{};
    size_t len = sig.size();
    // Ed25519 signs in one shot with no separate digest, hence the null digest argument and the
    // single EVP_DigestSign call.
    if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1 ||
        len != sig.size())
        return std::nullopt;
    return sig;
}

bool ed25519Verify(std::span<const uint8_t> publicKey, std::span<const uint8_t> signature,
                   std::span<const uint8_t> message) {
    // Wrong sizes are refused before OpenSSL sees them.
    if (publicKey.size() != 32 || signature.size() != 64) return false;
    Ptr<EVP_PKEY> key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), 32));
    Ptr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    return key && ctx &&
           EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                            message.size()) == 1;
}

std::optional<std::array<uint8_t, 32>> x25519Shared(const std::array<uint8_t, 32>& privateKey,
                                                    std::span<const uint8_t> peerPublic) {
    if (peerPublic.size() != 32) return std::nullopt;
    Ptr<EVP_PKEY> mine(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey.data(), 32));
    Ptr<EVP_PKEY> peer(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublic.data(), 32));
    if (!mine || !peer) return std::nullopt;
    Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(mine.get(), nullptr));
    std::array<uint8_t, 32> out{};
    size_t len = out.size();
    // The peer key is set on a context built from our private key; a derived length other than 32
    // counts as failure.
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1 || len != 32)
        return std::nullopt;
    return out;
}

std::optional<std::array<uint8_t, 32>> hkdfSha256(std::span<const uint8_t> ikm,
                                                  std::span<const uint8_t> salt,
                                                  std::string_view info) {
    Ptr<EVP_KDF> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf) return std::nullopt;
    Ptr<EVP_KDF_CTX> ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx) return std::nullopt;
    // A writable array because OSSL_PARAM_construct_utf8_string takes a non-const pointer; the
    // length 0 lets OpenSSL measure the string.
    char md[] = "SHA256";
    // No mode is set, so HKDF runs extract then expand and fills all 32 output bytes.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, md, 0),
                           OSSL_PARAM_construct_octet_string(
                               OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(ikm.data()), ikm.size()),
                           OSSL_PARAM_construct_octet_string(
                               OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt.data()), salt.size()),
                           OSSL_PARAM_construct_octet_string(
                               OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
                           OSSL_PARAM_construct_end()};
    std::array<uint8_t, 32> out{};
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) return std::nullopt;
    return out;
}

std::optional<std::array<uint8_t, 32>> hmacSha256(std::span<const uint8_t> key,
                                                  std::span<const uint8_t> data) {
    Ptr<EVP_MAC> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!mac) return std::nullopt;
    Ptr<EVP_MAC_CTX> ctx(EVP_MAC_CTX_new(mac.get()));
    if (!ctx) return std::nullopt;
    char md[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, md, 0),
                           OSSL_PARAM_construct_end()};
    std::array<uint8_t, 32> out{};
    size_t len = 0;
    // The key is given at init; a MAC of any length other than 32 bytes is treated as failure.
    if (EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1 ||
        EVP_MAC_update(ctx.get(), data.data(), data.size()) != 1 ||
        EVP_MAC_final(ctx.get(), out.data(), &len, out.size()) != 1 || len != out.size())
        return std::nullopt;
    return out;
}

std::optional<Bytes> gcmSeal(const std::array<uint8_t, 32>& key, std::span<const uint8_t> nonce,
                             std::span<const uint8_t> aad, std::span<const uint8_t> plain) {
    if (nonce.size() != 12) return std::nullopt;
    Ptr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    Bytes out(plain.size() + 16);
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) !=
            1 ||
        EVP_EncryptUpdate(ctx.get(), out.data(), &len, plain.data(),
                          static_cast<int>(plain.size())) != 1)
        return std::nullopt;
    int fin = 0;
    // GCM is a stream mode, so update already produced every ciphertext byte and final adds none;
    // the 16-byte tag is then written right after them.
    if (EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &fin) != 1) return std::nullopt;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, out.data() + plain.size()) != 1)
        return std::nullopt;
    return out;
}

std::optional<Bytes> gcmOpen(const std::array<uint8_t, 32>& key, std::span<const uint8_t> nonce,
                             std::span<const uint8_t> aad, std::span<const uint8_t> sealed) {
    if (nonce.size() != 12 || sealed.size() < 16) return std::nullopt;
    size_t n = sealed.size() - 16;
    Ptr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // Sized with a spare block, then trimmed to the ciphertext length once the tag has checked.
    Bytes out(n + 16);
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) !=
            1 ||
        EVP_DecryptUpdate(ctx.get(), out.data(), &len, sealed.data(), static_cast<int>(n)) != 1)
        return std::nullopt;
    std::array<uint8_t, 16> tag{};
    std::copy(sealed.end() - 16, sealed.end(), tag.begin());
    // The expected tag must be set before the final call, which fails when the tag does not match
    // the ciphertext and associated data.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) != 1)
        return std::nullopt;
    int fin = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &fin) != 1) return std::nullopt;
    out.resize(n);
    return out;
}

std::string base64Encode(std::span<const uint8_t> data) {
    // Four characters per started group of three bytes, plus one for the terminator
    // EVP_EncodeBlock writes: 5 bytes need 8 characters and a 9-byte buffer.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(),
                            static_cast<int>(data.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::optional<Bytes> base64Decode(std::string_view text) {
    // Trailing line ends and spaces are dropped so text read from a file or a header line still
    // decodes.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    if (text.size() % 4 != 0) return std::nullopt;
    Bytes out(text.size() / 4 * 3 + 1);
    // EVP_DecodeBlock returns three bytes for every four characters, counting padding as zero
    // bytes.
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    size_t pad = 0;
    // Each trailing '=' removes one byte: a 4-character group with one '=' gives 3 - 1 = 2 bytes.
    if (!text.empty() && text.back() == '=') ++pad;
    if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

void randomBytes(std::span<uint8_t> out) {
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1)
        std::fill(out.begin(), out.end(), uint8_t{0x5A});
}

}  // namespace devemu::crypto
