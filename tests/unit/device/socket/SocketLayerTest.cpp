// The socket layer against scripted peers on loopback sockets.
#include "device/protocol/DeviceWire.h"
#include "device/socket/SWL_ConnectProc.h"
#include "device/socket/SWL_Public.h"
#include "device/socket/SWL_TCPLink.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "support/LoopbackPeer.h"
#include "support/WireVectors.h"

namespace w = qyn::wire;
using namespace std::chrono_literals;
using qyn::test::Bytes;
using qyn::test::Clock;
using qyn::test::Concat;
using qyn::test::Frame;
using qyn::test::MsSince;
using qyn::test::Vec;
using qyn::test::WaitFor;

namespace {

SWL_Timings FastTimings() {
    SWL_Timings t;
    t.tickMs = 5;
    t.keepaliveTicks = 4;
    t.watchdogTicksPerCount = 2;
    t.watchdogIdleLimit = 5;
    t.connectSliceMs = 200;
    return t;
}

Bytes Fragment(std::uint32_t id, std::uint32_t count, std::uint32_t total, std::uint32_t index,
               const Bytes& data, std::uint32_t slot = 0) {
    const auto fh = w::EncodeFrameHeader(w::kFragmentLength);
    const auto h = w::EncodeFragmentHeader(
        {id, count, total, index, static_cast<std::uint32_t>(data.size()), slot});
    return Concat({Bytes(fh.begin(), fh.end()), Bytes(h.begin(), h.end()), data});
}

// Link-loss reports seen by a callback.
struct LossCounter {
    std::atomic<int> losses{0};
    std::atomic<int> messages{0};
    static void Callback(void* user, const std::uint8_t* data, int length) {
        auto* self = static_cast<LossCounter*>(user);
        if (!data && length == -1) ++self->losses;
        if (data) ++self->messages;
    }
};

// Bytes that have arrived on a socket and wait to be read.
std::size_t Queued(int fd) {
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 && n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Ticks that the test hands out: the link's keepalive or watchdog thread
// advances only when the test says so.
class ManualTicks {
public:
    SWL_Timings Into(SWL_Timings t) {
        t.tick = [this](const std::atomic<bool>& running) { Take(running); };
        return t;
    }
    // Grants n ticks and waits until the thread has used them all and waits
    // for the next, so that everything they set off is done.
    bool Advance(long n) {
        Grant(n);
        std::unique_lock<std::mutex> l(lock_);
        return changed_.wait_for(l, 10s, [&] { return taken_ == granted_ && waiting_; });
    }
    // Grants n ticks without waiting for them (a thread that ends on them
    // never asks for the next).
    void Grant(long n) {
        std::lock_guard<std::mutex> l(lock_);
        granted_ += n;
        changed_.notify_all();
    }

private:
    void Take(const std::atomic<bool>& running) {
        std::unique_lock<std::mutex> l(lock_);
        waiting_ = true;
        changed_.notify_all();
        while (taken_ >= granted_) {
            if (!running) return;  // the link stops its thread
            changed_.wait_for(l, 5ms);
        }
        ++taken_;
        waiting_ = false;
    }

    std::mutex lock_;
    std::condition_variable changed_;
    long granted_ = 0;
    long taken_ = 0;
    bool waiting_ = false;
};

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override { Open(FastTimings()); }
    void TearDown() override { Close(); }
    void Close() {
        link_.reset();
        if (peer_ >= 0) ::close(peer_);
        peer_ = -1;
    }
    // Opens the link anew (a test may reopen it with its own timings).
    void Open(const SWL_Timings& timings) {
        Close();
        auto p = qyn::test::MakePair();
        peer_ = p.server;
        client_ = p.client;
        const int one = 1;
        ::setsockopt(peer_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        link_ = SWL_TCPLink::Create(p.client, 0, 0, timings);
        ASSERT_TRUE(link_);
    }
    int peer_ = -1;
    int client_ = -1;     // the link's socket, for a look at what waits in it
    LossCounter counter;  // outlives the link, which reports to it until closed
    std::unique_ptr<SWL_TCPLink> link_;
};

TEST(SwlPublic, ParseIPv4Table) {
    struct Case {
        const char* text;
        int rc;
        std::uint32_t hostOrder;
    };
    const Case cases[] = {
        {"192.168.1.10", 0, 0xC0A8010A},
        // Nothing may follow the address, not even a blank.
        {"192.168.1.10 and more", -1, 0},
        {"1.2.3.4 ", -1, 0},
        {"1.2.3.4\n", -1, 0},
        {" 1.2.3.4", -1, 0},
        // Leading zeros are decimal, at most three digits a part.
        {"010.0.0.1", 0, 0x0A000001},
        {"1.2.3.004", 0, 0x01020304},
        {"1.2.3.0004", -1, 0},
        {"0x1.2.3.4", -1, 0},
        {"1.2.3.+4", -1, 0},
        {"10.1", -1, 0},
        {"1.2.3.4.5", -1, 0},
        {"0.0.0.0", 0, 0},
        {"255.255.255.255", 0, 0xFFFFFFFF},
        {"192.168.1", -1, 0},
        {"256.1.1.1", -1, 0},
        {"1.2.3.4x", -1, 0},
        {".1.2.3", -1, 0},
        {"1..2.3", -1, 0},
        {"", -1, 0},
        {"1.2.3.4.", -1, 0},
        {"01.2.3.4", 0, 0x01020304},
    };
    for (const auto& c : cases) {
        std::uint32_t a = 0;
        EXPECT_EQ(SWL_ParseIPv4(c.text, &a), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(ntohl(a), c.hostOrder) << c.text;
        }
    }
    EXPECT_EQ(SWL_InetAddr("nonsense"), 0xFFFFFFFFu);
}

TEST(SwlPublic, ParseAddrPortTable) {
    std::uint32_t a = 7;
    std::uint16_t p = 0;
    EXPECT_EQ(SWL_ParseAddrPort("127.0.0.1:9008", &a, &p), 0);
    EXPECT_EQ(SWL_FormatIPv4(a), "127.0.0.1");
    EXPECT_EQ(p, 9008);
    EXPECT_EQ(SWL_ParseAddrPort("*:80", &a, &p), 0);
    EXPECT_EQ(a, 0u);
    a = 7;
    for (const char* bad :
         {"1.2.3.4:65536", "1.2.3.4:", "1.2.3.4", "1.2.3:80", "1.2.3.4:123456", "1.2.3.4:8a"}) {
        EXPECT_EQ(SWL_ParseAddrPort(bad, &a, &p), -1) << bad;
        EXPECT_EQ(a, 7u) << bad;
    }
}

TEST(SwlPublic, SocketsAreNonBlockingAndCloseOnExec) {
    SWL_socket_t s = SWL_CreateSocket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    EXPECT_TRUE(::fcntl(s, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(::fcntl(s, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(SWL_CloseSocket(&s), 0);
    EXPECT_EQ(s, -1);
}

TEST(SwlConnect, AttemptSlicesTable) {
    struct Case {
        int timeout;
        std::vector<int> slices;
    };
    const Case cases[] = {
        {2500, {1000, 1000, 500}},
        {3000, {1000, 1000, 1000}},
        {500, {500}},
        {0, {1000}},
        {1000, {1000}},
        {1001, {1000, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SWL_ConnectProc::AttemptSlices(c.timeout, 1000), c.slices) << c.timeout;
    }
}

TEST(SwlConnect, ConnectsAndHandsOverTheSocket) {
    qyn::test::Listener l;
    auto proc = SWL_ConnectProc::Create("127.0.0.1", l.Port(), FastTimings());
    ASSERT_TRUE(proc);
    SWL_socket_t s = proc->Connect(2000);
    ASSERT_GE(s, 0);
    const int server = l.Accept();
    ASSERT_GE(server, 0);
    ::close(server);
    SWL_CloseSocket(&s);
}

TEST(SwlConnect, RefusedConnectFailsFast) {
    std::uint16_t port;
    {
        qyn::test::Listener l;
        port = l.Port();
    }  // nobody listens there now
    auto proc = SWL_ConnectProc::Create("127.0.0.1", port);
    ASSERT_TRUE(proc);
    const auto start = Clock::now();
    EXPECT_EQ(proc->Connect(20000), -1);
    EXPECT_LT(MsSince(start), 10000);  // refused, not timed out
}

TEST(SwlConnect, BadAddressTextIsRefused) {
    EXPECT_FALSE(SWL_ConnectProc::Create("192.168.100.1000", 80));
    EXPECT_FALSE(SWL_ConnectProc::Create("localhost", 80));
}

// A listener whose accept queue is full: further connects stay pending.
class PendingConnect : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 64; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            sa.sin_port = htons(listener_.Port());
            ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
            fillers_.push_back(fd);
            if (SWL_Connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa, 300) != 0) {
                pending_ = true;
                return;
            }
        }
    }
    void TearDown() override {
        for (int fd : fillers_) ::close(fd);
    }
    qyn::test::Listener listener_{0};
    std::vector<int> fillers_;
    bool pending_ = false;
};

TEST_F(PendingConnect, TimesOutAfterItsSlices) {
    ASSERT_TRUE(pending_) << "could not fill the accept queue";
    auto proc = SWL_ConnectProc::Create("127.0.0.1", listener_.Port(), FastTimings());
    ASSERT_TRUE(proc);
    auto start = Clock::now();
    EXPECT_EQ(proc->Connect(500), -1);  // 200, 200 and 100 ms
    EXPECT_GE(MsSince(start), 450);
    start = Clock::now();
    EXPECT_EQ(proc->Connect(0), -1);  // still one whole slice
    EXPECT_GE(MsSince(start), 180);
}

// ---- RecvMsg ----

struct Step {
    bool wait;
    int rc;
    Bytes message;  // expected when rc is 0
};
struct RecvCase {
    const char* name;
    std::vector<Bytes> writes;
    std::vector<Step> steps;
    bool closedAfter;
};

std::vector<RecvCase> RecvCases() {
    const Bytes& whole = Vec("fragmented_message");
    const Bytes plain = w::BuildMessage(0x1000507);
    const Bytes junk(16, 0xEE);
    const Bytes& keepalive = Vec("keepalive");
    return {
        {"keepalives without wait",
         {keepalive, keepalive, Frame(plain)},
         {{false, 1, {}}, {false, 1, {}}, {false, 0, plain}, {false, 1, {}}},
         false},
        {"keepalives with wait",
         {keepalive, keepalive, keepalive, Frame(plain)},
         {{true, 0, plain}},
         false},
        {"bad magic", {Bytes{'1', '1', '1', '2', 0, 0, 0, 0}}, {{true, 3, {}}}, false},
        {"fragments around a whole message",
         {Vec("fragment_1_of_3"), Vec("fragment_2_of_3"), Frame(plain), Vec("fragment_3_of_3")},
         {{false, 1, {}}, {false, 1, {}}, {false, 0, plain}, {false, 0, whole}},
         false},
        {"fragments in wait mode",
         {Vec("fragment_1_of_3"), Vec("fragment_2_of_3"), Frame(plain), Vec("fragment_3_of_3")},
         {{true, 0, plain}, {true, 0, whole}},
         false},
        {"partial fragments keep a wait waiting",
         {Vec("fragment_1_of_3"), Vec("fragment_2_of_3"), Vec("fragment_3_of_3")},
         {{true, 0, whole}},
         false},
        {"foreign id skipped",
         {Vec("fragment_1_of_3"), Fragment(10, 3, 36, 2, junk), Vec("fragment_2_of_3"),
          Vec("fragment_3_of_3")},
         {{true, 0, whole}},
         false},
        {"new index 1 restarts the slot",
         {Fragment(9, 3, 36, 1, junk), Vec("fragment_1_of_3"), Vec("fragment_2_of_3"),
          Vec("fragment_3_of_3")},
         {{true, 0, whole}},
         false},
        {"two slots interleaved",
         {Fragment(1, 2, 4, 1, {1, 2}, 0), Fragment(2, 2, 4, 1, {5, 6}, 1),
          Fragment(2, 2, 4, 2, {7, 8}, 1), Fragment(1, 2, 4, 2, {3, 4}, 0)},
         {{true, 0, {5, 6, 7, 8}}, {true, 0, {1, 2, 3, 4}}},
         false},
        {"slot 2 refused", {Fragment(1, 1, 4, 1, {1, 2, 3, 4}, 2)}, {{true, 3, {}}}, true},
        {"index 0 refused", {Fragment(1, 1, 4, 0, {1, 2, 3, 4})}, {{true, 3, {}}}, true},
        {"overflow refused",
         {Vec("fragment_1_of_3"), Fragment(9, 3, 36, 2, Bytes(30, 1))},
         {{true, 3, {}}},
         true},
        {"oversized fragment message refused",
         {Fragment(1, 2, w::kMaxMessageLength + 1, 1, {1})},
         {{true, 3, {}}},
         true},
        {"oversized message refused",
         {Bytes{'1', '1', '1', '1', 0x01, 0x00, 0x00, 0x02}},
         {{true, 3, {}}},
         true},
        // A last fragment that leaves its message short is not filled up to
        // the announced size.
        {"short last fragment refused", {Fragment(1, 1, 36, 1, junk)}, {{true, 3, {}}}, true},
        {"missing middle fragment refused",
         {Vec("fragment_1_of_3"), Vec("fragment_3_of_3")},
         {{true, 3, {}}},
         true},
    };
}

class LinkRecvMsg : public LinkTest, public ::testing::WithParamInterface<RecvCase> {};

TEST_P(LinkRecvMsg, Steps) {
    const RecvCase& c = GetParam();
    std::size_t total = 0;
    for (const auto& b : c.writes) {
        qyn::test::WriteAll(peer_, b);
        total += b.size();
    }
    // Steps without the wait flag read only what has arrived: let it all arrive.
    ASSERT_TRUE(WaitFor([&] { return Queued(client_) == total; }));
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        Bytes out;
        EXPECT_EQ(link_->RecvMsg(out, s.wait, 3000), s.rc) << "step " << i;
        if (s.rc == 0) {
            EXPECT_EQ(out, s.message) << "step " << i;
        }
    }
    EXPECT_EQ(link_->IsClosed(), c.closedAfter);
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkRecvMsg, ::testing::ValuesIn(RecvCases()),
                         [](const ::testing::TestParamInfo<RecvCase>& i) {
                             std::string name;
                             for (const char* p = i.param.name; *p; ++p) {
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             }
                             return name;
                         });

TEST_F(LinkTest, MessageInThreeSegments) {
    const Bytes& frame = Vec("login_answer_frame");
    std::thread writer([&] {
        // Each segment once the link has taken the one before.
        qyn::test::WriteAll(peer_, Bytes(frame.begin(), frame.begin() + 5));
        WaitFor([&] { return Queued(client_) == 0; });
        qyn::test::WriteAll(peer_, Bytes(frame.begin() + 5, frame.begin() + 40));
        WaitFor([&] { return Queued(client_) == 0; });
        qyn::test::WriteAll(peer_, Bytes(frame.begin() + 40, frame.end()));
    });
    Bytes out;
    EXPECT_EQ(link_->RecvMsg(out, true, 5000), 0);
    writer.join();
    EXPECT_EQ(out, Bytes(frame.begin() + 8, frame.end()));
}

TEST_F(LinkTest, WaitEndsAfterItsTimeOut) {
    qyn::test::WriteAll(peer_, Vec("keepalive"));
    Bytes out;
    const auto start = Clock::now();
    EXPECT_EQ(link_->RecvMsg(out, true, 200), 1);
    EXPECT_GE(MsSince(start), 190);
    EXPECT_FALSE(link_->IsClosed());
}

TEST_F(LinkTest, WaitEndsInsideAFrameAtItsBound) {
    // A frame that stops in its middle, and the peer stays: only the wait's
    // bound can end the read (the stall limit is far beyond it).
    const Bytes frame = Frame(w::BuildMessage(0x1000507, Bytes(100, 1)));
    qyn::test::WriteAll(peer_, Bytes(frame.begin(), frame.begin() + 40));
    Bytes out;
    const auto start = Clock::now();
    EXPECT_EQ(link_->RecvMsg(out, true, 200), 1);
    EXPECT_LT(MsSince(start), 200 + 3000);
    // The rest of the frame would be read as the next one: the link is closed.
    EXPECT_TRUE(link_->IsClosed());
}

TEST_F(LinkTest, CloseEndsAReadInsideAFrame) {
    const Bytes frame = Frame(w::BuildMessage(0x1000507, Bytes(100, 1)));
    qyn::test::WriteAll(peer_, Bytes(frame.begin(), frame.begin() + 40));
    std::atomic<int> rc{-1};
    std::thread reader([&] {
        Bytes out;
        rc = link_->RecvMsg(out, true, 0);  // no bound of its own
    });
    ASSERT_TRUE(WaitFor([&] { return Queued(client_) == 0; }));  // inside the frame
    link_->Close();
    reader.join();
    EXPECT_EQ(rc.load(), 3);
    // The peer sees the close.
    EXPECT_TRUE(qyn::test::ReadN(peer_, 1, 5000).empty());
}

TEST_F(LinkTest, SetsNoDelayOnItsSocket) {
    int on = 0;
    socklen_t len = sizeof on;
    ASSERT_EQ(::getsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
    EXPECT_NE(on, 0);
}

TEST_F(LinkTest, LargeMessageArrivesWhole) {
    // Far more than the socket takes in one write: the gathered send resumes
    // inside its parts.
    Bytes body(6u << 20);
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 31 + 7);
    std::atomic<int> rc{-1};
    std::thread sender([&] { rc = link_->SendMsg(body); });
    const Bytes got = qyn::test::ReadN(peer_, 8 + body.size(), 20000);
    sender.join();
    EXPECT_EQ(rc.load(), 0);
    ASSERT_EQ(got.size(), 8 + body.size());
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 8), qyn::test::FrameHeader(6u << 20));
    EXPECT_TRUE(std::equal(body.begin(), body.end(), got.begin() + 8));
}

