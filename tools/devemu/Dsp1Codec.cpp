/*
 * Encodes and decodes device-search datagrams: a fixed 32-byte little-endian header followed by
 * type-length-value items. encodeSigned builds what a device sends by appending its identity key,
 * an optional HMAC proof and an Ed25519 signature; verifySigned and verifyAckProof check those.
 * Request documents are sealed with an ephemeral X25519 key, an HKDF-derived AES-256-GCM key and
 * the header as associated data, and openRequest also derives the key that proves the matching
 * ACK.
 */
#include "devemu/Dsp1Codec.h"

#include "devemu/EmuCrypto.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace devemu::dsp1 {
namespace {

// Every multi-byte field is little-endian: put16(p, 0x1234) writes 0x34 then 0x12.
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t get32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The salt binds the key to both public keys, ephemeral first then device, so the same shared
// secret under another pair of keys yields a different key.
std::optional<std::array<uint8_t, 32>> sealKey(const std::array<uint8_t, 32>& shared,
                                               std::span<const uint8_t> ephemeralPublic,
                                               std::span<const uint8_t> devicePublic) {
    Bytes salt(ephemeralPublic.begin(), ephemeralPublic.end());
    salt.insert(salt.end(), devicePublic.begin(), devicePublic.end());
    return crypto::hkdfSha256(shared, salt, "dsp1-seal");
}

// Little-endian numbers of 32 bytes: a < b.
bool lessThan(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    for (size_t i = 32; i-- > 0;)
        if (a[i] != b[i]) return a[i] < b[i];
    return false;
}

// Reads two hex digits per byte into 32 bytes; a pair sscanf cannot parse leaves that byte 0.
std::array<uint8_t, 32> fromHex(const char* hex) {
    std::array<uint8_t, 32> out{};
    for (size_t i = 0; i < 32; ++i) {
        unsigned v = 0;
        std::sscanf(hex + 2 * i, "%2x", &v);
        out[i] = static_cast<uint8_t>(v);
    }
    return out;
}

// Keys a forger could use to pass any signature: y >= p (not canonical),
// x = 0 with its sign bit (y = 1 or p - 1), or a y of the eight points of
// small order.
bool weakKey(std::span<const uint8_t> key) {
    static const auto prime =
        fromHex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    static const std::array<std::array<uint8_t, 32>, 5> smallOrder = {
        fromHex("0000000000000000000000000000000000000000000000000000000000000000"),
        fromHex("0100000000000000000000000000000000000000000000000000000000000000"),
        fromHex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
        fromHex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05"),
        fromHex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"),
    };
    std::array<uint8_t, 32> y{};
    // Callers pass exactly 32 bytes, which verifySigned checks before calling.
    std::copy(key.begin(), key.end(), y.begin());
    // Clearing the top bit drops the sign of x, so each listed y matches with either sign.
    y[31] &= 0x7f;
    if (!lessThan(y, prime)) return true;
    return std::find(smallOrder.begin(), smallOrder.end(), y) != smallOrder.end();
}

bool reducedScalar(std::span<const uint8_t> s) {
    static const auto order =
        fromHex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    // S is the second half of the signature, compared as a little-endian number against the group
    // order.
    return lessThan(s, order);
}

}  // namespace

Bytes encodeFreshness(uint32_t boot, uint32_t sequence) {
    uint8_t v[8];
    put32(v, boot);
    put32(v + 4, sequence);
    // Eight bytes, boot then sequence, each u32 little-endian: boot 3, sequence 1 gives 03 00 00
    // 00 01 00 00 00 inside a T6.
    return encodeTlv(kTlvFreshness, v);
}

std::array<uint8_t, kHeaderSize> encodeHeader(const Header& h) {
    // Offsets: magic 0-3, version 4, type 5, flags 6-7, request id 8-11, MAC 12-17, body length
    // 20-23, result 24-27; bytes 18-19 and 28-31 stay zero.
    std::array<uint8_t, kHeaderSize> b{};
    std::memcpy(b.data(), "DSP1", 4);
    b[4] = h.version;
    b[5] = h.type;
    put16(&b[6], h.flags);
    put32(&b[8], h.requestId);
    std::copy(h.mac.begin(), h.mac.end(), b.begin() + 12);
    put32(&b[20], h.bodyLength);
    put32(&b[24], static_cast<uint32_t>(h.result));
    return b;
}

