// Wire format of the binary device protocol: the greeting, the framing, the
// fragment and message headers, the log-in request and answer, the stream
// requests and the live-frame header. Everything is packed and unpacked field
// by field in little-endian order; no struct is ever laid over the bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qyn::wire {

inline constexpr std::size_t kGreetingSize = 64;
inline constexpr std::size_t kFrameHeaderSize = 8;
inline constexpr std::size_t kFragmentHeaderSize = 24;
inline constexpr std::size_t kMessageHeaderSize = 16;
inline constexpr std::size_t kLoginRequestSize = 116;
inline constexpr std::size_t kDvrLoginRequestSize = 120;
inline constexpr std::size_t kLoginAnswerSize = 100;
inline constexpr std::size_t kStreamFrameHeaderSize = 40;
inline constexpr std::size_t kLoginFieldSize = 32;     // user and password, log-in
inline constexpr std::size_t kDvrLoginFieldSize = 36;  // user and password, DVR log-in
inline constexpr std::size_t kMacSize = 6;

// Frame body lengths with a meaning of their own.
inline constexpr std::uint32_t kKeepaliveLength = 0;
inline constexpr std::uint32_t kFragmentLength = 0xFFFFFFFFu;
// Upper bound for any message we accept, whole or reassembled: a device
// that announces more is broken or hostile.
inline constexpr std::uint32_t kMaxMessageLength = 32u * 1024u * 1024u;

inline constexpr std::array<std::uint8_t, 4> kFrameMagic = {'1', '1', '1', '1'};

// Requests (client to device).
enum Command : std::uint32_t {
    kCmdLogin = 0x101,
    kCmdOpenStream = 0x201,
    kCmdCloseStream = 0x202,
    kCmdRequestKeyFrame = 0x203,
    kCmdReserved18 = 0x205,
    kCmdReserved29 = 0x206,
    kCmdReserved9 = 0x208,
    kCmdSetQrCode = 0x212,
    kCmdQrValue = 0x213,
    kCmdSetVideoColor = 0x301,
    kCmdRequestVideoColor = 0x302,
    kCmdVideoColorItem6 = 0x303,
    kCmdVideoColorItem5 = 0x305,
    kCmdReserved32 = 0x30D,
    kCmdSetValue30F = 0x30F,
    kCmdReserved31 = 0x401,
    kCmdGetConfigBlock = 0x405,
    kCmdReleaseConfigBlock = 0x406,
    kCmdGetConfigItems = 0x407,
    kCmdSetConfigItems = 0x408,
    kCmdRead40E = 0x40E,
    kCmdApiTunnel = 0x411,
    kCmdReserved14 = 0x504,
    kCmdReserved15 = 0x505,
    kCmdSend602 = 0x602,
    kCmdStartTalk = 0x701,
    kCmdTalkAudio = 0x702,
    kCmdStopTalk = 0x703,
    kCmdUpgradeBlock1 = 0x801,
    kCmdUpgradeBlock2 = 0x802,
    kCmdUpgradeBlock3 = 0x805,
    kCmdStartUpgrade = 0xA01,
    kCmdUpgradeBlock0 = 0xA02,
    kCmdUpgradeData3 = 0xA04,
    kCmdEndDvrUpgrade = 0xA05,
    kCmdSetUpgradeMode = 0xA06,
    kCmdAlarmOn = 0xB01,
    kCmdAlarmOff = 0xB02,
    kCmdReadD01 = 0xD01,
    kCmdReadD03 = 0xD03,
    kCmdReadD04 = 0xD04,
};

// Replies and pushes (device to client).
enum Reply : std::uint32_t {
    kReplyDvrLoginOk = 0x10001,
    kReplyDvrLoginFailed = 0x10002,
    kReplyDvrUpgradeStartOk = 0xA0001,
    kReplyDvrUpgradeStartFailed = 0xA0002,
    kReplyDvrUpgradeOk = 0xA0003,
    kReplyDvrUpgradeFailed = 0xA0004,
    kReplyLoginOk = 0x1000101,
    kReplyLoginFailed = 0x1000102,
    kReplyNotification = 0x1000103,
    kReplyReserved29Block = 0x1000201,
    kReplyValue20A = 0x100020A,
    kReplyValue20F = 0x100020F,
    kReplyQrValue = 0x1000211,
    kReplyValue214 = 0x1000214,
    kReplyVideoColor = 0x1000301,
    kReplyReserved32 = 0x1000302,
    kReplyConfigData = 0x1000401,
    kReplyConfigFailed = 0x1000402,
    kReplyConfigData405 = 0x1000405,
    kReplyReserved31Data = 0x1000406,
    kReplyApiTunnel = 0x100040F,
    kReplyProgressReset504 = 0x1000504,
    kReplyProgressReset505 = 0x1000505,
    kReplyProgress = 0x1000506,
    kReplyRequestOk507 = 0x1000507,
    kReplyRequestFailed508 = 0x1000508,
    kReplyTalkOk = 0x1000701,
    kReplyTalkFailed = 0x1000702,
    kReplyUpgradeError = 0x1000801,
    kReplyUpgradePercent = 0x1000802,
    kReplyReserved31A01 = 0x1000A01,
    kReplyReserved31A02 = 0x1000A02,
    kReplyUpgradeErrorA03 = 0x1000A03,
    kReplyUpgradePercentA04 = 0x1000A04,
    kReplyUpgradeMode = 0x1000A06,
    kReplyAlarmB01 = 0x1000B01,
    kReplyAlarmB02 = 0x1000B02,
    kReplyStreamFrame = 0x1000C01,
    kReplyRawPacket = 0x1000C03,
};

