// The rejection counter on a clock the test moves: no sleeps.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "findra/RejectionLog.h"

namespace {

using namespace std::chrono_literals;
using qyn::search::RejectionLog;

// A fixed point an hour past the clock's epoch; every call is given its time, so the test moves
// the clock by adding to this value, never by sleeping.
const RejectionLog::Clock::time_point kT0{std::chrono::hours(1)};

// inet_addr gives the address in network byte order, the same form the log reports back as a
// line's source.
in_addr_t Ip(const char* text) {
    return inet_addr(text);
}

TEST(RejectionLog, OneLinePerSourceAndPeriodWithTheCount) {
    RejectionLog log(1000ms);
    const in_addr_t a = Ip("127.1.0.66");
    auto line = log.Count(a, "bad datagram", kT0);
    ASSERT_TRUE(line) << "the first rejection is reported at once";
    EXPECT_EQ(line->count, 1u);
    EXPECT_EQ(line->source, a);
    // Calls at 0 to 998 ms all fall inside the first period, so each is counted but none is
    // reported.
    for (int i = 0; i < 999; ++i) {
        EXPECT_FALSE(log.Count(a, "bad datagram", kT0 + 1ms * i));
    }
    EXPECT_FALSE(log.Count(a, "NOTIFY with another key", kT0 + 999ms));
    // The 1001 is the 999 silent "bad datagram" calls, plus the silent call with the other reason,
    // plus this one; the reason reported is this call's.
    line = log.Count(a, "bad datagram", kT0 + 1000ms);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->count, 1001u) << "the period's rejections and this one";
    EXPECT_EQ(line->reason, "bad datagram");
}

TEST(RejectionLog, SourcesAreCountedApart) {
    RejectionLog log(1000ms);
    EXPECT_TRUE(log.Count(Ip("127.1.0.66"), "x", kT0));
    EXPECT_TRUE(log.Count(Ip("127.1.0.67"), "x", kT0)) << "another source's first line";
    EXPECT_FALSE(log.Count(Ip("127.1.0.66"), "x", kT0 + 10ms));
}

TEST(RejectionLog, CountsLeftAtTheEndOfABurstAreWrittenWhenTheirPeriodEnds) {
    RejectionLog log(1000ms);
    const in_addr_t a = Ip("127.1.0.66");
    // The first call is written at once with count 1, so only "y" and "z" stay held; the period's
    // line at 1000 ms counts those 2 and carries the last reason.
    log.Count(a, "x", kT0);
    log.Count(a, "y", kT0 + 1ms);
    log.Count(a, "z", kT0 + 2ms);
    EXPECT_TRUE(log.Due(kT0 + 999ms).empty());
    auto due = log.Due(kT0 + 1000ms);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].count, 2u);
    EXPECT_EQ(due[0].reason, "z");
    EXPECT_TRUE(log.Due(kT0 + 1500ms).empty());
    // A quiet period: the source is forgotten, its next rejection is news.
    EXPECT_TRUE(log.Due(kT0 + 2000ms).empty());
    EXPECT_EQ(log.Sources(), 0u);
    EXPECT_TRUE(log.Count(a, "x", kT0 + 2001ms));
}

TEST(RejectionLog, ShutDownWritesEveryCountStillHeld) {
    RejectionLog log(1h);
    log.Count(Ip("127.1.0.66"), "x", kT0);
    log.Count(Ip("127.1.0.66"), "x", kT0 + 1ms);
    log.Count(Ip("127.1.0.67"), "x", kT0);
    EXPECT_TRUE(log.Due(kT0 + 2ms).empty());
    // With all set, held counts are written before their period ends; .67's single rejection was
    // already written, so only .66's second call remains.
    auto due = log.Due(kT0 + 2ms, /*all=*/true);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].source, Ip("127.1.0.66"));
    EXPECT_EQ(due[0].count, 1u);
}

// Forged source addresses share one entry beyond the cap: the table stays
// bounded and their lines stay one per period.
TEST(RejectionLog, SourcesBeyondTheCapShareOneLine) {
    RejectionLog log(1000ms, 4);
    int lines = 0;
    for (uint32_t i = 0; i < 1000; ++i) {
        // With a cap of 4, the first four sources each get a line; the other 996 share the entry
        // with source 0, whose first call is reported, leaving 995 held.
        if (log.Count(htonl(0x7f010000u + i), "x", kT0)) ++lines;
    }
    EXPECT_EQ(lines, 5) << "four sources and the shared entry";
    EXPECT_LE(log.Sources(), 5u);
    auto due = log.Due(kT0 + 1000ms);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].source, 0u);
    EXPECT_EQ(due[0].count, 995u);
}

}  // namespace
