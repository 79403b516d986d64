// The search library's admission of datagrams, alone, on a clock the test
// moves: the own pool and each listed device's fair part of it, the shared
// pool, the pauses, the checks a second that follow a check's cost, and the
// takeover choice. A property test drives it through random mixes of listed
// devices, addresses and rates for thousands of simulated seconds.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <queue>
#include <random>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "findra/DatagramAdmission.h"

namespace {

using namespace std::chrono_literals;
using qyn::search::DatagramAdmission;
using Pool = DatagramAdmission::Pool;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kCheapCheck = 100'000;  // ns: the ceiling binds

// A clock the test moves, shared with the admission.
struct FakeClock {
    std::shared_ptr<Clock::time_point> now = std::make_shared<Clock::time_point>(1h);
    DatagramAdmission::Now Source() const {
        return [t = now] { return *t; };
    }
    void Advance(Clock::duration d) { *now += d; }
};

in_addr_t Address(uint32_t i) {
    return htonl(0x7f000000u + 0x10000u + i);
}

// One check taken and its outcome reported, as the engine does.
Pool Check(DatagramAdmission& a, uint64_t mac, in_addr_t source, bool own, bool good = true,
           uint64_t cost = kCheapCheck, bool answer = false) {
    const Pool p = a.TakeCheck(mac, source, own, answer);
    a.Checked(p, mac, source, good, cost);
    return p;
}

class Admission : public ::testing::Test {
protected:
    FakeClock clock_;
    DatagramAdmission admission_{clock_.Source()};
};

// The engine's way with a listed device's own datagram: checked now, or,
// when the admission says its turn comes later, kept (the latest per MAC)
// and checked later in the order it came, as soon as the own checks have
// room and before any new datagram. Each datagram is told by the time it
// was sent.
class WaitingDatagrams {
public:
    explicit WaitingDatagrams(DatagramAdmission& a, uint64_t cost,
                              std::function<bool(uint64_t)> good = {})
        : a_(a), cost_(cost), good_(std::move(good)) {}
    // A datagram sent at `t`: the pool that checked it (kNone: it waits,
    // or is dropped).
    Pool Send(uint64_t mac, in_addr_t at, bool answer, double t) {
        bool wait = false;
        const Pool p = a_.TakeCheck(mac, at, true, answer, &wait);
        a_.Checked(p, mac, at, Good(mac), cost_);
        if (p == Pool::kNone && wait) {
            sentAt_[mac] = t;
            for (uint64_t dropped : a_.Wait(mac, 1000)) sentAt_.erase(dropped);
        }
        return p;
    }
    // Before new datagrams: `checked(mac, sentAt)` for each waiting datagram
    // checked now.
    template <typename F>
    void Drain(in_addr_t (*address)(uint64_t), F checked) {
        while (const std::optional<uint64_t> next = a_.NextWaiting()) {
            const uint64_t mac = *next;
            bool again = false;
            const Pool p = a_.TakeCheck(mac, address(mac), true, false, &again);
            a_.Checked(p, mac, address(mac), Good(mac), cost_);
            if (p == Pool::kNone && again) continue;
            a_.Unwait(mac);
            if (p != Pool::kNone) checked(mac, sentAt_[mac]);
            sentAt_.erase(mac);
        }
    }

private:
    bool Good(uint64_t mac) const { return !good_ || good_(mac); }

    DatagramAdmission& a_;
    uint64_t cost_;
    std::function<bool(uint64_t)> good_;
    std::unordered_map<uint64_t, double> sentAt_;
};

// The fault: 250 addresses holding one listed entry each took every check of
// the second. Now their datagrams come from the own pool, half of the
// checks at most; each of them has a fair part; the device that sends at its
// fair part has every datagram checked from it, waiting at most for its
// turn, and shared checks stay for others.
TEST_F(Admission, ManyListedDevicesCannotSpendAnotherOnesPart) {
    constexpr uint64_t kReal = 1;
    constexpr int kOthers = 1000;
    admission_.SetListed(kReal, true);
    for (int i = 0; i < kOthers; ++i) admission_.SetListed(100 + i, true);
    const auto address = [](uint64_t mac) {
        return Address(mac == kReal ? 5000 : static_cast<uint32_t>(mac - 100));
    };
    WaitingDatagrams engine(admission_, kCheapCheck);
    int realChecked = 0, realSent = 0;
    double longest = 0;
    for (int second = 0; second < 60; ++second) {
        int own = 0, shared = 0;
        for (int tick = 0; tick < 100; ++tick) {
            const double t = second + tick / 100.0;
            engine.Drain(+address, [&](uint64_t mac, double sentAt) {
                if (mac != kReal) return;
                ++realChecked;
                longest = std::max(longest, t - sentAt);
            });
            // Every other listed device sends 20 own datagrams a second.
            for (int i = tick % 5; i < kOthers; i += 5) {
                const Pool p = engine.Send(100 + i, Address(i), false, t);
                own += p == Pool::kOwn;
                shared += p == Pool::kShared;
            }
            if (tick == 0 && second % 2 == 0) {  // its fair part: 1000 / 1001 a second
                ++realSent;
                realChecked += engine.Send(kReal, address(kReal), false, t) == Pool::kOwn;
            }
            clock_.Advance(10ms);
        }
        EXPECT_LE(own, admission_.OwnPool()) << "second " << second;
        EXPECT_LE(own + shared, admission_.ChecksPerSecond()) << "second " << second;
    }
    EXPECT_GE(realChecked, realSent - 1) << "the device's own part was spent by others";
    EXPECT_LE(longest, 1001.0 / admission_.OwnPool() + 0.02) << "it waited past its slot";
}

// 1,000 listed entries send past their parts and fail every own check:
// each is paused (4 s, doubling to 64 s) and they come back together, again
// and again. A good device's slot stays its own: each of its datagrams is
// checked within listed / own pool seconds, and the own checks of every
// second keep to the pool.
TEST_F(Admission, EntriesBackFromTheirPausesLeaveAGoodDeviceItsPart) {
    constexpr uint64_t kReal = 1;
    constexpr int kOthers = 1000;
    admission_.SetListed(kReal, true);
    for (int i = 0; i < kOthers; ++i) admission_.SetListed(100 + i, true);
    const auto address = [](uint64_t mac) {
        return Address(mac == kReal ? 5000 : static_cast<uint32_t>(mac - 100));
    };
    WaitingDatagrams engine(admission_, kCheapCheck, [](uint64_t mac) { return mac == kReal; });
    const double fair = (kOthers + 1.0) / admission_.OwnPool();
    int realSent = 0, realChecked = 0;
    double longest = 0;
    for (int second = 0; second < 140; ++second) {
        SCOPED_TRACE(second);
        int own = 0;
        for (int tick = 0; tick < 100; ++tick) {
            const double t = second + tick / 100.0;
            engine.Drain(+address, [&](uint64_t mac, double sentAt) {
                own += 1;
                if (mac != kReal) return;
                ++realChecked;
                longest = std::max(longest, t - sentAt);
            });
            if (tick % 10 == 0) {
                for (int i = 0; i < kOthers; ++i)
                    own += engine.Send(100 + i, address(100 + i), false, t) == Pool::kOwn;
            }
            if (tick == 50 && second % 2 == 0) {
                ++realSent;
                realChecked += engine.Send(kReal, address(kReal), false, t) != Pool::kNone;
            }
            clock_.Advance(10ms);
        }
        ASSERT_LE(own, admission_.OwnPool());
    }
    EXPECT_EQ(realChecked, realSent) << "a datagram of the good device was lost";
    EXPECT_LE(longest, fair + 0.02) << "it waited past its slot, listed / pool " << fair;
}

// 4,000 listed MACs saved their credit and spend all of it together, at the
// start of every second. The checks of every second keep to the own pool:
// what they saved waits for later seconds. A device whose datagram comes
// last in each second still has its turn within its fair interval (listed
// / pool seconds, and the second it falls in): the others' savings wait
// for the turns.
TEST_F(Admission, SavedCreditWaitsForALaterSecondAndLeavesTurns) {
    constexpr uint64_t kReal = 1;
    constexpr int kOthers = 4000;
    admission_.SetListed(kReal, true);
    for (int i = 0; i < kOthers; ++i) admission_.SetListed(100 + i, true);
    clock_.Advance(60s);
    admission_.NewSecondIfDue();
    const double interval = (kOthers + 1.0) / admission_.OwnPool();
    std::optional<int> realAt;
    for (int second = 0; second < 40; ++second) {
        SCOPED_TRACE(second);
        admission_.NewSecondIfDue();
        int own = 0;
        for (int i = 0; i < kOthers; ++i) {
            for (int k = 0; k < 8; ++k)
                own += Check(admission_, 100 + i, Address(i), true) == Pool::kOwn;
        }
        clock_.Advance(990ms);
        const bool real = Check(admission_, kReal, Address(5000), true) == Pool::kOwn;
        own += real;
        if (real && !realAt) realAt = second;
        clock_.Advance(10ms);
        ASSERT_LE(own, admission_.OwnPool()) << "saved credit broke the second's cap";
    }
    ASSERT_TRUE(realAt.has_value()) << "the device never had its turn";
    EXPECT_LE(*realAt, interval + 1) << "its turn waited for the others' savings";
}

// What waits is bounded: one datagram per listed MAC (a newer one takes
// the place of its MAC's earlier one), and the bytes' budget, past which
// the longest waiting go first. A MAC off the list has nothing waiting.
TEST(AdmissionWaiting, WhatWaitsIsBounded) {
    FakeClock clock;
    DatagramAdmission::Budgets budgets;
    budgets.waitingBytes = 3000;
    DatagramAdmission a(clock.Source(), budgets);
    for (uint64_t mac = 1; mac <= 4; ++mac) a.SetListed(mac, true);
    EXPECT_TRUE(a.Wait(2, 1000).empty());
    clock.Advance(10ms);
    EXPECT_TRUE(a.Wait(1, 1000).empty());
    EXPECT_TRUE(a.Wait(2, 500).empty()) << "a newer one takes its MAC's place";
    EXPECT_EQ(a.Waiting(), 2u);
    EXPECT_TRUE(a.Wait(4, 1000).empty());
    EXPECT_EQ(a.WaitingBytes(), 2500u);
    EXPECT_EQ(a.Wait(3, 1000), std::vector<uint64_t>{2})
        << "past the bytes: the longest waiting first";
    a.SetListed(4, false);
    EXPECT_EQ(a.Waiting(), 2u);
    EXPECT_EQ(a.WaitingBytes(), 2000u);
    EXPECT_EQ(a.Wait(9, 100), std::vector<uint64_t>{9}) << "a MAC not listed never waits";
}

// The own pool's slots go round the listed MACs in a fixed order: waiting
// datagrams are checked at their MACs' slots, whatever order they came in.
// A slot whose owner has nothing waiting goes to the MAC waiting longest
// with a check it saved; the owner saves it.
TEST(AdmissionWaiting, WaitingDatagramsAreCheckedAtTheirSlots) {
    FakeClock clock;
    DatagramAdmission::Budgets budgets;
    budgets.ceiling = 8;  // an own pool of 4: with 4 listed, each one's slot once a second
    DatagramAdmission a(clock.Source(), budgets);
    for (uint64_t mac = 1; mac <= 4; ++mac) a.SetListed(mac, true);
    for (uint64_t mac : {3, 1, 4, 2}) (void)a.Wait(mac, 100);
    // As the engine does: checked at once when offered, and (all but those
    // that fell quiet) waiting again at once.
    std::vector<uint64_t> order;
    const auto run = [&](int ticks, const std::vector<uint64_t>& quiet) {
        for (int tick = 0; tick < ticks; ++tick) {
            while (const std::optional<uint64_t> next = a.NextWaiting()) {
                bool again = false;
                ASSERT_EQ(
                    a.TakeCheck(*next, Address(static_cast<uint32_t>(*next)), true, false, &again),
                    Pool::kOwn);
                a.Checked(Pool::kOwn, *next, 0, true, kCheapCheck);
                a.Unwait(*next);
                order.push_back(*next);
                if (std::find(quiet.begin(), quiet.end(), *next) == quiet.end()) {
                    (void)a.Wait(*next, 100);
                }
            }
            clock.Advance(10ms);
        }
    };
    run(300, {});
    EXPECT_EQ(order, (std::vector<uint64_t>{1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}))
        << "a slot a second each, in the ring's order";
    // 1 and 2 fall quiet: in the next second their slots go to 3, waiting
    // longer, then 4, each for the one check it saved; then 3 and 4 have
    // their own slots only.
    order.clear();
    run(1, {1, 2});
    order.clear();
    run(300, {1, 2});
    EXPECT_EQ(order, (std::vector<uint64_t>{3, 4, 3, 4, 3, 4}));
}

// The fault: 4,000 listed identities answer both PROBEs of every pass at the
// same moment as the real device. A device's answers are its only
// datagrams but for the NOTIFY of its change, so its change waited for a
// pass at which its turn had come and it won the pool's room: up to
// listed / pool passes. Its datagram now waits for its slot: the change
// arrives within listed / own pool seconds, whichever pass it came at.
TEST(AdmissionWaiting, ManyListedIdentitiesAnsweringDelayAChangeOnlyByItsTurn) {
    constexpr uint64_t kCost = 400'000;  // ns: this project's slowest machine
    constexpr uint64_t kReal = 1;
    constexpr int kOthers = 4000;
    constexpr int kPassEvery = 2;  // seconds
    for (int changeAt : {40, 41, 47, 52}) {
        SCOPED_TRACE("change at second " + std::to_string(changeAt));
        FakeClock clock;
        DatagramAdmission a(clock.Source());
        // The checks' cost is known: the pools follow it.
        for (int i = 0; i < 200; ++i) (void)Check(a, 0, Address(9999), false, true, kCost);
        clock.Advance(1s);
        a.SetListed(kReal, true);
        for (int i = 0; i < kOthers; ++i) a.SetListed(100 + i, true);
        const auto address = [](uint64_t mac) { return Address(static_cast<uint32_t>(mac)); };
        WaitingDatagrams engine(a, kCost);
        std::optional<double> seen;
        double bound = 0;
        for (int second = 0; second < 120 && !seen; ++second) {
            a.NewSecondIfDue();
            ASSERT_NEAR(a.OwnPool(), 312, 2) << "the pools did not follow the cost";
            bound = std::max(bound, static_cast<double>(a.Listed()) / a.OwnPool());
            for (int tick = 0; tick < 100 && !seen; ++tick) {
                const double t = second + tick / 100.0;
                engine.Drain(+address, [&](uint64_t mac, double sentAt) {
                    if (mac == kReal && sentAt >= changeAt && !seen) seen = t;
                });
                const bool probe = second % kPassEvery == 0 && (tick == 0 || tick == 30);
                if (probe) {
                    for (int i = 0; i < kOthers; ++i) {
                        (void)engine.Send(100 + i, address(100 + i), true, t);
                    }
                }
                const bool notify = second == changeAt && tick == 0;
                if ((probe || notify) &&
                    engine.Send(kReal, address(kReal), probe, t) != Pool::kNone && t >= changeAt) {
                    seen = t;
                }
                clock.Advance(10ms);
            }
        }
        ASSERT_TRUE(seen.has_value()) << "the change never arrived";
        EXPECT_LE(*seen - changeAt, bound + 0.02)
            << "the change waited past its turn, listed / pool " << bound << " s";
    }
}

// The fault: a device's waiting change was placed at its turn, and MACs
// that had let their turns pass were placed at when they sent; many of them
// sending together after the change, just before the device's turn, all
// went ahead of it and doubled its wait. Their savings only ever take slots
// their owners let go: the device's slot stays its own.
TEST(AdmissionWaiting, QuietIdentitiesSendingAfterAChangeWaitBehindIt) {
    constexpr uint64_t kCost = 400'000;  // ns: this project's slowest machine
    constexpr uint64_t kReal = 1;
    constexpr int kQuiet = 2000;
    for (double sendBeforeTurn : {0.2, 0.5, 2.0}) {
        SCOPED_TRACE("the quiet ones send " + std::to_string(sendBeforeTurn) +
                     " s before the device's turn");
        FakeClock clock;
        DatagramAdmission a(clock.Source());
        for (int i = 0; i < 200; ++i) (void)Check(a, 0, Address(9999), false, true, kCost);
        clock.Advance(1s);
        a.NewSecondIfDue();
        a.SetListed(kReal, true);
        for (int i = 0; i < kQuiet; ++i) a.SetListed(100 + i, true);
        const auto address = [](uint64_t mac) { return Address(static_cast<uint32_t>(mac)); };
        WaitingDatagrams engine(a, kCost);
        const double fair = static_cast<double>(a.Listed()) / a.OwnPool();
        // The device answers both PROBEs at 0 s, checked from its slot and
        // its one saved check; its change comes at 0.3 s.
        ASSERT_EQ(engine.Send(kReal, address(kReal), true, 0), Pool::kOwn);
        ASSERT_EQ(engine.Send(kReal, address(kReal), true, 0), Pool::kOwn);
        std::optional<double> seen;
        bool quietSent = false;
        for (int tick = 1; tick < 100 * 60 && !seen; ++tick) {
            clock.Advance(10ms);
            const double t = tick / 100.0;
            engine.Drain(+address, [&](uint64_t mac, double) {
                if (mac == kReal) seen = t;
            });
            if (tick == 30) {
                // Strangers spend the shared checks: the change waits.
                for (uint32_t i = 0; Check(a, 50'000 + i, Address(50'000 + i % 1000), false, true,
                                           kCost) != Pool::kNone;
                     ++i) {
                }
                ASSERT_EQ(engine.Send(kReal, address(kReal), false, t), Pool::kNone);
            }
            if (!quietSent && t >= fair - sendBeforeTurn) {
                quietSent = true;
                for (int i = 0; i < kQuiet; ++i)
                    (void)engine.Send(100 + i, address(100 + i), false, t);
            }
        }
        ASSERT_TRUE(seen.has_value()) << "the change never arrived";
        EXPECT_LE(*seen - 0.3, fair + 0.02) << "listed / pool " << fair << " s";
    }
}

