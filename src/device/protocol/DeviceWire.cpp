/*
 * Converts the protocol's fixed-layout records between byte spans and structs: the greeting, frame
 * and fragment headers, the message header and payload, log-in requests and answers, stream
 * requests and stream frame headers. Each parse reads fixed offsets through GetU32 and GetU64.
 * Where a parse has a matching encode, the encode writes the same offsets into a zero-filled
 * array, so bytes the parse skips come back as zero. Only FragmentHeaderValid and the message
 * helpers check lengths or values; the other functions rely on their fixed-size spans.
 */
#include "device/protocol/DeviceWire.h"

#include <algorithm>
#include <cstring>

namespace qyn::wire {

NET_CONNECT_INFO ParseGreeting(std::span<const std::uint8_t, kGreetingSize> b) {
    NET_CONNECT_INFO g;
    g.headFlag = GetU32(b, 0);
    g.deviceType = GetU32(b, 4);
    g.productType = GetU32(b, 8);
    g.protrocolVersion = GetU32(b, 12);
    g.deviceValue = GetU32(b, 16);
    g.encryptType = GetU32(b, 24);
    std::copy_n(b.begin() + 28, 4, g.encryptKey.begin());
    g.loginEncrypt = b[44];
    // The nonce is 24 bits from bytes 45 to 47, lowest byte first: 0x01, 0x02 and 0x03 give
    // 0x030201; bytes 20 to 23 and the other gaps between fields are not read.
    g.loginNonce = static_cast<std::uint32_t>(b[45]) | (static_cast<std::uint32_t>(b[46]) << 8) |
                   (static_cast<std::uint32_t>(b[47]) << 16);
    g.secureMode = b[52];
    return g;
}

std::array<std::uint8_t, kGreetingSize> EncodeGreeting(const NET_CONNECT_INFO& g) {
    std::array<std::uint8_t, kGreetingSize> b{};
    PutU32(b, 0, g.headFlag);
    PutU32(b, 4, g.deviceType);
    PutU32(b, 8, g.productType);
    PutU32(b, 12, g.protrocolVersion);
    PutU32(b, 16, g.deviceValue);
    PutU32(b, 24, g.encryptType);
    std::copy(g.encryptKey.begin(), g.encryptKey.end(), b.begin() + 28);
    b[44] = g.loginEncrypt;
    b[45] = static_cast<std::uint8_t>(g.loginNonce);
    b[46] = static_cast<std::uint8_t>(g.loginNonce >> 8);
    b[47] = static_cast<std::uint8_t>(g.loginNonce >> 16);
    b[52] = g.secureMode;
    return b;
}

FrameHeader ParseFrameHeader(std::span<const std::uint8_t, kFrameHeaderSize> b) {
    FrameHeader h;
    // A wrong magic only clears magicOk; length is read anyway and left for the caller to check.
    h.magicOk = std::equal(kFrameMagic.begin(), kFrameMagic.end(), b.begin());
    h.length = GetU32(b, 4);
    return h;
}

std::array<std::uint8_t, kFrameHeaderSize> EncodeFrameHeader(std::uint32_t length) {
    std::array<std::uint8_t, kFrameHeaderSize> b{};
    std::copy(kFrameMagic.begin(), kFrameMagic.end(), b.begin());
    PutU32(b, 4, length);
    return b;
}

FragmentHeader ParseFragmentHeader(std::span<const std::uint8_t, kFragmentHeaderSize> b) {
    FragmentHeader h;
    h.messageId = GetU32(b, 0);
    h.count = GetU32(b, 4);
    h.totalLength = GetU32(b, 8);
    h.index = GetU32(b, 12);
    h.fragmentLength = GetU32(b, 16);
    h.slot = GetU32(b, 20);
    return h;
}

std::array<std::uint8_t, kFragmentHeaderSize> EncodeFragmentHeader(const FragmentHeader& h) {
    std::array<std::uint8_t, kFragmentHeaderSize> b{};
    PutU32(b, 0, h.messageId);
    PutU32(b, 4, h.count);
    PutU32(b, 8, h.totalLength);
    PutU32(b, 12, h.index);
    PutU32(b, 16, h.fragmentLength);
    PutU32(b, 20, h.slot);
    return b;
}

bool FragmentHeaderValid(const FragmentHeader& h) {
    // Indexes count from 1: with count 3, index 3 passes and index 0 fails; a fragment longer than
    // its whole message also fails.
    return h.slot <= 1 && h.count >= 1 && h.index >= 1 && h.index <= h.count &&
           h.totalLength <= kMaxMessageLength && h.fragmentLength <= h.totalLength;
}

bool ParseMessageHeader(std::span<const std::uint8_t> m, MessageHeader& out) {
    // On a short span out is left untouched.
    if (m.size() < kMessageHeaderSize) return false;
    out.command = GetU32(m, 0);
    out.status = GetU32(m, 4);
    out.reserved = GetU32(m, 8);
    out.payloadLength = GetU32(m, 12);
    return true;
}

std::span<const std::uint8_t> MessagePayload(std::span<const std::uint8_t> m) {
    if (m.size() < kMessageHeaderSize) return {};
    const std::size_t present = m.size() - kMessageHeaderSize;
    const std::size_t announced = GetU32(m, 12);
    // The payload is clamped to what is present: with 40 bytes after the header and 100 announced,
    // it gives 40.
    return m.subspan(kMessageHeaderSize, std::min(present, announced));
}

std::vector<std::uint8_t> BuildMessage(std::uint32_t command,
                                       std::span<const std::uint8_t> payload) {
    // The vector is zero-filled, so status and reserved are sent as 0.
    std::vector<std::uint8_t> m(kMessageHeaderSize + payload.size());
    PutU32(m, 0, command);
    PutU32(m, 12, static_cast<std::uint32_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), m.begin() + kMessageHeaderSize);
    return m;
}

