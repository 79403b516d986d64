// The SHFL frame that carries one video frame or audio packet into the
// player library: a 44-byte header, a 24-byte info block, an optional 12-byte
// format block, then the payload padded to a multiple of 4 (little-endian).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qyn::shfl {

constexpr std::uint32_t kMagic = 0x4C464853;  // "SHFL"
constexpr std::size_t kHeaderSize = 44;
constexpr std::size_t kInfoSize = 24;
constexpr std::size_t kFormatSize = 12;
constexpr std::size_t kInfoOffset = kHeaderSize;
constexpr std::size_t kFormatOffset = kHeaderSize + kInfoSize;  // 68
constexpr std::size_t kSizeOffset = 24;                         // size of the rest
constexpr std::size_t kFrameTypeOffset = 6;
constexpr std::size_t kFormatFlagOffset = 7;
constexpr std::size_t kRectOffset = 8;
constexpr std::size_t kHeaderValueOffset = 36;
// Frame types whose payload follows the header directly, without blocks.
constexpr std::uint8_t kBareFrameA = 11;
constexpr std::uint8_t kBareFrameB = 12;
// A frame larger than this is refused unread: a 4K key frame is far below.
constexpr std::size_t kMaxFrame = 16u << 20;

enum Kind : std::uint8_t { kVideo = 0, kAudio = 1 };
enum AudioLaw : int { kALaw = 0, kULaw = 1 };

// What the format block is built from.
struct FormatSource {
    std::uint32_t fourcc = 0;
    int width = 0;
    int height = 0;
    int audioLaw = kALaw;
    int audioClockRate = 0;
};

// 100-nanosecond units since 1601-01-01 (UTC) of the system clock now.
std::uint64_t fileTimeNow();
constexpr std::uint64_t kFileTimeUnixEpoch = 116444736000000000ull;

// The frame for n payload bytes; kind other than 0 or 1 leaves the format
// block zero.
std::vector<std::uint8_t> build(std::span<const std::uint8_t> payload, bool withFormat, int kind,
                                const FormatSource& format, std::uint64_t fileTime);

// A checked frame; the spans point into the parsed bytes.
struct View {
    std::uint8_t frameType = 0;
    std::uint8_t kind = 0;
    bool hasFormat = false;
    std::span<const std::uint8_t> formatBlock;
    std::span<const std::uint8_t> payload;
    std::uint64_t fileTime = 0;
    // Of a video format block.
    std::uint32_t fourcc = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
};

enum class Error {
    kNone,
    kTooShort,         // shorter than header and info block
    kTooLong,          // beyond kMaxFrame
    kMagic,            // not "SHFL"
    kFrameType,        // a type the player does not play
    kSizePastEnd,      // the size field reaches past the bytes given
    kFormatFlag,       // the flag and the info block's format length disagree
    kPayloadPastSize,  // n reaches past the size field
    kKind,             // neither video nor audio
};
const char* errorText(Error error);

// Checks every length against the bytes given before any use.
Error parse(std::span<const std::uint8_t> frame, View* out);

// Little-endian reads and writes.
inline std::uint16_t readU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint32_t readU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::uint64_t readU64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(readU32(p)) | static_cast<std::uint64_t>(readU32(p + 4))
                                                        << 32;
}
inline void writeU16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void writeU32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void writeU64(std::uint8_t* p, std::uint64_t v) {
    writeU32(p, static_cast<std::uint32_t>(v));
    writeU32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace qyn::shfl
