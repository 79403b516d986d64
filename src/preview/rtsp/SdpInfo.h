// What the client reads from a DESCRIBE answer's SDP: per media kind, the
// first section's control, its first rtpmap and the parameter sets its
// format's a=fmtp line carries (RFC 6184 sprop-parameter-sets, RFC 7798
// sprop-vps, sprop-sps and sprop-pps).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qyn {

struct SdpMedia {
    static constexpr std::size_t kMaxControl = 255;

    bool present = false;  // a section of this kind with a usable control
    std::string control;   // as given: relative, or an absolute rtsp:// URL
    std::string codec;     // the rtpmap's encoding name, as given
    int clockRate = 0;
    int payloadType = -1;  // the media line's first format, -1 when none
    // Decoded NAL units, VPS, SPS, PPS, then sprop-parameter-sets' in their
    // order. A value that is no Base64, or that would pass the bounds, is
    // refused whole.
    static constexpr std::size_t kMaxParameterSets = 16;
    static constexpr std::size_t kMaxParameterSetBytes = 4096;
    std::vector<std::vector<std::uint8_t>> parameterSets;
    bool parameterSetsRefused = false;
};

struct SdpInfo {
    SdpMedia video;
    SdpMedia audio;
};

// Lines end in CRLF or LF. A section without a control, or with one that is
// longer than kMaxControl or holds spaces or control characters, is absent.
SdpInfo ParseSdp(std::string_view sdp);

// RFC 4648 Base64 with or without its padding; false for anything else, or
// more than limit bytes.
[[nodiscard]] bool DecodeBase64(std::string_view text, std::size_t limit,
                                std::vector<std::uint8_t>* out);

}  // namespace qyn
