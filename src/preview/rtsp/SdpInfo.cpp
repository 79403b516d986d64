#include "preview/rtsp/SdpInfo.h"

#include <charconv>

namespace qyn {
namespace {

bool usableControl(std::string_view c) {
    if (c.empty() || c.size() > SdpMedia::kMaxControl) return false;
    for (const char ch : c) {
        if (static_cast<unsigned char>(ch) <= 0x20 || ch == 0x7F) return false;
    }
    return true;
}

// "m=<media> <port> <proto> <fmt> ...": the first format as a payload type.
int firstFormat(std::string_view line) {
    for (int field = 0; field < 3; ++field) {
        const std::size_t sp = line.find(' ');
        if (sp == std::string_view::npos) return -1;
        line.remove_prefix(sp + 1);
    }
    line = line.substr(0, line.find(' '));
    int value = -1;
    const auto r = std::from_chars(line.data(), line.data() + line.size(), value);
    if (r.ec != std::errc() || r.ptr != line.data() + line.size() || value < 0 || value > 127)
        return -1;
    return value;
}

}  // namespace

SdpInfo ParseSdp(std::string_view sdp) {
    SdpInfo info;
    SdpMedia* current = nullptr;
    bool seenVideo = false, seenAudio = false, haveRtpmap = false;
    while (!sdp.empty()) {
        std::size_t eol = sdp.find('\n');
        std::string_view line = sdp.substr(0, eol);
        sdp = eol == std::string_view::npos ? std::string_view{} : sdp.substr(eol + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with("m=")) {
            current = nullptr;
            haveRtpmap = false;
            if (line.starts_with("m=video") && !seenVideo) {
                seenVideo = true;
                current = &info.video;
            } else if (line.starts_with("m=audio") && !seenAudio) {
                seenAudio = true;
                current = &info.audio;
            }
            if (current) current->payloadType = firstFormat(line);
            continue;
        }
        if (!current) continue;
        if (line.starts_with("a=control:") && current->control.empty()) {
            const std::string_view c = line.substr(10);
            if (usableControl(c)) {
                current->control.assign(c);
                current->present = true;
            }
        } else if (line.starts_with("a=rtpmap:") && !haveRtpmap) {
            haveRtpmap = true;
            std::string_view m = line.substr(9);
            const std::size_t sp = m.find(' ');
            if (sp == std::string_view::npos) continue;
            m = m.substr(sp + 1);
            const std::size_t slash = m.find('/');
            current->codec.assign(m.substr(0, std::min(slash, std::size_t{32})));
            if (slash != std::string_view::npos) {
                const std::string_view rate = m.substr(slash + 1);
                int value = 0;
                const auto r = std::from_chars(rate.data(), rate.data() + rate.size(), value);
                if (r.ec == std::errc() && value > 0) current->clockRate = value;
            }
        }
    }
    return info;
}

}  // namespace qyn
