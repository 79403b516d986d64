/*
 * Rebuilds whole JPEG images from RTP JPEG payloads. push reads each packet's main header; a
 * packet at offset 0 starts a frame and fixes its quantization tables, computed from Q by
 * MakeTables or taken from inline or cached tables. Later fragments must continue at exactly the
 * byte count already collected, with the same type and Q. Scan bytes collect in scan_, and the
 * marker bit calls finish, which writes a complete header, the scan and an end marker into jpeg_.
 * Failures go through drop, which counts a lost frame only if one was open; reset also forgets the
 * cached tables.
 */
#include "preview/rtsp/JpegDepacketizer.h"

#include <algorithm>

namespace qyn {
namespace {

// Tables K.1 and K.2 of the JPEG standard in zigzag order, as the RFC's
// appendix A scales them.
constexpr std::uint8_t kLumaQuantizer[64] = {
    16, 11, 12,  14,  12,  10, 16, 14,  13,  14,  18,  17,  16, 19,  24,  40,
    26, 24, 22,  22,  24,  49, 35, 37,  29,  40,  58,  51,  61, 60,  57,  51,
    56, 55, 64,  72,  92,  78, 64, 68,  87,  69,  55,  56,  80, 109, 81,  87,
    95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};
constexpr std::uint8_t kChromaQuantizer[64] = {
    17, 18, 18, 24, 21, 24, 47, 26, 26, 47, 99, 66, 56, 66, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// The standard Huffman tables (JPEG annex K.3), as the RFC's appendix B
// writes them into every rebuilt header.
constexpr std::uint8_t kLumDcCodelens[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr std::uint8_t kLumDcSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr std::uint8_t kLumAcCodelens[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr std::uint8_t kLumAcSymbols[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
    0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
    0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
    0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
    0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr std::uint8_t kChmDcCodelens[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr std::uint8_t kChmDcSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr std::uint8_t kChmAcCodelens[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr std::uint8_t kChmAcSymbols[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
    0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
    0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
    0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
    0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
    0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
    0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Writes the value big-endian, high byte first.
void put16(std::vector<std::uint8_t>& out, int v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// The length 67 counts its own 2 bytes, the table number byte and the 64 entries.
void quantHeader(std::vector<std::uint8_t>& out, const std::uint8_t* table, int number) {
    out.insert(out.end(), {0xFF, 0xDB, 0, 67, static_cast<std::uint8_t>(number)});
    out.insert(out.end(), table, table + 64);
}

// The length counts its 2 bytes, the class and number byte, the 16 code lengths and the symbols:
// 31 for a DC table and 181 for an AC table.
void huffmanHeader(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> codelens,
                   std::span<const std::uint8_t> symbols, int number, int tableClass) {
    out.insert(out.end(), {0xFF, 0xC4});
    put16(out, static_cast<int>(3 + codelens.size() + symbols.size()));
    // Class goes in the high nibble and number in the low: class 1, number 0 gives 0x10.
    out.push_back(static_cast<std::uint8_t>((tableClass << 4) | number));
    out.insert(out.end(), codelens.begin(), codelens.end());
    out.insert(out.end(), symbols.begin(), symbols.end());
}

// Reads a 24-bit big-endian value: bytes 0x00 0x03 0xE8 give 1000.
std::uint32_t be24(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

}  // namespace

// Both outputs need 64 bytes. Q values outside 1 to 99 are clamped first.
void JpegDepacketizer::MakeTables(int q, std::uint8_t* luma, std::uint8_t* chroma) {
    const int factor = std::clamp(q, 1, 99);
    // Q 50 gives a scale of 100, which keeps each entry unchanged. Q 80 gives a scale of 40, so an
    // entry of 20 becomes (800 + 50) / 100 = 8. Q 10 gives a scale of 500. Results are kept within
    // 1 to 255.
    const int scale = factor < 50 ? 5000 / factor : 200 - factor * 2;
    for (int i = 0; i < 64; ++i) {
        luma[i] =
            static_cast<std::uint8_t>(std::clamp((kLumaQuantizer[i] * scale + 50) / 100, 1, 255));
        chroma[i] =
            static_cast<std::uint8_t>(std::clamp((kChromaQuantizer[i] * scale + 50) / 100, 1, 255));
    }
}

// Unlike drop, reset does not count a lost frame, and it also clears the last image and every
// cached table.
void JpegDepacketizer::reset() {
    open_ = false;
    scan_.clear();
    tables_.clear();
    jpeg_.clear();
    for (auto& t : dynamicTables_) t.clear();
}

void JpegDepacketizer::drop() {
    // Counts a loss only when a frame was being collected.
    if (open_) ++dropped_;
    open_ = false;
    scan_.clear();
}

bool JpegDepacketizer::push(std::span<const std::uint8_t> p, std::uint32_t timestamp, bool marker) {
    // Main JPEG header: type-specific, fragment offset, type, Q, width / 8,
    // height / 8.
    if (p.size() < 8) {
        drop();
        return false;
    }
    // The fragment's byte offset within the frame's scan data.
    const std::uint32_t offset = be24(p.data() + 1);
    const int type = p[4];
    const int q = p[5];
    // The header stores sizes in units of 8 pixels: a byte of 80 means 640.
    const int width = p[6] * 8;
    const int height = p[7] * 8;
    p = p.subspan(8);
    // A new timestamp while a frame is still open means that frame's marker packet never arrived.
    if (open_ && timestamp != timestamp_) drop();  // the rest of that frame was lost
    int restartInterval = 0;
    if (type >= 64 && type <= 127) {
        // Restart marker header: the interval, then F, L and the count.
        if (p.size() < 4) {
            drop();
            return false;
        }
        restartInterval = (p[0] << 8) | p[1];
        p = p.subspan(4);
    }
    // Only the two types the RFC defines can be rebuilt; Q 100 to 127 is
    // reserved; a size of 0 is none.
    if ((type & 63) > 1 || type > 127 || (q >= 100 && q < 128) || q == 0 || width == 0 ||
        height == 0) {
        drop();
        return false;
    }
    if (offset == 0) {
        // A new frame start abandons any frame that is still open.
        drop();
        std::vector<std::uint8_t> tables;
        if (q >= 128) {
            // Quantization table header: MBZ, precision, length, tables.
            if (p.size() < 4) return false;
            const int precision = p[1];
            const std::size_t length = (std::size_t{p[2]} << 8) | p[3];
            p = p.subspan(4);
            if (p.size() < length) return false;
            if (length == 0) {
                // A length of 0 reuses the tables last sent with this Q; if none were sent, the
                // frame is counted as lost.
                tables = dynamicTables_[static_cast<std::size_t>(q - 128)];
                if (tables.empty()) {
                    ++dropped_;
                    return false;
                }
            } else {
                // 8-bit tables only; one table serves both kinds.
                if (precision != 0 || length % 64 != 0) {
                    ++dropped_;
                    return false;
                }
                tables.assign(p.begin(), p.begin() + 64);
                tables.insert(tables.end(), p.begin() + (length >= 128 ? 64 : 0),
                              p.begin() + (length >= 128 ? 128 : 64));
                // Q 255 tables are used for this frame only and are never cached.
                if (q != 255) dynamicTables_[static_cast<std::size_t>(q - 128)] = tables;
                p = p.subspan(length);
            }
        } else {
            // tables_ always holds 128 bytes, luma then chroma, which finish relies on.
            tables.resize(128);
            MakeTables(q, tables.data(), tables.data() + 64);
        }
        open_ = true;
        timestamp_ = timestamp;
        type_ = type & 63;
        q_ = q;
        width_ = width;
        height_ = height;
        restartInterval_ = restartInterval;
        tables_ = std::move(tables);
    } else if (!open_ || offset != scan_.size() || type_ != (type & 63) || q_ != q) {
        // A fragment whose frame start or predecessor was lost.
        drop();
        return false;
    }
    // A frame that would grow past kMaxFrameBytes is abandoned whole.
    if (scan_.size() + p.size() > kMaxFrameBytes) {
        drop();
        return false;
    }
    scan_.insert(scan_.end(), p.begin(), p.end());
    // Without the marker bit the fragment is stored and false is returned; true means a finished
    // image is in jpeg_.
    return marker && finish();
}

bool JpegDepacketizer::finish() {
    jpeg_.clear();
    // The 700 extra bytes leave room for the headers written before the scan.
    jpeg_.reserve(scan_.size() + 700);
    jpeg_.insert(jpeg_.end(), {0xFF, 0xD8});
    quantHeader(jpeg_, tables_.data(), 0);
    quantHeader(jpeg_, tables_.data() + 64, 1);
    // A restart interval segment is written only when the packet carried one.
    if (restartInterval_ != 0) {
        jpeg_.insert(jpeg_.end(), {0xFF, 0xDD, 0, 4});
        put16(jpeg_, restartInterval_);
    }
    jpeg_.insert(jpeg_.end(), {0xFF, 0xC0, 0, 17, 8});
    // Height is written before width.
    put16(jpeg_, height_);
    put16(jpeg_, width_);
    // The first component's sampling byte depends on whether type_ is 0 or 1.
    jpeg_.insert(jpeg_.end(), {3, 0, static_cast<std::uint8_t>(type_ == 0 ? 0x21 : 0x22), 0, 1,
                               0x11, 1, 2, 0x11, 1});
    huffmanHeader(jpeg_, kLumDcCodelens, kLumDcSymbols, 0, 0);
    huffmanHeader(jpeg_, kLumAcCodelens, kLumAcSymbols, 0, 1);
    huffmanHeader(jpeg_, kChmDcCodelens, kChmDcSymbols, 1, 0);
    huffmanHeader(jpeg_, kChmAcCodelens, kChmAcSymbols, 1, 1);
    jpeg_.insert(jpeg_.end(), {0xFF, 0xDA, 0, 12, 3, 0, 0, 1, 0x11, 2, 0x11, 0, 63, 0});
    jpeg_.insert(jpeg_.end(), scan_.begin(), scan_.end());
    // The end marker is added unless the scan already ends with it.
    if (scan_.size() < 2 || scan_[scan_.size() - 2] != 0xFF || scan_.back() != 0xD9)
        jpeg_.insert(jpeg_.end(), {0xFF, 0xD9});
    // finish always succeeds, and it closes the frame so that the next fragment needs a new frame
    // start.
    open_ = false;
    scan_.clear();
    return true;
}

}  // namespace qyn
