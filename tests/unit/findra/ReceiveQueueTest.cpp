// The library's own queue of datagrams read and not yet handled, alone: the
// order they are handled in, and which one goes when a flood fills it.
#include <gtest/gtest.h>

#include <arpa/inet.h>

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

// Full: a new datagram takes the place of the oldest of the last class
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
        FullCase{"OwnPushesOutTheOldestOther", Class::kOther, Class::kOwn, {1}, {9, 2, 3, 7}},
        FullCase{"AnswerPushesOutTheOldestOther", Class::kOther, Class::kAnswer, {1}, {9, 2, 3, 7}},
        FullCase{"OwnPushesOutTheOldestAnswer", Class::kAnswer, Class::kOwn, {1}, {9, 2, 3, 7}},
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
    EXPECT_EQ(t.dropped, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(t.q.Bytes(), 35u);
    t.Push(Class::kOwn, 8, 41);
    EXPECT_EQ(t.dropped, (std::vector<uint8_t>{1, 2, 3, 8}));
    EXPECT_EQ(t.PopAll(), (std::vector<uint8_t>{4, 7}));
    // Room made by dropping leaves no trace in what comes after.
    for (uint8_t host = 1; host <= 4; ++host) t.Push(Class::kOther, host, 10);
    t.Push(Class::kAnswer, 5, 10);
    t.Push(Class::kOther, 6, 10);
    EXPECT_EQ(t.PopAll(), (std::vector<uint8_t>{2, 3, 4, 5}));
}

}  // namespace
