/*
 * Implements a bit reader that reads the most significant bit first, with Exp-Golomb ue/se codes
 * built on BitReadBits. A failed read sets the sticky overrun flag and returns 0, so callers may
 * read several fields in a row and check overrun once. It also removes emulation prevention bytes,
 * looks for an SEI recovery point, and reads past the high-profile fields of an SPS.
 */
#include "preview/decode/BitReader.h"

#include <algorithm>

namespace qyn {

// When the bytes run out midway, the bits already gathered are dropped and 0 is returned.
std::uint32_t BitReadBits(BitReader& r, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        const std::size_t byte = r.bit >> 3;
        if (byte >= r.bytes.size()) {
            r.overrun = true;
            return 0;
        }
        v = (v << 1) | ((r.bytes[byte] >> (7 - (r.bit & 7))) & 1u);
        ++r.bit;
    }
    return v;
}

std::uint32_t BitReadUe(BitReader& r) {
    int zeros = 0;
    // Counts leading zeros up to the first 1. For example, bits 00111 give zeros = 2, then rest =
    // 0b11 = 3, so the value is (1 << 2) - 1 + 3 = 6.
    while (BitReadBits(r, 1) == 0) {
        // The overrun check stops at once, since a failed read returns 0 and would otherwise look
        // like another leading zero.
        if (r.overrun || ++zeros > 31) {
            r.overrun = true;
            return 0;
        }
    }
    if (zeros == 0) return 0;
    const std::uint64_t rest = BitReadBits(r, zeros);
    // With up to 31 zeros, the value is at most 2^32 - 2, so it fits in 32 bits; the shift is done
    // in 64 bits.
    return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + rest);
}

std::int32_t BitReadSe(BitReader& r) {
    const std::uint32_t k = BitReadUe(r);
    // For example, k = 3 gives 2 and k = 4 gives -2.
    if (k & 1) return static_cast<std::int32_t>((k + 1) / 2);
    return -static_cast<std::int32_t>(k / 2);
}

std::vector<std::uint8_t> RemoveEmulationPrevention(std::span<const std::uint8_t> nal,
                                                    std::size_t maxBytes) {
    std::vector<std::uint8_t> out;
    out.reserve(std::min(nal.size(), maxBytes));
    int zeros = 0;
    // Reading stops once maxBytes have been output, even in the middle of the unit.
    for (std::size_t i = 0; i < nal.size() && out.size() < maxBytes; ++i) {
        const std::uint8_t b = nal[i];
        // The count is reset after a dropped 03, so 00 00 03 01 becomes 00 00 01, and a following
        // pair of zeros is counted afresh.
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

bool H264SeiHasRecoveryPoint(std::span<const std::uint8_t> nal) {
    if (nal.empty()) return false;
    // subspan(1) skips the NAL header byte.
    const std::vector<std::uint8_t> rbsp = RemoveEmulationPrevention(nal.subspan(1));
    std::size_t at = 0;
    // Each message: its type and size, each in bytes of 255 and a rest.
    while (at < rbsp.size() && rbsp[at] != 0x80) {
        std::size_t type = 0, size = 0;
        while (at < rbsp.size() && rbsp[at] == 0xFF) type += 255, ++at;
        if (at >= rbsp.size()) return false;
        type += rbsp[at++];
        while (at < rbsp.size() && rbsp[at] == 0xFF) size += 255, ++at;
        if (at >= rbsp.size()) return false;
        size += rbsp[at++];
        // A recovery point is reported as soon as its type is seen, without checking that its
        // payload is all there.
        if (type == 6) return true;
        // A size running past the end just ends the loop.
        at += size;
    }
    return false;
}

namespace {

// scaling_list(): only read past, the values do not matter here.
bool skipScalingList(BitReader& r, int size) {
    // Decodes the delta chain only to advance the reader. Once next becomes 0, no further deltas
    // are read and last repeats.
    int last = 8, next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0) {
            const std::int32_t delta = BitReadSe(r);
            // A delta outside -128 to 127 is rejected as out of range.
            if (r.overrun || delta < -128 || delta > 127) return false;
            next = (last + delta + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
    return true;
}

bool highProfile(std::uint32_t profile) {
    switch (profile) {
        case 100:
        case 110:
        case 122:
        case 244:
        case 44:
        case 83:
        case 86:
        case 118:
        case 128:
        case 138:
        case 139:
        case 134:
        case 135:
        case 144:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool ReadH264SpsFormat(BitReader& r, std::uint32_t profile, H264SpsFormat* format) {
    *format = {};
    // Other profiles carry none of these fields; the defaults (4:2:0) stay, and only earlier
    // overruns are reported.
    if (!highProfile(profile)) return !r.overrun;
    const std::uint32_t chroma = BitReadUe(r);
    if (chroma > 3) return false;
    format->chromaFormat = static_cast<int>(chroma);
    if (chroma == 3) format->separatePlanes = BitReadBits(r, 1) != 0;
    // Each of the two bit depths, luma and chroma minus 8, must be 6 or less.
    if (BitReadUe(r) > 6 || BitReadUe(r) > 6) return false;  // bit depths
    BitReadBits(r, 1);                                       // qpprime_y_zero_transform_bypass_flag
    if (BitReadBits(r, 1)) {                                 // seq_scaling_matrix_present_flag
        // Chroma 3 carries 12 lists, the others 8. The first six are 4x4 lists (16 values), the
        // rest 8x8 lists (64 values).
        const int lists = chroma == 3 ? 12 : 8;
        for (int i = 0; i < lists; ++i) {
            if (BitReadBits(r, 1) && !skipScalingList(r, i < 6 ? 16 : 64)) return false;
        }
    }
    // Catches a unit that ended among the flags, whose reads then gave 0.
    return !r.overrun;
}

}  // namespace qyn