// Own checks never come out of the shared pool, nor shared ones out of the
// own pool: a shared flood leaves a listed device its checks, and a listed
// device's datagrams past its part take shared ones only.
TEST_F(Admission, OwnAndSharedPoolsAreApart) {
    admission_.SetListed(7, true);
    int shared = 0;
    for (int i = 0; i < 5000; ++i)
        shared += Check(admission_, 900 + i, Address(i), false) == Pool::kShared;
    EXPECT_LE(shared, admission_.SharedPool());
    EXPECT_EQ(Check(admission_, 7, Address(9999), true), Pool::kOwn)
        << "a shared flood spent the listed device's check";
    // An unlisted MAC claiming own gets none.
    EXPECT_NE(Check(admission_, 8, Address(9998), true), Pool::kOwn);
}

// A failed own check is a rejection and pauses that MAC's own checks: 4 s,
// then 8, 16, 32, 64 and no longer; a good check ends the strikes.
TEST_F(Admission, AFailedOwnCheckPausesThatDevicesOwnChecks) {
    admission_.SetListed(7, true);
    admission_.SetListed(8, true);
    const in_addr_t at = Address(1);
    for (const auto pause : {4s, 8s, 16s, 32s, 64s, 64s}) {
        SCOPED_TRACE(pause.count());
        clock_.Advance(10s);  // credit saved up
        ASSERT_EQ(Check(admission_, 7, at, true, /*good=*/false), Pool::kOwn);
        EXPECT_TRUE(admission_.OwnPaused(7));
        EXPECT_FALSE(admission_.OwnPaused(8)) << "another device was paused";
        clock_.Advance(pause - 1ms);
        EXPECT_TRUE(admission_.OwnPaused(7));
        EXPECT_NE(admission_.TakeCheck(7, at, true, false), Pool::kOwn);
        clock_.Advance(1ms);
        EXPECT_FALSE(admission_.OwnPaused(7));
    }
    clock_.Advance(10s);
    ASSERT_EQ(Check(admission_, 7, at, true, true), Pool::kOwn);
    ASSERT_EQ(Check(admission_, 7, at, true, false), Pool::kOwn);
    clock_.Advance(4s);
    EXPECT_FALSE(admission_.OwnPaused(7)) << "a good check did not end the strikes";
}

// A device saves up 8 checks at most: a burst past them waits for credit.
TEST_F(Admission, ADevicesCreditStopsAtEight) {
    for (uint64_t mac = 1; mac <= 500; ++mac) admission_.SetListed(mac, true);
    clock_.Advance(60s);
    int own = 0;
    for (int i = 0; i < 50; ++i) own += Check(admission_, 1, Address(1), true) == Pool::kOwn;
    EXPECT_EQ(own, 8);
}

