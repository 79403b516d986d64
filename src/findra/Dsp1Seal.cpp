/*
 * Seals request documents to a device's X25519 key and opens them, derives each request's ACK key,
 * and checks Ed25519 signatures and HMAC ACK proofs through OpenSSL's EVP interface. A seal starts
 * from one X25519 agreement between an ephemeral key and the device key. HKDF-SHA256 of that
 * secret gives two keys: the AES-256-GCM key, salted with both public keys, and the ACK key,
 * salted with the challenge. BuildSealed and OpenSealed derive both keys the same way from
 * opposite halves of the key pairs, so a change to salt order, info strings or the header-as-AAD
 * step must be made on both sides. Intermediate secrets live in a Secret, which wipes them when it
 * leaves scope.
 */
#include "findra/Dsp1Seal.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <span>
#include <string_view>

#include "foundation/crypto/SecureWipe.h"
#include "foundation/memory/CHandle.h"

namespace qyn::dsp1 {

namespace {

using PkeyPtr = qyn::CHandle<EVP_PKEY, EVP_PKEY_free>;
using PkeyCtxPtr = qyn::CHandle<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using CipherCtxPtr = qyn::CHandle<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using MdCtxPtr = qyn::CHandle<EVP_MD_CTX, EVP_MD_CTX_free>;

// Wipes key material when it leaves scope.
template <size_t N>
struct Secret {
    std::array<uint8_t, N> b{};
    // Because this is the destructor, the wipe runs on every return path, including the early
    // failure returns.
    ~Secret() { qyn::secureWipe(std::span(b)); }
};

// Imports a 32-byte raw X25519 private key and returns an empty handle on failure; every caller
// tests the handle before using it.
PkeyPtr PrivateKey(const Key& raw) {
    return PkeyPtr(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, raw.data(), raw.size()));
}

PkeyPtr NewKeyPair() {
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
    EVP_PKEY* raw = nullptr;
    // The handle takes ownership of raw only after keygen succeeds; on any failure, nullptr gives
    // an empty handle.
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
        return nullptr;
    }
    return PkeyPtr(raw);
}

bool RawPublic(EVP_PKEY* k, Key& out) {
    // len goes in as the buffer size and comes back as the number of bytes written; anything other
    // than exactly out.size() is refused, so a short key never passes as a full one.
    size_t len = out.size();
    return EVP_PKEY_get_raw_public_key(k, out.data(), &len) == 1 && len == out.size();
}

// The X25519 secret of our key and the peer's.
bool Agree(EVP_PKEY* mine, const Key& peerPublic, Secret<32>& shared) {
    // A peer key that the library will not load fails the agreement before any derive is
    // attempted.
    PkeyPtr peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublic.data(),
                                             peerPublic.size()));
    if (!peer) return false;
    PkeyCtxPtr dctx(EVP_PKEY_CTX_new(mine, nullptr));
    // sharedLen is in/out as in RawPublic; the result counts only when all 32 bytes were written.
    size_t sharedLen = shared.b.size();
    return dctx && EVP_PKEY_derive_init(dctx.get()) == 1 &&
           EVP_PKEY_derive_set_peer(dctx.get(), peer.get()) == 1 &&
           EVP_PKEY_derive(dctx.get(), shared.b.data(), &sharedLen) == 1 && sharedLen == 32;
}

// HKDF runs in the context's default extract-then-expand mode with SHA-256. The info string
// separates the uses, so "dsp1-seal" and "dsp1-ack" give unrelated keys from the same secret.
bool Hkdf(const Secret<32>& ikm, std::span<const uint8_t> salt, std::string_view info,
          std::array<uint8_t, 32>& out) {
    PkeyCtxPtr kctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    size_t outLen = out.size();
    return kctx && EVP_PKEY_derive_init(kctx.get()) == 1 &&
           EVP_PKEY_CTX_set_hkdf_md(kctx.get(), EVP_sha256()) == 1 &&
           EVP_PKEY_CTX_set1_hkdf_salt(kctx.get(), salt.data(), static_cast<int>(salt.size())) ==
               1 &&
           EVP_PKEY_CTX_set1_hkdf_key(kctx.get(), ikm.b.data(), 32) == 1 &&
           EVP_PKEY_CTX_add1_hkdf_info(kctx.get(), reinterpret_cast<const uint8_t*>(info.data()),
                                       static_cast<int>(info.size())) == 1 &&
           EVP_PKEY_derive(kctx.get(), out.data(), &outLen) == 1 && outLen == out.size();
}

