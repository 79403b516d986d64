// The device connection against scripted devices on loopback sockets.
#include "device/link/NetDVSDevice.h"
#include "log/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "support/LoopbackPeer.h"
#include "support/RefusedThreadStarts.h"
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

// Reaches the request-state machinery that the request operations use.
struct NetDVSDeviceProbe {
    // Marks a request as in flight; each Begin must be paired with an End, and a second Begin
    // before the End trips a debug check, as OverlappingRequestsAreCaughtInDebugBuilds shows.
    static void Begin(CNetDVSDevice& d) { d.BeginRequest(); }
    // Blocks until the request state becomes ok, failed or link lost, or until the request wait
    // ends, and returns the state: the tests read 2 on an accepted answer, 3 on a refusal and 4
    // when nothing ends the wait.
    static int Wait(CNetDVSDevice& d) {
        return d.WaitRequestState(
            {CNetDVSDevice::kStateOk, CNetDVSDevice::kStateFailed, CNetDVSDevice::kStateLinkLost});
    }
    // Ends the request begun by Begin, so the next Begin is allowed.
    static void End(CNetDVSDevice& d) { d.EndRequest(); }
};

namespace {

// Shrinks the link's tick, keepalive period and connect slice so the tests run quickly, while the
// waits for answers stay long.
NetDeviceTimings Fast() {
    NetDeviceTimings t;
    t.link.tickMs = 5;
    t.link.keepaliveTicks = 20;
    t.link.connectSliceMs = 500;
    // Answers that come are waited for as long as the product waits.
    t.loginAnswerMs = 5000;
    t.requestWaitMs = 10000;
    t.releaseWaitMs = 10000;
    return t;
}

// Builds a message with the given command and payload and wraps it in a frame, ready for a
// scripted device to write to the socket.
Bytes Reply(std::uint32_t command, const Bytes& payload = {}) {
    return Frame(w::BuildMessage(command, payload));
}

// Appends each value as four bytes written by PutU32, in the given order, so {0, 0, 6} yields 12
// bytes with the 6 in the last four.
Bytes U32s(std::initializer_list<std::uint32_t> values) {
    Bytes b;
    for (auto v : values) {
        std::array<std::uint8_t, 4> x{};
        w::PutU32(x, 0, v);
        b.insert(b.end(), x.begin(), x.end());
    }
    return b;
}

// Copies a named greeting vector and overwrites only the 32-bit field at offset 12 with the
// version, so the cases differ in the version alone.
Bytes Greeting(const std::string& base, std::uint32_t version) {
    Bytes g = Vec(base);
    w::PutU32(g, 12, version);
    return g;
}

// The next message from the client, keepalives skipped; empty on close or
// when timeoutMs passes.
Bytes ReadMessage(int fd, int timeoutMs = 5000) {
    // One deadline covers every header read, so a stream of keepalives cannot keep the loop going
    // past timeoutMs.
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) return {};
        // Each message starts with an 8-byte header whose 32-bit value at offset 4 is the body
        // length; a short read means the peer closed or time ran out.
        const Bytes h = qyn::test::ReadN(fd, 8, static_cast<int>(left.count()));
        if (h.size() != 8) return {};
        const std::uint32_t len = w::GetU32(h, 4);
        // A zero length is a keepalive with no body; the loop reads the next header within what is
        // left of the deadline.
        if (len == 0) continue;
        return qyn::test::ReadN(fd, len, timeoutMs);
    }
}

// A device on a loopback port: it accepts one connection, sends its
// greeting, then runs its script; the socket stays open until Close.
class ScriptedDevice {
public:
    // The thread waits up to 5000 ms for the one connection; when none comes it returns and fd_
    // stays -1, so Close has nothing to close.
    ScriptedDevice(Bytes greeting, std::function<void(int)> script) {
        thread_ = std::thread([this, greeting = std::move(greeting), script = std::move(script)] {
            const int fd = listener_.Accept(5000);
            if (fd < 0) return;
            {
                // fd_ is written under the lock because Close may run on the test's thread at the
                // same time.
                std::lock_guard<std::mutex> g(lock_);
                fd_ = fd;
            }
            // An empty greeting models a device that accepts and then stays silent.
            if (!greeting.empty()) qyn::test::WriteAll(fd, greeting);
            if (script) script(fd);
        });
    }
    // The script is joined first, so it has finished with the socket before Close shuts it.
    ~ScriptedDevice() {
        if (thread_.joinable()) thread_.join();
        Close();
    }
    std::uint16_t Port() const { return listener_.Port(); }
    // Tests join before reading what the script wrote, such as the captured request, so the read
    // happens after the write.
    void Join() {
        if (thread_.joinable()) thread_.join();
    }
    // Safe to call twice: the first call closes the socket and sets fd_ to -1, so the destructor's
    // call after an explicit Close does nothing.
    void Close() {
        std::lock_guard<std::mutex> g(lock_);
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    // All members are constructed before the constructor body starts the thread, so the thread can
    // use the listener and the lock at once.
    qyn::test::Listener listener_;
    std::mutex lock_;
    int fd_ = -1;
    std::thread thread_;
};

// Everything the device callback sees.
struct Events {
    // One callback call as seen by the test: the kind, the argument and a copy of the bytes the
    // callback was given.
    struct Event {
        int kind;
        int argument;
        Bytes data;
        _stream_frameInfo frame;
    };
    std::mutex lock;
    std::vector<Event> all;