Bytes encodeDatagram(Header h, std::span<const uint8_t> body) {
    // The caller's bodyLength is ignored and replaced by the real body size.
    h.bodyLength = static_cast<uint32_t>(body.size());
    const auto head = encodeHeader(h);
    Bytes d(head.size() + body.size());
    std::copy(head.begin(), head.end(), d.begin());
    std::copy(body.begin(), body.end(), d.begin() + static_cast<long>(head.size()));
    return d;
}

std::optional<Datagram> decodeDatagram(std::span<const uint8_t> b) {
    // Only version 1 is accepted.
    if (b.size() < kHeaderSize || std::memcmp(b.data(), "DSP1", 4) != 0 || b[4] != 1)
        return std::nullopt;
    Datagram d;
    d.header.version = b[4];
    d.header.type = b[5];
    d.header.flags = get16(&b[6]);
    d.header.requestId = get32(&b[8]);
    std::copy(b.begin() + 12, b.begin() + 18, d.header.mac.begin());
    d.header.bodyLength = get32(&b[20]);
    d.header.result = static_cast<int32_t>(get32(&b[24]));
    // The declared length must match the remaining bytes exactly and stay within kMaxBody (61440),
    // so trailing or missing bytes reject the datagram.
    if (d.header.bodyLength > kMaxBody || d.header.bodyLength != b.size() - kHeaderSize)
        return std::nullopt;
    d.body.assign(b.begin() + kHeaderSize, b.end());
    return d;
}

std::optional<Bytes> encodeSigned(Header h, std::span<const uint8_t> body,
                                  const std::array<uint8_t, 32>& identityPrivate,
                                  const std::array<uint8_t, 32>& identityPublic,
                                  const AckKey* ackKey) {
    Bytes signedBody(body.begin(), body.end());
    const Bytes t4 = encodeTlv(kTlvIdentity, identityPublic);
    signedBody.insert(signedBody.end(), t4.begin(), t4.end());
    const size_t proofLength = ackKey != nullptr ? 6 + 32 : 0;
    // The final length is set before anything is hashed, since both the HMAC and the signature
    // cover the header: a 20-byte body plus its 38-byte T4 gives 58 + 70 = 128 without a proof and
    // 58 + 38 + 70 = 166 with one.
    h.bodyLength = static_cast<uint32_t>(signedBody.size() + proofLength + 6 + 64);
    const auto head = encodeHeader(h);
    Bytes d(head.begin(), head.end());
    d.insert(d.end(), signedBody.begin(), signedBody.end());
    if (ackKey != nullptr) {
        // The proof covers the header and every body byte so far, but not the signature that
        // follows.
        auto proof = crypto::hmacSha256(*ackKey, d);
        if (!proof) return std::nullopt;
        const Bytes t7 = encodeTlv(kTlvAckProof, *proof);
        d.insert(d.end(), t7.begin(), t7.end());
    }
    // The signature covers the header, the body, T4 and any T7.
    auto sig = crypto::ed25519Sign(identityPrivate, d);
    if (!sig) return std::nullopt;
    const Bytes t5 = encodeTlv(kTlvSignature, *sig);
    d.insert(d.end(), t5.begin(), t5.end());
    return d;
}

bool verifyAckProof(std::span<const uint8_t> datagram, const AckKey& ackKey) {
    auto d = decodeDatagram(datagram);
    if (!d) return false;
    size_t off = 0;
    // Walks the raw items itself instead of calling decodeTlvs, because it needs the offset at
    // which T7 starts.
    while (off + 6 <= d->body.size()) {
        const uint16_t type = get16(&d->body[off]);
        const uint32_t len = get32(&d->body[off + 2]);
        // A length running past the body fails the whole check.
        if (len > d->body.size() - off - 6) return false;
        if (type == kTlvAckProof) {
            if (len != 32) return false;
            // The HMAC is recomputed over the datagram exactly as received, header included, up to
            // T7's type field.
            auto expected = crypto::hmacSha256(ackKey, datagram.first(kHeaderSize + off));
            return expected && std::equal(expected->begin(), expected->end(),
                                          d->body.begin() + static_cast<long>(off + 6));
        }
        off += 6 + len;
    }
    // A datagram without T7 carries no proof.
    return false;
}

