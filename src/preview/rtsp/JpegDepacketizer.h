// JPEG over RTP (RFC 2435): the main JPEG header, the restart marker header
// and the quantization table header of each packet are read, the scan data
// of one frame is gathered by fragment offset, and the frame is handed back
// as a whole baseline JPEG file whose headers are rebuilt from the type, Q
// and size as the RFC's appendices give them (tables from Q, the standard
// Huffman tables).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qyn {

class JpegDepacketizer {
public:
    // A frame's scan data is held to this; past it the frame is dropped.
    static constexpr std::size_t kMaxFrameBytes = 8u << 20;

    // Takes one RTP payload of the frame with that timestamp. True when it
    // completed a frame (the marker bit), which is then in frame() until
    // the next call.
    [[nodiscard]] bool push(std::span<const std::uint8_t> payload, std::uint32_t timestamp,
                            bool marker);
    void reset();

    const std::vector<std::uint8_t>& frame() const { return jpeg_; }
    int width() const { return width_; }
    int height() const { return height_; }
    std::uint64_t dropped() const { return dropped_; }

    // The RFC's appendix A: the luminance and chrominance tables of a Q of
    // 1 to 99, in zigzag order.
    static void MakeTables(int q, std::uint8_t* luma, std::uint8_t* chroma);

private:
    void drop();
    [[nodiscard]] bool finish();

    // The frame being gathered.
    bool open_ = false;
    std::uint32_t timestamp_ = 0;
    int type_ = 0;
    int q_ = 0;
    int width_ = 0;
    int height_ = 0;
    int restartInterval_ = 0;
    std::vector<std::uint8_t> tables_;  // luma then chroma, 64 bytes each
    std::vector<std::uint8_t> scan_;
    // Tables a Q of 128 to 255 sent once, kept for later frames that send
    // none.
    std::array<std::vector<std::uint8_t>, 128> dynamicTables_;
    std::vector<std::uint8_t> jpeg_;
    std::uint64_t dropped_ = 0;
};

}  // namespace qyn