// ---- little-endian access; offsets are checked by the callers' sizes ----

inline std::uint16_t GetU16(std::span<const std::uint8_t> b, std::size_t off) {
    return static_cast<std::uint16_t>(b[off] | (b[off + 1] << 8));
}
inline std::uint32_t GetU32(std::span<const std::uint8_t> b, std::size_t off) {
    return static_cast<std::uint32_t>(b[off]) | (static_cast<std::uint32_t>(b[off + 1]) << 8) |
           (static_cast<std::uint32_t>(b[off + 2]) << 16) |
           (static_cast<std::uint32_t>(b[off + 3]) << 24);
}
inline std::uint64_t GetU64(std::span<const std::uint8_t> b, std::size_t off) {
    return static_cast<std::uint64_t>(GetU32(b, off)) |
           (static_cast<std::uint64_t>(GetU32(b, off + 4)) << 32);
}
inline void PutU32(std::span<std::uint8_t> b, std::size_t off, std::uint32_t v) {
    b[off] = static_cast<std::uint8_t>(v);
    b[off + 1] = static_cast<std::uint8_t>(v >> 8);
    b[off + 2] = static_cast<std::uint8_t>(v >> 16);
    b[off + 3] = static_cast<std::uint8_t>(v >> 24);
}
inline void PutU64(std::span<std::uint8_t> b, std::size_t off, std::uint64_t v) {
    PutU32(b, off, static_cast<std::uint32_t>(v));
    PutU32(b, off + 4, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace qyn::wire

// The 64-byte greeting that a device sends first; reserved bytes are not kept.
struct NET_CONNECT_INFO {
    std::uint32_t headFlag = 0;
    std::uint32_t deviceType = 0;
    std::uint32_t productType = 0;
    std::uint32_t protrocolVersion = 0;
    std::uint32_t deviceValue = 0;  // offset 16, the device's own meaning
    std::uint32_t encryptType = 0;  // 0: credentials unscrambled, else the scrambler type
    std::array<std::uint8_t, 4> encryptKey{};
    std::uint8_t loginEncrypt = 0;
    std::uint32_t loginNonce = 0;  // 24 bits
    std::uint8_t secureMode = 0;   // 0 plain; 1, 2 nonce mode; 2 also masks the user name
};

// What a successful log-in tells about the device. The fields are named after
// the answer offsets they come from; their meaning is the device's.
struct LOGIN_DEVICE_INFO {
    std::uint32_t reserved0 = 0;
    std::uint8_t reserved1 = 0;
    std::uint8_t flag20 = 0;  // answer byte 0x20 equals 1
    std::uint8_t flag19 = 0;  // answer byte 0x19 equals 1
    std::uint32_t softwareVersion = 0;
    std::uint32_t value30 = 0;
    std::uint32_t one = 1;
    std::uint32_t count23 = 0;  // byte 0x23 when byte 0x1F is set, else 0
    std::int32_t minusOne9 = -1;
    std::uint32_t byte1A = 0;
    std::uint32_t byte1B = 0;
    std::int32_t minusOne12 = -1;
    std::array<std::uint32_t, 5> words04{};  // answer 0x04 to 0x14
    std::uint32_t word00 = 0;
    std::uint32_t kind28 = 0;  // 15, 14 or 12 from the word at 0x28
    std::array<std::uint32_t, 4> unset20{};
    std::array<std::uint32_t, 4> bytes60{};  // answer bytes 0x60 to 0x63
    std::array<std::uint32_t, 3> unset28{};
    std::array<std::uint8_t, 6> mac{};  // the device's MAC, answer 0x34
    std::uint32_t fifteen = 15;
    std::uint32_t word5C = 0;
    std::uint8_t flag18 = 0;  // answer byte 0x18 non-zero
    std::uint8_t flag1D = 0;  // answer byte 0x1D non-zero
    std::vector<std::uint8_t> extra;
};

namespace qyn::wire {

// ---- greeting ----

NET_CONNECT_INFO ParseGreeting(std::span<const std::uint8_t, kGreetingSize> bytes);
std::array<std::uint8_t, kGreetingSize> EncodeGreeting(const NET_CONNECT_INFO& info);

// ---- framing ----

struct FrameHeader {
    bool magicOk = false;
    std::uint32_t length = 0;
};
FrameHeader ParseFrameHeader(std::span<const std::uint8_t, kFrameHeaderSize> bytes);
std::array<std::uint8_t, kFrameHeaderSize> EncodeFrameHeader(std::uint32_t length);

struct FragmentHeader {
    std::uint32_t messageId = 0;
    std::uint32_t count = 0;
    std::uint32_t totalLength = 0;
    std::uint32_t index = 0;  // from 1
    std::uint32_t fragmentLength = 0;
    std::uint32_t slot = 0;
};
FragmentHeader ParseFragmentHeader(std::span<const std::uint8_t, kFragmentHeaderSize> bytes);
std::array<std::uint8_t, kFragmentHeaderSize> EncodeFragmentHeader(const FragmentHeader& h);
// Checks what the reassembly relies on before any data is read: slot 0 or 1,
// at least one fragment, an index within the count, the fragment's data within
// its total length and a total of at most kMaxMessageLength.
bool FragmentHeaderValid(const FragmentHeader& h);

struct MessageHeader {
    std::uint32_t command = 0;
    std::uint32_t status = 0;
    std::uint32_t reserved = 0;
    std::uint32_t payloadLength = 0;
};
// False when the message is shorter than its header.
[[nodiscard]] bool ParseMessageHeader(std::span<const std::uint8_t> message, MessageHeader& out);
// The payload the header announces, cut to the bytes actually present.
std::span<const std::uint8_t> MessagePayload(std::span<const std::uint8_t> message);
// Header (status and reserved 0) followed by the payload.
std::vector<std::uint8_t> BuildMessage(std::uint32_t command,
                                       std::span<const std::uint8_t> payload = {});

// ---- log-in ----

// The 116-byte log-in request from already treated fields.
std::array<std::uint8_t, kLoginRequestSize> EncodeLoginRequest(
    std::span<const std::uint8_t, kLoginFieldSize> userField,
    std::span<const std::uint8_t, kLoginFieldSize> passwordField, std::uint32_t random,
    std::span<const std::uint8_t, kMacSize> localMac, bool upgrade);
// The 120-byte DVR log-in request from already treated fields.
std::array<std::uint8_t, kDvrLoginRequestSize> EncodeDvrLoginRequest(
    std::span<const std::uint8_t, kDvrLoginFieldSize> userField,
    std::span<const std::uint8_t, kDvrLoginFieldSize> passwordField,
    std::span<const std::uint8_t, kMacSize> localMac);

// Values of the log-in answer that the connection keeps besides LOGIN_DEVICE_INFO.
struct LoginAnswerKept {
    std::uint32_t audioValue = 0;  // answer 0x24, the width value of audio frames
    std::uint8_t audio22 = 0;
    std::uint8_t audio23 = 0;
    std::uint8_t byte18 = 0;
};
// Reads a log-in answer payload; a short one reads as if zero-filled to its
// full size, a longer one only in its first kLoginAnswerSize bytes.
void ParseLoginAnswer(std::span<const std::uint8_t> payload, LOGIN_DEVICE_INFO& info,
                      LoginAnswerKept& kept);
// Device failure code to the code the log-in returns.
[[nodiscard]] int MapLoginFailure(std::uint32_t deviceCode);

// ---- live stream ----

// Payload of the open and close requests: {type, index, 0, 0}.
std::array<std::uint8_t, 4> EncodeStreamRequest(std::uint8_t type, std::uint8_t index);
// Payload of the key-frame request: u32 stream index.
std::array<std::uint8_t, 4> EncodeKeyFrameRequest(std::uint32_t index);

// The 40-byte header in front of every live frame and talk frame.
struct StreamFrameHeader {
    std::uint8_t kind = 0;  // 0 video, 1 audio
    std::uint8_t codec = 0;
    std::uint8_t streamValue = 0;
    std::uint8_t keyFrame = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t timeStamp = 0;  // microseconds
    std::uint32_t valueA = 0;
    std::uint32_t valueB = 0;
    std::uint32_t dataLength = 0;
};
StreamFrameHeader ParseStreamFrameHeader(
    std::span<const std::uint8_t, kStreamFrameHeaderSize> bytes);
std::array<std::uint8_t, kStreamFrameHeaderSize> EncodeStreamFrameHeader(
    const StreamFrameHeader& h);

}  // namespace qyn::wire
