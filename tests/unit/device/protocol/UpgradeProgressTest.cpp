/*
 * Drives UpgradeProgressMeter with scripted device progress values and an injected millisecond
 * clock, checking the result, reported percent and tenths of each query. The reported percent is
 * the device value minus one (51 gives 50), and a value is reported only once. Result 3 means
 * nothing new, 0 means a report, and 8 follows a progress of 0, while a link code such as 4 is
 * passed back. At 99 the meter enters a final phase that counts tenths of a timed period, 140 s
 * for images below 0xC00000 bytes and 240 s at or above it, and ends by reporting 99.
 */
#include "device/protocol/UpgradeProgressMeter.h"

#include <gtest/gtest.h>

#include <iterator>

namespace {

struct Step {
    int progress;       // the device's value before the query
    std::uint32_t now;  // injected clock
    int result;
    // -1 is the preset value, so it means the meter left percent untouched.
    int percent;  // -1: not reported
    int tenths;
};

// Each step presets tenths to -7. Every expected value is 0 or more, so each step also checks that
// the meter wrote tenths.
void RunSteps(UpgradeProgressMeter& m, const Step* steps, std::size_t n, std::uint32_t image) {
    for (std::size_t i = 0; i < n; ++i) {
        int progress = steps[i].progress;
        int percent = -1;
        int tenths = -7;
        EXPECT_EQ(m.Query(progress, 0, image, steps[i].now, &percent, &tenths), steps[i].result)
            << "step " << i;
        EXPECT_EQ(percent, steps[i].percent) << "step " << i;
        EXPECT_EQ(tenths, steps[i].tenths) << "step " << i;
    }
}

// Repeats of 51 return 3 until 52 moves the value. Progress 0 returns 8 and clears the last value,
// so 52 is reported again. 150 returns 0 without writing a percent.
TEST(UpgradeProgressMeter, ReportsEachPercentOnce) {
    UpgradeProgressMeter m;
    const Step steps[] = {
        {-1, 1000, 3, -1, 0},  {1, 1000, 0, 0, 0},   {51, 1000, 0, 50, 0},
        {51, 2000, 3, -1, 0},  {51, 3000, 3, -1, 0}, {52, 3000, 0, 51, 0},
        {0, 3000, 8, -1, 0},   {52, 3000, 0, 51, 0},  // a failure forgets the last value
        {150, 3000, 0, -1, 0},
    };
    RunSteps(m, steps, std::size(steps), 1000);
}

// A tenth of the 140 s period is 14000 ms: 13999 ms gives 0 and 14000 ms gives 1. A tenth already
// reported reads 0 afterwards. The phase ends only after more than 140000 ms.
TEST(UpgradeProgressMeter, FinalPhaseSmallImage) {
    UpgradeProgressMeter m;
    const Step steps[] = {
        {99, 5000, 0, 98, 0},           // 98 reported
        {99, 10000, 3, -1, 0},          // waiting starts
        {99, 10000 + 13999, 3, -1, 0},  // below one tenth
        {99, 10000 + 14000, 3, -1, 1},  // first tenth
        {99, 10000 + 20000, 3, -1, 0},  // same tenth again
        {99, 10000 + 70000, 3, -1, 5},
        {99, 10000 + 140000, 3, -1, 10},  // not yet beyond the period
        {99, 10000 + 140001, 0, 99, 0},   // over: taken as 100
    };
    // One byte below 0xC00000 still counts as a small image.
    RunSteps(m, steps, std::size(steps), 0xC00000 - 1);
}

TEST(UpgradeProgressMeter, FinalPhaseLargeImageAndRealEnd) {
    UpgradeProgressMeter m;
    // With the 240 s period, 140001 ms is 5 tenths, since 140001 / 24000 rounds down to 5.
    const Step large[] = {
        {99, 0, 0, 98, 0},
        {99, 100, 3, -1, 0},
        {99, 100 + 140001, 3, -1, 5},  // the large period is 240 s
        {99, 100 + 240001, 0, 99, 10},
    };
    RunSteps(m, large, std::size(large), 0xC00000);

    UpgradeProgressMeter done;
    const Step steps[] = {
        {99, 0, 0, 98, 0},
        {99, 50, 3, -1, 0},
        {100, 60, 0, 99, 0},  // the device's own 100 ends the phase at once
    };
    RunSteps(done, steps, std::size(steps), 100);
}

// A 10 ms final period: the first query reports 98, the second starts the wait, and at 111 ms (11
// ms later) the phase ends with 99. The meter also writes 100 back into progress.
TEST(UpgradeProgressMeter, FinalPhaseMovesTheProgress) {
    UpgradeProgressMeter::Timings t;
    t.finalPhaseMs = 10;
    UpgradeProgressMeter m(t);
    int progress = 99;
    int percent = -1;
    EXPECT_EQ(m.Query(progress, 0, 0, 100, &percent, nullptr), 0);
    EXPECT_EQ(m.Query(progress, 0, 0, 100, &percent, nullptr), 3);
    EXPECT_EQ(m.Query(progress, 0, 0, 111, &percent, nullptr), 0);
    EXPECT_EQ(progress, 100);
    EXPECT_EQ(percent, 99);
}

// A link code of 4 is returned as is and clears the last value, so the next 51 is reported again
// as 50.
TEST(UpgradeProgressMeter, LinkDownForgets) {
    UpgradeProgressMeter m;
    int progress = 51;
    int percent = -1;
    EXPECT_EQ(m.Query(progress, 0, 0, 1, &percent, nullptr), 0);
    EXPECT_EQ(m.Query(progress, 4, 0, 1, &percent, nullptr), 4);
    percent = -1;
    EXPECT_EQ(m.Query(progress, 0, 0, 1, &percent, nullptr), 0);
    EXPECT_EQ(percent, 50);
}

// The simple form has no clock or final phase. 99 is reported once as 98, then returns 3, while 0
// gives 8 and link code 4 is returned.
TEST(UpgradeProgressMeter, SimpleForm) {
    UpgradeProgressMeter m;
    int percent = -1;
    EXPECT_EQ(m.QuerySimple(-1, 0, &percent), 3);
    EXPECT_EQ(m.QuerySimple(99, 0, &percent), 0);
    EXPECT_EQ(percent, 98);
    EXPECT_EQ(m.QuerySimple(99, 0, &percent), 3);
    EXPECT_EQ(m.QuerySimple(0, 0, &percent), 8);
    EXPECT_EQ(m.QuerySimple(99, 4, &percent), 4);
}

}  // namespace
