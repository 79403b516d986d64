// DSP1 datagrams: the header, the TLV body and the checks every received
// datagram goes through before anything reads it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qyn::dsp1 {

enum Type : uint8_t {
    kProbe = 1,
    kAnswer = 2,
    kNotify = 3,
    kBye = 4,
    kSetCfg = 5,
    kRestore = 6,
    kActivate = 7,
    kAck = 8,
};

constexpr size_t kHeaderSize = 32;
constexpr size_t kMaxBody = 60 * 1024;
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr uint16_t kFlagSealed = 0x0001;
constexpr uint16_t kTlvXml = 1;
constexpr uint16_t kTlvKey = 2;
constexpr uint16_t kTlvSealed = 3;
constexpr uint16_t kTlvIdentity = 4;   // the device's Ed25519 public key
constexpr uint16_t kTlvSignature = 5;  // last: over the header and every TLV before it
constexpr uint16_t kTlvFreshness = 6;  // u32 boot number, u32 sequence
constexpr uint16_t kTlvAckProof = 7;   // an ACK's HMAC under its request's ACK key
constexpr size_t kFreshnessSize = 8;
constexpr size_t kSignatureSize = 64;
constexpr size_t kProofSize = 32;
// A sealed body's plaintext starts with the request's challenge: the ACK
// key is drawn from it and the seal's secret.
constexpr size_t kChallengeSize = 16;

using Mac = std::array<uint8_t, 6>;
using Key = std::array<uint8_t, kKeySize>;
using Signature = std::array<uint8_t, kSignatureSize>;
using Proof = std::array<uint8_t, kProofSize>;

struct Header {
    uint8_t type = 0;
    uint16_t flags = 0;
    uint32_t requestId = 0;
    Mac mac{};
    uint32_t bodyLength = 0;
    int32_t result = 0;
};

// A datagram that passed every structural check.
struct Message {
    Header header;
    std::array<uint8_t, kHeaderSize> rawHeader{};  // associated data of a sealed body
    bool hasXml = false;
    std::string xml;
    bool hasKey = false;
    Key deviceKey{};
    bool hasSealed = false;
    std::vector<uint8_t> sealed;  // T3 value
    // What a device signs (ANSWER, NOTIFY, BYE, ACK carry both T4 and T5).
    bool hasIdentity = false;
    Key identity{};
    bool hasSignature = false;
    Signature signature{};
    std::vector<uint8_t> signedPart;  // header and body up to T5's head
    // T7, in an ACK: proves the sender opened the request it answers.
    bool hasProof = false;
    Proof proof{};
    std::vector<uint8_t> provedPart;  // header and body up to T7's head
    // T6, in every ANSWER, NOTIFY and BYE: which start of the device and
    // which of its datagrams since then.
    bool hasFreshness = false;
    uint32_t boot = 0;
    uint32_t sequence = 0;
};

// The order of two freshness pairs: boot number first, then sequence.
inline bool Newer(uint32_t boot, uint32_t sequence, uint32_t thanBoot, uint32_t thanSequence) {
    return boot != thanBoot ? boot > thanBoot : sequence > thanSequence;
}

enum ParseError : int {
    kOk = 0,
    kShort = 1,
    kBadMagic = 2,
    kBadVersion = 3,
    kBadType = 4,
    kBadLength = 5,
    kBadTlv = 6,
    kBadKey = 7,
    kBadXml = 8,
    kDuplicate = 9,
    kBadSealed = 10,
    kBadSignature = 11,  // T4 or T5 of the wrong size, T5 not last, or T5 without T4
    kUnsigned = 12,      // a datagram that only a device sends, without T4 and T5
    kBadFreshness = 13,  // ANSWER, NOTIFY or BYE without T6, or T6 of the wrong size
    kBadProof = 14,      // T7 of the wrong size
};

// Types that carry T6.
bool IsFreshnessSent(uint8_t type);

// Types that a device sends and signs.
bool IsDeviceSent(uint8_t type);

// Checks and splits one received datagram; kOk fills `out`. The signature
// is only checked for its place and size here: VerifySignature checks it.
[[nodiscard]] int ParseDatagram(std::span<const uint8_t> data, Message& out);

void EncodeHeader(const Header& h, std::span<uint8_t, kHeaderSize> out);
void AppendTlv(std::vector<uint8_t>& body, uint16_t type, std::span<const uint8_t> value);

// A datagram with a plain body: T1 when `xml` is not empty, T2 when `key` is given.
std::vector<uint8_t> BuildDatagram(uint8_t type, uint32_t requestId, const Mac& mac,
                                   int32_t result = 0, std::string_view xml = {},
                                   const Key* key = nullptr);

}  // namespace qyn::dsp1
