// Test clips of tests/fixtures/video: their access units, and reference
// pictures made by the ffmpeg CLI at test time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/TestPaths.h"

#include <unistd.h>

namespace cliptest {

struct Unit {
    std::vector<std::uint8_t> data;
    bool key = false;
};

// A NAL unit's bytes with emulation prevention inserted, as an encoder
// writes them: a 03 after every two zero bytes that precede a byte <= 03.
inline std::vector<std::uint8_t> addEmulationPrevention(const std::vector<std::uint8_t>& rbsp) {
    std::vector<std::uint8_t> out;
    int zeros = 0;
    for (const std::uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

inline std::string fixture(const std::string& name) {
    return qyn::test::SourcePath("/tests/fixtures/video/") + name;
}

// In one read: a character at a time takes seconds for a clip's decoded
// pictures in an unoptimised build.
inline std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::vector<std::uint8_t> bytes(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

// Access units of an Annex-B stream: a unit begins at a picture's first
// slice or at a parameter set, delimiter or prefix SEI that follows a slice.
inline std::vector<Unit> splitAnnexB(const std::vector<std::uint8_t>& s, bool h265) {
    struct Nal {
        size_t start, payload;
    };
    std::vector<Nal> nals;
    for (size_t i = 0; i + 3 <= s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            nals.push_back({(i > 0 && s[i - 1] == 0) ? i - 1 : i, i + 3});
            i += 2;
        }
    }
    std::vector<Unit> units;
    Unit cur;
    bool sliceSeen = false;
    for (size_t n = 0; n < nals.size(); ++n) {
        const size_t end = n + 1 < nals.size() ? nals[n + 1].start : s.size();
        const size_t p = nals[n].payload;
        if (p + 2 >= s.size()) break;
        bool vcl, key, first, opens;
        if (h265) {
            const int type = (s[p] >> 1) & 0x3F;
            vcl = type < 32;
            key = type >= 16 && type <= 21;
            first = vcl && (s[p + 2] & 0x80);
            opens = (type >= 32 && type <= 35) || type == 39;
        } else {
            const int type = s[p] & 0x1F;
            vcl = type >= 1 && type <= 5;
            key = type == 5;
            first = vcl && (s[p + 1] & 0x80);  // first_mb_in_slice == 0
            opens = type == 6 || type == 7 || type == 8 || type == 9;
        }
        if (sliceSeen && (first || opens)) {
            units.push_back(std::move(cur));
            cur = {};
            sliceSeen = false;
        }
        cur.data.insert(cur.data.end(), s.begin() + static_cast<long>(nals[n].start),
                        s.begin() + static_cast<long>(end));
        cur.key = cur.key || key;
        sliceSeen = sliceSeen || vcl;
    }
    if (sliceSeen) units.push_back(std::move(cur));
    return units;
}

// JPEG pictures of an MJPEG stream, each a key frame.
inline std::vector<Unit> splitMjpeg(const std::vector<std::uint8_t>& s) {
    std::vector<Unit> units;
    size_t begin = 0;
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        if (s[i] == 0xFF && s[i + 1] == 0xD9) {
            units.push_back(
                {{s.begin() + static_cast<long>(begin), s.begin() + static_cast<long>(i + 2)},
                 true});
            begin = i + 2;
            ++i;
        }
    }
    return units;
}

inline std::vector<Unit> clipUnits(const std::string& name) {
    auto bytes = readFile(fixture(name));
    if (name.ends_with(".mjpeg")) return splitMjpeg(bytes);
    return splitAnnexB(bytes, name.ends_with(".h265"));
}

inline bool haveCli() {
    return std::system("ffmpeg -version > /dev/null 2>&1") == 0;
}

// The CLI's pictures of a clip, width x height in pixelFormat (scaled
// when scale is set), one buffer per picture.
inline std::vector<std::vector<std::uint8_t>> cliPictures(
    const std::string& path, int width, int height, bool scale,
    const std::string& pixelFormat = "yuyv422", const std::string& extraFilter = "") {
    std::string filter;
    if (scale) filter = "scale=" + std::to_string(width) + ":" + std::to_string(height);
    if (!extraFilter.empty()) filter += (filter.empty() ? "" : ",") + extraFilter;
    std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -i '" + path + "'";
    if (!filter.empty()) cmd += " -vf " + filter;
    cmd += " -fps_mode passthrough -pix_fmt " + pixelFormat + " -f rawvideo -";
    const size_t bytesPerPixel = pixelFormat == "bgr24" ? 3 : 2;
    const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height) * bytesPerPixel;
    std::vector<std::vector<std::uint8_t>> pictures;
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) return pictures;
    std::vector<std::uint8_t> picture(size);
    while (std::fread(picture.data(), 1, size, pipe) == size) pictures.push_back(picture);
    pclose(pipe);
    return pictures;
}