    // For frame events the frame record and its bytes are copied and the stored pointer is
    // cleared, so no event keeps the pointer it was handed; for other kinds a positive argument is
    // the byte count of data, so a three-byte notification arrives with argument 3.
    static int Callback(void* user, CNetDevice*, int kind, int argument, const void* data) {
        auto* self = static_cast<Events*>(user);
        Event e{kind, argument, {}, {}};
        if (kind == kNetDeviceFrame) {
            e.frame = *static_cast<const _stream_frameInfo*>(data);
            e.data.assign(e.frame.data, e.frame.data + e.frame.length);
            e.frame.data = nullptr;
        } else if (data && argument > 0) {
            const auto* p = static_cast<const std::uint8_t*>(data);
            e.data.assign(p, p + argument);
        }
        // The callback can run on the link's own threads while the test reads the list, so every
        // access goes through the lock.
        std::lock_guard<std::mutex> g(self->lock);
        self->all.push_back(std::move(e));
        return 0;
    }
    // WaitFor polls this, so it has to take the lock on each call.
    int Count(int kind) {
        std::lock_guard<std::mutex> g(lock);
        return static_cast<int>(
            std::count_if(all.begin(), all.end(), [&](const Event& e) { return e.kind == kind; }));
    }
    // Returns a copy, so the caller can index the events without holding the lock while the
    // callback goes on adding.
    std::vector<Event> Of(int kind) {
        std::lock_guard<std::mutex> g(lock);
        std::vector<Event> out;
        for (const auto& e : all) {
            if (e.kind == kind) out.push_back(e);
        }
        return out;
    }
};

// Connects to the scripted device's port on loopback with a fixed MAC and hands the callback over
// only when an Events object is given; the error code lands in *error.
std::shared_ptr<CNetDVSDevice> Connect(const ScriptedDevice& dev, Events* events, int* error,
                                       int timeoutMs = 10000,
                                       const NetDeviceTimings& timings = Fast()) {
    return CNetDVSDevice::CreateServerObject("00:11:22:33:44:55", "127.0.0.1", dev.Port(),
                                             events ? &Events::Callback : nullptr, events, error,
                                             timeoutMs, timings);
}

// The request as the device received it, with the fields that vary per run
// (random value in the nonce mode, the local MAC) checked and cleared.
Bytes Normalised(Bytes request) {
    // The log-in body is the message minus its 16-byte header, so 116 bytes is expected here.
    EXPECT_EQ(request.size(), 116u);
    if (request.size() != 116) return request;
    // The 32-bit value at offset 68 is zero in the modes without a random value; when it is set,
    // its range is checked and it is replaced by a fixed value, so the comparison with the vector
    // can be exact.
    const std::uint32_t random = w::GetU32(request, 68);
    if (random != 0) {
        EXPECT_GE(random, 1u);
        EXPECT_LE(random, 0xFFFF00u);
        w::PutU32(request, 68, 0x00C0FFEE);
    }
    // The six bytes at offset 104 hold the local MAC; they are overwritten with login_plain's
    // bytes at that offset, so every vector must agree with login_plain there.
    std::copy_n(Vec("login_plain").begin() + 104, 6, request.begin() + 104);
    return request;
}

// The error each road is expected to give for one greeting version; 0 means the connection was
// made.
struct GreetingCase {
    std::uint32_t version;
    int server;  // CreateServerObject and CreateFromSocket
    int dvr;     // CreateDVRFromSocket
};

class GreetingVersion : public ::testing::TestWithParam<GreetingCase> {};

// Each version is tried on all three roads: a real connect, and an already greeted socket given to
// CreateFromSocket and to CreateDVRFromSocket.
TEST_P(GreetingVersion, OnEveryRoad) {
    const GreetingCase c = GetParam();
    {
        const Bytes greeting = Greeting("greeting_scrambled", c.version);
        {
            // The block ends the scripted device before the socket-pair roads start.
            ScriptedDevice dev(greeting, nullptr);
            int error = -1;
            auto d = Connect(dev, nullptr, &error);
            EXPECT_EQ(error, c.server) << c.version;
            EXPECT_EQ(static_cast<bool>(d), c.server == 0) << c.version;
        }
        for (bool dvr : {false, true}) {
            // The client end goes to the connection; the server end stays with the test as the
            // device's side and is closed at the end of each pass.
            auto pair = qyn::test::MakePair();
            int error = -1;
            // The greeting is handed over as already read, as its first 64 bytes.
            const std::span<const std::uint8_t, 64> g(greeting.data(), 64);
            auto d = dvr ? CNetDVSDevice::CreateDVRFromSocket(pair.client, g, nullptr, nullptr,
                                                              &error, Fast())
                         : CNetDVSDevice::CreateFromSocket(pair.client, g, nullptr, nullptr, &error,
                                                           Fast());
            const int expected = dvr ? c.dvr : c.server;
            EXPECT_EQ(error, expected) << c.version << " dvr " << dvr;
            ASSERT_EQ(static_cast<bool>(d), expected == 0);
            if (d) {
                // Above version 3 the DVR road takes the credentials as unscrambled.
                EXPECT_EQ(d->GetConnectInfo().encryptType, c.version > 3 ? 0u : 0x10000u);
                EXPECT_EQ(d->GetConnectInfo().protrocolVersion, c.version);
                // A connection that is made but not yet logged in reports state 4; a successful
                // log-in brings it to 0, as LoginRequest checks.
                EXPECT_EQ(d->GetConnectState(), 4);
            } else {
                ::close(pair.client);  // refused: the socket stays ours
            }
            ::close(pair.server);
        }
    }
}

// Version 2 is refused everywhere with 13, version 3 is accepted everywhere, and versions 4 and 5
// are refused with 14 except on the DVR road.
INSTANTIATE_TEST_SUITE_P(Versions, GreetingVersion,
                         ::testing::Values(GreetingCase{2, 13, 13}, GreetingCase{3, 0, 0},
                                           GreetingCase{4, 14, 0}, GreetingCase{5, 14, 0}),
                         [](const ::testing::TestParamInfo<GreetingCase>& i) {
                             return "Version" + std::to_string(i.param.version);
                         });

// With a 300 ms connect timeout in place of the default 10000, the greeting never comes and the
// result is 15 well within the 5000 ms bound.
TEST(NetDVSDevice, SilentDeviceGivesFifteen) {
    // The device accepts and stays silent: its socket stays open until it goes.
    ScriptedDevice dev({}, nullptr);
    int error = -1;
    const auto start = Clock::now();
    EXPECT_FALSE(Connect(dev, nullptr, &error, 300));
    EXPECT_EQ(error, 15);
    EXPECT_LT(MsSince(start), 5000);
}

TEST(NetDVSDevice, RefusedConnectGivesFifteen) {
    std::uint16_t port;
    {
        // The listener is destroyed at the end of the block, so nothing listens on the port when
        // the connect is tried.
        qyn::test::Listener l;
        port = l.Port();
    }
    int error = -1;
    EXPECT_FALSE(CNetDVSDevice::CreateServerObject("m", "127.0.0.1", port, nullptr, nullptr, &error,
                                                   2000, Fast()));
    EXPECT_EQ(error, 15);
    // An address with an octet above 255 is also reported as 15.
    EXPECT_FALSE(CNetDVSDevice::CreateServerObject("m", "127.0.0.300", port, nullptr, nullptr,
                                                   &error, 2000, Fast()));
    EXPECT_EQ(error, 15);
}

struct LoginVectorCase {
    const char* greeting;
    const char* vector;
};

class LoginRequest : public ::testing::TestWithParam<LoginVectorCase> {};

// The script reads the first message, keeps its body behind the 16-byte header when it is a
// log-in, and answers with the success frame whatever it got.
TEST_P(LoginRequest, EqualsTheVector) {
    const LoginVectorCase c = GetParam();
    Bytes request;
    ScriptedDevice dev(Vec(c.greeting), [&](int fd) {
        const Bytes m = ReadMessage(fd);
        w::MessageHeader h;
        if (w::ParseMessageHeader(m, h) && h.command == w::kCmdLogin) {
            request.assign(m.begin() + 16, m.end());
        }
        qyn::test::WriteAll(fd, Vec("login_answer_frame"));
    });
    Events events;
    int error = -1;
    auto d = Connect(dev, &events, &error);
    ASSERT_TRUE(d) << error;
    LOGIN_DEVICE_INFO info;
    // On success the device information is filled from the answer, which is where the software
    // version checked below comes from.
    EXPECT_EQ(d->Login("admin", "Velmora#2026", &info, false), 0) << c.vector;
    // The script wrote request on its own thread; joining it makes that write visible here.
    dev.Join();
    EXPECT_EQ(Normalised(request), Vec(c.vector)) << c.vector;
    EXPECT_EQ(info.softwareVersion, 0x05010203u);
    EXPECT_EQ(d->GetConnectState(), 0);
    d->Release();
}

INSTANTIATE_TEST_SUITE_P(Treatments, LoginRequest,
                         ::testing::Values(LoginVectorCase{"greeting_plain", "login_plain"},
                                           LoginVectorCase{"greeting_scrambled", "login_scrambled"},
                                           LoginVectorCase{"greeting_nonce", "login_nonce"},
                                           LoginVectorCase{"greeting_nonce_mask",
                                                           "login_nonce_mask"}),
                         [](const ::testing::TestParamInfo<LoginVectorCase>& i) {
                             // The test name is the vector's name with the underscores dropped, so
                             // "login_nonce_mask" becomes "loginnoncemask".
                             std::string name;
                             for (const char* p = i.param.vector; *p; ++p) {
                                 if (*p != '_') name += *p;
                             }
                             return name;
                         });

// One log-in answer with the result Login must return and the connect state it must leave behind.
struct LoginResultCase {
    const char* name;
    Bytes answer;  // empty: the success answer in two fragments
    int result;
    int state;
};

class LoginResult : public ::testing::TestWithParam<LoginResultCase> {};

TEST_P(LoginResult, Table) {
    const LoginResultCase& c = GetParam();
    // An empty answer selects the fragmented success, which the script builds itself.
    if (c.answer.empty()) {
        // The answer in two fragments with a keepalive between them. Waiting
        // between the reads of one message is the socket layer's test
        // (MessageInThreeSegments); here it is the reassembly.
        const Bytes msg = w::BuildMessage(w::kReplyLoginOk, Vec("login_answer"));
        // One fragment: a frame header sized for a fragment, a fragment header carrying the size
        // of the whole message, this fragment's index counting from 1 and its own length, and then
        // bytes [from, to) of the message.
        auto frag = [&](std::uint32_t index, std::size_t from, std::size_t to) {
            const auto fh = w::EncodeFrameHeader(w::kFragmentLength);
            const auto h =
                w::EncodeFragmentHeader({3, 2, static_cast<std::uint32_t>(msg.size()), index,
                                         static_cast<std::uint32_t>(to - from), 0});
            return Concat({Bytes(fh.begin(), fh.end()), Bytes(h.begin(), h.end()),
                           Bytes(msg.begin() + from, msg.begin() + to)});
        };
        // A keepalive between the two fragments checks that reassembly survives a message that is
        // not a fragment in the middle of one.
        const Bytes answer = Concat({frag(1, 0, 50), Vec("keepalive")});
        ScriptedDevice dev(Vec("greeting_plain"), [&](int fd) {
            ReadMessage(fd);
            qyn::test::WriteAll(fd, answer);
            qyn::test::WriteAll(fd, frag(2, 50, msg.size()));
        });
        int error = -1;
        auto d = Connect(dev, nullptr, &error);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->Login("admin", "pw", nullptr, false), 0) << c.name;
        return;
    }
    NetDeviceTimings t = Fast();
    // In the no-answer case the device only sends a keepalive, so the log-in wait is cut to 300 ms
    // rather than the usual 5000.
    if (c.answer == Vec("keepalive")) t.loginAnswerMs = 300;  // no answer: wait briefly
    // The script reads the log-in request and then writes the case's answer as it stands.
    ScriptedDevice dev(Vec("greeting_plain"), [&](int fd) {
        ReadMessage(fd);
        qyn::test::WriteAll(fd, c.answer);
    });
    int error = -1;
    auto d = Connect(dev, nullptr, &error, 10000, t);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Login("admin", "pw", nullptr, false), c.result) << c.name;
    EXPECT_EQ(d->GetConnectState(), c.state) << c.name;
}

