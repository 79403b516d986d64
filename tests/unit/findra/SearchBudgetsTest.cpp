// The pin map and the per-source limits of the search library, alone.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "findra/IdentityPins.h"
#include "findra/SourceLimits.h"

namespace {

using namespace std::chrono_literals;
using qyn::search::IdentityPins;
using qyn::search::SourceLimits;

qyn::dsp1::Key KeyOf(uint8_t b) {
    qyn::dsp1::Key k{};
    k.fill(b);
    return k;
}

// A full map keeps every pin it holds and takes no new one; a pinned MAC
// is not pinned again to another identity.
TEST(IdentityPins, AFullMapForgetsNoPinAndTakesNoNewOne) {
    IdentityPins pins(3);
    for (uint64_t mac = 1; mac <= 3; ++mac) EXPECT_TRUE(pins.Add(mac, KeyOf(1), 1, 1));
    EXPECT_TRUE(pins.Full());
    EXPECT_FALSE(pins.Add(4, KeyOf(2), 1, 1)) << "a pin was made past the capacity";
    EXPECT_EQ(pins.Find(4), nullptr);
    for (uint64_t mac = 1; mac <= 3; ++mac) {
        ASSERT_NE(pins.Find(mac), nullptr) << "pin " << mac << " forgotten";
        EXPECT_EQ(pins.Find(mac)->identity, KeyOf(1));
    }
    EXPECT_FALSE(pins.Add(1, KeyOf(2), 9, 9));
    EXPECT_EQ(pins.Find(1)->identity, KeyOf(1));
}

// Only a pair newer than the highest accepted one is fresh; an older one
// accepted later does not lower it.
TEST(IdentityPins, OnlyANewerPairIsFresh) {
    IdentityPins pins;
    EXPECT_TRUE(pins.Fresh(7, 0, 0)) << "an unpinned MAC has no pair to be older than";
    ASSERT_TRUE(pins.Add(7, KeyOf(1), 3, 5));
    struct Row {
        uint32_t boot, sequence;
        bool fresh;
    };
    for (const Row& r : {Row{3, 5, false}, Row{3, 4, false}, Row{2, 99, false}, Row{3, 6, true},
                         Row{4, 1, true}}) {
        EXPECT_EQ(pins.Fresh(7, r.boot, r.sequence), r.fresh) << r.boot << "/" << r.sequence;
    }
    pins.Accept(7, 4, 1);
    pins.Accept(7, 3, 9);  // older: ignored
    EXPECT_FALSE(pins.Fresh(7, 4, 1));
    EXPECT_FALSE(pins.Fresh(7, 3, 10));
    EXPECT_TRUE(pins.Fresh(7, 4, 2));
}

TEST(SourceLimits, EntriesStopAtTheBudgetAndFreeAgain) {
    SourceLimits limits;
    const in_addr_t a = inet_addr("127.1.0.66"), b = inet_addr("127.1.0.5");
    for (int i = 0; i < SourceLimits::kEntriesPerSource; ++i) ASSERT_TRUE(limits.TakeEntry(a));
    EXPECT_TRUE(limits.AtBudget(a));
    EXPECT_FALSE(limits.TakeEntry(a));
    EXPECT_TRUE(limits.TakeEntry(b)) << "another address has its own budget";
    limits.ForceEntry(a);  // a pinned device moving in
    EXPECT_EQ(limits.Entries(a), SourceLimits::kEntriesPerSource + 1);
    limits.ReleaseEntry(a);
    limits.ReleaseEntry(a);
    EXPECT_TRUE(limits.TakeEntry(a));
}

// 200 checks per source and second; the next second starts afresh; other
// sources are not charged; forged sources past the cap share one budget.
// (The checks come a millisecond apart, so that the bucket never runs dry.)
TEST(SourceLimits, SignatureChecksPerSourceAndSecond) {
    SourceLimits limits(64, 200, 4);
    const auto t0 = std::chrono::steady_clock::time_point(1h);
    const in_addr_t a = inet_addr("127.1.0.66");
    int taken = 0;
    for (int i = 0; i < 1000; ++i) {
        taken += limits.TakeCheck(a, t0 + std::chrono::microseconds(i * 999));
    }
    EXPECT_EQ(taken, 200);
    EXPECT_EQ(limits.ChecksRefused(), 800u);
    EXPECT_TRUE(limits.TakeCheck(inet_addr("127.1.0.5"), t0));
    EXPECT_TRUE(limits.TakeCheck(a, t0 + 1s + 1ms));
    for (uint32_t i = 0; i < 10; ++i) {
        const in_addr_t forged = htonl(0x7f030000 + i);
        // Some are refused on purpose: the counts below say how many.
        for (int j = 0; j < 50; ++j) {
            (void)limits.TakeCheck(forged, t0 + 1500ms + std::chrono::milliseconds(i * 50 + j));
        }
    }
    // The new second holds 127.1.0.66 only: three forged sources get a count
    // of their own (50 checks each, all taken); the other seven share one:
    // 350 checks, 150 of them refused.
    EXPECT_EQ(limits.ChecksRefused(), 800u + 150u)
        << "forged sources past the cap were not charged together";
}

// The shared checks come out of a bucket a quarter of a second deep: a
// burst up to its depth is checked at once, past it nothing; datagrams
// other than answers leave a quarter of it to answers; it fills again at
// the shared rate.
TEST(SourceLimits, SharedChecksComeOutOfABucketAQuarterOfASecondDeep) {
    SourceLimits limits(64, 200, 4096, 2000);  // 500 deep
    const auto t0 = std::chrono::steady_clock::time_point(1h);
    const auto source = [](uint32_t i) { return htonl(0x7f050000 + i); };
    uint32_t next = 0;
    const auto burst = [&](std::chrono::steady_clock::time_point at, bool answer) {
        int taken = 0;
        for (int i = 0; i < 1000; ++i) taken += limits.TakeCheck(source(next++), at, answer);
        return taken;
    };
    EXPECT_EQ(burst(t0, false), 375) << "other datagrams take the bucket down to a quarter";
    EXPECT_EQ(burst(t0, true), 125) << "answers take the quarter left to them";
    EXPECT_EQ(burst(t0 + 100ms, true), 200) << "a tenth of a second fills in 200 checks";
    EXPECT_EQ(burst(t0 + 900ms, true), 500) << "and never more than the bucket holds";
    EXPECT_EQ(limits.ChecksRefused(), 4000u - 1200u);
}

}  // namespace
