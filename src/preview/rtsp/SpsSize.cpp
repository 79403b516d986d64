/*
 * Reads the picture size out of H.264 and H.265 SPS NAL units. Each parser strips
 * emulation-prevention bytes, then walks the bit fields with a BitReader up to the coded size and
 * the crop or conformance window. It returns false on a wrong NAL header, an overrun reader or an
 * out-of-range field. Both parsers convert the crop offsets into luma samples by the chroma
 * format, and cropped subtracts them from the coded size.
 */
#include "preview/rtsp/SpsSize.h"

namespace qyn {

namespace {

// The coded size less the cropped samples; false when nothing is left.
bool cropped(std::uint32_t codedWidth, std::uint32_t codedHeight, std::uint64_t cutX,
             std::uint64_t cutY, int* width, int* height) {
    // The cuts arrive as 64-bit sums, so large Exp-Golomb values cannot wrap; a cut that takes the
    // whole side gives false.
    if (cutX >= codedWidth || cutY >= codedHeight) return false;
    *width = static_cast<int>(codedWidth - cutX);
    *height = static_cast<int>(codedHeight - cutY);
    return true;
}

}  // namespace

bool ParseSpsSize(std::span<const std::uint8_t> nal, int* width, int* height) {
    // The inserted 0x03 bytes would otherwise shift every later field.
    const std::vector<std::uint8_t> rbsp = RemoveEmulationPrevention(nal);
    BitReader r{rbsp};
    BitReadBits(r, 1);  // forbidden_zero_bit
    BitReadBits(r, 2);  // nal_ref_idc
    // The low five bits of the header byte are the NAL type, 7 for an SPS; overrun catches an
    // empty unit.
    if (BitReadBits(r, 5) != 7 || r.overrun) return false;
    const std::uint32_t profile = BitReadBits(r, 8);
    BitReadBits(r, 8);                    // constraint flags, reserved
    BitReadBits(r, 8);                    // level_idc
    if (BitReadUe(r) > 31) return false;  // seq_parameter_set_id
    H264SpsFormat format;
    // The profile-dependent fields are read here, giving the chroma format and separate-planes
    // flag used for the crop units below.
    if (!ReadH264SpsFormat(r, profile, &format)) return false;
    const std::uint32_t chroma = static_cast<std::uint32_t>(format.chromaFormat);
    const bool separatePlanes = format.separatePlanes;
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
        // Stops early on overrun, so a truncated unit ends the loop before its count.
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
    // The 1024 bounds keep the multiplications below within 32 bits and the results within int.
    if (r.overrun || widthMbs > 1024 || heightUnits > 1024) return false;
    const std::uint32_t codedWidth = widthMbs * 16;
    // Without frame_mbs_only, each map unit covers two fields: 34 units give 34*16*2 = 1088 rows.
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
    // The general part is 88 profile bits, read as 32+32+24, then 8 level bits: 96 in all.
    BitReadBits(r, 24);  // the rest of the 88 general bits
    BitReadBits(r, 8);   // general_level_idc
    // Eight slots suffice because the caller refuses maxSubLayersMinus1 above 6.
    bool profilePresent[8] = {};
    bool levelPresent[8] = {};
    for (std::uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        profilePresent[i] = BitReadBits(r, 1) != 0;
        levelPresent[i] = BitReadBits(r, 1) != 0;
    }
    // Two reserved bits fill each slot up to 8. With maxSubLayersMinus1 2 that is 4 flag bits,
    // then 12 reserved bits.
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
    // Type 33 is an H.265 SPS.
    if (r.overrun || type != 33 || layer != 0) return false;
    BitReadBits(r, 4);  // sps_video_parameter_set_id
    const std::uint32_t maxSubLayersMinus1 = BitReadBits(r, 3);
    if (maxSubLayersMinus1 > 6) return false;
    BitReadBits(r, 1);  // sps_temporal_id_nesting_flag
    skipProfileTierLevel(r, maxSubLayersMinus1);
    if (BitReadUe(r) > 15) return false;  // sps_seq_parameter_set_id
    std::uint32_t chroma = BitReadUe(r);
    if (chroma > 3) return false;
    // With separate colour planes, the crop units follow chroma 0.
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
    // H.265 gives the coded size in luma samples directly; zero, or a side over kMaxH265Side, is
    // refused.
    if (r.overrun || codedWidth == 0 || codedHeight == 0 || codedWidth > kMaxH265Side ||
        codedHeight > kMaxH265Side)
        return false;
    // Window offsets count chroma samples.
    const std::uint32_t subWidth = chroma == 1 || chroma == 2 ? 2 : 1;
    // 4:2:0 halves both units, 4:2:2 only the width: a 4:2:2 left offset of 2 removes 4 columns.
    const std::uint32_t subHeight = chroma == 1 ? 2 : 1;
    return cropped(codedWidth, codedHeight, (std::uint64_t{left} + right) * subWidth,
                   (std::uint64_t{top} + bottom) * subHeight, width, height);
}

}  // namespace qyn