// Failure codes map to results, 2 to 1, 3 and 4 to 6, 13 to 5 and 23 to 23, while a failure with
// no code, an unexpected command and silence all give 4; every failure leaves state 4 and every
// success leaves 0.
INSTANTIATE_TEST_SUITE_P(
    Answers, LoginResult,
    ::testing::Values(LoginResultCase{"Success", Vec("login_answer_frame"), 0, 0},
                      LoginResultCase{"ShortSuccessAnswer", Reply(w::kReplyLoginOk, Bytes(0x30, 1)),
                                      0, 0},
                      LoginResultCase{"Code2", Reply(w::kReplyLoginFailed, U32s({2})), 1, 4},
                      LoginResultCase{"Code3", Vec("login_failure_frame"), 6, 4},
                      LoginResultCase{"Code4", Reply(w::kReplyLoginFailed, U32s({4})), 6, 4},
                      LoginResultCase{"Code13", Reply(w::kReplyLoginFailed, U32s({13})), 5, 4},
                      LoginResultCase{"Code23", Reply(w::kReplyLoginFailed, U32s({23})), 23, 4},
                      LoginResultCase{"FailureWithoutCode", Reply(w::kReplyLoginFailed), 4, 4},
                      LoginResultCase{"UnexpectedAnswer", Reply(0x1000507), 4, 4},
                      LoginResultCase{"NoAnswer", Vec("keepalive"), 4, 4},
                      LoginResultCase{"FragmentedSuccess", Bytes(), 0, 0}),
    [](const ::testing::TestParamInfo<LoginResultCase>& i) { return std::string(i.param.name); });

