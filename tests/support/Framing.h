// Byte packing of the two device protocols for the test peers and the
// benchmarks: frames and messages of the binary protocol on a data port, and
// DSP1 datagrams. Written from the byte tables (tests/vectors), apart from both
// the client's codec and the emulator's, so that a peer built on it is an
// independent reading of the protocol.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qyn::test {

using Bytes = std::vector<std::uint8_t>;

// Little-endian fields. Put grows the buffer when it is short; Get gives 0
// for a field that does not fit, so that a short answer fails a comparison
// instead of reading past the end.
inline void PutU16(Bytes& b, std::size_t off, std::uint16_t v) {
    if (b.size() < off + 2) b.resize(off + 2);
    b[off] = static_cast<std::uint8_t>(v);
    b[off + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutU32(Bytes& b, std::size_t off, std::uint32_t v) {
    if (b.size() < off + 4) b.resize(off + 4);
    for (std::size_t i = 0; i < 4; ++i) b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint16_t GetU16(std::span<const std::uint8_t> b, std::size_t off) {
    if (b.size() < off + 2) return 0;
    return static_cast<std::uint16_t>(b[off] | b[off + 1] << 8);
}
inline std::uint32_t GetU32(std::span<const std::uint8_t> b, std::size_t off) {
    if (b.size() < off + 4) return 0;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(b[off + i]) << (8 * i);
    return v;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ---- binary protocol ----
//
// Frame: "1111", u32 length of what follows (0: keepalive, 0xffffffff: a
// fragment header and fragment data follow). Message: u32 command, u32
// status, u32 reserved, u32 payload length, then the payload.

constexpr std::size_t kGreetingSize = 64;
constexpr std::size_t kFrameHeaderSize = 8;
constexpr std::size_t kMessageHeaderSize = 16;
constexpr std::size_t kFragmentHeaderSize = 24;
constexpr std::uint32_t kFragmentedLength = 0xFFFFFFFF;

constexpr std::uint32_t kCmdLogin = 0x101;
constexpr std::uint32_t kCmdLoginOk = 0x1000101;
constexpr std::uint32_t kCmdLoginFailed = 0x1000102;
constexpr std::uint32_t kCmdDvrLoginOk = 0x10001;
constexpr std::uint32_t kCmdDvrLoginFailed = 0x10002;
constexpr std::uint32_t kCmdApiTunnel = 0x411;
constexpr std::uint32_t kCmdApiTunnelAnswer = 0x100040F;

struct WireMessage {
    std::uint32_t command = 0;
    std::uint32_t status = 0;
    Bytes payload;
};

inline Bytes FrameHeader(std::uint32_t length) {
    Bytes h = {'1', '1', '1', '1'};
    PutU32(h, 4, length);
    return h;
}

// The length a frame header announces; empty when the magic is wrong.
inline std::optional<std::uint32_t> ParseFrameHeader(std::span<const std::uint8_t> h) {
    if (h.size() < kFrameHeaderSize || std::memcmp(h.data(), "1111", 4) != 0) return std::nullopt;
    return GetU32(h, 4);
}

// body behind a frame header, as it travels on the TCP link.
inline Bytes Frame(const Bytes& body) {
    return Concat({FrameHeader(static_cast<std::uint32_t>(body.size())), body});
}

// A message (header and payload) without its frame header.
inline Bytes EncodeMessage(const WireMessage& m) {
    Bytes b(kMessageHeaderSize, 0);
    PutU32(b, 0, m.command);
    PutU32(b, 4, m.status);
    PutU32(b, 12, static_cast<std::uint32_t>(m.payload.size()));
    b.insert(b.end(), m.payload.begin(), m.payload.end());
    return b;
}

// A message in its frame, ready to send.
inline Bytes FrameMessage(const WireMessage& m) {
    return Frame(EncodeMessage(m));
}

// Splits a frame's body into a message; empty when it is shorter than the
// message header or its payload length disagrees with the frame.
inline std::optional<WireMessage> ParseMessage(std::span<const std::uint8_t> body) {
    if (body.size() < kMessageHeaderSize) return std::nullopt;
    if (GetU32(body, 12) != body.size() - kMessageHeaderSize) return std::nullopt;
    WireMessage m;
    m.command = GetU32(body, 0);
    m.status = GetU32(body, 4);
    m.payload.assign(body.begin() + kMessageHeaderSize, body.end());
    return m;
}

// The header behind a frame header of length 0xffffffff.
struct FragmentHeader {
    std::uint32_t id = 0;
    std::uint32_t count = 0;
    std::uint32_t total = 0;
    std::uint32_t index = 0;  // from 1
    std::uint32_t length = 0;
    std::uint32_t slot = 0;
};

inline std::optional<FragmentHeader> ParseFragmentHeader(std::span<const std::uint8_t> h) {
    if (h.size() < kFragmentHeaderSize) return std::nullopt;
    return FragmentHeader{GetU32(h, 0),  GetU32(h, 4),  GetU32(h, 8),
                          GetU32(h, 12), GetU32(h, 16), GetU32(h, 20)};
}

inline Bytes EncodeFragmentHeader(const FragmentHeader& f) {
    Bytes h(kFragmentHeaderSize, 0);
    PutU32(h, 0, f.id);
    PutU32(h, 4, f.count);
    PutU32(h, 8, f.total);
    PutU32(h, 12, f.index);
    PutU32(h, 16, f.length);
    PutU32(h, 20, f.slot);
    return h;
}

// ---- DSP1 ----
//
// 32-byte little-endian header, then TLVs (u16 type, u32 length, value).

constexpr std::size_t kDsp1HeaderSize = 32;
constexpr std::size_t kDsp1MaxBody = 60 * 1024;
constexpr std::size_t kDsp1KeySize = 32;
constexpr std::uint16_t kDsp1FlagSealed = 0x0001;
constexpr std::uint16_t kTlvXml = 1;
constexpr std::uint16_t kTlvKey = 2;
constexpr std::uint16_t kTlvSealed = 3;
constexpr std::uint16_t kTlvAckProof = 7;
// T3: ephemeral key, nonce, the ciphertext of at least the 16-byte
// challenge, tag.
constexpr std::size_t kDsp1ChallengeSize = 16;
constexpr std::size_t kMinSealed = kDsp1KeySize + 12 + kDsp1ChallengeSize + 16;

enum Dsp1Type : std::uint8_t {
    kDsp1Probe = 1,
    kDsp1Answer = 2,
    kDsp1Notify = 3,
    kDsp1Bye = 4,
    kDsp1SetCfg = 5,
    kDsp1Restore = 6,
    kDsp1Activate = 7,
    kDsp1Ack = 8,
};

struct Dsp1Header {
    std::uint8_t type = 0;
    std::uint16_t flags = 0;
    std::uint32_t requestId = 0;
    std::array<std::uint8_t, 6> mac{};
    std::uint32_t bodyLength = 0;
    std::int32_t result = 0;
};

inline Bytes EncodeDsp1Header(const Dsp1Header& h) {
    Bytes b(kDsp1HeaderSize, 0);
    std::memcpy(b.data(), "DSP1", 4);
    b[4] = 1;  // version
    b[5] = h.type;
    PutU16(b, 6, h.flags);
    PutU32(b, 8, h.requestId);
    std::memcpy(&b[12], h.mac.data(), h.mac.size());
    PutU32(b, 20, h.bodyLength);
    PutU32(b, 24, static_cast<std::uint32_t>(h.result));
    return b;
}

// The header of a datagram, checked for magic and version only.
inline std::optional<Dsp1Header> ParseDsp1Header(std::span<const std::uint8_t> d) {
    if (d.size() < kDsp1HeaderSize || std::memcmp(d.data(), "DSP1", 4) != 0 || d[4] != 1) {
        return std::nullopt;
    }
    Dsp1Header h;
    h.type = d[5];
    h.flags = GetU16(d, 6);
    h.requestId = GetU32(d, 8);
    std::memcpy(h.mac.data(), &d[12], h.mac.size());
    h.bodyLength = GetU32(d, 20);
    h.result = static_cast<std::int32_t>(GetU32(d, 24));
    return h;
}

inline void AppendTlv(Bytes& body, std::uint16_t type, std::span<const std::uint8_t> value) {
    const std::size_t at = body.size();
    PutU16(body, at, type);
    PutU32(body, at + 2, static_cast<std::uint32_t>(value.size()));
    body.insert(body.end(), value.begin(), value.end());
}
inline void AppendTlv(Bytes& body, std::uint16_t type, std::string_view value) {
    AppendTlv(body, type, {reinterpret_cast<const std::uint8_t*>(value.data()), value.size()});
}

// Header and body; the header's body length is taken from the body.
inline Bytes Dsp1Datagram(Dsp1Header h, const Bytes& body = {}) {
    h.bodyLength = static_cast<std::uint32_t>(body.size());
    return Concat({EncodeDsp1Header(h), body});
}

struct Tlv {
    std::uint16_t type = 0;
    std::span<const std::uint8_t> value;
};

// The TLVs of a body that they must fill exactly; empty when one overruns.
inline std::optional<std::vector<Tlv>> SplitTlvs(std::span<const std::uint8_t> body) {
    std::vector<Tlv> out;
    std::size_t off = 0;
    while (off < body.size()) {
        if (body.size() - off < 6) return std::nullopt;
        const std::uint16_t type = GetU16(body, off);
        const std::uint32_t len = GetU32(body, off + 2);
        off += 6;
        if (len > body.size() - off) return std::nullopt;
        out.push_back({type, body.subspan(off, len)});
        off += len;
    }
    return out;
}

// A datagram that passed every check of the byte tables: magic, version,
// type, body length, TLVs filling the body, no type twice, T1 not empty and
// without NUL, T2 of key size, T3 long enough, the sealed flag set exactly when
// T3 is there, and then no T1. Unknown TLV types are skipped.
struct Dsp1Message {
    Dsp1Header header;
    Bytes rawHeader;  // the associated data of a sealed body
    std::optional<std::string> xml;
    std::optional<Bytes> key;
    std::optional<Bytes> sealed;
};

inline std::optional<Dsp1Message> ParseDsp1Message(std::span<const std::uint8_t> d) {
    auto h = ParseDsp1Header(d);
    if (!h || h->type < kDsp1Probe || h->type > kDsp1Ack || h->bodyLength > kDsp1MaxBody ||
        h->bodyLength != d.size() - kDsp1HeaderSize) {
        return std::nullopt;
    }
    auto tlvs = SplitTlvs(d.subspan(kDsp1HeaderSize));
    if (!tlvs) return std::nullopt;
    Dsp1Message m;
    m.header = *h;
    m.rawHeader.assign(d.begin(), d.begin() + kDsp1HeaderSize);
    for (const auto& t : *tlvs) {
        const Bytes value(t.value.begin(), t.value.end());
        if (t.type == kTlvXml) {
            if (m.xml || value.empty() || std::memchr(value.data(), 0, value.size())) {
                return std::nullopt;
            }
            m.xml = std::string(value.begin(), value.end());
        } else if (t.type == kTlvKey) {
            if (m.key || value.size() != kDsp1KeySize) return std::nullopt;
            m.key = value;
        } else if (t.type == kTlvSealed) {
            if (m.sealed || value.size() < kMinSealed) return std::nullopt;
            m.sealed = value;
        }
    }
    const bool flagged = (h->flags & kDsp1FlagSealed) != 0;
    if (flagged != m.sealed.has_value() || (m.sealed && m.xml)) return std::nullopt;
    return m;
}

}  // namespace qyn::test
