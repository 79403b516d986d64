/*
 * Wrapping 32-bit millisecond ticks from the steady clock, with elapsed-time checks taken modulo
 * 2^32.
 */
#include "foundation/concurrency/TickCount.h"

#include <chrono>

std::uint32_t GetTickCount() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    // Keeps the low 32 bits, so a count of 4294967297 ms becomes 1.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms.count()));
}

std::uint32_t GetNonZeroTickCount() {
    // Spins only while the truncated count reads 0, which lasts at most about a millisecond per
    // wrap.
    for (;;) {
        const std::uint32_t now = GetTickCount();
        if (now != 0) return now;
    }
}

bool HasTickElapsed(std::uint32_t start, std::uint32_t duration, std::uint32_t* now) {
    const std::uint32_t current = GetTickCount();
    if (now != nullptr) *now = current;
    return IsTickElapsed(start, duration, current);
}

// Start 4294967290 and now 4 give a difference of 10 ms across the wrap.
bool IsTickElapsed(std::uint32_t start, std::uint32_t duration, std::uint32_t now) {
    // Unsigned subtraction wraps, which is what makes the counter's wrap harmless.
    return static_cast<std::uint32_t>(now - start) >= duration;
}

int IsTickElapsedInt(std::uint32_t start, std::uint32_t duration, std::uint32_t now) {
    return IsTickElapsed(start, duration, now) ? 1 : 0;
}
