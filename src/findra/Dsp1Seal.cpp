#include "findra/Dsp1Seal.h"

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <span>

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
    ~Secret() { qyn::secureWipe(std::span(b)); }
};

PkeyPtr PrivateKey(const Key& raw) {
    return PkeyPtr(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, raw.data(), raw.size()));
}

PkeyPtr NewKeyPair() {
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
        return nullptr;
    }
    return PkeyPtr(raw);
}

bool RawPublic(EVP_PKEY* k, Key& out) {
    size_t len = out.size();
    return EVP_PKEY_get_raw_public_key(k, out.data(), &len) == 1 && len == out.size();
}

// HKDF-SHA256 of the X25519 secret, salt = ephemeral | device public key.
bool DeriveKey(EVP_PKEY* mine, const Key& peerPublic, const Key& ephPublic, const Key& devPublic,
               Secret<32>& aesKey) {
    PkeyPtr peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublic.data(),
                                             peerPublic.size()));
    if (!peer) return false;
    PkeyCtxPtr dctx(EVP_PKEY_CTX_new(mine, nullptr));
    Secret<32> shared;
    size_t sharedLen = shared.b.size();
    if (!dctx || EVP_PKEY_derive_init(dctx.get()) != 1 ||
        EVP_PKEY_derive_set_peer(dctx.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(dctx.get(), shared.b.data(), &sharedLen) != 1 || sharedLen != 32) {
        return false;
    }
    uint8_t salt[64];
    std::memcpy(salt, ephPublic.data(), 32);
    std::memcpy(salt + 32, devPublic.data(), 32);
    static const char kInfo[] = "dsp1-seal";
    PkeyCtxPtr kctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    size_t outLen = aesKey.b.size();
    return kctx && EVP_PKEY_derive_init(kctx.get()) == 1 &&
           EVP_PKEY_CTX_set_hkdf_md(kctx.get(), EVP_sha256()) == 1 &&
           EVP_PKEY_CTX_set1_hkdf_salt(kctx.get(), salt, sizeof salt) == 1 &&
           EVP_PKEY_CTX_set1_hkdf_key(kctx.get(), shared.b.data(), 32) == 1 &&
           EVP_PKEY_CTX_add1_hkdf_info(kctx.get(), reinterpret_cast<const uint8_t*>(kInfo),
                                       sizeof kInfo - 1) == 1 &&
           EVP_PKEY_derive(kctx.get(), aesKey.b.data(), &outLen) == 1 && outLen == 32;
}

// Little-endian 256-bit numbers, compared from the top byte down.
bool Below(const uint8_t* a, const Key& b) {
    for (int i = 31; i >= 0; --i) {
        if (a[i] != b[i]) return a[i] < b[i];
    }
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
    y[31] &= 0x7f;
    if (!Below(y.data(), kFieldPrime)) return false;  // not canonical
    for (const Key& small : kSmallOrderY) {
        if (y == small) return false;
    }
    return true;
}

bool VerifySignature(const Message& m) {
    if (!m.hasIdentity || !m.hasSignature || m.signedPart.size() < kHeaderSize) return false;
    if (!UsableIdentity(m.identity) || !Below(m.signature.data() + 32, kGroupOrder)) return false;
    PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, m.identity.data(),
                                            m.identity.size()));
    MdCtxPtr ctx(EVP_MD_CTX_new());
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
    size_t len = privateKey.size();
    return EVP_PKEY_get_raw_private_key(k.get(), privateKey.data(), &len) == 1 &&
           len == privateKey.size() && RawPublic(k.get(), publicKey);
}

