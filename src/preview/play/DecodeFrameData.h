// A decoded picture of the player library as the port's observers get it:
// the picture's bytes (borrowed during the display callback), its kind and
// the library's five format words.
#pragma once

#include "preview/frame/FrameDataEx.h"

#include <array>
#include <cstdint>

class CDecodeFrameData : public CFrameDataEx {
public:
    enum : int { kObserved = 2, kNotObserved = 3 };

    CDecodeFrameData(const void* data, std::uint32_t length, bool copy)
        : CFrameDataEx(data, length, copy) {}

    int kind = 0;
    std::array<std::uint32_t, 5> format{};  // width, height, FourCC, bit count, bytes
};