// A success answer is no log-in while the link cannot start the thread that
// would hear the device's later answers.
TEST(NetDVSDevice, LoginWithoutAReceiveThreadFails) {
    // The test needs control over thread creation, which RefusedThreadStarts does not have
    // everywhere.
    if (!qyntest::RefusedThreadStarts::available()) GTEST_SKIP() << "thread creation not ours";
    ScriptedDevice dev(Vec("greeting_plain"), [](int fd) {
        ReadMessage(fd);
        qyn::test::WriteAll(fd, Vec("login_answer_frame"));
    });
    int error = -1;
    auto d = Connect(dev, nullptr, &error);
    ASSERT_TRUE(d);
    {
        // The keepalive thread first, then the receive thread.
        qyntest::RefusedThreadStarts refused(1, 1);
        // The device answered with success, yet Login returns 4 because exactly one thread start
        // was refused, and the state stays 4 afterwards.
        EXPECT_EQ(d->Login("admin", "pw", nullptr, false), 4);
        EXPECT_EQ(refused.refused(), 1);
    }
    EXPECT_EQ(d->GetConnectState(), 4);
}

// A command that nothing else sends: what came before it was sent before it.
constexpr std::uint32_t kSentinel = 0x7F01;

struct RefusedLoginCase {
    const char* name;
    Bytes greeting;
    std::string user;
    std::string password;
};