std::optional<std::array<uint8_t, 32>> verifySigned(std::span<const uint8_t> datagram) {
    auto d = decodeDatagram(datagram);
    if (!d) return std::nullopt;
    auto tlvs = decodeTlvs(d->body);
    // The signature must be the last item, so nothing unsigned can follow it.
    if (!tlvs || tlvs->empty() || tlvs->back().type != kTlvSignature) return std::nullopt;
    const Bytes* identity = nullptr;
    for (const auto& t : *tlvs)
        if (t.type == kTlvIdentity) identity = &t.value;
    if (identity == nullptr || identity->size() != 32 || weakKey(*identity) ||
        tlvs->back().value.size() != 64 ||
        !reducedScalar(std::span(tlvs->back().value).subspan(32)))
        return std::nullopt;
    // Everything but the 70-byte T5 is signed: a 198-byte datagram has its first 128 bytes
    // checked.
    const size_t signedLength = datagram.size() - 6 - tlvs->back().value.size();
    if (!crypto::ed25519Verify(*identity, tlvs->back().value, datagram.first(signedLength)))
        return std::nullopt;
    std::array<uint8_t, 32> key{};
    std::copy(identity->begin(), identity->end(), key.begin());
    return key;
}

Bytes encodeTlv(uint16_t type, std::span<const uint8_t> value) {
    // Item layout: u16 type, u32 length, then the value; a 5-byte value gives an 11-byte item.
    Bytes t(6 + value.size());
    put16(&t[0], type);
    put32(&t[2], static_cast<uint32_t>(value.size()));
    std::copy(value.begin(), value.end(), t.begin() + 6);
    return t;
}

std::optional<std::vector<TlvItem>> decodeTlvs(std::span<const uint8_t> body) {
    std::vector<TlvItem> items;
    size_t off = 0;
    // An empty body gives an empty list; repeated types are kept in their order.
    while (off < body.size()) {
        // A trailing fragment shorter than a type and length, or a length past the end, rejects
        // the whole body.
        if (body.size() - off < 6) return std::nullopt;
        uint16_t type = get16(&body[off]);
        uint32_t len = get32(&body[off + 2]);
        off += 6;
        if (len > body.size() - off) return std::nullopt;
        items.push_back({type, Bytes(body.begin() + static_cast<long>(off),
                                     body.begin() + static_cast<long>(off + len))});
        off += len;
    }
    return items;
}

std::optional<Bytes> sealWith(std::span<const uint8_t> plain,
                              std::span<const uint8_t, 32> devicePublic,
                              std::span<const uint8_t, kHeaderSize> header,
                              const std::array<uint8_t, 32>& ephemeralPrivate,
                              std::span<const uint8_t, 12> nonce) {
    auto shared = crypto::x25519Shared(ephemeralPrivate, devicePublic);
    if (!shared) return std::nullopt;
    // The ephemeral public key is recomputed from the private one because it travels in front of
    // the ciphertext.
    auto pair = crypto::x25519FromPrivate(ephemeralPrivate);
    if (!pair) return std::nullopt;
    const auto* ephemeralPublic = &pair->publicKey;
    auto key = sealKey(*shared, *ephemeralPublic, devicePublic);
    if (!key) return std::nullopt;
    auto ct = crypto::gcmSeal(*key, nonce, header, plain);
    if (!ct) return std::nullopt;
    // Output: ephemeral public key (32), nonce (12), then ciphertext and 16-byte tag; a 10-byte
    // plaintext seals to 70 bytes.
    Bytes out(ephemeralPublic->begin(), ephemeralPublic->end());
    out.insert(out.end(), nonce.begin(), nonce.end());
    out.insert(out.end(), ct->begin(), ct->end());
    return out;
}

