/*
 * Checks the TCP reachability helpers against three loopback peers: a listener that answers, a
 * port expected to refuse, and a listener whose accept queue is filled so that new handshakes
 * stall. probeTcpPort is called with both a text address and a network-order integer, with a 200
 * ms timeout. pickReachableAddress must return the second address only when it is strict dotted
 * IPv4 and answers on the port. Otherwise it returns the first address if that is strict, and an
 * empty string if not. addLinkLocalRoute is expected to return false.
 */
#include "device/search/Reachability.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "support/HttpPeers.h"

namespace {

using Clock = std::chrono::steady_clock;

// Fills the accept queue of a listener that never accepts, so that further
// handshakes go unanswered.
std::vector<testpeers::Fd> FillBacklog(std::uint16_t port) {
    std::vector<testpeers::Fd> held;
    // Opens at most 64 non-blocking connects and polls each for writability for 300 ms; the first
    // one that does not complete shows the queue is full, and the loop stops there.
    for (int i = 0; i < 64; ++i) {
        testpeers::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        sockaddr_in a = testpeers::Loopback(port);
        ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
        pollfd p{fd.get(), POLLOUT, 0};
        const bool done = ::poll(&p, 1, 300) == 1;
        // The socket is kept before the break, so even the stalled handshake stays open; every
        // held socket keeps the queue full until the vector is destroyed.
        held.push_back(std::move(fd));
        if (!done) break;
    }
    return held;
}

TEST(ProbeTcpPort, Table) {
    testpeers::SilentListener live;
    testpeers::SilentListener full(0);
    // held must live through the whole case loop, or the "silent" port would start answering
    // again.
    auto held = FillBacklog(full.port());
    const std::uint16_t refused = testpeers::RefusedPort();

    struct Case {
        const char* name;
        std::uint16_t port;
        bool reachable;
    } cases[] = {
        {"live", live.port(), true},
        {"refused", refused, false},
        {"silent", full.port(), false},
    };
    for (const auto& c : cases) {
        const auto start = Clock::now();
        EXPECT_EQ(qyn::probeTcpPort("127.0.0.1", c.port, 200), c.reachable) << c.name;
        EXPECT_EQ(qyn::probeTcpPort(htonl(INADDR_LOOPBACK), c.port, 200), c.reachable) << c.name;
        // The "silent" case must end on the 200 ms timeout rather than wait on the stalled
        // handshake.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << c.name;
    }
}

TEST(ProbeTcpPort, BadTexts) {
    testpeers::SilentListener live;
    // A live listener is on the port, so each false here comes from the address text alone: null,
    // empty, three fields, trailing letter.
    EXPECT_FALSE(qyn::probeTcpPort(static_cast<const char*>(nullptr), live.port(), 200));
    EXPECT_FALSE(qyn::probeTcpPort("", live.port(), 200));
    EXPECT_FALSE(qyn::probeTcpPort("127.0.0", live.port(), 200));
    EXPECT_FALSE(qyn::probeTcpPort("127.0.0.1x", live.port(), 200));
}

TEST(LinkLocalRoute, NotBuilt) {
    EXPECT_FALSE(qyn::addLinkLocalRoute());
}

}  // namespace

namespace {

TEST(PickReachableAddress, Table) {
    testpeers::SilentListener live;
    testpeers::SilentListener full(0);
    auto held = FillBacklog(full.port());
    const std::uint16_t refused = testpeers::RefusedPort();

    struct Case {
        const char* name;
        std::string ip2;
        std::uint16_t port;
        std::string chosen;
    } cases[] = {
        {"second answers", "127.0.0.1", live.port(), "127.0.0.1"},
        {"second refuses", "127.0.0.1", refused, "10.9.8.7"},
        {"second silent", "127.0.0.1", full.port(), "10.9.8.7"},
        {"no second", "", live.port(), "10.9.8.7"},
    };
    for (const auto& c : cases) {
        qyn::DeviceInfo d;
        d.ip = "10.9.8.7";
        d.ip2 = c.ip2;
        const auto start = Clock::now();
        EXPECT_EQ(qyn::pickReachableAddress(&d, c.port), c.chosen) << c.name;
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << c.name;
    }
    // A null device yields an empty string rather than a probe.
    EXPECT_EQ(qyn::pickReachableAddress(nullptr, live.port()), "");
}

// Only a strict dotted address comes out: a first address in another form
// gives no address at all rather than one that a connect would read its way.
TEST(PickReachableAddress, OnlyDottedAddressesComeOut) {
    testpeers::SilentListener live;
    const std::uint16_t refused = testpeers::RefusedPort();
    struct Case {
        std::string ip, ip2;
        std::uint16_t port;
        std::string chosen;
    } cases[] = {
        {"0x7f.1", "", live.port(), ""},
        {"127.1", "", live.port(), ""},
        {"010.0.0.1", "127.0.0.1", refused, ""},
        {"10.9.8.7 x", "127.0.0.1", refused, ""},
        {"10.9.8.7 x", "127.0.0.1", live.port(), "127.0.0.1"},
        {"10.9.8.7", "127.0.0.1 x", live.port(), "10.9.8.7"},
        {"10.9.8.7", "0x7f.0.0.1", live.port(), "10.9.8.7"},
        {"", "", live.port(), ""},
    };
    for (const auto& c : cases) {
        qyn::DeviceInfo d;
        d.ip = c.ip;
        d.ip2 = c.ip2;
        EXPECT_EQ(qyn::pickReachableAddress(&d, c.port), c.chosen) << c.ip << " / " << c.ip2;
    }
}

TEST(PickReachableAddress, PortZeroProbesTheDataPort) {
    testpeers::SilentListener live;
    qyn::DeviceInfo d;
    d.ip = "10.9.8.7";
    d.ip2 = "127.0.0.1";
    // Port 0 makes the probe use d.dataPort, whose default is 9008; the two swaps show the port
    // really decides the choice.
    EXPECT_EQ(d.dataPort, 9008);
    d.dataPort = live.port();
    EXPECT_EQ(qyn::pickReachableAddress(&d, 0), "127.0.0.1");
    d.dataPort = testpeers::RefusedPort();
    EXPECT_EQ(qyn::pickReachableAddress(&d, 0), "10.9.8.7");
}

}  // namespace