// The CLI's pictures of a clip by unit: byUnit[k] is the picture of
// units[k], and displayOrder the units in the order the CLI writes their
// pictures. The position in the file of the packet each picture came from
// (ffprobe's pkt_pos) names its unit. Both empty when a picture's unit
// cannot be told or a unit has no picture.
struct UnitPictures {
    std::vector<std::vector<std::uint8_t>> byUnit;
    std::vector<size_t> displayOrder;
};

inline UnitPictures cliPicturesByUnit(const std::string& path, const std::vector<Unit>& units,
                                      int width, int height, bool scale = false) {
    const auto pictures = cliPictures(path, width, height, scale);
    std::vector<long> positions;
    const std::string cmd =
        "ffprobe -v error -show_entries frame=pkt_pos -of csv=p=0 '" + path + "'";
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) return {};
    char line[128];
    // One position a frame; the lines of the frames' side data are empty.
    while (std::fgets(line, sizeof line, pipe))
        if (line[0] >= '0' && line[0] <= '9') positions.push_back(std::atol(line));
    pclose(pipe);
    if (positions.size() != pictures.size() || pictures.size() != units.size()) return {};
    std::vector<long> begins;
    long at = 0;
    for (const auto& u : units) {
        begins.push_back(at);
        at += static_cast<long>(u.data.size());
    }
    UnitPictures out;
    out.byUnit.resize(units.size());
    for (size_t d = 0; d < pictures.size(); ++d) {
        size_t k = 0;
        while (k + 1 < begins.size() && begins[k + 1] <= positions[d]) ++k;
        if (!out.byUnit[k].empty()) return {};
        out.byUnit[k] = pictures[d];
        out.displayOrder.push_back(k);
    }
    return out;
}

// The CLI's pictures of an H.264 (or H.265) stream without B-frames whose
// picture size changes, at width x height, one a unit. The CLI rescales such a
// stream through a filter graph it rebuilds, not as a plain scale: each
// part is scaled on its own, from its key unit on.
inline std::vector<std::vector<std::uint8_t>> cliPicturesByPart(const std::vector<Unit>& units,
                                                                int width, int height,
                                                                bool h265 = false) {
    std::vector<std::vector<std::uint8_t>> all;
    const auto path = std::filesystem::temp_directory_path() /
                      ("qyn-switch-part-" + std::to_string(getpid()) + (h265 ? ".h265" : ".h264"));
    for (size_t begin = 0; begin < units.size();) {
        size_t end = begin + 1;
        while (end < units.size() && !units[end].key) ++end;
        {
            std::ofstream part(path, std::ios::binary | std::ios::trunc);
            for (size_t i = begin; i < end; ++i)
                part.write(reinterpret_cast<const char*>(units[i].data.data()),
                           static_cast<std::streamsize>(units[i].data.size()));
        }
        auto pictures = cliPictures(path.string(), width, height, true);
        all.insert(all.end(), pictures.begin(), pictures.end());
        begin = end;
    }
    std::filesystem::remove(path);
    return all;
}

// The largest difference of two byte runs; 256 when their sizes differ.
inline int maxDifference(const std::uint8_t* a, size_t aSize, const std::vector<std::uint8_t>& b) {
    if (aSize != b.size()) return 256;
    int worst = 0;
    for (size_t i = 0; i < aSize; ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

}  // namespace cliptest
