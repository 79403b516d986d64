/*
 * Reads SDP text line by line, tracking the current media section. ParseSdp picks the first video
 * and the first audio "m=" section. Within each it takes the first usable control, the first
 * rtpmap and the fmtp line for the section's first format. readFmtp splits that fmtp line's
 * parameters and hands each Base64 parameter set to DecodeBase64, which checks padding and the
 * size bound before decoding. Every other section and line is passed over.
 */
#include "preview/rtsp/SdpInfo.h"

#include <charconv>

namespace qyn {
namespace {

bool usableControl(std::string_view c) {
    if (c.empty() || c.size() > SdpMedia::kMaxControl) return false;
    for (const char ch : c) {
        // Bytes up to space, and DEL, are refused; the unsigned cast lets bytes above 0x7F
        // through.
        if (static_cast<unsigned char>(ch) <= 0x20 || ch == 0x7F) return false;
    }
    return true;
}

// "m=<media> <port> <proto> <fmt> ...": the first format as a payload type.
int firstFormat(std::string_view line) {
    // Skips the media, port and protocol fields, each ended by one space. "m=video 0 RTP/AVP 96
    // 97" leaves "96 97", so 96; "m=video 0 RTP/AVP" runs out of spaces and gives -1.
    for (int field = 0; field < 3; ++field) {
        const std::size_t sp = line.find(' ');
        if (sp == std::string_view::npos) return -1;
        line.remove_prefix(sp + 1);
    }
    line = line.substr(0, line.find(' '));
    int value = -1;
    const auto r = std::from_chars(line.data(), line.data() + line.size(), value);
    // The whole field must be a number in 0..127, the range of an RTP payload type.
    if (r.ec != std::errc() || r.ptr != line.data() + line.size() || value < 0 || value > 127)
        return -1;
    return value;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// "a=fmtp:<format> name=value;name=value": the parameter sets, in the order
// VPS, SPS, PPS, then sprop-parameter-sets'.
void readFmtp(std::string_view params, SdpMedia* media) {
    // The index into this table fixes the output order: VPS, SPS, PPS, then the rest, whatever
    // their order in the line.
    static constexpr std::string_view kNames[] = {"sprop-vps", "sprop-sps", "sprop-pps",
                                                  "sprop-parameter-sets"};
    std::string_view values[4];
    while (!params.empty()) {
        const std::size_t semicolon = params.find(';');
        const std::string_view param = trimmed(params.substr(0, semicolon));
        params =
            semicolon == std::string_view::npos ? std::string_view{} : params.substr(semicolon + 1);
        const std::size_t eq = param.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view name = trimmed(param.substr(0, eq));
        // Only the first parameter of each name is kept, and parameters without '=' are passed
        // over.
        for (std::size_t k = 0; k < 4; ++k)
            if (equalsNoCase(name, kNames[k]) && values[k].empty())
                values[k] = trimmed(param.substr(eq + 1));
    }
    for (const std::string_view value : values) {
        std::string_view rest = value;
        // Each comma-separated piece is one set. A trailing comma adds nothing, since "a," leaves
        // an empty rest, while "a,,b" yields an empty piece that is refused.
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            const std::string_view one = rest.substr(0, comma);
            rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
            std::vector<std::uint8_t> set;
            // The cap of 16 counts sets across all four names. A failing piece sets
            // parameterSetsRefused and is skipped, and the other pieces still go in.
            if (media->parameterSets.size() >= SdpMedia::kMaxParameterSets ||
                !DecodeBase64(one, SdpMedia::kMaxParameterSetBytes, &set) || set.empty()) {
                media->parameterSetsRefused = true;
                continue;
            }
            media->parameterSets.push_back(std::move(set));
        }
    }
}

}  // namespace

bool DecodeBase64(std::string_view text, std::size_t limit, std::vector<std::uint8_t>* out) {
    out->clear();
    std::size_t padding = 0;
    while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    const std::size_t data = text.size() - padding;
    if (padding > 2 || data % 4 == 1) return false;
    // Padding must complete a group of four. "QQ==" has 2 data characters and 2 pad, "QUI=" has 3
    // and 1; "QQ=" and "QUI==" fail.
    if (padding > 0 && (text.size() % 4 != 0 || data % 4 != 4 - padding)) return false;
    // The decoded size is bounded before any byte is written. 6 data characters give 3 bytes for
    // the full group plus 1 for the 2 left over, 4 in all.
    if (data / 4 * 3 + (data % 4 ? data % 4 - 1 : 0) > limit) return false;
    text = text.substr(0, data);
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        int v = -1;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        if (v < 0) {
            out->clear();
            return false;
        }
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        // Four characters give 24 bits, written out as three bytes, high byte first.
        if (++count == 4) {
            out->push_back(static_cast<std::uint8_t>(bits >> 16));
            out->push_back(static_cast<std::uint8_t>(bits >> 8));
            out->push_back(static_cast<std::uint8_t>(bits));
            bits = 0;
            count = 0;
        }
    }
    // Two leftover characters hold 12 bits, whose top 8 form one byte. Three hold 18 bits, giving
    // two bytes with the low 2 bits dropped.
    if (count == 2) out->push_back(static_cast<std::uint8_t>(bits >> 4));
    if (count == 3) {
        out->push_back(static_cast<std::uint8_t>(bits >> 10));
        out->push_back(static_cast<std::uint8_t>(bits >> 2));
    }
    return true;
}

SdpInfo ParseSdp(std::string_view sdp) {
    SdpInfo info;
    SdpMedia* current = nullptr;
    bool seenVideo = false, seenAudio = false, haveRtpmap = false, haveFmtp = false;
    while (!sdp.empty()) {
        std::size_t eol = sdp.find('\n');
        std::string_view line = sdp.substr(0, eol);
        sdp = eol == std::string_view::npos ? std::string_view{} : sdp.substr(eol + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with("m=")) {
            // Every media line ends the previous section. A repeated video or audio section, or
            // another kind, leaves current null, so its attributes are skipped.
            current = nullptr;
            haveRtpmap = haveFmtp = false;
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
        // An unusable control leaves control empty, so a later line in the same section can still
        // supply one.
        if (line.starts_with("a=control:") && current->control.empty()) {
            const std::string_view c = line.substr(10);
            if (usableControl(c)) {
                current->control.assign(c);
                current->present = true;
            }
        } else if (line.starts_with("a=fmtp:") && !haveFmtp) {
            // The media line's first format's.
            std::string_view f = line.substr(7);
            const std::size_t sp = f.find(' ');
            if (sp == std::string_view::npos) continue;
            int format = -1;
            const auto r = std::from_chars(f.data(), f.data() + sp, format);
            // A fmtp line for another format is passed over without using up haveFmtp.
            if (r.ec != std::errc() || r.ptr != f.data() + sp || format != current->payloadType)
                continue;
            haveFmtp = true;
            readFmtp(f.substr(sp + 1), current);
        } else if (line.starts_with("a=rtpmap:") && !haveRtpmap) {
            // Set before parsing, so only the first rtpmap line is looked at, even when it is
            // malformed or names another format.
            haveRtpmap = true;
            std::string_view m = line.substr(9);
            const std::size_t sp = m.find(' ');
            if (sp == std::string_view::npos) continue;
            m = m.substr(sp + 1);
            const std::size_t slash = m.find('/');
            // The codec is cut at the slash or at 32 characters, and from_chars stops at the next
            // slash. "a=rtpmap:97 MPEG4-GENERIC/44100/2" gives "MPEG4-GENERIC" and 44100.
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