TEST_F(LinkTest, PeerCloseGivesTwoAndOneLossReport) {
    ASSERT_EQ(link_->Start(&LossCounter::Callback, &counter, 0), 0);
    ::close(peer_);
    peer_ = -1;
    Bytes out;
    EXPECT_EQ(link_->RecvMsg(out, true, 3000), 2);
    EXPECT_TRUE(link_->IsClosed());
    EXPECT_TRUE(WaitFor([&] { return counter.losses.load() == 1; }));
    EXPECT_EQ(link_->RecvMsg(out, true, 100), 3);  // closed for good
    link_.reset();                                 // joins the link's threads: no report can follow
    EXPECT_EQ(counter.losses.load(), 1);
}

TEST_F(LinkTest, KeepalivesGoOutWhileRunning) {
    ASSERT_EQ(link_->Start(&LossCounter::Callback, &counter, 0), 0);
    const Bytes got = qyn::test::ReadN(peer_, 16, 5000);
    EXPECT_EQ(got, Concat({Vec("keepalive"), Vec("keepalive")}));
    link_.reset();  // closing it ourselves is reported as a loss too, once
    EXPECT_EQ(counter.losses.load(), 1);
}

TEST_F(LinkTest, WatchdogReportsLossOnce) {
    ASSERT_EQ(link_->Start(&LossCounter::Callback, &counter, 1), 0);
    EXPECT_TRUE(WaitFor([&] { return counter.losses.load() == 1; }));
    EXPECT_TRUE(link_->IsClosed());
    link_.reset();  // joins the link's threads: no report can follow
    EXPECT_EQ(counter.losses.load(), 1);
}