// Starts from the scrambled greeting, so only the field at offset 24 makes this case differ.
Bytes UnknownScrambler() {
    Bytes g = Vec("greeting_scrambled");
    w::PutU32(g, 24, 0x20000);  // a scrambler we do not have
    return g;
}

class RefusedLogin : public ::testing::TestWithParam<RefusedLoginCase> {};

// Login and LoginDVR must both return 15 without writing anything; the script reads one message
// only, so if the sentinel is that message, nothing was sent before it.
TEST_P(RefusedLogin, SendsNothing) {
    const RefusedLoginCase& c = GetParam();
    Bytes received;
    ScriptedDevice dev(c.greeting, [&](int fd) { received = ReadMessage(fd); });
    int error = -1;
    auto d = Connect(dev, nullptr, &error);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Login(c.user, c.password, nullptr, false), 15);
    EXPECT_EQ(d->LoginDVR(c.user, c.password, nullptr), 15);
    ASSERT_EQ(d->SendCommand(kSentinel), 0);
    // Join makes the script's write to received visible before it is parsed.
    dev.Join();
    // The first message the device got is the sentinel: nothing came before it.
    w::MessageHeader h;
    ASSERT_TRUE(w::ParseMessageHeader(received, h));
    EXPECT_EQ(h.command, kSentinel);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedLogin,
    ::testing::Values(
        RefusedLoginCase{"UnknownScrambler", UnknownScrambler(), "admin", "Velmora#2026"},
        // beyond both fields
        RefusedLoginCase{"LongUser", Vec("greeting_plain"), std::string(37, 'u'), "pw"},
        RefusedLoginCase{"LongPassword", Vec("greeting_nonce"), "admin", std::string(37, 'p')}),
    [](const ::testing::TestParamInfo<RefusedLoginCase>& i) { return std::string(i.param.name); });

// A DVR log-in case: the greeting and its version, the request vector the device must receive, the
// scripted answer and the result LoginDVR must return.
struct DvrLoginCase {
    const char* greeting;
    std::uint32_t version;
    const char* request;
    Bytes answer;
    int result;
};

class DvrLogin : public ::testing::TestWithParam<DvrLoginCase> {};

// The DVR road has no connect step: the connection is built straight from one end of a socket
// pair, and a peer thread plays the device on the other end.
TEST_P(DvrLogin, Table) {
    const DvrLoginCase& c = GetParam();
    auto pair = qyn::test::MakePair();
    const Bytes greeting = Greeting(c.greeting, c.version);
    int error = -1;
    auto d = CNetDVSDevice::CreateDVRFromSocket(
        pair.client, std::span<const std::uint8_t, 64>(greeting.data(), 64), nullptr, nullptr,
        &error, Fast());
    ASSERT_TRUE(d);
    Bytes request;
    std::thread peer([&] {
        const Bytes m = ReadMessage(pair.server);
        // The body is kept without its 16-byte header; a shorter message leaves request empty, and
        // the size check below then fails.
        if (m.size() >= 16) request.assign(m.begin() + 16, m.end());
        qyn::test::WriteAll(pair.server, c.answer);
    });
    EXPECT_EQ(d->LoginDVR("admin", "Velmora#2026", nullptr), c.result) << c.request;
    peer.join();
    // The DVR log-in body is 120 bytes, and its local MAC sits at offset 108 rather than at 104.
    ASSERT_EQ(request.size(), 120u);
    std::copy_n(Vec(c.request).begin() + 108, 6, request.begin() + 108);  // local MAC
    EXPECT_EQ(request, Vec(c.request));
    // Only a successful DVR log-in moves the state to 0; every failure leaves it at 4.
    EXPECT_EQ(d->GetConnectState(), c.result == 0 ? 0 : 4);
    // The connection owns pair.client once it is made, so it is dropped first and the test closes
    // only its own end.
    d.reset();
    ::close(pair.server);
}

// Version 3 with the scrambled greeting sends the scrambled request, while version 4 sends the
// plain one; the failure frame gives 1 and an unexpected answer gives 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, DvrLogin,
    ::testing::Values(
        DvrLoginCase{"greeting_scrambled", 3, "dvr_login_scrambled", Vec("dvr_login_ok_frame"), 0},
        DvrLoginCase{"greeting_scrambled", 4, "dvr_login_plain", Vec("dvr_login_ok_frame"), 0},
        DvrLoginCase{"greeting_plain", 3, "dvr_login_plain", Vec("dvr_login_failure_frame"), 1},
        DvrLoginCase{"greeting_plain", 3, "dvr_login_plain", Reply(0x1000101), 4}));

