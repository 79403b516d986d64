#include "preview/rtsp/SpsSize.h"

namespace qyn {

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
    while (BitReadBits(r, 1) == 0) {
        if (r.overrun || ++zeros > 31) {
            r.overrun = true;
            return 0;
        }
    }
    if (zeros == 0) return 0;
    const std::uint64_t rest = BitReadBits(r, zeros);
    return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + rest);
}

std::int32_t BitReadSe(BitReader& r) {
    const std::uint32_t k = BitReadUe(r);
    if (k & 1) return static_cast<std::int32_t>((k + 1) / 2);
    return -static_cast<std::int32_t>(k / 2);
}

std::vector<std::uint8_t> RemoveEmulationPrevention(std::span<const std::uint8_t> nal) {
    std::vector<std::uint8_t> out;
    out.reserve(nal.size());
    int zeros = 0;
    for (const std::uint8_t b : nal) {
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

namespace {

// scaling_list(): only read past, the values do not matter here.
bool skipScalingList(BitReader& r, int size) {
    int last = 8, next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0) {
            const std::int32_t delta = BitReadSe(r);
            if (r.overrun || delta < -128 || delta > 127) return false;
            next = (last + delta + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
    return true;
}

}  // namespace

bool ParseSpsSize(std::span<const std::uint8_t> nal, int* width, int* height) {
    const std::vector<std::uint8_t> rbsp = RemoveEmulationPrevention(nal);
    BitReader r{rbsp};
    BitReadBits(r, 1);  // forbidden_zero_bit
    BitReadBits(r, 2);  // nal_ref_idc
    if (BitReadBits(r, 5) != 7 || r.overrun) return false;
    const std::uint32_t profile = BitReadBits(r, 8);
    BitReadBits(r, 8);                    // constraint flags, reserved
    BitReadBits(r, 8);                    // level_idc
    if (BitReadUe(r) > 31) return false;  // seq_parameter_set_id
    std::uint32_t chroma = 1;
    bool separatePlanes = false;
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
        case 144: {
            chroma = BitReadUe(r);
            if (chroma > 3) return false;
            if (chroma == 3) separatePlanes = BitReadBits(r, 1) != 0;
            if (BitReadUe(r) > 6 || BitReadUe(r) > 6) return false;  // bit depths
            BitReadBits(r, 1);        // qpprime_y_zero_transform_bypass_flag
            if (BitReadBits(r, 1)) {  // seq_scaling_matrix_present_flag
                const int lists = chroma == 3 ? 12 : 8;
                for (int i = 0; i < lists; ++i) {
                    if (BitReadBits(r, 1) && !skipScalingList(r, i < 6 ? 16 : 64)) return false;
                }
            }
            break;
        }
        default:
            break;
    }
    if (BitReadUe(r) > 12) return false;  // log2_max_frame_num_minus4
    const std::uint32_t pocType = BitReadUe(r);
    if (pocType == 0) {
        if (BitReadUe(r) > 12) return false;
    } else if (pocType == 1) {
        BitReadBits(r, 1);
        BitReadSe(r);
        BitReadSe(r);
        const std::uint32_t cycle = BitReadUe(r);
        if (cycle > 255) return false;
        for (std::uint32_t i = 0; i < cycle && !r.overrun; ++i) BitReadSe(r);
    } else if (pocType != 2) {
        return false;
    }
    BitReadUe(r);       // max_num_ref_frames
    BitReadBits(r, 1);  // gaps_in_frame_num_value_allowed_flag
    const std::uint32_t widthMbs = BitReadUe(r) + 1;
    const std::uint32_t heightUnits = BitReadUe(r) + 1;
    const std::uint32_t frameMbsOnly = BitReadBits(r, 1);
    if (!frameMbsOnly) BitReadBits(r, 1);  // mb_adaptive_frame_field_flag
    BitReadBits(r, 1);                     // direct_8x8_inference_flag
    std::uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    if (BitReadBits(r, 1)) {
        cropLeft = BitReadUe(r);
        cropRight = BitReadUe(r);
        cropTop = BitReadUe(r);
        cropBottom = BitReadUe(r);
    }
    if (r.overrun || widthMbs > 1024 || heightUnits > 1024) return false;
    const std::uint32_t codedWidth = widthMbs * 16;
    const std::uint32_t codedHeight = heightUnits * 16 * (2 - frameMbsOnly);
    // Crop units: chroma sample size, and two rows per unit for fields.
    const std::uint32_t arrayType = separatePlanes ? 0 : chroma;
    const std::uint32_t cropX = arrayType == 0 ? 1 : (arrayType == 3 ? 1 : 2);
    const std::uint32_t cropY =
        (arrayType == 0 ? 1 : (arrayType == 1 ? 2 : 1)) * (2 - frameMbsOnly);
    const std::uint64_t cutX = (std::uint64_t{cropLeft} + cropRight) * cropX;
    const std::uint64_t cutY = (std::uint64_t{cropTop} + cropBottom) * cropY;
    if (cutX >= codedWidth || cutY >= codedHeight) return false;
    *width = static_cast<int>(codedWidth - cutX);
    *height = static_cast<int>(codedHeight - cutY);
    return true;
}

}  // namespace qyn