TEST_F(LinkTest, WatchdogQuietWhileBytesArrive) {
    ManualTicks ticks;
    Open(ticks.Into(FastTimings()));
    ASSERT_EQ(link_->Start(&LossCounter::Callback, &counter, 1), 0);
    ASSERT_EQ(link_->StartRecvThread(), 0);
    EXPECT_EQ(link_->StartRecvThread(), 1);
    // Idle limit is 5 counts of 2 ticks: 8 ticks leave the link one count
    // short, and the bytes that come then start the count anew. Ten rounds
    // pass the limit eight times over.
    for (int round = 1; round <= 10; ++round) {
        ASSERT_TRUE(ticks.Advance(8));
        qyn::test::WriteAll(peer_, Concat({Vec("keepalive"), Vec("login_failure_frame")}));
        ASSERT_TRUE(WaitFor([&] { return counter.messages.load() == round; }));
    }
    EXPECT_EQ(counter.losses.load(), 0);
    EXPECT_FALSE(link_->IsClosed());
    // Without bytes the same watchdog gives up.
    ticks.Grant(10);
    EXPECT_TRUE(WaitFor([&] { return counter.losses.load() == 1; }));
    EXPECT_TRUE(link_->IsClosed());
}

TEST_F(LinkTest, ReceiveThreadDeliversMessages) {
    ASSERT_EQ(link_->Start(&LossCounter::Callback, &counter, 0), 0);
    ASSERT_EQ(link_->StartRecvThread(), 0);
    qyn::test::WriteAll(
        peer_, Concat({Vec("login_failure_frame"), Vec("keepalive"), Vec("fragment_1_of_3"),
                       Vec("fragment_2_of_3"), Vec("fragment_3_of_3")}));
    EXPECT_TRUE(WaitFor([&] { return counter.messages.load() == 2; }));
    ::close(peer_);
    peer_ = -1;
    EXPECT_TRUE(WaitFor([&] { return counter.losses.load() == 1; }));
}

