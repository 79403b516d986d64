// Millisecond tick counter and the elapsed-time tests built on it. The
// counter is 32 bits wide and wraps after about 49.7 days; every difference
// is taken modulo 2^32, so a wrap between start and now does no harm.
#pragma once

#include <cstdint>

// Milliseconds of a monotonic clock, truncated to 32 bits.
std::uint32_t GetTickCount();

// A tick count other than 0, so that 0 can stand for "no time stamp".
std::uint32_t GetNonZeroTickCount();

// Whether at least `duration` ms have passed since `start`; stores the tick
// count it read through `now` when one is given.
bool HasTickElapsed(std::uint32_t start, std::uint32_t duration, std::uint32_t* now = nullptr);

// Whether now - start >= duration (modulo 2^32).
bool IsTickElapsed(std::uint32_t start, std::uint32_t duration, std::uint32_t now);

// The same answer as an int, 0 or 1.
int IsTickElapsedInt(std::uint32_t start, std::uint32_t duration, std::uint32_t now);
