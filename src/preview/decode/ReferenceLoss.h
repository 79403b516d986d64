// Whether reference pictures were lost before a unit, told by the codec's
// own rules from the units a decoder is handed: H.264 by the frame_num of
// each picture, H.265 by the reference picture set each picture names. The
// library conceals such a loss without a word when a whole picture is
// missing, and never reports one in H.265, so this is a guard of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace qyn {

class ReferenceLoss {
public:
    enum class Codec { H264, H265 };

    explicit ReferenceLoss(Codec codec);
    ~ReferenceLoss();
    ReferenceLoss(const ReferenceLoss&) = delete;
    ReferenceLoss& operator=(const ReferenceLoss&) = delete;

    // Reads a unit of Annex-B NAL units in decoding order; true when a
    // picture in it follows reference pictures that never came. What the
    // rules cannot judge (a parameter set not seen, a header that does not
    // read, H.264 streams whose gaps are allowed) is never a loss: the
    // pictures after it are judged again once a picture sets a known state.
    [[nodiscard]] bool lost(std::span<const std::uint8_t> unit);
    // Decoding starts afresh at the next unit: nothing before it is a
    // reference any more. Parameter sets are kept, as the decoder keeps them.
    void reset();

private:
    struct H264;
    struct H265;
    std::unique_ptr<H264> h264_;
    std::unique_ptr<H265> h265_;
};

}  // namespace qyn