bool Hmac(const AckKey& key, std::span<const uint8_t> data, Proof& out) {
    size_t len = 0;
    // EVP_Q_mac returns null on failure; len must equal the proof size, so a short output also
    // counts as failure.
    return EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
                     data.data(), data.size(), out.data(), out.size(), &len) != nullptr &&
           len == out.size();
}

// The seal's key: HKDF-SHA256 of the X25519 secret, salt = ephemeral |
// device public key.
bool SealKey(const Secret<32>& shared, const Key& ephPublic, const Key& devPublic,
             Secret<32>& aesKey) {
    // The 64-byte salt is the ephemeral public key followed by the device public key. Both
    // BuildSealed and OpenSealed pass them in this order, so the two sides derive the same AES
    // key.
    uint8_t salt[64];
    std::memcpy(salt, ephPublic.data(), 32);
    std::memcpy(salt + 32, devPublic.data(), 32);
    return Hkdf(shared, salt, "dsp1-seal", aesKey.b);
}

// The ACK key: HKDF-SHA256 of the same secret, salt = the request's
// challenge.
bool AckKeyOf(const Secret<32>& shared, const Challenge& challenge, AckKey& ackKey) {
    // The challenge travels only inside the ciphertext, so only a holder of both the shared secret
    // and the opened plaintext can derive this key.
    return Hkdf(shared, challenge, "dsp1-ack", ackKey);
}

// Little-endian 256-bit numbers, compared from the top byte down.
bool Below(const uint8_t* a, const Key& b) {
    // Example: if a[31] is 0x02 and b[31] is 0x01, the result is false at once, whatever the lower
    // bytes hold. Only when the top bytes are equal does byte 30 decide, and so on down.
    for (int i = 31; i >= 0; --i) {
        if (a[i] != b[i]) return a[i] < b[i];
    }
    // Equal numbers are not below, so a value equal to the bound is refused by callers.
    return false;
}

// 2^255 - 19.
constexpr Key kFieldPrime = {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                             0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                             0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};
// The group order, 2^252 + 27742317777372353535851937790883648493.
constexpr Key kGroupOrder = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                             0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
// The y values of the eight points of small order: 0 (order 4), 1 (the
// identity), p - 1 (order 2) and the two of the order-8 points.
constexpr Key kSmallOrderY[] = {
    {},
    {0x01},
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4,
     0x89, 0xf2, 0xef, 0x98, 0xf0, 0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6,
     0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b,
     0x76, 0x0d, 0x10, 0x67, 0x0f, 0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39,
     0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
};

}  // namespace

bool UsableIdentity(const Key& identity) {
    Key y = identity;
    // In an Ed25519 point encoding, the top bit of byte 31 is the sign of x; clearing it leaves
    // the little-endian y to test.
    y[31] &= 0x7f;
    // Example: y with byte 31 = 0x7f and every other byte 0xff is 2^255 - 1, which is p + 18.
    // Bytes 31 down to 1 match the prime, byte 0 has 0xff against 0xed, so y is not below p and
    // the key is refused.
    if (!Below(y.data(), kFieldPrime)) return false;  // not canonical
    // The comparison is made after masking, so each small-order y is refused whichever sign bit it
    // carries.
    for (const Key& small : kSmallOrderY) {
        if (y == small) return false;
    }
    return true;
}

bool VerifySignature(const Message& m) {
    // The signed part must hold at least a header, so the header is always covered by the
    // signature.
    if (!m.hasIdentity || !m.hasSignature || m.signedPart.size() < kHeaderSize) return false;
    // S is bytes 32 to 63 of the signature; an S at or above the group order is refused here,
    // before the library sees it.
    if (!UsableIdentity(m.identity) || !Below(m.signature.data() + 32, kGroupOrder)) return false;
    PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, m.identity.data(),
                                            m.identity.size()));
    MdCtxPtr ctx(EVP_MD_CTX_new());
    // Ed25519 in OpenSSL is selected with a null digest and verified with the one-shot
    // EVP_DigestVerify.
    return key && ctx &&
           EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), m.signature.data(), m.signature.size(), m.signedPart.data(),
                            m.signedPart.size()) == 1;
}

bool PublicFromPrivate(const Key& privateKey, Key& publicKey) {
    PkeyPtr k = PrivateKey(privateKey);
    return k && RawPublic(k.get(), publicKey);
}

