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

using Mac = std::array<uint8_t, 6>;
using Key = std::array<uint8_t, kKeySize>;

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
};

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
};

// Checks and splits one received datagram; kOk fills `out`.
int ParseDatagram(std::span<const uint8_t> data, Message& out);

void EncodeHeader(const Header& h, std::span<uint8_t, kHeaderSize> out);
void AppendTlv(std::vector<uint8_t>& body, uint16_t type, std::span<const uint8_t> value);

// A datagram with a plain body: T1 when `xml` is not empty, T2 when `key` is given.
std::vector<uint8_t> BuildDatagram(uint8_t type, uint32_t requestId, const Mac& mac,
                                   int32_t result = 0, std::string_view xml = {},
                                   const Key* key = nullptr);

}  // namespace qyn::dsp1