std::array<std::uint8_t, kLoginRequestSize> EncodeLoginRequest(
    std::span<const std::uint8_t, kLoginFieldSize> user,
    std::span<const std::uint8_t, kLoginFieldSize> password, std::uint32_t random,
    std::span<const std::uint8_t, kMacSize> mac, bool upgrade) {
    std::array<std::uint8_t, kLoginRequestSize> r{};
    // Bytes 0 to 3 and the gap from 72 to 103 stay zero; the user and password fields are copied
    // exactly as given.
    std::copy(user.begin(), user.end(), r.begin() + 4);
    std::copy(password.begin(), password.end(), r.begin() + 36);
    PutU32(r, 68, random);
    std::copy(mac.begin(), mac.end(), r.begin() + 104);
    r[111] = upgrade ? 1 : 0;
    return r;
}

std::array<std::uint8_t, kDvrLoginRequestSize> EncodeDvrLoginRequest(
    std::span<const std::uint8_t, kDvrLoginFieldSize> user,
    std::span<const std::uint8_t, kDvrLoginFieldSize> password,
    std::span<const std::uint8_t, kMacSize> mac) {
    std::array<std::uint8_t, kDvrLoginRequestSize> r{};
    // This layout puts the user at 8, the password at 44 and the MAC at 108, with no random value
    // and no upgrade flag.
    std::copy(user.begin(), user.end(), r.begin() + 8);
    std::copy(password.begin(), password.end(), r.begin() + 44);
    std::copy(mac.begin(), mac.end(), r.begin() + 108);
    return r;
}