bool GenerateKeyPair(Key& privateKey, Key& publicKey) {
    PkeyPtr k = NewKeyPair();
    if (!k) return false;
    // len is checked as in RawPublic, so on true both outputs hold full keys.
    size_t len = privateKey.size();
    return EVP_PKEY_get_raw_private_key(k.get(), privateKey.data(), &len) == 1 &&
           len == privateKey.size() && RawPublic(k.get(), publicKey);
}

std::vector<uint8_t> BuildSealed(uint8_t type, uint32_t requestId, const Mac& mac,
                                 std::string_view doc, const Key& devicePublic, AckKey& ackKey,
                                 const SealInputs* fixed) {
    // plainLen is the 16-byte challenge plus the document. t3Len adds the ephemeral public key,
    // the nonce and the GCM tag. The 6 is the TLV's type byte, zero byte and 4-byte length.
    const size_t plainLen = kChallengeSize + doc.size();
    const size_t t3Len = kKeySize + kNonceSize + plainLen + kTagSize;
    // The size limit is checked before any key is made, so an oversized document costs no crypto
    // work.
    if (6 + t3Len > kMaxBody) return {};

    PkeyPtr eph;
    Nonce nonce{};
    Secret<kChallengeSize> challenge;
    // Fixed inputs make datagrams reproducible byte for byte. A fixed private key that will not
    // load leaves eph empty, which the check further down catches.
    if (fixed != nullptr) {
        eph = PrivateKey(fixed->ephemeralPrivate);
        nonce = fixed->nonce;
        challenge.b = fixed->challenge;
    } else {
        eph = NewKeyPair();
        if (!eph) return {};
        // A failed random draw returns empty instead of sealing with unfilled nonce or challenge
        // bytes.
        if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1 ||
            RAND_bytes(challenge.b.data(), static_cast<int>(challenge.b.size())) != 1) {
            return {};
        }
    }
    Key ephPublic{};
    Secret<32> shared;
    Secret<32> aesKey;
    // The order matters: Agree fills shared, and both SealKey and AckKeyOf read it. ackKey is
    // written only when every earlier step succeeded.
    if (!eph || !RawPublic(eph.get(), ephPublic) || !Agree(eph.get(), devicePublic, shared) ||
        !SealKey(shared, ephPublic, devicePublic, aesKey) ||
        !AckKeyOf(shared, challenge.b, ackKey)) {
        return {};
    }

    // Layout: the header, then the 6-byte T3 TLV header, then the ephemeral public key, the nonce,
    // the ciphertext of challenge plus document, and the tag.
    std::vector<uint8_t> out(kHeaderSize + 6 + t3Len);
    Header h;
    h.type = type;
    h.flags = kFlagSealed;
    h.requestId = requestId;
    h.mac = mac;
    h.bodyLength = static_cast<uint32_t>(6 + t3Len);
    // The header is encoded with its final bodyLength before encryption because its bytes are the
    // GCM additional data below; any later change to the header would break the tag.
    EncodeHeader(h, std::span<uint8_t, kHeaderSize>(out.data(), kHeaderSize));
    uint8_t* t = out.data() + kHeaderSize;
    t[0] = kTlvSealed;
    t[1] = 0;
    // The length is written as 4 little-endian bytes: t3Len = 300 gives 0x2c, 0x01, 0x00, 0x00.
    for (int i = 0; i < 4; ++i) t[2 + i] = static_cast<uint8_t>(t3Len >> (8 * i));
    uint8_t* v = t + 6;
    std::memcpy(v, ephPublic.data(), kKeySize);
    std::memcpy(v + kKeySize, nonce.data(), kNonceSize);
    uint8_t* ct = v + kKeySize + kNonceSize;

    CipherCtxPtr c(EVP_CIPHER_CTX_new());
    int len = 0;
    int more = 0;
    // The IV length is set before the key and nonce are given. The update with a null output feeds
    // the header as AAD. Challenge and document are then encrypted back to back, with len and more
    // marking where each write ends. GCM output matches the input length, so the tag lands right
    // after plainLen ciphertext bytes.
    if (!c || EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
        EVP_EncryptInit_ex(c.get(), nullptr, nullptr, aesKey.b.data(), nonce.data()) != 1 ||
        EVP_EncryptUpdate(c.get(), nullptr, &len, out.data(), kHeaderSize) != 1 ||
        EVP_EncryptUpdate(c.get(), ct, &len, challenge.b.data(), kChallengeSize) != 1 ||
        EVP_EncryptUpdate(c.get(), ct + len, &more, reinterpret_cast<const uint8_t*>(doc.data()),
                          static_cast<int>(doc.size())) != 1 ||
        EVP_EncryptFinal_ex(c.get(), ct + len + more, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, ct + plainLen) != 1) {
        // The ACK key was already derived above; wiping it means the caller never keeps a key for
        // a request that was not built.
        qyn::secureWipe(std::span(ackKey));
        return {};
    }
    return out;
}

