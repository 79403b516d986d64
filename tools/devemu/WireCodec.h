// The device side of the binary protocol's bytes: greeting, frames, fragments,
// messages, log-in requests and answers, stream frame headers, and the
// treatments of the log-in credentials that a greeting asks for.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace devemu::wire {

using Bytes = std::vector<uint8_t>;

constexpr size_t kGreetingSize = 64;
constexpr size_t kFrameHeaderSize = 8;
constexpr size_t kFragmentHeaderSize = 24;
constexpr size_t kMessageHeaderSize = 16;
constexpr size_t kStreamHeaderSize = 40;
constexpr uint32_t kFragmentLength = 0xFFFFFFFFu;
constexpr uint32_t kXorScrambler = 0x10000;

// Commands the device reads.
enum : uint32_t {
    kCmdLogin = 0x101,
    kCmdOpenStream = 0x201,
    kCmdCloseStream = 0x202,
    kCmdKeyFrame = 0x203,
    kCmdGetConfigItems = 0x407,
    kCmdSetConfigItems = 0x408,
    kCmdTunnel = 0x411,
    kCmdStartUpgrade = 0xA01,
    kCmdBlock0 = 0xA02,
    kCmdBlock1 = 0x801,
    kCmdBlock2 = 0x802,
    kCmdBlock3 = 0x805,
    kCmdBlock3Alt = 0xA04,
    kCmdEndDvrUpgrade = 0xA05,
    kCmdUpgradeMode = 0xA06,
};
// Replies and pushes the device sends.
enum : uint32_t {
    kRepLoginOk = 0x1000101,
    kRepLoginFail = 0x1000102,
    kRepNotification = 0x1000103,
    kRepDvrLoginOk = 0x10001,
    kRepDvrLoginFail = 0x10002,
    kRepConfigData = 0x1000401,
    kRepTunnel = 0x100040F,
    kRepUpgradeFailA = 0x1000801,
    kRepUpgradePercentA = 0x1000802,
    kRepUpgradeFailB = 0x1000A03,
    kRepUpgradePercentB = 0x1000A04,
    kRepUpgradeMode = 0x1000A06,
    kRepAlarmB01 = 0x1000B01,
    kRepAlarmB02 = 0x1000B02,
    kRepStreamFrame = 0x1000C01,
    kRepDvrStartOk = 0xA0001,
    kRepDvrStartFail = 0xA0002,
    kRepDvrBlockFail = 0xA0003,
    kRepDvrProgress = 0xA0004,
};

struct Greeting {
    uint32_t headFlag = 0x64616568;
    uint32_t deviceType = 2;
    uint32_t productType = 0x1001;
    uint32_t protocolVersion = 3;
    uint32_t deviceValue = 0;
    uint32_t encryptType = 0;
    std::array<uint8_t, 4> encryptKey{};
    uint8_t loginEncrypt = 0;
    uint32_t loginNonce = 0;  // 24 bits on the wire
    uint8_t secureMode = 0;
};
std::array<uint8_t, kGreetingSize> encodeGreeting(const Greeting& g);
Greeting decodeGreeting(std::span<const uint8_t, kGreetingSize> bytes);

void putU32(Bytes& out, size_t offset, uint32_t v);
uint32_t getU32(std::span<const uint8_t> in, size_t offset);

struct Message {
    uint32_t command = 0;
    uint32_t status = 0;
    Bytes payload;
};
// Header plus payload, without the frame header.
Bytes encodeMessage(uint32_t command, uint32_t status, std::span<const uint8_t> payload);
// Checks the declared payload length against the bytes at hand.
std::optional<Message> decodeMessage(std::span<const uint8_t> body);
Bytes frame(std::span<const uint8_t> body);
Bytes keepaliveFrame();

struct Fragment {
    uint32_t messageId = 0;
    uint32_t count = 0;
    uint32_t total = 0;
    uint32_t index = 0;  // from 1
    uint32_t slot = 0;
};
// One framed fragment: frame header with length 0xFFFFFFFF, fragment header, data.
Bytes fragmentFrame(const Fragment& f, std::span<const uint8_t> data);
// Splits a message into framed fragments of at most chunk data bytes each.
std::vector<Bytes> fragmentMessage(uint32_t messageId, uint32_t slot,
                                   std::span<const uint8_t> message, size_t chunk);

struct LoginRequest {
    std::array<uint8_t, 32> user{};
    std::array<uint8_t, 32> password{};
    uint32_t random = 0;
    std::array<uint8_t, 6> mac{};
    bool upgradeFlag = false;
};
constexpr size_t kLoginSize = 116;
constexpr size_t kDvrLoginSize = 120;
std::optional<LoginRequest> decodeLogin(std::span<const uint8_t> payload);
Bytes encodeLogin(const LoginRequest& r);

struct DvrLoginRequest {
    std::array<uint8_t, 36> user{};
    std::array<uint8_t, 36> password{};
    std::array<uint8_t, 6> mac{};
};
std::optional<DvrLoginRequest> decodeDvrLogin(std::span<const uint8_t> payload);

struct LoginAnswerInfo {
    uint32_t softwareVersion = 0;
    std::array<uint8_t, 6> mac{};
    uint32_t audioValue = 8000;
    uint8_t audioByte22 = 1;
    uint8_t audioByte23 = 1;
    uint32_t channels = 1;
};
constexpr size_t kLoginAnswerSize = 0x64;
Bytes encodeLoginAnswer(const LoginAnswerInfo& a);

// Credentials as a client puts them into a log-in request for the given
// greeting; the device compares whole fields, so masked and scrambled forms
// need no inverse.
std::array<uint8_t, 32> expectedUserField(const Greeting& g, std::string_view user);
std::array<uint8_t, 32> expectedPasswordField(const Greeting& g, std::string_view password);
std::array<uint8_t, 36> expectedDvrField(const Greeting& g, std::string_view text, bool isUser);
// Compares only the bytes the treatment defines (20 digest bytes in the
// nonce mode, the whole field otherwise).
bool passwordMatches(const Greeting& g, const std::array<uint8_t, 32>& field,
                     std::string_view password);

// Command-data cipher key text of the nonce mode: the nonce as "%016d".
std::string nonceKeyText(uint32_t nonce);
Bytes cmdEncrypt(std::span<const uint8_t> data, std::string_view keyText);
Bytes cmdDecrypt(std::span<const uint8_t> data, std::string_view keyText);

struct StreamHeader {
    uint8_t kind = 0;   // 0 video, 1 audio
    uint8_t codec = 1;  // 2 MJPEG, 3 H.265, others H.264
    uint8_t streamValue = 0;
    uint8_t keyFrame = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t timestampUs = 0;
    uint32_t valueA = 0;
    uint32_t valueB = 0;
    uint32_t dataLength = 0;
};
Bytes encodeStreamHeader(const StreamHeader& h);
std::optional<StreamHeader> decodeStreamHeader(std::span<const uint8_t> bytes);

// "HTTP/1.1 <status> <reason>\r\n\r\n<body>" as the tunnel answers.
std::string tunnelAnswerText(int status, std::string_view body);

// Tunnel request: API name in the first 64 bytes, body after it up to the
// first zero byte.
struct TunnelRequest {
    std::string api;
    std::string body;
};
std::optional<TunnelRequest> decodeTunnelRequest(std::span<const uint8_t> plain);

// Software version text "a.b.c.d" as the log-in answer's 32-bit value.
uint32_t versionWord(std::string_view text);

}  // namespace devemu::wire