// A logged-in connection with the device's socket at hand.
class LoggedIn : public ::testing::Test {
protected:
    // The script answers the log-in, then publishes its socket in fd_, and SetUp joins it before
    // any test body runs, so Send and ReadMessage always have the socket.
    void SetUp() override {
        dev_ = std::make_unique<ScriptedDevice>(Vec("greeting_plain"), [this](int fd) {
            ReadMessage(fd);
            qyn::test::WriteAll(fd, Vec("login_answer_frame"));
            fd_ = fd;
        });
        int error = -1;
        // SetUp runs after construction, so the virtual Timings resolves to a subclass's override,
        // which is how LoggedInShortWaits shortens the waits.
        device_ = Connect(*dev_, &events_, &error, 2000, Timings());
        ASSERT_TRUE(device_);
        ASSERT_EQ(device_->Login("admin", "pw", nullptr, false), 0);
        dev_->Join();
    }
    virtual NetDeviceTimings Timings() { return Fast(); }
    void Send(const Bytes& b) { qyn::test::WriteAll(fd_, b); }

    Events events_;
    std::unique_ptr<ScriptedDevice> dev_;
    // Written on the script's thread and read on the test's, hence atomic.
    std::atomic<int> fd_{-1};
    std::shared_ptr<CNetDVSDevice> device_;
};

// Closing the device's end makes the link report the loss once; the two Release calls that follow
// add no further report.
TEST_F(LoggedIn, LinkLossReportedOnce) {
    dev_->Close();
    EXPECT_TRUE(WaitFor([&] { return events_.Count(kNetDeviceLinkLost) == 1; }));
    EXPECT_EQ(device_->GetConnectState(), 4);
    device_->Release();  // joins the link's threads: no report can follow
    device_->Release();
    EXPECT_EQ(events_.Count(kNetDeviceLinkLost), 1);
}

// A Release with the link still up reports the loss of that link exactly once and leaves state 4.
TEST_F(LoggedIn, ReleaseReportsTheLossOfItsOwnLinkOnce) {
    device_->Release();
    EXPECT_EQ(events_.Count(kNetDeviceLinkLost), 1);
    EXPECT_EQ(device_->GetConnectState(), 4);
}

TEST_F(LoggedIn, DispatchRaisesTheCallbackKinds) {
    // Eight bytes of frame data, which the raw packet event later reports as argument 8.
    const Bytes frameData = {0x00, 0x00, 0x00, 0x01, 0x40, 0x01, 0x0C, 0x01};
    w::StreamFrameHeader audio;
    audio.kind = 1;
    audio.keyFrame = 0;
    audio.dataLength = 3;
    audio.timeStamp = 5000000;
    const auto ah = w::EncodeStreamFrameHeader(audio);
    const Bytes raw = Concat({Vec("live_frame_header"), frameData});
    Send(Concat({Reply(w::kReplyNotification, {1, 2, 3}), Reply(w::kReplyAlarmB02, U32s({5, 9})),
                 Reply(w::kReplyAlarmB01, U32s({1, 2})), Vec("live_frame_frame"),
                 Reply(w::kReplyStreamFrame, Concat({Bytes(ah.begin(), ah.end()), {7, 8, 9}})),
                 Reply(w::kReplyRawPacket, raw), Vec("fragment_1_of_3"), Vec("fragment_2_of_3"),
                 Vec("fragment_3_of_3"),
                 // frames that announce more data than they carry are dropped
                 Reply(w::kReplyStreamFrame, Vec("live_frame_header")),
                 Reply(w::kReplyRawPacket, Vec("live_frame_header")), Reply(0x1234567, {1}),
                 // the sentinel: once it is seen, everything before it has been handled
                 Reply(w::kReplyNotification, {0x5E})}));
    // The three notifications are the first one, the message rebuilt from three fragments and the
    // sentinel, so once there are three, every earlier message has been dispatched.
    ASSERT_TRUE(WaitFor([&] { return events_.Count(kNetDeviceNotification) == 3; }));
    ASSERT_EQ(events_.Count(kNetDeviceRawPacket), 1);

    const auto notes = events_.Of(kNetDeviceNotification);
    EXPECT_EQ(notes[2].data, (Bytes{0x5E}));
    EXPECT_EQ(notes[0].argument, 3);
    EXPECT_EQ(notes[0].data, (Bytes{1, 2, 3}));
    // The rebuilt message is delivered without its 16-byte header.
    EXPECT_EQ(notes[1].data,
              Bytes(Vec("fragmented_message").begin() + 16, Vec("fragmented_message").end()));

    // Each alarm arrives with a 32-bit value put before its payload, 0x40 for the B02 alarm and
    // 0x80 for the B01 alarm, so two values become 12 bytes.
    const auto alarms = events_.Of(kNetDeviceAlarm);
    ASSERT_EQ(alarms.size(), 2u);
    EXPECT_EQ(alarms[0].argument, 12);
    EXPECT_EQ(alarms[0].data, U32s({0x40, 5, 9}));
    EXPECT_EQ(alarms[1].data, U32s({0x80, 1, 2}));

    // Only two frames get through, the live video frame and the audio frame; the two that announce
    // more data than they carry raise no event.
    const auto frames = events_.Of(kNetDeviceFrame);
    ASSERT_EQ(frames.size(), 2u);
    const auto& v = frames[0].frame;
    EXPECT_EQ(v.kind, 0u);
    EXPECT_EQ(v.codec, 3u);
    EXPECT_EQ(v.streamValue, 1u);
    EXPECT_EQ(v.keyFrame, 1u);
    EXPECT_EQ(v.width, 1920u);
    EXPECT_EQ(v.height, 1080u);
    EXPECT_EQ(v.timeStamp, 1700000000123456ull);
    EXPECT_EQ(v.seconds, 1700000000u);
    EXPECT_EQ(v.valueA, 0xA0A0u);
    EXPECT_EQ(v.valueB, 0xB0B0u);
    EXPECT_EQ(frames[0].data, frameData);
    const auto& a = frames[1].frame;
    EXPECT_EQ(a.kind, 1u);
    EXPECT_EQ(a.keyFrame, 1u);
    EXPECT_EQ(a.width, 8000u);  // the log-in answer's audio value
    EXPECT_EQ(a.height, 0u);
    EXPECT_EQ(frames[1].data, (Bytes{7, 8, 9}));

    // The raw packet carries the live frame header and the eight data bytes, yet only the data
    // after the header reaches the callback.
    const auto rawEvents = events_.Of(kNetDeviceRawPacket);
    EXPECT_EQ(rawEvents[0].argument, 8);
    EXPECT_EQ(rawEvents[0].data, frameData);
    EXPECT_EQ(events_.Count(kNetDeviceLinkLost), 0);
}