std::optional<Bytes> seal(std::span<const uint8_t> plain, std::span<const uint8_t, 32> devicePublic,
                          std::span<const uint8_t, kHeaderSize> header) {
    auto eph = crypto::x25519Generate();
    if (!eph) return std::nullopt;
    std::array<uint8_t, 12> nonce{};
    // Each call draws a fresh ephemeral key and a fresh random nonce.
    crypto::randomBytes(nonce);
    return sealWith(plain, devicePublic, header, eph->privateKey, nonce);
}

std::optional<Bytes> unseal(std::span<const uint8_t> sealed,
                            const std::array<uint8_t, 32>& devicePrivate,
                            const std::array<uint8_t, 32>& devicePublic,
                            std::span<const uint8_t, kHeaderSize> header) {
    // 60 bytes is the smallest seal: an empty plaintext with its key, nonce and tag.
    if (sealed.size() < 32 + 12 + 16) return std::nullopt;
    auto eph = sealed.subspan(0, 32);
    auto nonce = sealed.subspan(32, 12);
    auto shared = crypto::x25519Shared(devicePrivate, eph);
    if (!shared) return std::nullopt;
    auto key = sealKey(*shared, eph, devicePublic);
    if (!key) return std::nullopt;
    // Ciphertext and tag start at offset 44, right after the key and nonce; a different header
    // fails the tag check.
    return crypto::gcmOpen(*key, nonce, header, sealed.subspan(44));
}

std::optional<AckKey> ackKeyOf(std::span<const uint8_t, 32> sharedSecret,
                               std::span<const uint8_t> challenge) {
    return crypto::hkdfSha256(sharedSecret, challenge, "dsp1-ack");
}

std::optional<OpenedRequest> openRequest(std::span<const uint8_t> sealed,
                                         const std::array<uint8_t, 32>& devicePrivate,
                                         const std::array<uint8_t, 32>& devicePublic,
                                         std::span<const uint8_t, kHeaderSize> header) {
    // 76 bytes: key, nonce, a 16-byte challenge and the tag.
    if (sealed.size() < 32 + 12 + kChallengeSize + 16) return std::nullopt;
    auto eph = sealed.subspan(0, 32);
    auto shared = crypto::x25519Shared(devicePrivate, eph);
    if (!shared) return std::nullopt;
    auto key = sealKey(*shared, eph, devicePublic);
    if (!key) return std::nullopt;
    auto plain = crypto::gcmOpen(*key, sealed.subspan(32, 12), header, sealed.subspan(44));
    // A plaintext shorter than the challenge cannot be a request.
    if (!plain || plain->size() < kChallengeSize) return std::nullopt;
    OpenedRequest out;
    std::copy(plain->begin(), plain->begin() + kChallengeSize, out.challenge.begin());
    // The ACK key comes from the same X25519 secret as the seal key, but with the challenge as
    // salt and "dsp1-ack" as info, so it differs for each request.
    auto ack = ackKeyOf(*shared, out.challenge);
    if (!ack) return std::nullopt;
    out.ackKey = *ack;
    // The document is whatever follows the challenge, possibly empty.
    out.document.assign(plain->begin() + kChallengeSize, plain->end());
    return out;
}

std::string macText(const Mac& m) {
    // Seventeen characters and a terminator fit in 20 bytes.
    char buf[20];
    std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4],
                  m[5]);
    return buf;
}

std::optional<Mac> parseMac(std::string_view text) {
    unsigned v[6];
    std::string s(text);
    // Each group may have one or two hex digits in either case; fewer than six groups rejects the
    // text.
    if (std::sscanf(s.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &v[0], &v[1], &v[2], &v[3], &v[4],
                    &v[5]) != 6)
        return std::nullopt;
    Mac m{};
    for (int i = 0; i < 6; ++i) m[i] = static_cast<uint8_t>(v[i]);
    return m;
}

}  // namespace devemu::dsp1
