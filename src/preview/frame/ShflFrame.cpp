/*
 * Builds and checks SHFL frames. build lays out the header, the info block, the optional format
 * block and the padded payload in a zero-filled vector, writing every field little-endian. parse
 * runs the checks in an order that makes each read happen only after the lengths covering it are
 * known to lie inside the given bytes. It returns a View whose spans point into those bytes.
 * errorText turns each parse result into log text, and fileTimeNow supplies the timestamp that
 * build stores.
 */
#include "preview/frame/ShflFrame.h"

#include <chrono>
#include <cstring>

namespace qyn::shfl {

std::uint64_t fileTimeNow() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // Nanoseconds divided by 100 give 100-ns units since the Unix epoch; adding kFileTimeUnixEpoch
    // moves them to the 1601 epoch.
    const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
    return kFileTimeUnixEpoch + static_cast<std::uint64_t>(ticks);
}

std::vector<std::uint8_t> build(std::span<const std::uint8_t> payload, bool withFormat, int kind,
                                const FormatSource& format, std::uint64_t fileTime) {
    const std::size_t n = payload.size();
    // The payload is padded to 4 bytes: n = 5 gives 8, and with the 24-byte info block that makes
    // 32; with a format block the size field is 44 and the whole frame 88 bytes.
    const std::size_t body = ((n + 3) & ~std::size_t{3}) + kInfoSize;
    const std::size_t size = body + (withFormat ? kFormatSize : 0);
    std::vector<std::uint8_t> frame(kHeaderSize + size, 0);
    std::uint8_t* p = frame.data();
    writeU32(p, kMagic);
    p[kFormatFlagOffset] = withFormat ? 1 : 0;
    // The size field counts everything after the 44-byte header, not the header itself.
    writeU32(p + kSizeOffset, static_cast<std::uint32_t>(size));

    std::uint8_t* info = p + kInfoOffset;
    info[0] = static_cast<std::uint8_t>(kind);
    info[1] = withFormat ? static_cast<std::uint8_t>(kFormatSize) : 0;
    writeU32(info + 4, static_cast<std::uint32_t>(n));
    // Info bytes 2-3 and 8-15 stay zero.
    writeU64(info + 16, fileTime);

    std::uint8_t* out = p + kFormatOffset;
    if (withFormat) {
        std::uint8_t* block = out;
        if (kind == kVideo) {
            writeU32(block + 4, format.fourcc);
            writeU16(block + 8, static_cast<std::uint16_t>(format.width));
            writeU16(block + 10, static_cast<std::uint16_t>(format.height));
        } else if (kind == kAudio) {
            block[1] = 1;
            // An audio block gets 1 at byte 1, 7 for kULaw or 3 for any other law at bytes 2-3, 8
            // at bytes 4-5, then the clock rate and half of it.
            writeU16(block + 2, format.audioLaw == kULaw ? 7 : 3);
            writeU16(block + 4, 8);
            writeU16(block + 6, static_cast<std::uint16_t>(format.audioClockRate));
            writeU32(block + 8, static_cast<std::uint32_t>(format.audioClockRate / 2));
        }
        out += kFormatSize;
    }
    // Padding after the payload stays zero from the vector's fill.
    if (n) std::memcpy(out, payload.data(), n);
    return frame;
}

const char* errorText(Error error) {
    switch (error) {
        case Error::kNone:
            return "ok";
        case Error::kTooShort:
            return "shorter than its header and info block";
        case Error::kTooLong:
            return "longer than any frame";
        case Error::kMagic:
            return "no SHFL magic";
        case Error::kFrameType:
            return "frame type not played";
        case Error::kSizePastEnd:
            return "size field past the end";
        case Error::kFormatFlag:
            return "format flag and format length disagree";
        case Error::kPayloadPastSize:
            return "payload length past the frame";
        case Error::kKind:
            return "neither video nor audio";
    }
    return "unknown";
}

Error parse(std::span<const std::uint8_t> frame, View* out) {
    // The 68-byte minimum comes first, so the magic, flag, size and info reads below stay in
    // range.
    if (frame.size() < kFormatOffset) return Error::kTooShort;
    if (frame.size() > kMaxFrame) return Error::kTooLong;
    const std::uint8_t* p = frame.data();
    if (readU32(p) != kMagic) return Error::kMagic;
    View view;
    view.frameType = p[kFrameTypeOffset];
    // Only type 0 passes, so bare frames of types 11 and 12 are refused here.
    if (view.frameType != 0) return Error::kFrameType;
    // In 64 bits: a size near 4 GiB must not wrap.
    const std::uint64_t size = readU32(p + kSizeOffset);
    if (kHeaderSize + size > frame.size()) return Error::kSizePastEnd;
    const std::uint8_t* info = p + kInfoOffset;
    const std::uint8_t flag = p[kFormatFlagOffset];
    const std::uint8_t formatLength = info[1];
    // Flag 0 needs format length 0 and flag 1 needs 12; any other pair, such as flag 1 with length
    // 0, fails.
    if (!((flag == 0 && formatLength == 0) || (flag == 1 && formatLength == kFormatSize)))
        return Error::kFormatFlag;
    view.hasFormat = flag == 1;
    view.kind = info[0];
    if (view.kind != kVideo && view.kind != kAudio) return Error::kKind;
    const std::uint64_t n = readU32(info + 4);
    // For the 88-byte frame, 24 + 12 + 5 = 41 <= 44 is accepted; padding lets n fall up to 3 short
    // of the room.
    if (kInfoSize + formatLength + n > size) return Error::kPayloadPastSize;
    view.fileTime = readU64(info + 16);
    const std::uint8_t* after = p + kFormatOffset;
    if (view.hasFormat) {
        view.formatBlock = frame.subspan(kFormatOffset, kFormatSize);
        if (view.kind == kVideo) {
            view.fourcc = readU32(after + 4);
            view.width = readU16(after + 8);
            view.height = readU16(after + 10);
        }
    }
    // The span stays inside frame, because 68 + formatLength + n <= 44 + size <= frame.size().
    view.payload = frame.subspan(kFormatOffset + formatLength, static_cast<std::size_t>(n));
    if (out) *out = view;
    return Error::kNone;
}

}  // namespace qyn::shfl
