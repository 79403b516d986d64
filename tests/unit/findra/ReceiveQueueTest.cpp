// The library's own queue of datagrams read and not yet handled, alone: the
// order they are handled in, and which one goes when a flood fills it.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "findra/ReceiveQueue.h"

namespace {

using qyn::search::ReceiveQueue;
using Class = ReceiveQueue::Class;

sockaddr_in From(uint8_t host) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7f000000u | host);
    return a;
}

uint8_t HostOf(const sockaddr_in& a) {
    return static_cast<uint8_t>(ntohl(a.sin_addr.s_addr) & 0xff);
}

// Datagrams named by their source's last byte and sized as asked.
struct Queue {
    Queue(size_t datagrams, size_t bytes) : q(datagrams, bytes) {}
    void Push(Class c, uint8_t host, size_t size = 1) {
        const std::vector<uint8_t> bytes(size, host);
        q.Push(c, bytes.data(), bytes.size(), From(host),
               [this](const sockaddr_in& a) { dropped.push_back(HostOf(a)); });
    }
    std::vector<uint8_t> PopAll() {
        std::vector<uint8_t> out;
        ReceiveQueue::Datagram d;
        while (q.Pop(d)) {
            EXPECT_FALSE(d.bytes.empty());
            EXPECT_EQ(d.bytes.front(), HostOf(d.from)) << "a datagram came with another's source";
            out.push_back(HostOf(d.from));
        }
        return out;
    }
    ReceiveQueue q;
    std::vector<uint8_t> dropped;
};

