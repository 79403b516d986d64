#include "foundation/concurrency/TickCount.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

namespace {

struct TickCase {
    std::uint32_t start;
    std::uint32_t duration;
    std::uint32_t now;
    bool elapsed;
};

constexpr std::uint32_t kWrap = 0xFFFFFFFFu;

// Spans that straddle the 32-bit wrap must count like any other span.
const TickCase kTickCases[] = {
    {kWrap - 255, 512, 256, true},   // 256 before the wrap to 256 after: exactly 512
    {kWrap - 255, 513, 256, false},  // one short
    {kWrap - 9, 5, 3, true},         // 13 elapsed across the wrap
    {kWrap, 1, 0, true},             // the wrap itself is one tick
    {0, 0, 0, true},                 // a zero duration has always elapsed
    {1000, 500, 1499, false},
    {1000, 500, 1500, true},
    {1000, 500, 999, true},  // now before start reads as almost 2^32 later
    {5, kWrap, 4, true},     // the longest measurable span
    {5, kWrap, 3, false},
};

TEST(TickCountTest, ElapsedArithmeticAcrossTheWrap) {
    for (const auto& c : kTickCases) {
        SCOPED_TRACE(testing::Message()
                     << "start " << c.start << " duration " << c.duration << " now " << c.now);
        EXPECT_EQ(IsTickElapsed(c.start, c.duration, c.now), c.elapsed);
        EXPECT_EQ(IsTickElapsedInt(c.start, c.duration, c.now), c.elapsed ? 1 : 0);
    }
}

TEST(TickCountTest, HasTickElapsedReadsTheCounter) {
    std::uint32_t now = 0;
    const std::uint32_t before = GetTickCount();
    // A start 1000 ticks back is computed modulo 2^32, so this also holds
    // when the counter itself is below 1000.
    EXPECT_TRUE(HasTickElapsed(before - 1000u, 1000, &now));
    EXPECT_TRUE(IsTickElapsed(before, 0, now));
    EXPECT_LT(static_cast<std::uint32_t>(now - before), 60000u);
    EXPECT_FALSE(HasTickElapsed(GetTickCount(), 3600 * 1000));
    EXPECT_FALSE(HasTickElapsed(GetTickCount(), 3600 * 1000, nullptr));
}

TEST(TickCountTest, CounterIsMonotonicAndNonZeroFormNeverZero) {
    std::uint32_t last = GetTickCount();
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::uint32_t now = GetTickCount();
        EXPECT_LT(static_cast<std::uint32_t>(now - last), 0x80000000u);
        last = now;
        EXPECT_NE(GetNonZeroTickCount(), 0u);
    }
    const std::uint32_t a = GetTickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(static_cast<std::uint32_t>(GetTickCount() - a), 20u);
}

}  // namespace