// Each reply gets a request of its own, with Begin, the reply, Wait and then End, since Begin must
// not overlap an earlier request.
TEST_F(LoggedIn, RequestStateTable) {
    struct Case {
        const char* name;
        Bytes reply;
        int state;
    };
    const Case cases[] = {
        {"ok", Reply(w::kReplyRequestOk507), 2},
        {"failed", Reply(w::kReplyRequestFailed508), 3},
        {"talk ok", Reply(w::kReplyTalkOk), 2},
        {"config failure", Reply(w::kReplyConfigFailed, U32s({0, 0, 6})), 3},
        {"config data", Reply(w::kReplyConfigData, {1, 2}), 2},
        {"talk failed", Reply(w::kReplyTalkFailed), 3},
        {"config data 405", Reply(w::kReplyConfigData405, {1}), 2},
        {"value 20F", Reply(w::kReplyValue20F, U32s({1})), 2},
        {"value 214", Reply(w::kReplyValue214, U32s({1})), 2},
        {"reserved 32", Reply(w::kReplyReserved32, U32s({1})), 2},
        {"upgrade mode", Reply(w::kReplyUpgradeMode, U32s({1})), 2},
        // Answers that end waits of their own leave the request state alone:
        // the refusal after them is what ends this wait.
        {"reserved 31 data, then a refusal",
         Concat({Reply(w::kReplyReserved31Data, {1}), Reply(w::kReplyRequestFailed508)}), 3},
        {"tunnel answer, then a refusal",
         Concat({Reply(w::kReplyApiTunnel, {1}), Reply(w::kReplyRequestFailed508)}), 3},
        {"block 201, then a refusal",
         Concat({Reply(w::kReplyReserved29Block, {1}), Reply(w::kReplyRequestFailed508)}), 3},
        {"progress, then a refusal",
         Concat({Reply(w::kReplyProgress, U32s({5})), Reply(w::kReplyRequestFailed508)}), 3},
        {"unknown command, then a refusal",
         Concat({Reply(0x1234567, {1}), Reply(w::kReplyRequestFailed508)}), 3},
    };
    // The first matching answer decides the case, so with two replies the Wait returns on the
    // refusal.
    for (const auto& c : cases) {
        NetDVSDeviceProbe::Begin(*device_);
        Send(c.reply);
        EXPECT_EQ(NetDVSDeviceProbe::Wait(*device_), c.state) << c.name;
        NetDVSDeviceProbe::End(*device_);
    }
}

// The link runs threads of its own, so the death test has to re-run the process in the threadsafe
// style.
TEST_F(LoggedIn, OverlappingRequestsAreCaughtInDebugBuilds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    NetDVSDeviceProbe::Begin(*device_);
    EXPECT_DEBUG_DEATH(NetDVSDeviceProbe::Begin(*device_), "one request at a time");
    NetDVSDeviceProbe::End(*device_);
}

class LoggedInShortWaits : public LoggedIn {
protected:
    // Request waits end after 200 ms and release waits after 300 ms; one test, picked by its name,
    // keeps a long request wait so that only Release can end its request.
    NetDeviceTimings Timings() override {
        NetDeviceTimings t = Fast();
        t.requestWaitMs = 200;
        t.releaseWaitMs = 300;
        if (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) ==
            "ReleaseWithARequestInFlightEndsWithinItsBound") {
            t.requestWaitMs = 60000;  // only the release can end this request
        }
        return t;
    }
};