// Datagrams are handled in the order they came, whatever their class, as
// the kernel's queue gives them.
TEST(ReceiveQueue, HandlesDatagramsInTheOrderTheyCame) {
    Queue t(100, 1000);
    t.Push(Class::kOther, 1);
    t.Push(Class::kAnswer, 2);
    t.Push(Class::kOwn, 3);
    t.Push(Class::kOther, 4);
    t.Push(Class::kOwn, 5);
    t.Push(Class::kAnswer, 6);
    EXPECT_EQ(t.q.Size(), 6u);
    EXPECT_EQ(t.PopAll(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(t.q.Empty());
    EXPECT_EQ(t.q.Bytes(), 0u);
    EXPECT_TRUE(t.dropped.empty());
}

// Full: a new datagram takes the place of the newest of the last class
// queued, when that class comes after its own; else it goes itself, and
// what waits is handled in its turn.
struct FullCase {
    const char* name;
    Class queued;  // what fills the queue (hosts 1 to 3), after one own (host 9)
    Class incoming;
    std::vector<uint8_t> dropped;
    std::vector<uint8_t> handled;
};

class ReceiveQueueFull : public ::testing::TestWithParam<FullCase> {};

TEST_P(ReceiveQueueFull, DropsByClassNeverAHigherOne) {
    const FullCase& c = GetParam();
    for (const bool byBytes : {false, true}) {
        SCOPED_TRACE(byBytes ? "bound by bytes" : "bound by datagrams");
        Queue t(byBytes ? 100 : 4, byBytes ? 40 : 100000);
        t.Push(Class::kOwn, 9, 10);
        for (uint8_t host = 1; host <= 3; ++host) t.Push(c.queued, host, 10);
        ASSERT_TRUE(t.dropped.empty());
        t.Push(c.incoming, 7, 10);
        EXPECT_EQ(t.dropped, c.dropped);
        EXPECT_LE(t.q.Bytes(), 40u);
        EXPECT_EQ(t.PopAll(), c.handled);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiveQueueFull,
    ::testing::Values(
        FullCase{"OwnPushesOutTheNewestOther", Class::kOther, Class::kOwn, {3}, {9, 1, 2, 7}},
        FullCase{"AnswerPushesOutTheNewestOther", Class::kOther, Class::kAnswer, {3}, {9, 1, 2, 7}},
        FullCase{"OwnPushesOutTheNewestAnswer", Class::kAnswer, Class::kOwn, {3}, {9, 1, 2, 7}},
        FullCase{"OtherBehindOthersGoes", Class::kOther, Class::kOther, {7}, {9, 1, 2, 3}},
        FullCase{"OwnBehindOwnGoes", Class::kOwn, Class::kOwn, {7}, {9, 1, 2, 3}},
        FullCase{"AnswerBehindOwnGoes", Class::kOwn, Class::kAnswer, {7}, {9, 1, 2, 3}},
        FullCase{"OtherBehindAnswersGoes", Class::kAnswer, Class::kOther, {7}, {9, 1, 2, 3}}),
    [](const ::testing::TestParamInfo<FullCase>& info) { return info.param.name; });

// A large datagram pushes out as many lower ones as its bytes need, and one
// larger than the bound goes alone.
TEST(ReceiveQueue, ALargeDatagramPushesOutAsManyAsItNeeds) {
    Queue t(100, 40);
    for (uint8_t host = 1; host <= 4; ++host) t.Push(Class::kOther, host, 10);
    t.Push(Class::kOwn, 7, 25);
    EXPECT_EQ(t.dropped, (std::vector<uint8_t>{4, 3, 2}));
    EXPECT_EQ(t.q.Bytes(), 35u);
    t.Push(Class::kOwn, 8, 41);
    EXPECT_EQ(t.dropped, (std::vector<uint8_t>{4, 3, 2, 8}));
    EXPECT_EQ(t.PopAll(), (std::vector<uint8_t>{1, 7}));
    // Room made by dropping leaves no trace in what comes after.
    for (uint8_t host = 1; host <= 4; ++host) t.Push(Class::kOther, host, 10);
    t.Push(Class::kAnswer, 5, 10);
    t.Push(Class::kOther, 6, 10);
    EXPECT_EQ(t.PopAll(), (std::vector<uint8_t>{1, 2, 3, 5}));
}

// ---- the property test ----

// Random mixes of the datagrams a LAN sends: a listed pinned device's from
// its entry's address and ACKs to requests that wait (the class kept last),
// answers to our probes, anything else; sizes up to the byte bound (now and
// then past it), bounds small enough that floods fill the queue, and a
// handler that keeps up or falls behind. Against an oracle that keeps the
// stated order: a datagram is queued when what it cannot push out (its own
// class and those before it) leaves it room, and then the last class goes
// first, within a class the newest first. After every step the queue holds
// what the oracle holds, in the order they came, within both bounds, and
// every datagram that went was told, once, in the order the oracle drops.
struct QueueMix {
    uint32_t seed;
};

class ReceiveQueueProperty : public ::testing::TestWithParam<QueueMix> {};

TEST_P(ReceiveQueueProperty, KeepsWhatTheOrderKeepsWithinTheBounds) {
    const uint32_t seed = GetParam().seed;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const auto pick = [&](uint32_t lo, uint32_t hi) {
        return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
    };
    const size_t maxDatagrams = pick(1, 48);
    const size_t maxBytes = pick(8, 4096);
    // The mix's weights: listed devices' own, ACKs, answers, others.
    enum Kind { kListed, kAck, kAnswer, kOther };
    const double weights[] = {static_cast<double>(pick(0, 10)), static_cast<double>(pick(0, 3)),
                              static_cast<double>(pick(0, 10)), static_cast<double>(pick(0, 30))};
    std::discrete_distribution<int> kinds(std::begin(weights), std::end(weights));
    // How often the handler takes one: from keeping up to far behind.
    const double handled = std::uniform_real_distribution<double>(0.02, 0.6)(rng);
    const uint32_t largest =
        pick(1, 4) == 1 ? static_cast<uint32_t>(maxBytes) + 8 : static_cast<uint32_t>(maxBytes);

    // Ranks as the queue's classes: the lower is kept longer.
    struct Item {
        uint32_t id;
        int rank;
        size_t size;
    };
    std::vector<Item> kept;  // the oracle, in the order they came
    std::vector<uint32_t> expectDropped, dropped;
    ReceiveQueue q(maxDatagrams, maxBytes);
    const auto bytesOf = [&](int upTo) {
        size_t n = 0, b = 0;
        for (const Item& i : kept) {
            if (i.rank <= upTo) {
                ++n;
                b += i.size;
            }
        }
        return std::pair(n, b);
    };
    const auto checkHeld = [&](const char* after) {
        const auto [n, b] = bytesOf(2);
        ASSERT_EQ(q.Size(), n) << after;
        ASSERT_EQ(q.Bytes(), b) << after;
        ASSERT_LE(q.Size(), maxDatagrams) << after;
        ASSERT_LE(q.Bytes(), maxBytes) << after;
        ASSERT_EQ(dropped, expectDropped) << after;
    };
    uint32_t pushed = 0, popped = 0;
    for (int step = 0; step < 3000; ++step) {
        if (std::bernoulli_distribution(handled)(rng)) {
            ReceiveQueue::Datagram d;
            const bool got = q.Pop(d);
            ASSERT_EQ(got, !kept.empty()) << "step " << step;
            if (got) {
                const Item want = kept.front();
                kept.erase(kept.begin());
                ASSERT_EQ(d.from.sin_addr.s_addr, want.id) << "step " << step << ": out of order";
                ASSERT_EQ(d.bytes.size(), want.size);
                ASSERT_EQ(d.bytes, std::vector<uint8_t>(want.size, static_cast<uint8_t>(want.id)));
                ++popped;
            }
            ASSERT_NO_FATAL_FAILURE(checkHeld("a pop"));
            continue;
        }
        const auto kind = static_cast<Kind>(kinds(rng));
        const Class c = kind == kListed || kind == kAck ? Class::kOwn
                        : kind == kAnswer               ? Class::kAnswer
                                                        : Class::kOther;
        const int rank = static_cast<int>(c);
        // Mostly small, as searches' datagrams are, now and then large.
        const size_t size = pick(0, 3) == 0 ? pick(1, largest) : pick(1, 64);
        const uint32_t id = ++pushed;
        // The oracle: what it cannot push out leaves it no room, it goes.
        const auto [n, b] = bytesOf(rank);
        if (n + 1 > maxDatagrams || b + size > maxBytes) {
            expectDropped.push_back(id);
        } else {
            kept.push_back({id, rank, size});
            for (;;) {
                const auto [all, allBytes] = bytesOf(2);
                if (all <= maxDatagrams && allBytes <= maxBytes) break;
                int last = 0;
                for (const Item& i : kept) last = std::max(last, i.rank);
                auto newest = std::find_if(kept.rbegin(), kept.rend(),
                                           [&](const Item& i) { return i.rank == last; });
                ASSERT_NE(newest->id, id) << "the oracle dropped what it let in";
                expectDropped.push_back(newest->id);
                kept.erase(std::next(newest).base());
            }
        }
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = id;
        const std::vector<uint8_t> bytes(size, static_cast<uint8_t>(id));
        q.Push(c, bytes.data(), bytes.size(), from,
               [&](const sockaddr_in& a) { dropped.push_back(a.sin_addr.s_addr); });
        ASSERT_NO_FATAL_FAILURE(checkHeld(("step " + std::to_string(step)).c_str()));
    }
    // Every datagram is handled or told dropped, none twice.
    ReceiveQueue::Datagram d;
    while (q.Pop(d)) {
        ASSERT_FALSE(kept.empty());
        ASSERT_EQ(d.from.sin_addr.s_addr, kept.front().id);
        kept.erase(kept.begin());
        ++popped;
    }
    EXPECT_TRUE(kept.empty());
    EXPECT_EQ(popped + dropped.size(), pushed);
}

std::vector<QueueMix> QueueSeeds() {
    std::vector<QueueMix> seeds;
    for (uint32_t seed = 1; seed <= 40; ++seed) seeds.push_back({seed});
    return seeds;
}

INSTANTIATE_TEST_SUITE_P(Seeds, ReceiveQueueProperty, ::testing::ValuesIn(QueueSeeds()),
                         [](const ::testing::TestParamInfo<QueueMix>& info) {
                             return "Seed" + std::to_string(info.param.seed);
                         });

}  // namespace
