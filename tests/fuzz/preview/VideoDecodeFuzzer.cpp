// Device frame records into one channel's decoder, as the player hands
// them over: the first video record's header size becomes the input
// format. Each record: u8 stream type, u16 width, u16 height, u8 key flag
// (bit 7: an audio record), u32 length, then the bytes (all little-endian).
#include "preview/decode/VideoDecoder.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

template <typename T>
bool take(const std::uint8_t*& at, std::size_t& left, T& out) {
    if (left < sizeof(T)) return false;
    std::memcpy(&out, at, sizeof(T));
    at += sizeof(T);
    left -= sizeof(T);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    VideoDecoder decoder;
    decoder.setYuy2Output(size % 2 == 0);
    bool formatSet = false;
    const std::uint8_t* at = data;
    std::size_t left = size;
    for (int records = 0; records < 64; ++records) {
        std::uint8_t type = 0, key = 0;
        std::uint16_t width = 0, height = 0;
        std::uint32_t length = 0;
        if (!take(at, left, type) || !take(at, left, width) || !take(at, left, height) ||
            !take(at, left, key) || !take(at, left, length))
            break;
        if (length > left) length = static_cast<std::uint32_t>(left);
        _input_frameInfo record;
        record.frameType = (key & 0x80) ? kFrameAudio : kFrameVideo;
        record.keyFrame = key & 1;
        record.codec = type;
        record.width = width;
        record.height = height;
        record.length = length;
        record.data = qyn::newBytes(length);
        if (length) std::memcpy(record.data.get(), at, length);
        at += length;
        left -= length;
        if (record.frameType == kFrameVideo && !formatSet) {
            qyn::BitmapInfoHeader format;
            format.biSize = 40;
            format.biWidth = width;
            format.biHeight = height;
            format.biPlanes = 1;
            format.biBitCount = 16;
            decoder.setInputFormat(&format);
            formatSet = true;
        }
        decoder.push(std::move(record));
        _decode_frameInfo out;
        // Looking for crashes, not pictures: a refused unit is fine.
        (void)decoder.decodeNext(&out);
    }
    return 0;
}