void ParseLoginAnswer(std::span<const std::uint8_t> payload, LOGIN_DEVICE_INFO& info,
                      LoginAnswerKept& kept) {
    // A device may answer with fewer bytes than we read: read a zero-filled copy.
    std::array<std::uint8_t, kLoginAnswerSize> a{};
    // Bytes past kLoginAnswerSize are ignored.
    std::copy_n(payload.begin(), std::min(payload.size(), a.size()), a.begin());

    info.reserved0 = 0;
    info.reserved1 = 0;
    info.flag20 = a[0x20] == 1 ? 1 : 0;
    info.flag19 = a[0x19] == 1 ? 1 : 0;
    info.softwareVersion = GetU32(a, 0x2C);
    info.value30 = GetU32(a, 0x30);
    info.one = 1;
    // count23 is taken from byte 0x23 only when byte 0x1F is non-zero.
    info.count23 = a[0x1F] != 0 ? a[0x23] : 0;
    info.minusOne9 = -1;
    info.byte1A = a[0x1A];
    info.byte1B = a[0x1B];
    info.minusOne12 = -1;
    for (std::size_t i = 0; i < info.words04.size(); ++i) info.words04[i] = GetU32(a, 4 + 4 * i);
    info.word00 = GetU32(a, 0);
    const std::uint32_t w28 = GetU32(a, 0x28);
    // Word 0x28 maps 1 to 15, 2 to 14 and any other value, 0 included, to 12.
    info.kind28 = w28 == 1 ? 15 : (w28 == 2 ? 14 : 12);
    for (std::size_t i = 0; i < info.bytes60.size(); ++i) info.bytes60[i] = a[0x60 + i];
    std::copy_n(a.begin() + 0x34, kMacSize, info.mac.begin());
    info.fifteen = 15;
    info.word5C = GetU32(a, 0x5C);
    info.flag18 = a[0x18] != 0 ? 1 : 0;
    info.flag1D = a[0x1D] != 0 ? 1 : 0;
    info.extra.clear();

    // These answer bytes are handed back in kept, not in info.
    kept.audioValue = GetU32(a, 0x24);
    kept.audio22 = a[0x22];
    kept.audio23 = a[0x23];
    kept.byte18 = a[0x18];
}

int MapLoginFailure(std::uint32_t code) {
    // Codes 2, 3, 4 and 13 are renumbered; every other code, 0 included, passes through unchanged.
    switch (code) {
        case 2:
            return 1;
        case 3:
        case 4:
            return 6;
        case 13:
            return 5;
        default:
            return static_cast<int>(code);
    }
}

std::array<std::uint8_t, 4> EncodeStreamRequest(std::uint8_t type, std::uint8_t index) {
    // Type and index take one byte each, and the last two bytes are zero.
    return {type, index, 0, 0};
}

std::array<std::uint8_t, 4> EncodeKeyFrameRequest(std::uint32_t index) {
    std::array<std::uint8_t, 4> b{};
    PutU32(b, 0, index);
    return b;
}

StreamFrameHeader ParseStreamFrameHeader(std::span<const std::uint8_t, kStreamFrameHeaderSize> b) {
    StreamFrameHeader h;
    // Bytes 4 to 7 of the header are not read.
    h.kind = b[0];
    h.codec = b[1];
    h.streamValue = b[2];
    h.keyFrame = b[3];
    h.width = GetU32(b, 8);
    h.height = GetU32(b, 12);
    h.timeStamp = GetU64(b, 16);
    h.valueA = GetU32(b, 24);
    h.valueB = GetU32(b, 28);
    h.dataLength = GetU32(b, 32);
    return h;
}

std::array<std::uint8_t, kStreamFrameHeaderSize> EncodeStreamFrameHeader(
    const StreamFrameHeader& h) {
    std::array<std::uint8_t, kStreamFrameHeaderSize> b{};
    b[0] = h.kind;
    b[1] = h.codec;
    b[2] = h.streamValue;
    b[3] = h.keyFrame;
    PutU32(b, 8, h.width);
    PutU32(b, 12, h.height);
    PutU64(b, 16, h.timeStamp);
    PutU32(b, 24, h.valueA);
    PutU32(b, 28, h.valueB);
    PutU32(b, 32, h.dataLength);
    return b;
}

}  // namespace qyn::wire