// The checks a second follow a check's measured cost: at most a quarter of
// a core, never more than 2,000; the pools keep their halves.
TEST_F(Admission, ChecksASecondFollowTheCostOfACheck) {
    struct Row {
        uint64_t costNanos;
        int cap;
    };
    for (const Row& r : {Row{50'000, 2000}, Row{125'000, 2000}, Row{400'000, 625},
                         Row{1'000'000, 250}, Row{10'000'000, 25}}) {
        SCOPED_TRACE(r.costNanos);
        FakeClock clock;
        DatagramAdmission a(clock.Source());
        a.SetListed(1, true);
        // Seconds of checks measured at the cost (as many as a second's
        // share of a core lets in); the next one follows them.
        for (int second = 0; second < 4; ++second) {
            for (int i = 0; i < 100; ++i)
                (void)Check(a, 1000 + i, Address(i), false, true, r.costNanos, true);
            clock.Advance(1s);
        }
        int taken = 0;
        uint64_t spent = 0;
        for (int i = 0; i < 5000; ++i) {
            if (i % 100 == 0) clock.Advance(10ms);
            const Pool p = Check(a, 3000 + i, Address(200 + i % 3000), false, true, r.costNanos,
                                 /*answer=*/true);
            if (p != Pool::kNone) {
                ++taken;
                spent += r.costNanos;
            }
        }
        EXPECT_EQ(a.ChecksPerSecond(), r.cap);
        EXPECT_EQ(a.OwnPool() + a.SharedPool(), r.cap);
        EXPECT_EQ(a.OwnPool(), r.cap / 2);
        EXPECT_LE(taken, a.SharedPool()) << "shared checks past their half";
        EXPECT_LE(spent, 250'000'000u / 2 + r.costNanos)
            << "shared checks past an eighth of a core";
    }
}

// The crypto library's first use costs far more than a check: that one cold
// check must not shrink the checks of the search pass it falls in (a fleet
// answering at once is listed at that pass), and the second after follows
// what the checks really cost.
TEST_F(Admission, AColdFirstCheckKeepsThePassItsChecks) {
    FakeClock clock;
    DatagramAdmission a(clock.Source());
    ASSERT_EQ(Check(a, 1, Address(0), false, true, 20'000'000, /*answer=*/true), Pool::kShared);
    int taken = 0;
    for (int i = 1; i <= 200; ++i)
        taken += Check(a, 1 + i, Address(i), false, true, 300'000, /*answer=*/true) != Pool::kNone;
    EXPECT_EQ(taken, 200) << "a fleet of 200 answering one pass";
    clock.Advance(1s);
    (void)Check(a, 500, Address(500), false, true, 300'000, /*answer=*/true);
    EXPECT_NEAR(a.ChecksPerSecond(), 250'000'000 / 300'000, 2);
}

// On a busy machine a check holds the thread longer than it costs (the
// machine lends the thread a fraction of a core): the checks a second also
// follow that wall time, so that they hold the thread at most half of every
// second and the other half drains the socket. The fault: at a third of a
// core, a quarter of a core of checks held the thread three quarters of its
// time, and the kernel dropped the listed device's datagrams.
TEST(AdmissionWallTime, ChecksHoldTheThreadAtMostHalfOfEverySecond) {
    struct Row {
        uint64_t costNanos;
        uint64_t wallNanos;
        int cap;
    };
    for (const Row& r :
         {Row{100'000, 100'000, 2000}, Row{100'000, 300'000, 1666}, Row{100'000, 1'000'000, 500},
          Row{400'000, 600'000, 625}, Row{400'000, 2'000'000, 250}}) {
        SCOPED_TRACE(r.wallNanos);
        FakeClock clock;
        DatagramAdmission a(clock.Source());
        for (uint64_t mac = 1; mac <= 100; ++mac) a.SetListed(mac, true);
        // Seconds of checks at that cost and wall time; the next ones
        // follow them.
        for (int second = 0; second < 4; ++second) {
            for (int i = 0; i < 100; ++i) {
                const Pool p = a.TakeCheck(1000 + i, Address(i), false, true);
                a.Checked(p, 1000 + i, Address(i), true, r.costNanos, r.wallNanos);
            }
            clock.Advance(1s);
        }
        // Own and shared datagrams as fast as they come for a second: the
        // checks hold the thread half of it at most.
        uint64_t wall = 0;
        int checks = 0;
        for (int i = 0; i < 20000; ++i) {
            clock.Advance(50us);
            const uint64_t mac = 1 + i % 100;
            const bool own = i % 2 == 0;
            const in_addr_t at = own ? Address(mac) : Address(200 + i % 3000);
            const Pool p = a.TakeCheck(own ? mac : 5000 + i, at, own, i % 7 == 0);
            a.Checked(p, mac, at, true, r.costNanos, r.wallNanos);
            if (p != Pool::kNone) {
                wall += r.wallNanos;
                ++checks;
            }
        }
        EXPECT_EQ(a.ChecksPerSecond(), r.cap);
        EXPECT_LE(wall, 500'000'000u + 2 * r.wallNanos) << "checks held the thread past half";
        EXPECT_GE(checks, r.cap / 2) << "far fewer checks than the second's";
    }
}

// A check may hold the thread far longer than expected (the machine took
// the core from it midway): what other datagrams' checks overran never
// takes the quarter of the shared checks kept for answers to our search.
TEST(AdmissionWallTime, OthersOverrunningLeaveAnswersTheirQuarter) {
    FakeClock clock;
    DatagramAdmission a(clock.Source());
    // Each expected at a tenth of a millisecond, each holding the thread
    // 20 ms: the shared half of the wall time is soon past.
    for (int i = 0; i < 200; ++i) {
        clock.Advance(1ms);
        const Pool p = a.TakeCheck(1000 + i, Address(i), false, false);
        a.Checked(p, 1000 + i, Address(i), false, 100'000, 20'000'000);
    }
    EXPECT_EQ(a.TakeCheck(3000, Address(3000), false, false), Pool::kNone);
    EXPECT_EQ(a.LastRefusal(), DatagramAdmission::Refusal::kSpent);
    EXPECT_EQ(a.TakeCheck(3001, Address(3001), false, /*answer=*/true), Pool::kShared)
        << "a device coming up found no check";
}

// ---- holds ----

// One check the machine held: for how long, where it falls in the
// admission's second (its first check, midway, its last check, or from
// 0.8 s on, across the second's end), and whose it is (a listed device's
// own, held in CPU time as well, as a paused virtual machine counts it;
// or a shared answer, held in wall time only).
struct Hold {
    enum Place { kFirst, kMid, kLast, kAcross };
    double seconds;
    Place place;
    bool own;
    uint64_t cost = kCheapCheck;          // what the other checks cost and hold
    std::chrono::nanoseconds gap = 50us;  // between datagrams
};

std::string HoldName(const Hold& h) {
    static const char* const kPlaces[] = {"first", "mid", "last", "across"};
    return std::to_string(h.seconds).substr(0, 4) + " s, " + kPlaces[h.place] + ", " +
           (h.own ? "own" : "answer") + ", " + std::to_string(h.cost / 1000) +
           " us, a datagram every " + std::to_string(h.gap.count() / 1000) + " us";
}

// What the search thread took each second, counted by the test's seconds.
struct Taken {
    std::vector<int> all, own, answers;
};

// The search thread on the test's clock: a datagram every 50 us or as the
// row says (own ones
// of 20 listed devices, far past their parts; shared answers and others
// from 3,000 addresses each), each check holding the clock what it costs;
// 8 s, then the held check, then 30 s. The counts of the 5 s before the
// hold, and of each second after it ended; the running figures just before
// the held check and just after.
struct HoldRun {
    Taken before, after;
    int64_t nanosBefore = 0, wallBefore = 0, nanosAfter = 0, wallAfter = 0;
    // The datagrams whose checks fall at each place, in the first of the
    // admission's seconds that began 8 s or more after the start.
    std::array<std::optional<uint64_t>, 4> placed;
};

// `heldAt`: the datagram whose check is held (none: a first run, that
// finds where each place falls).
HoldRun RunHold(const Hold& h, std::optional<uint64_t> heldAt = std::nullopt) {
    FakeClock clock;
    DatagramAdmission a(clock.Source());
    constexpr int kListed = 20;
    for (uint64_t mac = 1; mac <= kListed; ++mac) a.SetListed(mac, true);
    const Clock::time_point start = *clock.now;
    HoldRun run;
    run.before.all.assign(5, 0);
    run.before.own.assign(5, 0);
    run.before.answers.assign(5, 0);
    run.after.all.assign(30, 0);
    run.after.own.assign(30, 0);
    run.after.answers.assign(30, 0);
    // The admission's second, as it starts them: at the first datagram a
    // second or more after the last start; and the checks of the held
    // one's kind in it: the first, the first from 0.5 s and from 0.8 s on
    // (else the last before), the last.
    std::optional<Clock::time_point> second;
    std::array<std::optional<uint64_t>, 4> places;
    bool across = false;  // a check of the kind from 0.8 s on
    std::optional<Clock::time_point> end;
    const auto held =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(h.seconds));
    for (uint64_t i = 0;; ++i) {
        clock.Advance(h.gap);
        if (end && *clock.now - *end >= 30s) break;
        if (!end && *clock.now - start >= 20s) break;  // no check fell where it was to be held
        if (!second || *clock.now - *second >= 1s) {
            if (second && *second - start >= 8s && !run.placed[0]) {
                run.placed = places;
                if (!heldAt) break;  // a first run: all it was for
            }
            second = *clock.now;
            places = {};
            across = false;
        }
        const uint64_t kind = i % 8;
        const bool own = kind < 4;
        const bool answer = kind == 4 || kind == 5;
        const uint64_t mac = own ? 1 + (i / 2) % kListed : 1000 + i % 100'000;
        const in_addr_t at =
            own ? Address(static_cast<uint32_t>(mac))
                : Address((answer ? 1000 : 5000) + static_cast<uint32_t>(i % 3000));
        const Clock::time_point takenAt = *clock.now;
        const Pool p = a.TakeCheck(mac, at, own, answer);
        if (p == Pool::kNone) continue;
        if (own == h.own && (own || answer)) {
            const double in = std::chrono::duration<double>(takenAt - *second).count();
            if (!places[Hold::kFirst]) places[Hold::kFirst] = i;
            if (!places[Hold::kMid] && in >= 0.5) places[Hold::kMid] = i;
            if (!across) places[Hold::kAcross] = i;
            across = across || in >= 0.8;
            places[Hold::kLast] = i;
        }
        if (heldAt && i == *heldAt) {
            run.nanosBefore = a.CheckNanos();
            run.wallBefore = a.CheckWallNanos();
            const auto wall = static_cast<uint64_t>(h.seconds * 1e9);
            a.Checked(p, mac, at, true, own ? std::max(wall, h.cost) : h.cost,
                      std::max(wall, h.cost));
            run.nanosAfter = a.CheckNanos();
            run.wallAfter = a.CheckWallNanos();
            clock.Advance(std::max(held, std::chrono::nanoseconds(h.cost)));
            end = *clock.now;
            continue;
        }
        a.Checked(p, mac, at, true, h.cost, h.cost);
        clock.Advance(std::chrono::nanoseconds(h.cost));
        if (end) {
            const auto k =
                static_cast<size_t>(std::chrono::duration<double>(takenAt - *end).count());
            ++run.after.all[k];
            run.after.own[k] += p == Pool::kOwn;
            run.after.answers[k] += answer && p == Pool::kShared;
        } else if (const double t = std::chrono::duration<double>(takenAt - start).count();
                   t >= 3 && t < 8) {
            ++run.before.all[static_cast<size_t>(t - 3)];
            run.before.own[static_cast<size_t>(t - 3)] += p == Pool::kOwn;
            run.before.answers[static_cast<size_t>(t - 3)] += answer && p == Pool::kShared;
        }
    }
    return run;
}

// The fault: the expected wall time of a check, a running average moved by
// an eighth of each check, was what every window's wall budget had to fit;
// one check the machine held 2 s (or a suspend, a paused virtual machine)
// lifted it past every budget, no check was taken again, so nothing brought
// it down: no new device listed for the rest of the session (after 1.5 s,
// about 20 checks a second of 1,000). Now a held check moves the figures
// by a bounded amount and leaves the windows a second after it began: in
// every second from the second after the hold ended, the checks (and the
// own ones) are back at their rate before it.
class AdmissionHold : public ::testing::TestWithParam<double> {};

TEST_P(AdmissionHold, TheChecksAreBackAtTheirRateTheSecondAfter) {
    const double seconds = GetParam();
    std::vector<Hold> rows;
    for (const Hold::Place place : {Hold::kFirst, Hold::kMid, Hold::kLast, Hold::kAcross}) {
        rows.push_back({seconds, place, true});
        rows.push_back({seconds, place, false});
    }
    // Where a check's cost, not the ceiling, sets the checks a second (625
    // at 400 us): the pools follow the figures there.
    if (seconds == 0.5 || seconds == 2 || seconds == 60) {
        rows.push_back({seconds, Hold::kLast, true, 400'000});
        rows.push_back({seconds, Hold::kMid, false, 400'000});
    }
    // Sparser traffic, a datagram every 200 us: the shared checks then come
    // at the bucket's rate, answers take all of them and other datagrams
    // none; a bucket that filled while the checks were stopped gave others
    // three quarters of it at once, the answers' share for two seconds.
    for (const Hold::Place place : {Hold::kFirst, Hold::kMid, Hold::kLast, Hold::kAcross}) {
        rows.push_back({seconds, place, true, kCheapCheck, 200us});
        rows.push_back({seconds, place, false, kCheapCheck, 200us});
    }
    // Up to the hold every run of a kind and cost is the same: where each
    // place falls is found once.
    std::map<std::tuple<bool, uint64_t, std::chrono::nanoseconds>,
             std::array<std::optional<uint64_t>, 4>>
        placed;
    for (const Hold& h : rows) {
        SCOPED_TRACE(HoldName(h));
        const auto kind = std::tuple{h.own, h.cost, h.gap};
        auto found = placed.find(kind);
        if (found == placed.end()) found = placed.emplace(kind, RunHold(h).placed).first;
        const std::optional<uint64_t> at = found->second[h.place];
        ASSERT_TRUE(at.has_value()) << "no check fell there";
        const HoldRun run = RunHold(h, at);
        ASSERT_GT(run.wallBefore, 0) << "no check was held";
        const int usual = *std::min_element(run.before.all.begin(), run.before.all.end());
        const int usualOwn = *std::min_element(run.before.own.begin(), run.before.own.end());
        const int usualAnswers =
            *std::min_element(run.before.answers.begin(), run.before.answers.end());
        ASSERT_GT(usual, 100) << "the checks ran at no rate to come back to";
        ASSERT_GT(usualOwn, 50);
        // The figures moved by a bounded amount: an eighth of twice a check.
        EXPECT_LE(run.nanosAfter, run.nanosBefore * 5 / 4 + 1) << "CPU figure";
        EXPECT_LE(run.wallAfter, run.wallBefore * 5 / 4 + 1) << "wall figure";
        for (size_t k = 1; k < run.after.all.size(); ++k) {
            EXPECT_GE(run.after.all[k], usual * 97 / 100)
                << "second " << k << " after the hold: " << run.after.all[k] << " checks of "
                << usual;
            EXPECT_GE(run.after.own[k], usualOwn * 97 / 100)
                << "second " << k << " after the hold: " << run.after.own[k] << " own checks of "
                << usualOwn;
            EXPECT_GE(run.after.answers[k], usualAnswers * 97 / 100)
                << "second " << k << " after the hold: " << run.after.answers[k] << " answers of "
                << usualAnswers;
            EXPECT_LE(run.after.all[k], DatagramAdmission::kChecksCeiling);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Holds, AdmissionHold,
                         ::testing::Values(0.0, 0.5, 1.5, 2.0, 3.0, 10.0, 60.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                             return "Hold" + std::to_string(std::lround(info.param * 1000)) + "ms";
                         });

// Why a datagram went unchecked, for the log: its MAC's own checks paused
// (a bad signature of its own), its address's shared checks paused (a bad
// signature from there), or the checks of the second spent.
TEST_F(Admission, ARefusalSaysItsReason) {
    using Refusal = DatagramAdmission::Refusal;
    admission_.SetListed(1, true);
    ASSERT_EQ(Check(admission_, 1, Address(1), true, /*good=*/false), Pool::kOwn);
    ASSERT_EQ(Check(admission_, 1, Address(1), true, /*good=*/false), Pool::kShared);
    EXPECT_EQ(admission_.TakeCheck(1, Address(1), true, false), Pool::kNone);
    EXPECT_EQ(admission_.LastRefusal(), Refusal::kOwnPaused);
    EXPECT_EQ(admission_.TakeCheck(2, Address(1), false, false), Pool::kNone);
    EXPECT_EQ(admission_.LastRefusal(), Refusal::kSourcePaused);
    for (int i = 0; i < 200; ++i) (void)Check(admission_, 3, Address(2), false);
    EXPECT_EQ(admission_.TakeCheck(3, Address(2), false, false), Pool::kNone);
    EXPECT_EQ(admission_.LastRefusal(), Refusal::kSpent);
    EXPECT_EQ(Check(admission_, 4, Address(4), false), Pool::kShared);
    EXPECT_EQ(admission_.LastRefusal(), Refusal::kNone);
}

// Shared checks: at most 200 per address and second.
TEST_F(Admission, SharedChecksAreAtMost200PerAddress) {
    int taken = 0;
    for (int i = 0; i < 1000; ++i) {
        clock_.Advance(900us);
        taken += Check(admission_, 50, Address(3), false) == Pool::kShared;
    }
    EXPECT_EQ(taken, 200);
}

// Whose slot a newcomer takes: the least recently heard (by pass), and
// between entries heard in the same pass the one listed most recently.
TEST(AdmissionTakeover, TheLeastRecentlyHeardGoesThenTheLatestListed) {
    using O = DatagramAdmission::Occupant;
    struct Row {
        O a, b;
        bool aFirst;
        const char* why;
    };
    for (const Row& r : {Row{{4, 100}, {5, 1}, true, "heard a pass earlier"},
                         Row{{5, 1}, {4, 100}, false, "heard a pass later"},
                         Row{{5, 100}, {5, 1}, true, "same pass, listed later"},
                         Row{{5, 1}, {5, 100}, false, "same pass, listed first"}}) {
        EXPECT_EQ(DatagramAdmission::PushOutBefore(r.a, r.b), r.aFirst) << r.why;
    }
    // Of a table of entries, the one listed first and heard in every pass
    // goes last.
    std::vector<O> table;
    table.push_back({10, 1});  // the device listed first, heard this pass
    for (uint64_t i = 2; i < 100; ++i) table.push_back({i % 2 == 0 ? 10u : 9u, i});
    std::sort(table.begin(), table.end(), DatagramAdmission::PushOutBefore);
    EXPECT_EQ(table.back().listedSeq, 1u);
    EXPECT_EQ(table.front().heardPass, 9u);
}

// Which entry goes, of those the kind of room names, as the engine tells
// every entry's facts: of each kind the first in the takeover order, never
// the entry that makes room for itself, and none when no entry is of it.
TEST(AdmissionTakeover, TheEntryThatGoesIsOfTheKindNamedAndFirstInTheOrder) {
    using Goes = DatagramAdmission::Goes;
    DatagramAdmission a;
    const in_addr_t crowded = Address(1), heavy = Address(2), small = Address(3);
    std::vector<DatagramAdmission::Entry> table;
    const auto add = [&](uint64_t mac, in_addr_t at, bool pinned, uint64_t heard, uint64_t listed,
                         size_t bytes) {
        ASSERT_TRUE(a.Sources().TakeEntry(at));
        a.DocumentChanged(at, 0, bytes);
        table.push_back({mac, at, pinned, {heard, listed}});
    };
    add(1, crowded, true, 7, 1, 100);
    add(2, crowded, true, 6, 2, 100);      // heard longest ago of the crowded address
    add(3, crowded, false, 7, 3, 100);     // unpinned there
    add(4, heavy, true, 5, 4, 60 * 1024);  // the most bytes, heard long ago
    add(5, heavy, false, 7, 5, 60 * 1024);
    add(6, small, false, 6, 6, 10);  // the unpinned heard longest ago
    add(7, small, false, 6, 7, 10);  // heard in the same pass, listed later
    const DatagramAdmission::Entries entries = [&](const auto& each) {
        for (const auto& e : table) each(e);
    };
    struct Row {
        Goes goes;
        in_addr_t source;
        uint64_t self;
        std::optional<uint64_t> goesOut;
        const char* why;
    };
    for (const Row& r : {
             Row{Goes::kUnpinned, small, 0, 7, "unpinned: same pass, the later listed"},
             Row{Goes::kUnpinned, small, 7, 6, "never the entry that makes room"},
             Row{Goes::kUnpinnedAt, crowded, 0, 3, "the address's own unpinned entry"},
             Row{Goes::kUnpinnedAt, Address(9), 0, std::nullopt, "an address holding none"},
             Row{Goes::kOfFullest, small, 0, 2, "the fullest address's least recently heard"},
             Row{Goes::kOfFullest, crowded, 0, std::nullopt, "the fullest pushes none out"},
             Row{Goes::kOfMostBytes, small, 0, 4, "the most bytes' least recently heard"},
             Row{Goes::kOfMostBytes, small, 4, 5, "but the growing one itself"},
         }) {
        EXPECT_EQ(a.Victim(r.goes, r.source, r.self, entries), r.goesOut) << r.why;
    }
}

// Where a new entry finds room: the address's budget first (for an
// unpinned MAC), then a free slot, then an unpinned entry's (for a pinned
// MAC or an answer), then a fullest address's (for an answer from an
// address holding fewer).
TEST(AdmissionRoom, ANewEntryFindsRoomByTheRules) {
    using Room = DatagramAdmission::Room;
    DatagramAdmission a;
    const in_addr_t full = Address(1), crowded = Address(2), fresh = Address(3);
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(a.Sources().TakeEntry(full));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(a.Sources().TakeEntry(crowded));
    struct Row {
        in_addr_t source;
        bool pinned, answer;
        DatagramAdmission::Table table;
        Room room;
        const char* why;
    };
    const DatagramAdmission::Table roomy{10, 4096, 0}, fullOfPins{4096, 4096, 0},
        withUnpinned{4096, 4096, 5};
    for (const Row& r : {
             Row{full, false, true, roomy, Room::kAddressFull, "unpinned, its address at budget"},
             Row{full, true, false, roomy, Room::kFree, "pinned, past its address's budget"},
             Row{fresh, false, false, roomy, Room::kFree, "a free slot"},
             Row{fresh, false, false, withUnpinned, Room::kTableFull, "a NOTIFY of a new MAC"},
             Row{fresh, true, false, withUnpinned, Room::kUnpinnedGoes, "pinned: an unpinned goes"},
             Row{fresh, false, true, withUnpinned, Room::kUnpinnedGoes, "an answer: the same"},
             Row{fresh, true, false, fullOfPins, Room::kTableFull, "a pinned NOTIFY pushes none"},
             Row{fresh, false, true, fullOfPins, Room::kFullestGoes, "an answer from fewer"},
             Row{crowded, true, true, fullOfPins, Room::kFullestGoes, "3 is fewer than 64"},
         }) {
        EXPECT_EQ(a.RoomForNew(r.source, r.pinned, r.answer, r.table), r.room) << r.why;
    }
    for (int i = 0; i < 61; ++i) ASSERT_TRUE(a.Sources().TakeEntry(crowded));
    EXPECT_EQ(a.RoomForNew(crowded, true, true, fullOfPins), Room::kTableFull)
        << "as full as the fullest: it pushes none out";
}

// The documents' bytes find room as slots do: past the bound, a document
// that may push (an answer to our search, a listed pinned device's that
// grows) pushes out unpinned entries' first, then an entry of the address
// holding the most bytes: a new one's when its own address holds fewer, a
// growing one's whatever its address holds (others' documents go); anything
// else is refused.
TEST(AdmissionRoom, DocumentsFindRoomAsSlotsDo) {
    using Bytes = DatagramAdmission::Bytes;
    DatagramAdmission::Budgets budgets;
    budgets.documentBytes = 1000;
    DatagramAdmission a({}, budgets);
    const in_addr_t heavy = Address(1), light = Address(2), fresh = Address(3);
    a.DocumentChanged(heavy, 0, 600);
    a.DocumentChanged(light, 0, 300);
    EXPECT_EQ(a.BytesAt(heavy), 600u);
    struct Row {
        in_addr_t source;
        size_t held, wanted;
        bool mayPush;
        size_t unpinned;
        Bytes room;
        const char* why;
    };
    for (const Row& r : {
             Row{fresh, 0, 100, false, 0, Bytes::kFit, "it fits"},
             Row{fresh, 0, 101, false, 5, Bytes::kRefused, "a NOTIFY of a new MAC pushes none"},
             Row{fresh, 0, 101, true, 5, Bytes::kUnpinnedGoes, "an answer: unpinned first"},
             Row{fresh, 0, 101, true, 0, Bytes::kMostGoes, "then the most bytes' address"},
             Row{fresh, 0, 600, true, 0, Bytes::kMostGoes, "a new one as large as the most"},
             Row{light, 300, 450, true, 0, Bytes::kMostGoes, "a grown document: the same"},
             Row{light, 300, 700, true, 0, Bytes::kMostGoes, "grown past the most"},
             Row{heavy, 600, 800, true, 0, Bytes::kMostGoes, "grown at the most bytes' address"},
             Row{heavy, 600, 800, false, 0, Bytes::kRefused, "an unpinned one grows by none"},
             Row{fresh, 0, 101, true, 0, Bytes::kMostGoes, "a new one at fewer bytes"},
             Row{fresh, 0, 2000, true, 5, Bytes::kRefused, "past the bound alone"},
         }) {
        EXPECT_EQ(a.RoomForDocument(r.source, r.held, r.wanted, r.mayPush, r.unpinned), r.room)
            << r.why;
    }
    a.DocumentChanged(heavy, 600, 0);
    EXPECT_EQ(a.DocumentBytes(), 300u);
    EXPECT_EQ(a.BytesAt(heavy), 0u) << "the bytes per address were not followed";
    EXPECT_EQ(a.BytesAt(light), 300u);
    EXPECT_FALSE(a.AmongMostBytes(heavy, fresh)) << "an address holding none";
}

// Addresses less than the largest document apart hold the most alike, as
// addresses with as many entries are alike the fullest; never one holding
// fewer than the address that makes room.
TEST(AdmissionRoom, AddressesLessThanADocumentShortOfTheMostHoldTheMostAlike) {
    constexpr size_t kDocument = 60 * 1024;
    DatagramAdmission a;
    const in_addr_t top = Address(1), near = Address(2), far = Address(3), fresh = Address(4);
    a.DocumentChanged(top, 0, 3 * kDocument);
    a.DocumentChanged(near, 0, 2 * kDocument + 1);
    a.DocumentChanged(far, 0, 2 * kDocument);
    struct Row {
        in_addr_t source, than;
        bool among;
        const char* why;
    };
    for (const Row& r : {
             Row{top, fresh, true, "the most"},
             Row{near, fresh, true, "less than a document short of it"},
             Row{far, fresh, false, "a whole document short"},
             Row{near, top, false, "fewer than the address that makes room"},
             Row{top, top, true, "the address that makes room itself"},
             Row{fresh, fresh, false, "an address holding none"},
         }) {
        EXPECT_EQ(a.AmongMostBytes(r.source, r.than), r.among) << r.why;
    }
}

// The fault: 500 addresses of a flood held one document each, a few bytes
// smaller than the one of a device alone at its address, which so held the
// most bytes: every device that came up pushed that device out, though it
// answered every pass. Now the flood's documents, heard less recently, go
// first.
TEST(AdmissionRoom, ADeviceWhoseOneDocumentIsTheLargestGoesByTheTakeoverOrder) {
    DatagramAdmission a;
    std::vector<DatagramAdmission::Entry> table;
    const in_addr_t device = Address(0);
    a.DocumentChanged(device, 0, 60 * 1024);
    table.push_back({1, device, true, {9, 1}});  // listed first, heard this pass
    for (uint32_t i = 1; i <= 500; ++i) {
        a.DocumentChanged(Address(i), 0, 60 * 1024 - 100);
        table.push_back({1 + i, Address(i), true, {8, 1 + i}});
    }
    const auto goes =
        a.Victim(DatagramAdmission::Goes::kOfMostBytes, Address(1000), 0, [&](const auto& each) {
            for (const auto& e : table) each(e);
        });
    ASSERT_TRUE(goes.has_value());
    EXPECT_NE(*goes, 1u) << "the device heard in every pass went first";
    EXPECT_EQ(*goes, 501u) << "heard a pass earlier, the latest listed";
}

// The fault: pinned identities, one per address, held 9,000-byte documents;
// a listed device alone at its address held 9,500 bytes, the most, and its
// growth to 9,600 was refused (its address was to stay below the most)
// while a newcomer of 9,600 got room. A growing document pushes out others'
// by the takeover rule, the most bytes but its own first, never its own.
TEST(AdmissionRoom, AGrowingDocumentPushesOutOthersWhateverItsAddressHolds) {
    using Bytes = DatagramAdmission::Bytes;
    using Goes = DatagramAdmission::Goes;
    DatagramAdmission::Budgets budgets;
    budgets.documentBytes = 9'500 + 5 * 9'000 + 50;
    DatagramAdmission a({}, budgets);
    std::vector<DatagramAdmission::Entry> table;
    const in_addr_t device = Address(0);
    a.DocumentChanged(device, 0, 9'500);
    table.push_back({1, device, true, {9, 1}});
    for (uint32_t i = 1; i <= 5; ++i) {
        a.DocumentChanged(Address(i), 0, 9'000);
        table.push_back({1 + i, Address(i), true, {9 - i % 2, 1 + i}});
    }
    const auto each = [&](const auto& f) {
        for (const auto& e : table) f(e);
    };
    ASSERT_EQ(a.RoomForDocument(device, 9'500, 9'600, true, 0), Bytes::kMostGoes)
        << "the device holding the most bytes could not grow";
    const auto goes = a.Victim(Goes::kOthersOfMostBytes, device, 1, each, 9'500);
    ASSERT_TRUE(goes.has_value()) << "no other document may go";
    EXPECT_NE(*goes, 1u) << "the growing document itself went";
    EXPECT_EQ(*goes, 6u) << "heard a pass earlier, the latest listed";
    // A second entry at the device's address holding more than a document
    // past the others: the most bytes but the growing document's, it goes
    // first, though heard in the latest pass.
    a.DocumentChanged(device, 0, 80'000);
    table.push_back({7, device, true, {9, 7}});
    EXPECT_EQ(a.Victim(Goes::kOthersOfMostBytes, device, 1, each, 9'500), 7u);
    // Alone with its own document: nothing else may go.
    DatagramAdmission alone({}, budgets);
    alone.DocumentChanged(device, 0, 9'500);
    EXPECT_FALSE(alone
                     .Victim(
                         Goes::kOthersOfMostBytes, device, 1,
                         [&](const auto& f) { f(table.front()); }, 9'500)
                     .has_value());
}

// ---- the property test ----

struct Mix {
    uint32_t seed;
};

// Twelve fixed seeds, each its own test entry.
std::vector<Mix> Seeds() {
    std::vector<Mix> seeds;
    for (uint32_t seed = 1; seed <= 12; ++seed) seeds.push_back({seed});
    return seeds;
}

std::string SeedName(const ::testing::TestParamInfo<Mix>& info) {
    return "Seed" + std::to_string(info.param.seed);
}

class AdmissionProperty : public ::testing::TestWithParam<Mix> {};

// Random listed devices (honest at their fair part or below, greedy, or
// sending bad signatures), random shared senders over many addresses, a
// churn of identities listed and pushed out at any point of a round (each
// answering once when it joins, its MAC past every device's, the oldest
// pushed out and any of them leaving at any point of a round), a check's
// cost that changes now and then, and in some seeds a busy machine: a check
// holds the thread up to three times what it costs, now and then tens of
// milliseconds more (the machine took the core from it midway). Every
// simulated second: shared checks never above the shared pool, nor above
// 200 per address, nor their CPU time above an eighth of a core (but in the
// second the cost changed); own checks never above the second's own slots,
// nor their wall time above a quarter of the second but for one check's
// overrun, nor above what the parts earned since the start and the credit
// the devices may have saved; over the run every datagram of an honest
// device was checked, or waited for its slot, as the engine keeps it (the
// latest per MAC). One that waits has its turn within one round, whatever
// joins or leaves: before its own check no more own checks are taken than
// MACs were listed when it came; and in time within listed / own slots
// seconds, the most MACs listed meanwhile, or on a busy machine within the
// round at four times the mean wall time of the own checks meanwhile (a
// quarter of every second is theirs). Now and then a check, any check,
// holds the thread for up to a minute (a suspend, a paused virtual
// machine): the clock jumps, nothing is handled meanwhile, and what came is
// handled after; every bound holds all the same, and a waiting device's
// turn is put off by the hold and a second at most. The faults: the round
// went by MAC, and identities joining ahead of a device put its slot off far
// past a round; on a busy machine the own checks a second followed a running
// figure of their wall time, which one long check moves far past most, and
// left a third of the own checks' wall share unspent; and one check held
// seconds moved that figure past every budget: no check was taken again.
TEST_P(AdmissionProperty, BudgetsHoldForRandomMixes) {
    std::mt19937 rng(GetParam().seed);
    const auto uniform = [&](double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(rng);
    };
    FakeClock clock;
    DatagramAdmission a(clock.Source());
    // Few listed devices in odd seeds, many in even ones.
    const int listed = GetParam().seed % 2 != 0 ? std::uniform_int_distribution<int>(1, 20)(rng)
                                                : std::uniform_int_distribution<int>(20, 2500)(rng);
    const uint32_t addresses = std::uniform_int_distribution<uint32_t>(1, 20000)(rng);
    const double sharedRate = uniform(0, 2000);  // datagrams a second, shared
    // A busy machine in a third of the seeds: what a check holds the thread.
    const bool busy = GetParam().seed % 3 == 1;
    const auto wallOf = [&](uint64_t c) {
        if (!busy) return c;
        auto w = static_cast<uint64_t>(static_cast<double>(c) * uniform(1, 3));
        if (rng() % 40 == 0) w += static_cast<uint64_t>(uniform(5e6, 3e7));
        return w;
    };
    constexpr int kTicks = 25;  // a tick is 40 ms
    // The holds, drawn apart from the mix: the first check taken 5 to 60 s
    // after the last hold ended holds the thread up to 0.5 s, 3 s or a
    // minute, and on to the next second's start, so that the admission's
    // seconds stay the test's. The clock jumps; the rest of its tick and the
    // ticks it held go by with nothing handled, and what came meanwhile is
    // handled after.
    std::mt19937 holdRng(GetParam().seed * 7919u + 1);
    const auto drawHold = [&](double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(holdRng);
    };
    int tickSecond = 0, tickIndex = 0;  // the tick being handled
    double nextHold = drawHold(5, 60);
    bool heldInTick = false;
    int skip = 0;                                  // ticks still held
    std::vector<std::pair<double, double>> holds;  // when each began, how long
    const auto hold = [&]() -> std::optional<uint64_t> {
        const double at = tickSecond + static_cast<double>(tickIndex) / kTicks;
        if (heldInTick || at < nextHold) return std::nullopt;
        const double r = drawHold(0, 1);
        const double drawn = r < 0.4   ? drawHold(0, 0.5)
                             : r < 0.7 ? drawHold(0.5, 3)
                                       : drawHold(3, 60);
        const int end = std::max(tickSecond + 1, static_cast<int>(std::ceil(at + drawn)));
        const int ticks = (end - tickSecond) * kTicks - tickIndex;
        holds.emplace_back(at, static_cast<double>(ticks) / kTicks);
        nextHold = end + drawHold(5, 60);
        heldInTick = true;
        skip = ticks - 1;
        const auto held = std::chrono::milliseconds(1000) / kTicks * ticks;
        clock.Advance(held);
        return static_cast<uint64_t>(std::chrono::nanoseconds(held).count());
    };
    // What holds put off a datagram that waited from `from` to `to`: each
    // hold begun meanwhile or in the second before, and the second after it.
    const auto heldMeanwhile = [&](double from, double to) {
        double extra = 0;
        for (const auto& [at, length] : holds) {
            if (at + length + 1 > from && at <= to) extra += length + 1;
        }
        return extra;
    };
    // Every own check: when, and the wall time it held the thread.
    std::vector<std::pair<double, uint64_t>> ownChecks;
    // The wall time of the own checks before each one: [i] is the sum of
    // the first i.
    std::vector<uint64_t> ownHeldBefore{0};
    uint64_t ownWallSecond = 0, longestWallSecond = 0;
    const auto checked = [&](Pool p, uint64_t mac, in_addr_t at, bool good, uint64_t c, double t) {
        const std::optional<uint64_t> held = p != Pool::kNone ? hold() : std::nullopt;
        const uint64_t w = held ? std::max(*held, c) : wallOf(c);
        a.Checked(p, mac, at, good, c, w);
        if (p != Pool::kOwn) return;
        // A hold is no measure of what the own checks hold the thread.
        ownChecks.emplace_back(t, held ? c : w);
        ownHeldBefore.push_back(ownHeldBefore.back() + ownChecks.back().second);
        ownWallSecond += w;
        longestWallSecond = std::max(longestWallSecond, w);
    };
    enum Kind { kHonest, kGreedy, kBad };
    struct Device {
        Kind kind;
        double rate;
        double due;
        int sent = 0, own = 0, shared = 0;
        int superseded = 0;     // waiting, and a later one took its place
        bool waiting = false;   // its latest datagram waits for its slot
        double waitStart = 0;   // since when it waits
        size_t ownBefore = 0;   // the own checks taken when it came
        size_t listedThen = 0;  // and the MACs listed
    };
    std::vector<Device> devices;
    // The churn: identities joining a second (none in a third of the
    // seeds), as many pushed out as the churn holds past its size, in the
    // first seconds of the run.
    const double churnRate = GetParam().seed % 3 == 0 ? 0 : uniform(0, 1000);
    constexpr int kChurnSeconds = 200;
    const auto churnSize = static_cast<size_t>(uniform(1, 2000));
    std::deque<uint64_t> churners;  // listed, the oldest first
    uint64_t nextChurner = 10'000'000;
    double churnDue = 0;
    int64_t joined = 0;
    std::unordered_map<uint64_t, bool> churnerWaits;
    uint64_t cost = kCheapCheck;
    for (int i = 0; i < listed; ++i) {
        a.SetListed(static_cast<uint64_t>(i) + 1, true);
        const double r = uniform(0, 1);
        const Kind k = i == 0 || r < 0.5 ? kHonest : r < 0.8 ? kGreedy : kBad;
        devices.push_back({k, 0, uniform(0, 5)});
    }
    const auto setRates = [&](double honestMost) {
        // The fair part at the cost now: what an honest device may use.
        const double cap = std::clamp<double>(250'000'000.0 / static_cast<double>(cost), 2, 2000);
        const double fair = std::floor(cap / 2) / listed;
        for (auto& d : devices) {
            // Honest within its part, greedy past it, bad now and then (a
            // failed check pauses it for seconds anyway).
            d.rate = d.kind == kHonest   ? std::min(fair * uniform(0.2, 0.8), honestMost)
                     : d.kind == kGreedy ? std::clamp(fair * uniform(2, 6), 0.5, 60.0)
                                         : uniform(0.2, 1);
        }
    };
    constexpr int kSeconds = 1000;
    // A device's datagrams fall in the tick they are due in: an honest one
    // sends at most 4 in one, half the credit it may save.
    const double honestMost = 4.0 * kTicks;
    setRates(honestMost);
    // The devices by when their next datagram is due.
    using Due = std::pair<double, size_t>;
    std::priority_queue<Due, std::vector<Due>, std::greater<>> due;
    for (size_t i = 0; i < devices.size(); ++i) due.push({devices[i].due, i});
    double sharedDue = 0;
    bool costChanged = false;
    std::vector<int> pools;          // the own slots of each second
    std::vector<uint64_t> costs;     // and a check's cost
    std::vector<size_t> listedMost;  // and the most MACs listed in it
    int secondsChecked = 0;
    int64_t ownInAll = 0, ownEarned = 0;
    // How long a datagram that waits from `from` may wait up to `to`:
    // within listed / own pool seconds, the smallest pool meanwhile, or a
    // slot per listed MAC as long as what a check costs of an eighth of a
    // core, if the checks grew dearer before the pool followed; a second
    // more when the pool shrank, as the checks of the second before at the
    // cheaper cost leave it; and what holds put off.
    const auto waitBound = [&](double from, double to) {
        const auto since = static_cast<size_t>(from);
        const int least = *std::min_element(pools.begin() + since, pools.end());
        const size_t most = *std::max_element(listedMost.begin() + since, listedMost.end());
        const uint64_t dearest = *std::max_element(costs.begin() + since, costs.end());
        const bool shrank =
            std::adjacent_find(pools.begin() + since, pools.end(), std::greater<>()) != pools.end();
        double slot = std::max(1.0 / least, static_cast<double>(dearest) * 8e-9);
        if (busy) {
            // The own checks hold the thread a quarter of every second: a
            // slot is four times what one held it, of those taken
            // meanwhile. The checks are in time order: those meanwhile are
            // the last ones, their sum one subtraction.
            const auto at =
                std::lower_bound(ownChecks.begin(), ownChecks.end(), from,
                                 [](const auto& c, double when) { return c.first < when; });
            const auto first = static_cast<size_t>(at - ownChecks.begin());
            const uint64_t n = ownChecks.size() - first;
            const uint64_t held = ownHeldBefore.back() - ownHeldBefore[first];
            if (n > 0) slot = std::max(slot, 4e-9 * static_cast<double>(held) / n);
        }
        return static_cast<double>(most) * slot + (shrank ? 1 : 0) + 0.08 + heldMeanwhile(from, to);
    };
    for (int second = 0; second < kSeconds; ++second) {
        if (second % 300 == 299) {
            cost = static_cast<uint64_t>(uniform(20'000, 3'000'000));
            costChanged = true;
        }
        a.NewSecondIfDue();  // the admission's seconds are the simulated ones
        const int ownPool = a.OwnSlots();
        pools.push_back(ownPool);
        costs.push_back(cost);
        listedMost.push_back(a.Listed());
        int own = 0, shared = 0;
        uint64_t sharedSpent = 0;
        std::unordered_map<in_addr_t, int> perAddress;
        for (int tick = 0; tick < kTicks; ++tick) {
            const double t = second + tick / static_cast<double>(kTicks);
            if (skip > 0) {  // held: the clock went on already
                --skip;
                continue;
            }
            tickSecond = second;
            tickIndex = tick;
            // The waiting datagrams first, as the engine checks them.
            // (Nothing is asked once a hold fell in the tick.)
            for (std::optional<uint64_t> next; !heldInTick && (next = a.NextWaiting());) {
                if (*next >= 10'000'000) {
                    // A churner's answer that waited.
                    const auto at = Address(50000 + static_cast<uint32_t>(*next % 50000));
                    bool again = false;
                    const Pool p = a.TakeCheck(*next, at, true, true, &again);
                    checked(p, *next, at, true, cost, t);
                    if (p == Pool::kNone && again) continue;
                    a.Unwait(*next);
                    churnerWaits.erase(*next);
                    own += p == Pool::kOwn;
                    shared += p == Pool::kShared;
                    if (p == Pool::kShared) ++perAddress[at];
                    sharedSpent += p == Pool::kShared ? cost : 0;
                    continue;
                }
                Device& d = devices[*next - 1];
                const auto at = Address(static_cast<uint32_t>(*next - 1));
                bool again = false;
                const Pool p = a.TakeCheck(*next, at, true, false, &again);
                checked(p, *next, at, d.kind != kBad, cost, t);
                if (p == Pool::kNone && again) continue;
                a.Unwait(*next);
                if (d.kind == kHonest && p == Pool::kOwn) {
                    // Its turn within one round: no more own checks before
                    // its own than MACs were listed when it came.
                    ASSERT_LE(ownChecks.size() - d.ownBefore, d.listedThen)
                        << "device " << *next - 1 << " waited past its round";
                }
                if (d.kind == kHonest && p != Pool::kNone) {
                    ASSERT_LE(t - d.waitStart, waitBound(d.waitStart, t))
                        << "device " << *next - 1 << " waited past its slot";
                }
                d.waiting = false;
                d.own += p == Pool::kOwn;
                d.shared += p == Pool::kShared;
                own += p == Pool::kOwn;
                shared += p == Pool::kShared;
                if (p == Pool::kShared) ++perAddress[at];
                sharedSpent += p == Pool::kShared ? cost : 0;
            }
            while (!heldInTick && due.top().first <= t) {
                const size_t i = due.top().second;
                due.pop();
                Device& d = devices[i];
                due.push({d.due += 1 / d.rate, i});
                ++d.sent;
                bool wait = false;
                const auto at = Address(static_cast<uint32_t>(i));
                const Pool p = a.TakeCheck(i + 1, at, true, false, &wait);
                checked(p, i + 1, at, d.kind != kBad, cost, t);
                if (p == Pool::kNone && wait) {
                    d.superseded += d.waiting ? 1 : 0;
                    if (!d.waiting) {
                        d.waitStart = t;
                        d.ownBefore = ownChecks.size();
                        d.listedThen = a.Listed();
                    }
                    d.waiting = true;
                    for (uint64_t gone : a.Wait(i + 1, 1000)) {
                        if (gone >= 10'000'000) {
                            churnerWaits.erase(gone);
                        } else {
                            devices[gone - 1].waiting = false;
                        }
                    }
                } else if (p != Pool::kNone && d.waiting) {
                    // Checked: the one that waited is not taken again.
                    a.Unwait(i + 1);
                    d.waiting = false;
                    ++d.superseded;
                }
                d.own += p == Pool::kOwn;
                d.shared += p == Pool::kShared;
                own += p == Pool::kOwn;
                shared += p == Pool::kShared;
                if (p == Pool::kShared) ++perAddress[Address(static_cast<uint32_t>(i))];
                sharedSpent += p == Pool::kShared ? cost : 0;
            }
            // Identities join at any point of the round, each answering
            // once; the oldest are pushed out past the churn's size.
            churnDue += second < kChurnSeconds ? churnRate / kTicks : 0;
            for (; !heldInTick && churnDue >= 1; churnDue -= 1) {
                const uint64_t mac = nextChurner++;
                a.SetListed(mac, true);
                ++joined;
                churners.push_back(mac);
                listedMost.back() = std::max(listedMost.back(), a.Listed());
                const auto at = Address(50000 + static_cast<uint32_t>(mac % 50000));
                bool wait = false;
                const Pool p = a.TakeCheck(mac, at, true, true, &wait);
                checked(p, mac, at, true, cost, t);
                own += p == Pool::kOwn;
                shared += p == Pool::kShared;
                if (p == Pool::kShared) ++perAddress[at];
                sharedSpent += p == Pool::kShared ? cost : 0;
                if (p == Pool::kNone && wait) {
                    churnerWaits[mac] = true;
                    for (uint64_t gone : a.Wait(mac, 1000)) {
                        if (gone >= 10'000'000) {
                            churnerWaits.erase(gone);
                        } else {
                            devices[gone - 1].waiting = false;
                        }
                    }
                }
                if (churners.size() > churnSize) {
                    a.SetListed(churners.front(), false);
                    churnerWaits.erase(churners.front());
                    churners.pop_front();
                }
                // Now and then one leaves from anywhere in the round.
                if (!churners.empty() && rng() % 8 == 0) {
                    const auto at = churners.begin() + static_cast<long>(rng() % churners.size());
                    a.SetListed(*at, false);
                    churnerWaits.erase(*at);
                    churners.erase(at);
                }
            }
            // A shared check, which a hold may fall in too.
            const auto sharedCheck = [&](uint64_t mac, in_addr_t at, bool good, uint64_t c,
                                         bool answer) {
                const Pool p = a.TakeCheck(mac, at, false, answer);
                const std::optional<uint64_t> held = p != Pool::kNone ? hold() : std::nullopt;
                a.Checked(p, mac, at, good, c, held ? std::max(*held, c) : 0);
                return p;
            };
            for (sharedDue += sharedRate / kTicks; !heldInTick && sharedDue >= 1; sharedDue -= 1) {
                const auto at = Address(100000 + static_cast<uint32_t>(rng() % addresses));
                const bool good = rng() % 4 == 0;
                const Pool p = sharedCheck(1'000'000 + rng() % 100000, at, good, cost,
                                           /*answer=*/rng() % 3 == 0);
                shared += p == Pool::kShared;
                if (p == Pool::kShared) ++perAddress[at];
                sharedSpent += p == Pool::kShared ? cost : 0;
            }
            // A hold moved the clock to the end of its last tick already.
            if (!heldInTick) clock.Advance(std::chrono::milliseconds(1000) / kTicks);
            heldInTick = false;
        }
        SCOPED_TRACE(second);
        // An honest device's datagram still waiting has not waited past its
        // turn either: the checks go on, whatever held them.
        const double last = second + static_cast<double>(kTicks - 1) / kTicks;
        for (size_t i = 0; i < devices.size(); ++i) {
            const Device& d = devices[i];
            if (d.kind != kHonest || !d.waiting) continue;
            ASSERT_LE(last - d.waitStart, waitBound(d.waitStart, last))
                << "device " << i << " still waits past its slot";
        }
        ASSERT_LE(own, ownPool) << "own checks past the second's own slots";
        ASSERT_LE(ownWallSecond, 250'000'000u + longestWallSecond)
            << "own checks held the thread past a quarter of the second";
        ownWallSecond = longestWallSecond = 0;
        ASSERT_LE(own + shared, 2000);
        ASSERT_LE(shared, a.SharedPool());
        for (const auto& [at, n] : perAddress) ASSERT_LE(n, 200);
        // A device's credit: one check to start with, then what its part
        // earns, 8 saved at most.
        ownInAll += own;
        ownEarned += a.OwnSlots();
        ASSERT_LE(ownInAll, ownEarned + 8 * listed + joined);
        if (costChanged) {
            costChanged = false;
            setRates(honestMost);
            continue;
        }
        ++secondsChecked;
        // Within an eighth of a core and a check (the second that measured
        // the change aside): the shared pool is the larger half.
        ASSERT_LE(sharedSpent, 125'000'000u + cost);
    }
    EXPECT_GT(secondsChecked, kSeconds / 2);
    int honest = 0;
    for (size_t i = 0; i < devices.size(); ++i) {
        const Device& d = devices[i];
        if (d.kind != kHonest) continue;
        ++honest;
        // Every datagram it sent was checked, or waited for its slot and a
        // later one took its place.
        EXPECT_EQ(d.own + d.shared + d.superseded + (d.waiting ? 1 : 0), d.sent)
            << "device " << i << " had datagrams dropped";
    }
    EXPECT_GT(honest, 0) << "the mix holds no device to be fair to";
    EXPECT_GE(holds.size(), 5u) << "too few holds drawn";
}

INSTANTIATE_TEST_SUITE_P(Seeds, AdmissionProperty, ::testing::ValuesIn(Seeds()), SeedName);

// ---- the whole domain ----

// The admission over the whole domain: listed identities up to the table's
// 4,096, a check's cost from 125 to 800 us (changing now and then), every
// flood kind at once and in waves, devices that come up. The others: hoarders save their credit and
// spend all of it together in waves; greedy ones send far past their
// parts; bad ones fail their checks and come back from their pauses
// together; some leave the list and come back; badly signed NOTIFYs come
// from up to 50,000 addresses and badly signed ANSWERs from a few, in
// waves. The admission's seconds start where they fall. Invariants, against
// oracles kept by the test:
// - in every second up to any moment, the checks never above the ceiling
//   nor a quarter of a core, the own ones never above the own pool nor an
//   eighth of a core, the shared ones never above the shared pool (but for
//   the last check's cost past the figure it was taken at);
// - an honest device's change arrives within a round of the own pool:
//   listed / own pool seconds, a slot longer for each listed MAC whose
//   check costs more than a slot's share of the core, and a second more
//   when the pool shrank (the checks of the second before, at the cheaper
//   cost, leave it room only then); the datagram that carries it waits for
//   the device's slot, as the engine keeps it, and only delays it;
// - a device that comes up finds room for its document, whatever the
//   others' documents, and no honest device is pushed out for it;
// - a device that comes up and answers our search has an answer checked
//   within two passes;
// - all of it while now and then a check, any check, holds the thread for
//   up to a minute (a suspend, a paused virtual machine): nothing is
//   handled meanwhile, what came is handled after, and a change or a device
//   that comes up is put off by the hold and the second after it at most
//   (the passes it spoiled do not count).
class DomainProperty : public ::testing::TestWithParam<Mix> {};

TEST_P(DomainProperty, EveryRuleHoldsForEveryFloodAtOnceAndInWaves) {
    std::mt19937 rng(GetParam().seed);
    const auto uniform = [&](double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(rng);
    };
    const auto pick = [&](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    FakeClock clock;
    DatagramAdmission a(clock.Source());
    enum Kind { kHonest, kHoarder, kGreedy, kBad, kQuiet };
    struct Device {
        Kind kind;
        bool listed = true;
        double rate = 0;       // a greedy or bad one's datagrams a second
        double next = 0;       // when it sends next (seconds)
        double changeAt = -1;  // an honest one's change not yet arrived
        // The longest round of the own pool since its last own check, and
        // the longest slot: its slot comes again within a round.
        double worst = 0;
        double slot = 0;
        bool dropped = false;      // the own pool shrank while its change waited
        double waitingSince = -1;  // its latest datagram waiting for its turn
        bool answer = false;       // that one is an answer
        size_t body = 0;           // its datagrams' document, held in the table
        in_addr_t at = 0;
        uint64_t heard = 0;  // the pass it was last heard in
        bool gone = false;   // pushed out to make room
    };
    // Bodies from none to 60 KiB: in some mixes most of them small, as
    // devices send, in others most of them large.
    constexpr size_t kLargestBody = 60 * 1024;
    const double largeShare = pick(0, 2) == 0 ? uniform(0.5, 1) : 0.2;
    const auto drawBody = [&] {
        return static_cast<size_t>(uniform(0, 1) < largeShare ? pick(0, kLargestBody)
                                                              : pick(200, 4000));
    };
    // A check costs more for a larger body: 1.75 times for 60 KiB.
    const auto costOf = [](uint64_t base, size_t bytes) {
        return base + base * 3 * bytes / (4 * kLargestBody);
    };
    std::vector<Device> devices;
    // MACs anywhere in their 48 bits, so that the devices sit anywhere in
    // the own pool's round: a random odd multiple of the index, and back.
    constexpr uint64_t kMacs = uint64_t{1} << 48;
    const uint64_t scatter = (std::uniform_int_distribution<uint64_t>(0, kMacs - 1)(rng) | 1);
    uint64_t unscatter = 1;  // its inverse modulo 2^48, by Newton's steps
    for (int k = 0; k < 6; ++k) unscatter = unscatter * (2 - scatter * unscatter) % kMacs;
    const auto macOf = [&](uint64_t index) { return (index + 1) * scatter % kMacs; };
    const auto indexOf = [&](uint64_t mac) { return mac * unscatter % kMacs - 1; };
    constexpr uint64_t kNewcomer = 1'000'000;  // the index of the first device that comes up
    ASSERT_EQ(indexOf(macOf(kNewcomer + 7)), kNewcomer + 7);
    const int honest = pick(1, 8);
    const int others = GetParam().seed % 3 == 0 ? pick(0, 200) : pick(200, 4096 - honest - 16);
    const int waveEvery = pick(2, 40);  // hoarders and bad ones return together
    const int waveLength = pick(1, 12);
    for (int i = 0; i < honest + others; ++i) {
        Device d;
        const double r = uniform(0, 1);
        d.kind = i < honest ? kHonest
                 : r < 0.3  ? kHoarder
                 : r < 0.5  ? kGreedy
                 : r < 0.7  ? kBad
                            : kQuiet;
        d.rate = uniform(0.2, 6);
        d.next = uniform(0, 2);
        d.at = Address(static_cast<uint32_t>(i));
        // An honest device's document is now and then as large as a body
        // may be: larger than any of a flood's, its address alone holds the
        // most bytes.
        d.body = d.kind == kHonest && pick(0, 3) == 0 ? kLargestBody : drawBody();
        devices.push_back(d);
    }
    // Documents of made-up MACs from a few addresses, 64 each, or one each
    // from many, filling the table's bytes: listed, and quiet.
    const int documentAddresses = pick(0, 2) == 0   ? 0
                                  : pick(0, 1) == 0 ? pick(1, 20)
                                                    : pick(400, 700);
    for (int k = 0; documentAddresses > 0 && devices.size() < 4096 - 16; ++k) {
        if (k / documentAddresses >= 64) break;
        Device d;
        d.kind = kQuiet;
        d.at = Address(300000 + static_cast<uint32_t>(k % documentAddresses));
        d.body = kLargestBody - static_cast<size_t>(pick(0, 100));
        if (a.DocumentBytes() + d.body > a.DocumentBudget()) break;
        devices.push_back(d);
    }
    for (size_t i = 0; i < devices.size(); ++i) {
        Device& d = devices[i];
        d.listed = a.RoomForDocument(d.at, 0, d.body, false, 0) == DatagramAdmission::Bytes::kFit;
        ASSERT_TRUE(d.listed || d.kind != kHonest);
        if (!d.listed) continue;
        a.DocumentChanged(d.at, 0, d.body);
        a.SetListed(macOf(i), true);
    }
    const double noticeRate = uniform(0, 6000);  // bad NOTIFYs a second, when on
    const uint32_t noticeAddresses = std::uniform_int_distribution<uint32_t>(1, 50000)(rng);
    const double answerRate = uniform(0, 1000);  // bad ANSWERs from a few addresses
    const uint32_t answerAddresses = std::uniform_int_distribution<uint32_t>(1, 64)(rng);
    const int passEvery = pick(1, 10);  // seconds between our passes
    const auto cost = [&] { return static_cast<uint64_t>(uniform(125'000, 800'000)); };
    uint64_t checkCost = cost();
    // Devices that came up: the pass they first answered, and whether an
    // answer of theirs was checked.
    struct Newcomer {
        uint64_t mac;
        in_addr_t at;
        int firstPass;
        size_t body;
        bool checked = false;
        bool gone = false;
    };
    std::vector<Newcomer> newcomers;
    int newcomersChecked = 0;
    int pass = 0;
    // The admission's seconds start where they fall, not with the test's.
    const auto offset = std::chrono::milliseconds(pick(1, 999));
    clock.Advance(offset);
    a.NewSecondIfDue();
    clock.Advance(1s - offset);
    // Every check of the last second, as the test saw it taken: when, from
    // which pool, and what it was said to cost.
    struct Taken {
        double at;
        Pool pool;
        uint64_t cost;
    };
    std::deque<Taken> window;
    int ownIn = 0, sharedIn = 0;
    uint64_t ownNanos = 0, otherNanos = 0;
    const auto counted = [&](const Taken& w, int sign) {
        (w.pool == Pool::kOwn ? ownIn : sharedIn) += sign;
        (w.pool == Pool::kOwn ? ownNanos : otherNanos) += sign * static_cast<int64_t>(w.cost);
    };
    constexpr uint64_t kMostCost = 1'400'000;  // 800 us for a 60 KiB body
    constexpr uint64_t kOwnNanos = DatagramAdmission::kCoreShareNanos / 2;
    // A tick of 5, 10 or 20 ms: the slots fall between ticks, or several in one.
    const int kTicks = std::array{50, 100, 200}[pick(0, 2)];
    const double kTick = 1.0 / kTicks;
    constexpr int kSeconds = 240;
    double noticeDue = 0, answerDue = 0;
    // The holds, drawn apart from the mix: the first check taken 5 to 60 s
    // after the last hold ended holds the thread up to 0.5 s, 3 s or a
    // minute, whole ticks. The clock jumps; the rest of its tick and the
    // ticks it held go by with nothing handled.
    std::mt19937 holdRng(GetParam().seed * 7919u + 2);
    const auto drawHold = [&](double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(holdRng);
    };
    double tickAt = 0;  // the tick being handled
    double nextHold = drawHold(5, 60);
    bool heldInTick = false;
    int skip = 0;                                  // ticks still held
    std::vector<std::pair<double, double>> holds;  // when each began, how long
    double spoiledUntil = -1;                      // passes begun before do not count
    // A check's outcome told, in a hold when one is due.
    const auto report = [&](Pool p, uint64_t mac, in_addr_t at, bool good, uint64_t c) {
        if (p == Pool::kNone || heldInTick || tickAt < nextHold) {
            a.Checked(p, mac, at, good, c);
            return;
        }
        const double r = drawHold(0, 1);
        const double drawn = r < 0.4   ? drawHold(0, 0.5)
                             : r < 0.7 ? drawHold(0.5, 3)
                                       : drawHold(3, 60);
        const int ticks = std::max(1, static_cast<int>(drawn * kTicks));
        const double length = static_cast<double>(ticks) / kTicks;
        holds.emplace_back(tickAt, length);
        nextHold = tickAt + length + drawHold(5, 60);
        spoiledUntil = tickAt + length + 1;
        heldInTick = true;
        skip = ticks - 1;
        const auto held = std::chrono::milliseconds(1000) / kTicks * ticks;
        clock.Advance(held);
        a.Checked(p, mac, at, good, c,
                  std::max(c, static_cast<uint64_t>(std::chrono::nanoseconds(held).count())));
    };
    // What holds put off something waiting from `from` to `to`: each hold
    // begun meanwhile or in the second before, and the second after it.
    const auto heldMeanwhile = [&](double from, double to) {
        double extra = 0;
        for (const auto& [at, length] : holds) {
            if (at + length + 1 > from && at <= to) extra += length + 1;
        }
        return extra;
    };
    int64_t honestChanges = 0;
    for (int second = 0; second < kSeconds; ++second) {
        SCOPED_TRACE("second " + std::to_string(second));
        const int ownPool = a.OwnSlots();
        (void)ownPool;
        // Some of the others leave the list and come back.
        for (size_t i = honest; i < devices.size(); ++i) {
            Device& d = devices[i];
            if (pick(0, 199) != 0 || d.gone) continue;
            if (d.listed) {
                a.DocumentChanged(d.at, d.body, 0);
            } else if (a.RoomForDocument(d.at, 0, d.body, false, 0) ==
                       DatagramAdmission::Bytes::kFit) {
                a.DocumentChanged(d.at, 0, d.body);
            } else {
                continue;  // its NOTIFY finds no room: not listed
            }
            d.listed = !d.listed;
            a.SetListed(macOf(i), d.listed);
        }
        const bool wave = second % waveEvery == 0;
        const bool inWave = second % waveEvery < waveLength;
        const bool floodOn = (second / 20) % 2 == 0;  // the shared floods come in waves
        double now = second;
        // A check taken now: the checks of the second up to now keep to the
        // pools, whichever the second's start.
        const auto count = [&](Pool p, uint64_t c) {
            if (p == Pool::kNone) return;
            window.push_back({now, p, c});
            counted(window.back(), 1);
            if (p == Pool::kOwn) {
                ASSERT_LE(ownIn, a.OwnPool()) << "own checks in a second past the own pool";
            } else if (p == Pool::kShared) {
                ASSERT_LE(sharedIn, a.SharedPool()) << "shared checks in a second past the pool";
            }
        };
        const auto take = [&](uint64_t mac, in_addr_t at, bool mine, bool good, bool answer,
                              uint64_t cost) {
            const Pool p = a.TakeCheck(mac, at, mine, answer);
            report(p, mac, at, good, cost);
            count(p, cost);
            return p;
        };
        // The own pool's round: a slot for every listed MAC, a second / own
        // pool each, or its check's cost's share of an eighth of a core if
        // that is longer.
        int lastPool = a.OwnPool();
        const auto Round = [&] {
            const double slot = 1.0 / std::max(a.OwnPool(), 1);
            const auto of = [&](size_t body) {
                return std::max(slot, static_cast<double>(costOf(checkCost, body)) * 8e-9);
            };
            double round = 0;
            for (const Device& d : devices) round += d.listed ? of(d.body) : 0;
            for (const Newcomer& n : newcomers) round += n.checked && !n.gone ? of(n.body) : 0;
            return round;
        };
        // A listed device's datagram checked: an honest one's change is in.
        const auto checked = [&](Device& d, Pool p, double sentAt) {
            if (d.kind != kHonest || p == Pool::kNone) return;
            if (p == Pool::kOwn) {
                d.worst = Round();
                d.slot = 1.0 / a.OwnPool();
            }
            if (d.changeAt >= 0 && sentAt >= d.changeAt) d.changeAt = -1;
        };
        for (int tick = 0; tick < kTicks; ++tick) {
            const double t = second + tick * kTick;
            if (skip > 0) {  // held: the clock went on already
                --skip;
                continue;
            }
            tickAt = t;
            now = t;
            // The pool as it is now, whenever the admission's second began.
            const double turn = Round();
            for (int h = 0; h < honest; ++h) {
                devices[h].worst = std::max(devices[h].worst, turn);
                devices[h].slot = std::max(devices[h].slot, 1.0 / a.OwnPool());
                if (a.OwnPool() < lastPool && devices[h].changeAt >= 0) devices[h].dropped = true;
            }
            lastPool = a.OwnPool();
            while (!window.empty() && window.front().at <= t - 1 + kTick / 2) {
                counted(window.front(), -1);
                window.pop_front();
            }
            // The waiting datagrams first, in the order they came, as the
            // engine checks them while the own checks have room; the latest
            // of a device in its place.
            // (Nothing is asked once a hold fell in the tick.)
            for (std::optional<uint64_t> next; !heldInTick && (next = a.NextWaiting());) {
                const uint64_t mac = *next;
                Device& d = devices[indexOf(mac)];
                const in_addr_t at = d.at;
                bool again = false;
                const Pool p = a.TakeCheck(mac, at, true, d.answer, &again);
                report(p, mac, at, d.kind != kBad, costOf(checkCost, d.body));
                count(p, costOf(checkCost, d.body));
                if (p == Pool::kNone && again) continue;
                a.Unwait(mac);
                checked(d, p, d.waitingSince);
                d.waitingSince = -1;
            }
            const bool passTick = second % passEvery == 0 && (tick == 0 || tick == kTicks * 3 / 10);
            if (passTick && tick == 0) {
                ++pass;
                if (pick(0, 3) == 0 || pass == 2) {  // a device comes up
                    const auto n = static_cast<uint32_t>(newcomers.size());
                    newcomers.push_back(
                        {macOf(kNewcomer + n), Address(60000 + n), pass, drawBody()});
                }
                // A pass a hold spoiled, begun while it held the thread or
                // in the second after, does not count.
                if (t < spoiledUntil) {
                    for (auto& n : newcomers) n.firstPass += n.checked ? 0 : 1;
                }
            }
            // The honest devices last in every tick: the others come first.
            for (size_t k = 0; k < devices.size() && !heldInTick; ++k) {
                const size_t i = (k + honest) % devices.size();
                Device& d = devices[i];
                const uint64_t mac = macOf(i);
                const in_addr_t at = d.at;
                if (!d.listed) continue;
                int n = 0;
                switch (d.kind) {
                    case kHonest:
                        // A change now and then, sent at once; an answer to
                        // every PROBE of ours.
                        if (d.changeAt < 0 && uniform(0, 1) < kTick / 20) {
                            d.changeAt = t;
                            d.dropped = false;
                            ++honestChanges;
                            n = 1;
                        }
                        n += passTick ? 1 : 0;
                        break;
                    case kHoarder:
                        // All they saved, at the start of every second of the wave.
                        n = inWave && tick == 0 ? 8 : 0;
                        break;
                    case kGreedy:
                    case kBad:
                        if (d.kind == kBad && wave && tick == 0) d.next = t;
                        for (; d.next <= t; d.next += 1 / d.rate) ++n;
                        break;
                    case kQuiet:
                        break;
                }
                for (int k = 0; k < n && !heldInTick; ++k) {
                    bool wait = false;
                    const Pool p = a.TakeCheck(mac, at, true, passTick, &wait);
                    report(p, mac, at, d.kind != kBad, costOf(checkCost, d.body));
                    count(p, costOf(checkCost, d.body));
                    checked(d, p, t);
                    d.heard = static_cast<uint64_t>(pass);  // heard, checked or not
                    if (p != Pool::kNone) continue;
                    if (!wait) {
                        ASSERT_NE(d.kind, kHonest) << "an honest device's datagram was dropped";
                        continue;
                    }
                    for (uint64_t gone : a.Wait(mac, d.body))
                        devices[indexOf(gone)].waitingSince = -1;
                    if (a.Waiting() > a.Listed()) FAIL() << "more waiting than listed";
                    d.waitingSince = t;
                    d.answer = passTick;
                }
                // Its slot comes within a round of the own pool (the
                // longest it was meanwhile); the tick it is told at, and the
                // 8 slots savings may have spent ahead of the clock; a second
                // more when the pool shrank.
                ASSERT_FALSE(d.kind == kHonest && d.changeAt >= 0 &&
                             t > d.changeAt + d.worst + DatagramAdmission::kOwnCredit * d.slot +
                                     kTick + (d.dropped ? 1 : 0) + heldMeanwhile(d.changeAt, t))
                    << "honest device " << i << "'s change waited " << t - d.changeAt
                    << " s, the own pool's round " << d.worst << " s";
            }
            // Devices that came up answer both PROBEs of every pass until
            // an answer is checked; they are listed then.
            if (passTick) {
                for (auto& n : newcomers) {
                    if (n.checked || heldInTick) continue;
                    n.checked = take(n.mac, n.at, false, true, true, costOf(checkCost, n.body)) !=
                                Pool::kNone;
                    if (n.checked) {
                        // Its document finds room as slots do: the most
                        // bytes' address's least recently heard entry goes.
                        for (;;) {
                            const auto room = a.RoomForDocument(n.at, 0, n.body, true, 0);
                            if (room == DatagramAdmission::Bytes::kFit) break;
                            ASSERT_EQ(room, DatagramAdmission::Bytes::kMostGoes)
                                << "no room for the document of a device that came up";
                            const auto victim = a.Victim(
                                DatagramAdmission::Goes::kOfMostBytes, n.at, 0,
                                [&](const std::function<void(const DatagramAdmission::Entry&)>& f) {
                                    for (size_t i = 0; i < devices.size(); ++i) {
                                        const Device& d = devices[i];
                                        if (d.listed) f({macOf(i), d.at, true, {d.heard, i}});
                                    }
                                    for (const auto& o : newcomers) {
                                        if (o.checked && !o.gone) {
                                            f({o.mac,
                                               o.at,
                                               true,
                                               {static_cast<uint64_t>(o.firstPass),
                                                indexOf(o.mac)}});
                                        }
                                    }
                                });
                            ASSERT_TRUE(victim.has_value()) << "the most bytes are nobody's";
                            if (indexOf(*victim) >= kNewcomer) {
                                Newcomer& o = newcomers[indexOf(*victim) - kNewcomer];
                                a.DocumentChanged(o.at, o.body, 0);
                                o.gone = true;
                            } else {
                                Device& v = devices[indexOf(*victim)];
                                ASSERT_NE(v.kind, kHonest) << "an honest device was pushed out";
                                a.DocumentChanged(v.at, v.body, 0);
                                v.listed = false;
                                v.gone = true;
                            }
                            a.SetListed(*victim, false);
                        }
                        a.DocumentChanged(n.at, 0, n.body);
                        ++newcomersChecked;
                        a.SetListed(n.mac, true);
                        continue;
                    }
                    ASSERT_LE(pass, n.firstPass + 1)
                        << "a device that came up was not checked within two passes";
                }
            }
            if (floodOn) {
                for (noticeDue += noticeRate * kTick; !heldInTick && noticeDue >= 1;
                     noticeDue -= 1) {
                    const auto at =
                        Address(100000 + static_cast<uint32_t>(rng() % noticeAddresses));
                    (void)take(1'000'000 + rng() % 100000, at, false, false, false,
                               costOf(checkCost, rng() % kLargestBody));
                }
                for (answerDue += answerRate * kTick; !heldInTick && answerDue >= 1;
                     answerDue -= 1) {
                    const auto at =
                        Address(200000 + static_cast<uint32_t>(rng() % answerAddresses));
                    (void)take(2'000'000 + rng() % 100000, at, false, false, true, checkCost);
                }
            }
            // What the checks of the second up to now cost: a quarter of a
            // core, half of it own, but for the last check's cost past the
            // figure it was taken at.
            ASSERT_LE(ownNanos, kOwnNanos + kMostCost) << "own checks past their core share";
            ASSERT_LE(ownIn + sharedIn, DatagramAdmission::kChecksCeiling);
            ASSERT_LE(ownNanos + otherNanos, DatagramAdmission::kCoreShareNanos + 2 * kMostCost)
                << "checks past a quarter of a core in a second";
            // A hold moved the clock to the end of its last tick already.
            if (!heldInTick) clock.Advance(std::chrono::milliseconds(1000) / kTicks);
            heldInTick = false;
        }
    }
    EXPECT_GT(honestChanges, 0) << "no honest device changed";
    EXPECT_GT(newcomersChecked, 0) << "no device came up";
    EXPECT_GE(holds.size(), 2u) << "too few holds drawn";
}

INSTANTIATE_TEST_SUITE_P(Seeds, DomainProperty, ::testing::ValuesIn(Seeds()), SeedName);

}  // namespace
