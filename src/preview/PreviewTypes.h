// Records shared by the decoders, the renderers and the player: rectangles,
// the 40-byte picture format, and the compressed and decoded frame records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace qyn {

// A rectangle whose right and bottom edges lie just outside it, as window
// rectangles do (QRect::right() is one less).
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    constexpr int width() const { return right - left; }
    constexpr int height() const { return bottom - top; }
    friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

// The picture format record, laid out as the 40-byte bitmap info header.
struct BitmapInfoHeader {
    std::uint32_t biSize = 0;
    std::int32_t biWidth = 0;
    std::int32_t biHeight = 0;
    std::uint16_t biPlanes = 0;
    std::uint16_t biBitCount = 0;
    std::uint32_t biCompression = 0;
    std::uint32_t biSizeImage = 0;
    std::int32_t biXPelsPerMeter = 0;
    std::int32_t biYPelsPerMeter = 0;
    std::uint32_t biClrUsed = 0;
    std::uint32_t biClrImportant = 0;

    friend constexpr bool operator==(const BitmapInfoHeader&, const BitmapInfoHeader&) = default;
};
static_assert(sizeof(BitmapInfoHeader) == 40);

constexpr std::uint32_t fourcc(char a, char b, char c, char d) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(a)) |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(b)) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(c)) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(d)) << 24;
}

constexpr std::uint32_t fourcc(const char (&code)[5]) {
    return fourcc(code[0], code[1], code[2], code[3]);
}

// Picture sizes the preview accepts from a frame header: YUY2 needs an even
// width, and the bounds keep every buffer size far from overflow.
constexpr int kMinPictureSide = 16;
constexpr int kMaxPictureSide = 8192;
constexpr bool isUsablePictureSize(std::int64_t width, std::int64_t height) {
    return width >= kMinPictureSide && width <= kMaxPictureSide && height >= kMinPictureSide &&
           height <= kMaxPictureSide && width % 2 == 0;
}

// Bytes of a picture of the format, 0 for a size that is not usable.
constexpr std::size_t pictureBytes(const BitmapInfoHeader& format) {
    if (!isUsablePictureSize(format.biWidth, format.biHeight)) return 0;
    return static_cast<std::size_t>(format.biWidth) * static_cast<std::size_t>(format.biHeight) *
           format.biBitCount / 8;
}

// Zeroed bytes past the end of every buffer newBytes makes: FFmpeg's
// parsers and scalers read (and write) up to a SIMD block past the end of a
// packet or the last row of a picture. At least AV_INPUT_BUFFER_PADDING_SIZE.
constexpr std::size_t kBufferPadding = 64;

// A buffer for length bytes with kBufferPadding zeroed bytes after them, or
// null when the memory cannot be had.
[[nodiscard]] inline std::unique_ptr<std::uint8_t[]> newBytes(std::size_t length) {
    if (length > SIZE_MAX - kBufferPadding) return nullptr;
    std::unique_ptr<std::uint8_t[]> bytes(new (std::nothrow) std::uint8_t[length + kBufferPadding]);
    if (bytes) std::memset(bytes.get() + length, 0, kBufferPadding);
    return bytes;
}

}  // namespace qyn

// Frame types of the two records.
enum : std::uint8_t {
    kFrameVideo = 0,
    kFrameAudio = 1,
    kFrameFormat = 6,  // a 40-byte picture format
    kFramePassThrough = 7,
};

// One compressed frame queued in a decoder. Owns its bytes.
struct _input_frameInfo {
    std::uint8_t channel = 0;
    std::uint8_t frameType = 0;
    std::uint8_t keyFrame = 0;
    std::uint32_t length = 0;
    std::uint32_t extraWord1 = 0;
    std::uint32_t extraWord2 = 0;
    std::uint64_t time = 0;  // microseconds
    std::uint32_t headerValue = 0;
    std::uint32_t codec = 0;  // stream type: 2 MJPEG, 3 H.265, other values H.264
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::unique_ptr<std::uint8_t[]> data;

    _input_frameInfo() = default;
    _input_frameInfo(_input_frameInfo&&) noexcept = default;
    _input_frameInfo& operator=(_input_frameInfo&&) noexcept = default;
    _input_frameInfo(const _input_frameInfo&) = delete;
    _input_frameInfo& operator=(const _input_frameInfo&) = delete;

    // The same record with its own copy of the bytes; false when the memory
    // cannot be had (out is then left as it was).
    [[nodiscard]] bool copyTo(_input_frameInfo& out) const;
};

// One decoded picture (or a passed-through record). Owns its bytes.
struct _decode_frameInfo {
    std::uint8_t channel = 0;
    std::uint8_t frameType = 0;
    std::uint8_t keyFrame = 0;
    std::uint32_t length = 0;
    std::uint32_t extraWord1 = 0;
    std::uint32_t extraWord2 = 0;
    std::uint64_t time = 0;
    std::unique_ptr<std::uint8_t[]> data;

    _decode_frameInfo() = default;
    _decode_frameInfo(_decode_frameInfo&&) noexcept = default;
    _decode_frameInfo& operator=(_decode_frameInfo&&) noexcept = default;
    _decode_frameInfo(const _decode_frameInfo&) = delete;
    _decode_frameInfo& operator=(const _decode_frameInfo&) = delete;

    [[nodiscard]] bool copyTo(_decode_frameInfo& out) const;
};