// The link knows its own threads, on which its owner must not destroy it.
struct ThreadProbe {
    SWL_TCPLink* link = nullptr;
    std::atomic<int> onOwn{0};
    std::atomic<int> calls{0};
    static void Callback(void* user, const std::uint8_t* data, int) {
        auto* self = static_cast<ThreadProbe*>(user);
        if (!data) return;
        if (self->link->OnOwnThread()) ++self->onOwn;
        ++self->calls;
    }
};

TEST_F(LinkTest, KnowsItsOwnThreads) {
    ThreadProbe probe;
    probe.link = link_.get();
    EXPECT_FALSE(link_->OnOwnThread());
    ASSERT_EQ(link_->Start(&ThreadProbe::Callback, &probe, 0), 0);
    ASSERT_EQ(link_->StartRecvThread(), 0);
    EXPECT_FALSE(link_->OnOwnThread());
    qyn::test::WriteAll(peer_, Vec("login_failure_frame"));
    ASSERT_TRUE(WaitFor([&] { return probe.calls.load() == 1; }));
    EXPECT_EQ(probe.onOwn.load(), 1);
    link_.reset();  // before the probe goes
}

TEST_F(LinkTest, RecvDataReadsTheGreetingOrTimesOut) {
    qyn::test::WriteAll(peer_, Vec("greeting_plain"));
    std::array<std::uint8_t, 64> g{};
    EXPECT_EQ(link_->RecvData(g, 2000), 0);
    EXPECT_EQ(Bytes(g.begin(), g.end()), Vec("greeting_plain"));
    qyn::test::WriteAll(peer_, Bytes(10, 1));  // a greeting that stops short
    const auto start = Clock::now();
    EXPECT_EQ(link_->RecvData(g, 200), 1);
    EXPECT_GE(MsSince(start), 190);
    EXPECT_TRUE(link_->IsClosed());
}

