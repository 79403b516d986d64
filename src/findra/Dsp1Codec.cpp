/*
 * Reads and writes DSP1 datagrams: a 32-byte little-endian header, then a body of TLVs, each a
 * 6-byte head (u16 type, u32 length) and its value. ParseDatagram checks the header, walks the
 * TLVs once refusing duplicates, wrong sizes and anything after the signature, then checks the
 * whole: sealed flag against T3, and signature and freshness by type. `out` is written only on
 * kOk, so a refused datagram leaves it as it was. BuildDatagram appends the TLVs first and writes
 * the header last, since the header carries the body's length.
 */
#include "findra/Dsp1Codec.h"

#include <cstring>

namespace qyn::dsp1 {

namespace {

constexpr uint8_t kMagic[4] = {'D', 'S', 'P', '1'};
constexpr uint8_t kVersion = 1;
constexpr size_t kTlvHead = 6;

// Little-endian: the first byte is the low one.
uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

bool IsDeviceSent(uint8_t type) {
    return type == kAnswer || type == kNotify || type == kBye || type == kAck;
}

bool IsFreshnessSent(uint8_t type) {
    return type == kAnswer || type == kNotify || type == kBye;
}

int ParseDatagram(std::span<const uint8_t> data, Message& out) {
    if (data.size() < kHeaderSize) return kShort;
    const uint8_t* p = data.data();
    if (std::memcmp(p, kMagic, 4) != 0) return kBadMagic;
    if (p[4] != kVersion) return kBadVersion;
    // The type codes run without gaps from kProbe to kAck, so a range test covers every known
    // type.
    if (p[5] < kProbe || p[5] > kAck) return kBadType;
    Message m;
    m.header.type = p[5];
    m.header.flags = Get16(p + 6);
    m.header.requestId = Get32(p + 8);
    std::memcpy(m.header.mac.data(), p + 12, 6);
    m.header.bodyLength = Get32(p + 20);
    m.header.result = static_cast<int32_t>(Get32(p + 24));
    // Kept byte for byte as received, since a sealed body is opened against exactly these bytes.
    std::memcpy(m.rawHeader.data(), p, kHeaderSize);
    // The length must match the bytes that came, not just bound them: 100 bytes received need a
    // bodyLength of exactly 68. The size test above keeps the subtraction from wrapping.
    if (m.header.bodyLength > kMaxBody || data.size() - kHeaderSize != m.header.bodyLength) {
        return kBadLength;
    }

    std::span<const uint8_t> body = data.subspan(kHeaderSize);
    size_t pos = 0;
    while (pos < body.size()) {
        // Fewer than 6 bytes left cannot hold a TLV head, so trailing bytes are refused rather
        // than ignored.
        if (body.size() - pos < kTlvHead) return kBadTlv;
        // Tested when the next TLV starts, so any TLV after T5, even an unknown one or a second
        // T5, is refused.
        if (m.hasSignature) return kBadSignature;  // T5 comes last
        const size_t head = pos;
        const uint16_t type = Get16(body.data() + pos);
        const uint32_t len = Get32(body.data() + pos + 2);
        pos += kTlvHead;
        // Comparing against what remains, rather than adding pos and len, keeps a huge len from
        // wrapping.
        if (len > body.size() - pos) return kBadTlv;
        std::span<const uint8_t> value = body.subspan(pos, len);
        pos += len;
        switch (type) {
            case kTlvXml:
                if (m.hasXml) return kDuplicate;
                // The document travels on as a C string: no NUL inside.
                if (value.empty() || std::memchr(value.data(), 0, value.size()) != nullptr) {
                    return kBadXml;
                }
                m.hasXml = true;
                m.xml.assign(reinterpret_cast<const char*>(value.data()), value.size());
                break;
            case kTlvKey:
                if (m.hasKey) return kDuplicate;
                if (value.size() != kKeySize) return kBadKey;
                m.hasKey = true;
                std::memcpy(m.deviceKey.data(), value.data(), kKeySize);
                break;
            case kTlvSealed:
                if (m.hasSealed) return kDuplicate;
                // Room for the challenge at least.
                if (value.size() < kKeySize + kNonceSize + kChallengeSize + kTagSize) {
                    return kBadSealed;
                }
                m.hasSealed = true;
                m.sealed.assign(value.begin(), value.end());
                break;
            case kTlvIdentity:
                if (m.hasIdentity) return kDuplicate;
                if (value.size() != kKeySize) return kBadSignature;
                m.hasIdentity = true;
                std::memcpy(m.identity.data(), value.data(), kKeySize);
                break;
            case kTlvSignature:
                // T4 must come earlier, so the identity the signature is checked against is always
                // known once T5 parses.
                if (value.size() != kSignatureSize || !m.hasIdentity) return kBadSignature;
                m.hasSignature = true;
                std::memcpy(m.signature.data(), value.data(), kSignatureSize);
                // The signed bytes stop before T5's own head: with T5's head at body offset 40,
                // they are the first 72 bytes of the datagram.
                m.signedPart.assign(data.data(), data.data() + kHeaderSize + head);
                break;
            case kTlvFreshness:
                if (m.hasFreshness) return kDuplicate;
                if (value.size() != kFreshnessSize) return kBadFreshness;
                m.hasFreshness = true;
                m.boot = Get32(value.data());
                m.sequence = Get32(value.data() + 4);
                break;
            case kTlvAckProof:
                if (m.hasProof) return kDuplicate;
                if (value.size() != kProofSize) return kBadProof;
                m.hasProof = true;
                std::memcpy(m.proof.data(), value.data(), kProofSize);
                // Like the signed part, the proved part runs from the header up to T7's head,
                // whatever lies after it.
                m.provedPart.assign(data.data(), data.data() + kHeaderSize + head);
                break;
            default:
                break;  // later additions are skipped
        }
    }
    const bool flagged = (m.header.flags & kFlagSealed) != 0;
    // The flag and T3 must agree both ways, and a sealed body may not also carry a plain document.
    if (flagged != m.hasSealed || (m.hasSealed && m.hasXml)) return kBadSealed;
    // These checks need the whole body, so they come only after every TLV has been read.
    if (IsDeviceSent(m.header.type) && !m.hasSignature) return kUnsigned;
    if (IsFreshnessSent(m.header.type) && !m.hasFreshness) return kBadFreshness;
    out = std::move(m);
    return kOk;
}

void EncodeHeader(const Header& h, std::span<uint8_t, kHeaderSize> out) {
    uint8_t* p = out.data();
    // Zeroing first leaves bytes 18 and 19, which no field covers, at 0.
    std::memset(p, 0, kHeaderSize);
    std::memcpy(p, kMagic, 4);
    p[4] = kVersion;
    p[5] = h.type;
    Put16(p + 6, h.flags);
    Put32(p + 8, h.requestId);
    std::memcpy(p + 12, h.mac.data(), 6);
    Put32(p + 20, h.bodyLength);
    Put32(p + 24, static_cast<uint32_t>(h.result));
}

void AppendTlv(std::vector<uint8_t>& body, uint16_t type, std::span<const uint8_t> value) {
    uint8_t head[kTlvHead];
    Put16(head, type);
    Put32(head + 2, static_cast<uint32_t>(value.size()));
    body.insert(body.end(), head, head + kTlvHead);
    body.insert(body.end(), value.begin(), value.end());
}

std::vector<uint8_t> BuildDatagram(uint8_t type, uint32_t requestId, const Mac& mac, int32_t result,
                                   std::string_view xml, const Key* key) {
    // Room for the header is kept at the front; the TLVs are appended after it.
    std::vector<uint8_t> out(kHeaderSize);
    if (!xml.empty()) {
        AppendTlv(out, kTlvXml, {reinterpret_cast<const uint8_t*>(xml.data()), xml.size()});
    }
    if (key != nullptr) AppendTlv(out, kTlvKey, *key);
    Header h;
    h.type = type;
    h.requestId = requestId;
    h.mac = mac;
    h.result = result;
    // Known only once every TLV is in place, so the header is encoded last.
    h.bodyLength = static_cast<uint32_t>(out.size() - kHeaderSize);
    EncodeHeader(h, std::span<uint8_t, kHeaderSize>(out.data(), kHeaderSize));
    return out;
}

}  // namespace qyn::dsp1
