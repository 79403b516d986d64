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

// The coded size less the cropped samples; false when nothing is left.
bool cropped(std::uint32_t codedWidth, std::uint32_t codedHeight, std::uint64_t cutX,
             std::uint64_t cutY, int* width, int* height) {
    if (cutX >= codedWidth || cutY >= codedHeight) return false;
    *width = static_cast<int>(codedWidth - cutX);
    *height = static_cast<int>(codedHeight - cutY);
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
    return cropped(codedWidth, codedHeight, (std::uint64_t{cropLeft} + cropRight) * cropX,
                   (std::uint64_t{cropTop} + cropBottom) * cropY, width, height);
}

namespace {

// The largest side a conforming H.265 stream can have (level 6.2).
constexpr std::uint32_t kMaxH265Side = 16888;

// profile_tier_level(1, maxSubLayersMinus1): read past, only its length
// matters here.
void skipProfileTierLevel(BitReader& r, std::uint32_t maxSubLayersMinus1) {
    BitReadBits(r, 32);  // general profile space, tier, profile, first flags
    BitReadBits(r, 32);
    BitReadBits(r, 24);  // the rest of the 88 general bits
    BitReadBits(r, 8);   // general_level_idc
    bool profilePresent[8] = {};
    bool levelPresent[8] = {};
    for (std::uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        profilePresent[i] = BitReadBits(r, 1) != 0;
        levelPresent[i] = BitReadBits(r, 1) != 0;
    }
    if (maxSubLayersMinus1 > 0) BitReadBits(r, 2 * static_cast<int>(8 - maxSubLayersMinus1));
    for (std::uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        if (profilePresent[i]) {
            BitReadBits(r, 32);
            BitReadBits(r, 32);
            BitReadBits(r, 24);
        }
        if (levelPresent[i]) BitReadBits(r, 8);
    }
}

}  // namespace

bool ParseH265SpsSize(std::span<const std::uint8_t> nal, int* width, int* height) {
    const std::vector<std::uint8_t> rbsp = RemoveEmulationPrevention(nal);
    BitReader r{rbsp};
    BitReadBits(r, 1);  // forbidden_zero_bit
    const std::uint32_t type = BitReadBits(r, 6);
    // Another layer's SPS has another syntax, and the base layer is the
    // one shown.
    const std::uint32_t layer = BitReadBits(r, 6);
    BitReadBits(r, 3);  // nuh_temporal_id_plus1
    if (r.overrun || type != 33 || layer != 0) return false;
    BitReadBits(r, 4);  // sps_video_parameter_set_id
    const std::uint32_t maxSubLayersMinus1 = BitReadBits(r, 3);
    if (maxSubLayersMinus1 > 6) return false;
    BitReadBits(r, 1);  // sps_temporal_id_nesting_flag
    skipProfileTierLevel(r, maxSubLayersMinus1);
    if (BitReadUe(r) > 15) return false;  // sps_seq_parameter_set_id
    std::uint32_t chroma = BitReadUe(r);
    if (chroma > 3) return false;
    if (chroma == 3 && BitReadBits(r, 1)) chroma = 0;  // separate colour planes
    const std::uint32_t codedWidth = BitReadUe(r);
    const std::uint32_t codedHeight = BitReadUe(r);
    std::uint32_t left = 0, right = 0, top = 0, bottom = 0;
    if (BitReadBits(r, 1)) {  // conformance_window_flag
        left = BitReadUe(r);
        right = BitReadUe(r);
        top = BitReadUe(r);
        bottom = BitReadUe(r);
    }
    if (r.overrun || codedWidth == 0 || codedHeight == 0 || codedWidth > kMaxH265Side ||
        codedHeight > kMaxH265Side)
        return false;
    // Window offsets count chroma samples.
    const std::uint32_t subWidth = chroma == 1 || chroma == 2 ? 2 : 1;
    const std::uint32_t subHeight = chroma == 1 ? 2 : 1;
    return cropped(codedWidth, codedHeight, (std::uint64_t{left} + right) * subWidth,
                   (std::uint64_t{top} + bottom) * subHeight, width, height);
}

}  // namespace qyn
