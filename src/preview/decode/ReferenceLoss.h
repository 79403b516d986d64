// Whether reference pictures were lost before a unit, told by the codec's
// own rules from the units a decoder is handed: H.264 by the frame_num of
// each picture, H.265 by the reference picture set each picture names. The
// library conceals such a loss without a word when a whole picture is
// missing, and never reports one in H.265, so this is a guard of its own.
// Nor does it report an H.265 picture missing slice segments: where the
// stream uses wavefronts or tiles, the segments' addresses and entry points
// tell the CTU rows or tiles they span, and a picture they do not cover to
// its last is lost too. A unit holds whole pictures: one whose first slice
// (segment) in the unit is not its first lost its first slices, in either
// codec, and is lost; so is an H.265 picture followed in the unit by a
// later segment of another picture.
//
// The same reading tells where a unit holds more than one picture (the
// codec's rules for the first slice of a new picture), so that the decoder
// can hand the library one picture at a time, as the library's own parser
// would: it decodes a second picture in one unit as slices of the first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace qyn {

class ReferenceLoss {
public:
    enum class Codec { H264, H265 };

    // A picture a unit holds.
    struct Picture {
        // Its first byte in the unit: the start code of the delimiter,
        // parameter set or SEI that opens it, else of its first slice. The
        // first picture begins at 0, with all that comes before it.
        std::size_t begin = 0;
        // The second field of the field before it: the library shows the
        // two as one frame.
        bool secondField = false;
        // It follows reference pictures that never came, its first slice
        // (segment) is missing, or (H.265) its slice segments do not cover
        // it.
        bool lost = false;
        // Decoding may start at it: an IDR or other IRAP picture, or in
        // H.264 one after a recovery point SEI (the receivers' key unit).
        bool key = false;
    };

    explicit ReferenceLoss(Codec codec);
    ~ReferenceLoss();
    ReferenceLoss(const ReferenceLoss&) = delete;
    ReferenceLoss& operator=(const ReferenceLoss&) = delete;

    // Reads a unit of Annex-B NAL units in decoding order; true when a
    // picture in it is lost (see Picture::lost). What the rules cannot
    // judge (a parameter set not seen, a header that does not read, H.264
    // streams whose gaps are allowed, H.265 segments without wavefronts or
    // tiles) is never a loss: the pictures after it are judged again once
    // a picture sets a known state.
    [[nodiscard]] bool lost(std::span<const std::uint8_t> unit);
    // The same reading, picture by picture: the pictures whose slices the
    // unit holds, in decoding order (none when it holds no slice; a first
    // picture whose slices began in the unit before counts as one, and is
    // lost: its first slices are missing). Valid up to the next call.
    const std::vector<Picture>& read(std::span<const std::uint8_t> unit);
    // The parameter sets among a unit's first `end` bytes, each behind a
    // start code of its own, in their order.
    [[nodiscard]] std::vector<std::uint8_t> parameterSets(std::span<const std::uint8_t> unit,
                                                          std::size_t end) const;
    // Decoding starts afresh at the next unit: nothing before it is a
    // reference any more. Parameter sets are kept, as the decoder keeps them.
    void reset();

private:
    struct H264;
    struct H265;
    struct Pictures;
    std::vector<Picture> pictures_;
    std::unique_ptr<H264> h264_;
    std::unique_ptr<H265> h265_;
};

}  // namespace qyn
