// An access unit as the receivers hand it to the decoder.
#pragma once

#include "preview/PreviewTypes.h"
#include "support/ClipSupport.h"

#include <algorithm>
#include <cstdint>

namespace decodetest {

inline _input_frameInfo record(const cliptest::Unit& unit, int streamType,
                               std::uint32_t number = 0) {
    _input_frameInfo r;
    r.frameType = kFrameVideo;
    r.keyFrame = unit.key ? 1 : 0;
    r.codec = static_cast<std::uint32_t>(streamType);
    r.extraWord1 = number;
    r.length = static_cast<std::uint32_t>(unit.data.size());
    r.data = qyn::newBytes(unit.data.size());
    std::copy(unit.data.begin(), unit.data.end(), r.data.get());
    return r;
}

}  // namespace decodetest
