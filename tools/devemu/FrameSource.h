// Video frames for the live stream: the access units of an H.264/H.265
// Annex-B file in a loop, or synthetic frames with a recognisable pattern.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace devemu {

struct VideoFrame {
    std::vector<uint8_t> data;
    bool key = false;
};

class FrameSource {
public:
    // An empty path, or a file without access units, gives synthetic frames.
    FrameSource(const std::string& annexBPath, bool h265, int keyFrameEvery);
    VideoFrame next(bool forceKey);
    bool fromFile() const { return !m_units.empty(); }

    // Access units of an Annex-B byte stream (each with its start codes),
    // split at each picture's first slice.
    static std::vector<VideoFrame> splitAccessUnits(const std::vector<uint8_t>& stream, bool h265);

private:
    std::vector<VideoFrame> m_units;
    size_t m_pos = 0;
    uint32_t m_count = 0;
    int m_keyEvery;
};

}  // namespace devemu
