#include "devemu/FrameSource.h"

#include <fstream>
#include <iterator>

namespace devemu {
namespace {

constexpr size_t kMaxFile = 64 * 1024 * 1024;
constexpr size_t kSyntheticSize = 1200;

// Offsets of the NAL unit payloads (after each start code) and of their start codes.
struct Nal {
    size_t start;    // first byte of the start code
    size_t payload;  // first byte after the start code
};

std::vector<Nal> findNals(const std::vector<uint8_t>& s) {
    std::vector<Nal> out;
    for (size_t i = 0; i + 3 <= s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            size_t start = (i > 0 && s[i - 1] == 0) ? i - 1 : i;
            out.push_back({start, i + 3});
            i += 2;
        }
    }
    return out;
}

}  // namespace

std::vector<VideoFrame> FrameSource::splitAccessUnits(const std::vector<uint8_t>& s, bool h265) {
    std::vector<VideoFrame> units;
    auto nals = findNals(s);
    VideoFrame cur;
    bool sliceSeen = false;
    int lastSliceType = -1;
    for (size_t i = 0; i < nals.size(); ++i) {
        size_t end = i + 1 < nals.size() ? nals[i + 1].start : s.size();
        if (nals[i].payload >= s.size()) break;
        const size_t p = nals[i].payload;
        uint8_t h = s[p];
        int type = h265 ? (h >> 1) & 0x3F : h & 0x1F;
        bool vcl = h265 ? type < 32 : (type >= 1 && type <= 5);
        bool key = h265 ? (type >= 16 && type <= 21) : type == 5;
        // A picture starts at its first slice: first_mb_in_slice 0 (H.264),
        // first_slice_segment_in_pic_flag (H.265), or a change between IDR
        // and non-IDR slices; parameter sets, delimiters and SEI after a
        // slice open the next picture too.
        const size_t flagAt = h265 ? p + 2 : p + 1;
        const bool firstSlice =
            vcl && ((flagAt < end && (s[flagAt] & 0x80)) ||
                    (!h265 && lastSliceType >= 0 && (type == 5) != (lastSliceType == 5)));
        const bool opens = h265 ? ((type >= 32 && type <= 35) || type == 39)
                                : (type == 6 || type == 7 || type == 8 || type == 9);
        if (sliceSeen && (firstSlice || opens)) {
            units.push_back(std::move(cur));
            cur = {};
            sliceSeen = false;
        }
        cur.data.insert(cur.data.end(), s.begin() + static_cast<long>(nals[i].start),
                        s.begin() + static_cast<long>(end));
        cur.key = cur.key || key;
        if (vcl) {
            sliceSeen = true;
            lastSliceType = type;
        }
    }
    if (sliceSeen) units.push_back(std::move(cur));
    return units;
}

FrameSource::FrameSource(const std::string& path, bool h265, int keyFrameEvery)
    : m_keyEvery(keyFrameEvery > 0 ? keyFrameEvery : 25) {
    if (path.empty()) return;
    std::ifstream f(path, std::ios::binary);
    if (!f) return;
    std::vector<uint8_t> s;
    s.reserve(1 << 20);
    char buf[65536];
    while (f.read(buf, sizeof buf) || f.gcount() > 0) {
        s.insert(s.end(), buf, buf + f.gcount());
        if (s.size() > kMaxFile) return;
    }
    m_units = splitAccessUnits(s, h265);
}

VideoFrame FrameSource::next(bool forceKey) {
    ++m_count;
    if (!m_units.empty()) {
        if (forceKey) {
            // Skip ahead to the next key unit so the decoder can start.
            for (size_t i = 0; i < m_units.size(); ++i) {
                size_t at = (m_pos + i) % m_units.size();
                if (m_units[at].key) {
                    m_pos = at;
                    break;
                }
            }
        }
        VideoFrame f = m_units[m_pos];
        m_pos = (m_pos + 1) % m_units.size();
        return f;
    }
    VideoFrame f;
    f.key = forceKey || (m_count - 1) % static_cast<uint32_t>(m_keyEvery) == 0;
    f.data.resize(kSyntheticSize);
    for (size_t i = 0; i < f.data.size(); ++i)
        f.data[i] = static_cast<uint8_t>((m_count + i) & 0xFF);
    // Frame number in the first four bytes, so order can be checked.
    for (int i = 0; i < 4; ++i)
        f.data[static_cast<size_t>(i)] = static_cast<uint8_t>(m_count >> (8 * i));
    return f;
}

}  // namespace devemu