std::vector<uint8_t> BuildSealed(uint8_t type, uint32_t requestId, const Mac& mac,
                                 std::string_view doc, const Key& devicePublic,
                                 const SealInputs* fixed) {
    const size_t t3Len = kKeySize + kNonceSize + doc.size() + kTagSize;
    if (doc.empty() || 6 + t3Len > kMaxBody) return {};

    PkeyPtr eph;
    Nonce nonce{};
    if (fixed != nullptr) {
        eph = PrivateKey(fixed->ephemeralPrivate);
        nonce = fixed->nonce;
    } else {
        eph = NewKeyPair();
        if (!eph) return {};
        if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) return {};
    }
    Key ephPublic{};
    Secret<32> aesKey;
    if (!eph || !RawPublic(eph.get(), ephPublic) ||
        !DeriveKey(eph.get(), devicePublic, ephPublic, devicePublic, aesKey)) {
        return {};
    }

    std::vector<uint8_t> out(kHeaderSize + 6 + t3Len);
    Header h;
    h.type = type;
    h.flags = kFlagSealed;
    h.requestId = requestId;
    h.mac = mac;
    h.bodyLength = static_cast<uint32_t>(6 + t3Len);
    EncodeHeader(h, std::span<uint8_t, kHeaderSize>(out.data(), kHeaderSize));
    uint8_t* t = out.data() + kHeaderSize;
    t[0] = kTlvSealed;
    t[1] = 0;
    for (int i = 0; i < 4; ++i) t[2 + i] = static_cast<uint8_t>(t3Len >> (8 * i));
    uint8_t* v = t + 6;
    std::memcpy(v, ephPublic.data(), kKeySize);
    std::memcpy(v + kKeySize, nonce.data(), kNonceSize);
    uint8_t* ct = v + kKeySize + kNonceSize;

    CipherCtxPtr c(EVP_CIPHER_CTX_new());
    int len = 0;
    if (!c || EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
        EVP_EncryptInit_ex(c.get(), nullptr, nullptr, aesKey.b.data(), nonce.data()) != 1 ||
        EVP_EncryptUpdate(c.get(), nullptr, &len, out.data(), kHeaderSize) != 1 ||
        EVP_EncryptUpdate(c.get(), ct, &len, reinterpret_cast<const uint8_t*>(doc.data()),
                          static_cast<int>(doc.size())) != 1 ||
        EVP_EncryptFinal_ex(c.get(), ct + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, ct + doc.size()) != 1) {
        return {};
    }
    return out;
}

bool OpenSealed(const Message& m, const Key& devicePrivate, std::string& doc) {
    if (!m.hasSealed || m.sealed.size() <= kKeySize + kNonceSize + kTagSize) return false;
    PkeyPtr dev = PrivateKey(devicePrivate);
    Key devPublic{};
    Key ephPublic{};
    std::memcpy(ephPublic.data(), m.sealed.data(), kKeySize);
    Secret<32> aesKey;
    if (!dev || !RawPublic(dev.get(), devPublic) ||
        !DeriveKey(dev.get(), ephPublic, ephPublic, devPublic, aesKey)) {
        return false;
    }
    const uint8_t* nonce = m.sealed.data() + kKeySize;
    const uint8_t* ct = nonce + kNonceSize;
    const size_t ctLen = m.sealed.size() - kKeySize - kNonceSize - kTagSize;
    std::vector<uint8_t> tag(ct + ctLen, ct + ctLen + kTagSize);
    std::string plain(ctLen, '\0');
    CipherCtxPtr c(EVP_CIPHER_CTX_new());
    int len = 0;
    int fin = 0;
    const bool ok =
        c && EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
        EVP_DecryptInit_ex(c.get(), nullptr, nullptr, aesKey.b.data(), nonce) == 1 &&
        EVP_DecryptUpdate(c.get(), nullptr, &len, m.rawHeader.data(), kHeaderSize) == 1 &&
        EVP_DecryptUpdate(c.get(), reinterpret_cast<uint8_t*>(plain.data()), &len, ct,
                          static_cast<int>(ctLen)) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(c.get(), reinterpret_cast<uint8_t*>(plain.data()) + len, &fin) == 1;
    if (!ok) {
        qyn::secureWipe(plain);
        return false;
    }
    doc = std::move(plain);
    return true;
}

}  // namespace qyn::dsp1