// With no answer at all, Wait returns 4 once the 200 ms request wait has passed, allowing 10 ms
// for timer slack.
TEST_F(LoggedInShortWaits, UnansweredRequestEndsWithFour) {
    NetDVSDeviceProbe::Begin(*device_);
    const auto start = Clock::now();
    EXPECT_EQ(NetDVSDeviceProbe::Wait(*device_), 4);
    EXPECT_GE(MsSince(start), 190);
    NetDVSDeviceProbe::End(*device_);
    EXPECT_EQ(device_->GetConnectState(), 0);  // the link itself is fine
}

// Release must wait for the request in flight, at least about the 300 ms release wait, and still
// end it long before the 60000 ms request wait, so the request ends with 4 and the loss is
// reported once.
TEST_F(LoggedInShortWaits, ReleaseWithARequestInFlightEndsWithinItsBound) {
    std::atomic<int> result{-1};
    std::atomic<bool> started{false};
    NetDVSDeviceProbe::Begin(*device_);
    std::thread requester([&] {
        started = true;
        result = NetDVSDeviceProbe::Wait(*device_);
        NetDVSDeviceProbe::End(*device_);
    });
    while (!started) std::this_thread::yield();
    const auto start = Clock::now();
    device_->Release();
    EXPECT_GE(MsSince(start), 250);  // it did wait for the request
    EXPECT_LT(MsSince(start), 30000);
    requester.join();
    EXPECT_EQ(result.load(), 4);
    EXPECT_EQ(events_.Count(kNetDeviceLinkLost), 1);
}

// Two starts and two stops of the same stream send three messages in all, open, key-frame request
// and close, and a third stop with no start left returns 15 and sends nothing.
TEST_F(LoggedIn, LiveStreamUseCounts) {
    EXPECT_EQ(device_->StartLiveStream(0, 1), 0);
    EXPECT_EQ(device_->StartLiveStream(0, 1), 0);
    EXPECT_EQ(device_->StopLiveStream(0, 1), 0);
    EXPECT_EQ(device_->StopLiveStream(0, 1), 0);
    EXPECT_EQ(device_->StopLiveStream(0, 1), 15);
    // The log-in request was already read in SetUp, so these three reads see only the stream
    // messages.
    const Bytes open = ReadMessage(fd_);
    const Bytes key = ReadMessage(fd_);
    const Bytes close = ReadMessage(fd_);
    EXPECT_EQ(Frame(open), Vec("open_stream_frame"));
    EXPECT_EQ(Frame(key), Vec("keyframe_request_frame"));
    EXPECT_EQ(Frame(close), Vec("close_stream_frame"));
    // Nothing else was sent: the next message is the sentinel.
    ASSERT_EQ(device_->SendCommand(kSentinel), 0);
    w::MessageHeader h;
    ASSERT_TRUE(w::ParseMessageHeader(ReadMessage(fd_), h));
    EXPECT_EQ(h.command, kSentinel);
}

class LogCapture : public ::testing::Test {
protected:
    // A directory named after the process id keeps concurrent test processes out of each other's
    // logs; any leftover from an earlier run is removed first.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("qyn-netdev-log-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        GetLogInstance()->SetLogFolder(dir_.string());
        GetLogInstance()->SetLevel(1);
    }
    void TearDown() override {
        GetLogInstance()->SetLogFolder("");
        std::filesystem::remove_all(dir_);
    }
    // Reads the whole of the log file that is current at the time of the call.
    std::string Log() {
        std::ifstream in(GetLogInstance()->CurrentFile());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::filesystem::path dir_;
};

TEST_F(LogCapture, NoSecretsInTheLog) {
    const char* greetings[] = {"greeting_plain", "greeting_scrambled", "greeting_nonce",
                               "greeting_nonce_mask"};
    // Every greeting treatment is tried with both a success answer and a failure answer, so each
    // log-in path writes what it logs.
    for (const char* g : greetings) {
        for (const Bytes& answer : {Vec("login_answer_frame"), Vec("login_failure_frame")}) {
            ScriptedDevice dev(Vec(g), [&](int fd) {
                ReadMessage(fd);
                qyn::test::WriteAll(fd, answer);
            });
            int error = -1;
            auto d = Connect(dev, nullptr, &error);
            ASSERT_TRUE(d);
            // Only what the link logs is under test here.
            (void)d->Login("admin", "Velmora#2026", nullptr, false);
        }
    }
    {
        // A device that only greets, used with a 40-character user, which is longer than the
        // 37-character users RefusedLogin sees refused.
        ScriptedDevice dev(Vec("greeting_plain"), nullptr);
        int error = -1;
        auto d = Connect(dev, nullptr, &error);
        // Only what the link logs is under test here.
        (void)d->Login(std::string(40, 'x'), "Velmora#2026", nullptr, false);
    }
    const std::string log = Log();
    // The log must show the connect, and none of the listed strings may appear; the last two are
    // one string in upper and in lower case.
    EXPECT_NE(log.find("connect succeed"), std::string::npos);
    for (const char* secret :
         {"admin", "Velmora#2026", "662316", "00662316", "xxxxxxxx", "0EA76D72", "0ea76d72"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

}  // namespace
