// What the client reads from a DESCRIBE answer's SDP: per media kind, the
// first section's control and its first rtpmap.
#pragma once

#include <string>
#include <string_view>

namespace qyn {

struct SdpMedia {
    static constexpr std::size_t kMaxControl = 255;

    bool present = false;  // a section of this kind with a usable control
    std::string control;   // as given: relative, or an absolute rtsp:// URL
    std::string codec;     // the rtpmap's encoding name, as given
    int clockRate = 0;
    int payloadType = -1;  // the media line's first format, -1 when none
};

struct SdpInfo {
    SdpMedia video;
    SdpMedia audio;
};

// Lines end in CRLF or LF. A section without a control, or with one that is
// longer than kMaxControl or holds spaces or control characters, is absent.
SdpInfo ParseSdp(std::string_view sdp);

}  // namespace qyn