TEST_F(LinkTest, ConcurrentSendsNeverInterleave) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 100;
    std::atomic<bool> go{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < kPerThread; ++i) {
                // Every byte of a message names its sender; sizes vary up to 48 KiB.
                const Bytes body(static_cast<std::size_t>(1 + (i * 977 + t * 131) % 49152),
                                 static_cast<std::uint8_t>(t + 1));
                EXPECT_EQ(link_->SendMsg(body), 0);
            }
        });
    }
    go = true;
    std::map<int, int> counts;
    bool clean = true;
    for (int n = 0; n < kThreads * kPerThread && clean; ++n) {
        const Bytes h = qyn::test::ReadN(peer_, 8, 10000);
        ASSERT_EQ(h.size(), 8u);
        ASSERT_TRUE(std::equal(h.begin(), h.begin() + 4, w::kFrameMagic.begin()));
        const std::uint32_t len = w::GetU32(h, 4);
        if (len == 0) {
            --n;  // a keepalive would do no harm either
            continue;
        }
        const Bytes body = qyn::test::ReadN(peer_, len, 10000);
        ASSERT_EQ(body.size(), len);
        clean = std::all_of(body.begin(), body.end(), [&](std::uint8_t b) { return b == body[0]; });
        ++counts[body[0]];
    }
    for (auto& s : senders) s.join();
    EXPECT_TRUE(clean);
    for (int t = 1; t <= kThreads; ++t) EXPECT_EQ(counts[t], kPerThread) << t;
}

TEST_F(LinkTest, SendAfterPeerCloseFails) {
    ::close(peer_);
    peer_ = -1;
    // The first sends may still be taken; the peer's reset ends them.
    int rc = 0;
    EXPECT_TRUE(WaitFor([&] { return (rc = link_->SendMsg(Bytes(1024, 1))) == -1; }));
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(link_->IsClosed());
}

}  // namespace