std::vector<uint8_t> BuildSealed(uint8_t type, uint32_t requestId, const Mac& mac,
                                 std::string_view doc, const Key& devicePublic,
                                 const SealInputs* fixed) {
    Secret<32> ackKey;
    // The local Secret wipes the ACK key when this overload returns.
    return BuildSealed(type, requestId, mac, doc, devicePublic, ackKey.b, fixed);
}

bool OpenSealed(const Message& m, const Key& devicePrivate, std::string& doc, AckKey* ackKey) {
    // The minimum size assumes an empty document, so ctLen below is never smaller than the
    // challenge.
    if (!m.hasSealed || m.sealed.size() < kKeySize + kNonceSize + kChallengeSize + kTagSize) {
        return false;
    }
    PkeyPtr dev = PrivateKey(devicePrivate);
    // The device public key is recomputed from the private key because the seal key's salt needs
    // it after the ephemeral key.
    Key devPublic{};
    Key ephPublic{};
    std::memcpy(ephPublic.data(), m.sealed.data(), kKeySize);
    Secret<32> shared;
    Secret<32> aesKey;
    if (!dev || !RawPublic(dev.get(), devPublic) || !Agree(dev.get(), ephPublic, shared) ||
        !SealKey(shared, ephPublic, devPublic, aesKey)) {
        return false;
    }
    const uint8_t* nonce = m.sealed.data() + kKeySize;
    const uint8_t* ct = nonce + kNonceSize;
    // ctLen covers the challenge plus the document; the tag is the last kTagSize bytes of the T3
    // value.
    const size_t ctLen = m.sealed.size() - kKeySize - kNonceSize - kTagSize;
    std::vector<uint8_t> tag(ct + ctLen, ct + ctLen + kTagSize);
    std::string plain(ctLen, '\0');
    CipherCtxPtr c(EVP_CIPHER_CTX_new());
    int len = 0;
    int fin = 0;
    // The raw header is the AAD, exactly as BuildSealed fed it, so any changed header byte fails
    // the tag. DecryptFinal checks the tag and fails on a mismatch, which leaves ok false.
    const bool ok =
        c && EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
        EVP_DecryptInit_ex(c.get(), nullptr, nullptr, aesKey.b.data(), nonce) == 1 &&
        EVP_DecryptUpdate(c.get(), nullptr, &len, m.rawHeader.data(), kHeaderSize) == 1 &&
        EVP_DecryptUpdate(c.get(), reinterpret_cast<uint8_t*>(plain.data()), &len, ct,
                          static_cast<int>(ctLen)) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(c.get(), reinterpret_cast<uint8_t*>(plain.data()) + len, &fin) == 1;
    Secret<kChallengeSize> challenge;
    // The challenge is read only from plaintext that has been authenticated.
    if (ok) std::memcpy(challenge.b.data(), plain.data(), kChallengeSize);
    // The ACK key is derived only when the caller asks for it; a failure there also fails the
    // open, and plain is wiped on both the failure and success paths.
    if (!ok || (ackKey != nullptr && !AckKeyOf(shared, challenge.b, *ackKey))) {
        qyn::secureWipe(plain);
        return false;
    }
    // The document is everything after the challenge; it is empty for a request that carries none.
    doc = plain.substr(kChallengeSize);
    qyn::secureWipe(plain);
    return true;
}

Proof ProveAck(std::span<const uint8_t> provedPart, const AckKey& ackKey) {
    Proof out{};
    // Left zero when the crypto library fails: then no ACK verifies.
    (void)Hmac(ackKey, provedPart, out);
    return out;
}

bool VerifyAck(const Message& m, const AckKey& ackKey) {
    Proof expected{};
    // provedPart must hold at least a header. The expected proof is recomputed under ackKey and
    // compared over its full length.
    return m.hasProof && m.provedPart.size() >= kHeaderSize &&
           Hmac(ackKey, m.provedPart, expected) &&
           CRYPTO_memcmp(expected.data(), m.proof.data(), expected.size()) == 0;
}

}  // namespace qyn::dsp1
