// Every wait of a device connection ends within its own bound, whatever a
// hostile device on loopback sends: a byte trickle, a frame that stops in its
// middle, a stream of unrelated messages, a fragment that leaves its message
// short, a link that drops. Each peer would keep the call for minutes; the
// call returns its failure within its bound and a margin, and nothing is left
// running (the peer sees the close, the thread count is back).
#include "device/link/NetDVSDevice.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/HostilePeer.h"
#include "support/ScriptedDevice.h"
#include "support/WireVectors.h"

namespace w = qyn::wire;
using qyn::test::Bytes;
using qyn::test::Clock;
using qyn::test::Concat;
using qyn::test::HostilePeer;
using qyn::test::MsSince;
using qyn::test::Vec;
using qyn::test::WaitFor;

namespace {

// The bound each test gives the wait under test, and the margin it allows
// beyond it: the peers would hold the call for a minute.
constexpr int kBoundMs = 300;
constexpr int kMarginMs = 3000;
// Between two bytes of a trickle: well inside the link's stall limit, so that
// only the bound under test can end the wait.
constexpr int kTrickleMs = 50;

int ThreadCount() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}

NetDeviceTimings Bounded() {
    NetDeviceTimings t;
    t.loginAnswerMs = kBoundMs;
    t.directReadMs = kBoundMs;
    t.releaseWaitMs = kBoundMs;
    return t;
}

Bytes Message(std::uint32_t command, const Bytes& payload = {}) {
    return qyn::test::FrameMessage({command, 0, payload});
}

// A frame header announcing a long message: its body never ends.
Bytes EndlessFrame() {
    return qyn::test::FrameHeader(1u << 20);
}

std::shared_ptr<CNetDVSDevice> Connect(const HostilePeer& peer, const NetDeviceTimings& t,
                                       int* error = nullptr, int timeoutMs = 10000,
                                       NetDeviceCallback callback = nullptr, void* user = nullptr) {
    int dummy = -1;
    return CNetDVSDevice::CreateServerObject("00:11:22:33:44:55", "127.0.0.1", peer.Port(),
                                             callback, user, error ? error : &dummy, timeoutMs, t);
}

// Counts the threads at its start and checks that the test left none behind.
class HostilePeerTest : public ::testing::Test {
protected:
    // TSan starts a helper thread of its own with the first thread: start
    // one before the first count.
    static void SetUpTestSuite() {
        std::thread([] {}).join();
    }
    void SetUp() override { threads_ = ThreadCount(); }
    void ExpectNothingLeftRunning() {
        // Fewer is fine: a thread of the test before may still have been
        // ending when this one counted.
        EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= threads_; }))
            << ThreadCount() << " threads, " << threads_ << " before";
    }
    int threads_ = 0;
};

// ---- timed receives: the bound holds inside a frame ----

enum class Op { kLogin, kLoginDvr, kRead40E, kReadD01, kSendQrValue, kStartDvrUpgrade };
enum class Misbehaviour { kTrickle, kStallInFrame };

struct TimedCase {
    const char* name;
    Op op;
    Misbehaviour how;
    int failure;  // what the call returns
};

int RunOp(Op op, CNetDVSDevice& d) {
    switch (op) {
        case Op::kLogin:
            return d.Login("admin", "pw", nullptr, false);
        case Op::kLoginDvr:
            return d.LoginDVR("admin", "pw", nullptr);
        case Op::kRead40E: {
            std::array<std::uint8_t, 160> out{};
            return d.Read40E(out);
        }
        case Op::kReadD01: {
            std::uint32_t value = 0;
            return d.ReadD0x(false, Bytes(4, 1), &value);
        }
        case Op::kSendQrValue: {
            std::array<std::uint8_t, 64> data{};
            return d.SendQrValue(data);
        }
        case Op::kStartDvrUpgrade: {
            std::vector<std::uint8_t> answer;
            return d.StartDVRUpgrade(answer);
        }
    }
    return -2;
}

class TimedReceive : public HostilePeerTest, public ::testing::WithParamInterface<TimedCase> {};

TEST_P(TimedReceive, EndsAtItsBoundInsideAFrame) {
    const TimedCase& c = GetParam();
    {
        HostilePeer peer([&](HostilePeer& p) {
            if (!p.Send(Vec("greeting_plain")) || !p.ReadFrame()) return;
            if (c.how == Misbehaviour::kTrickle) {
                p.Trickle(EndlessFrame(), kTrickleMs);
            } else {
                // Half of a message, then nothing.
                const Bytes whole = Message(w::kReplyLoginOk, Vec("login_answer"));
                p.Send(Bytes(whole.begin(), whole.begin() + whole.size() / 2));
                p.Stall();
            }
        });
        auto d = Connect(peer, Bounded());
        ASSERT_TRUE(d);
        const auto start = Clock::now();
        EXPECT_EQ(RunOp(c.op, *d), c.failure);
        const long long elapsed = MsSince(start);
        EXPECT_LT(elapsed, kBoundMs + kMarginMs);
        EXPECT_FALSE(d->IsLinkAlive());  // the stream is out of step: the link is closed
        d.reset();
        EXPECT_TRUE(peer.WaitClientClosed(10000));
    }
    ExpectNothingLeftRunning();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimedReceive,
    ::testing::Values(
        TimedCase{"LoginTrickle", Op::kLogin, Misbehaviour::kTrickle, 4},
        TimedCase{"LoginStall", Op::kLogin, Misbehaviour::kStallInFrame, 4},
        TimedCase{"LoginDvrTrickle", Op::kLoginDvr, Misbehaviour::kTrickle, 4},
        TimedCase{"Read40ETrickle", Op::kRead40E, Misbehaviour::kTrickle, 4},
        TimedCase{"Read40EStall", Op::kRead40E, Misbehaviour::kStallInFrame, 4},
        TimedCase{"ReadD01Trickle", Op::kReadD01, Misbehaviour::kTrickle, 4},
        TimedCase{"SendQrValueStall", Op::kSendQrValue, Misbehaviour::kStallInFrame, -1},
        TimedCase{"StartDvrUpgradeTrickle", Op::kStartDvrUpgrade, Misbehaviour::kTrickle, 4},
        TimedCase{"StartDvrUpgradeStall", Op::kStartDvrUpgrade, Misbehaviour::kStallInFrame, 4}),
    [](const ::testing::TestParamInfo<TimedCase>& i) { return std::string(i.param.name); });

// ---- the DVR road: one deadline over the whole exchange ----

enum class DvrStep { kStart, kData, kEnd };

class DvrChatter : public HostilePeerTest, public ::testing::WithParamInterface<DvrStep> {};

TEST_P(DvrChatter, UnrelatedMessagesDoNotRestartTheWait) {
    const DvrStep step = GetParam();
    {
        HostilePeer peer([&](HostilePeer& p) {
            if (!p.Send(Vec("greeting_plain")) || !p.ReadFrame()) return;
            // Whole messages, none of them the answer, faster than the bound.
            p.Chatter(Message(w::kReplyNotification, {1, 2, 3}), kBoundMs / 3);
        });
        auto d = Connect(peer, Bounded());
        ASSERT_TRUE(d);
        std::vector<std::uint8_t> answer;
        const auto start = Clock::now();
        int rc = -1;
        switch (step) {
            case DvrStep::kStart:
                rc = d->StartDVRUpgrade(answer);
                break;
            case DvrStep::kData:
                rc = d->SendDVRUpgradeData(w::BuildMessage(w::kCmdUpgradeBlock0, Bytes(64, 7)),
                                           answer);
                break;
            case DvrStep::kEnd:
                rc = d->EndDVRUpgrade(answer);
                break;
        }
        EXPECT_EQ(rc, 4);
        EXPECT_LT(MsSince(start), kBoundMs + kMarginMs);
        EXPECT_TRUE(answer.empty());
        d.reset();
        EXPECT_TRUE(peer.WaitClientClosed(10000));
    }
    ExpectNothingLeftRunning();
}

INSTANTIATE_TEST_SUITE_P(Steps, DvrChatter,
                         ::testing::Values(DvrStep::kStart, DvrStep::kData, DvrStep::kEnd));

// ---- connect and greeting under one bound ----

TEST_F(HostilePeerTest, GreetingTrickleEndsAtTheConnectBound) {
    {
        // Each byte comes well inside the bound, and the last never does.
        const Bytes& greeting = Vec("greeting_plain");
        HostilePeer peer(
            [&](HostilePeer& p) { p.Trickle(greeting, kBoundMs / 2, greeting.size() - 1); });
        int error = -1;
        const auto start = Clock::now();
        EXPECT_FALSE(Connect(peer, Bounded(), &error, kBoundMs));
        EXPECT_LT(MsSince(start), kBoundMs + kMarginMs);
        EXPECT_EQ(error, 15);
        EXPECT_TRUE(peer.WaitClientClosed(30000));
    }
    ExpectNothingLeftRunning();
}

// ---- release ----

struct ReleaseCase {
    const char* name;
    bool destructor;  // the destructor in place of Release
};

class ReleaseUnderTrickle : public HostilePeerTest,
                            public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(ReleaseUnderTrickle, EndsWithinItsBound) {
    const ReleaseCase& c = GetParam();
    {
        HostilePeer peer([&](HostilePeer& p) {
            if (!p.Send(Vec("greeting_plain")) || !p.ReadFrame()) return;
            if (!p.Send(Vec("login_answer_frame"))) return;
            // The receive thread is inside this frame for as long as it lasts.
            p.Trickle(EndlessFrame(), kTrickleMs);
        });
        auto d = Connect(peer, Bounded());
        ASSERT_TRUE(d);
        ASSERT_EQ(d->Login("admin", "pw", nullptr, false), 0);
        EXPECT_TRUE(d->IsLinkAlive());
        const std::size_t loggedIn =
            Vec("greeting_plain").size() + Vec("login_answer_frame").size();
        // Header and a few bytes of the body are in: the thread reads inside the frame.
        ASSERT_TRUE(WaitFor([&] { return peer.Sent() >= loggedIn + 12; }));
        const auto start = Clock::now();
        if (c.destructor) {
            d.reset();
        } else {
            d->Release();
            EXPECT_FALSE(d->IsLinkAlive());
        }
        EXPECT_LT(MsSince(start), kBoundMs + kMarginMs);
        EXPECT_TRUE(peer.WaitClientClosed(10000));
        d.reset();
    }
    ExpectNothingLeftRunning();
}

INSTANTIATE_TEST_SUITE_P(Cases, ReleaseUnderTrickle,
                         ::testing::Values(ReleaseCase{"Release", false},
                                           ReleaseCase{"Destructor", true}),
                         [](const ::testing::TestParamInfo<ReleaseCase>& i) {
                             return std::string(i.param.name);
                         });

TEST_F(HostilePeerTest, SendOverlappingReleaseFailsCleanly) {
    {
        // After the log-in the device stops reading, with a small buffer: a
        // large send waits for room until the release.
        std::atomic<bool> released{false};
        HostilePeer peer(
            [&](HostilePeer& p) {
                if (!p.Send(Vec("greeting_plain")) || !p.ReadFrame()) return;
                if (!p.Send(Vec("login_answer_frame"))) return;
                p.HoldUnread(released);
                p.Stall();
            },
            60000, 64 * 1024);
        auto d = Connect(peer, Bounded());
        ASSERT_TRUE(d);
        ASSERT_EQ(d->Login("admin", "pw", nullptr, false), 0);
        std::atomic<int> bigResult{-1};
        std::atomic<int> lastResult{-1};
        std::atomic<int> sends{0};
        std::atomic<bool> stop{false};
        std::thread sender([&] {
            bigResult = d->SendCommand(0x7F01, Bytes(16u << 20, 0x5A));
            while (!stop) {
                lastResult = d->SendCommand(0x7F01, Bytes(64, 0x5A));
                ++sends;
            }
        });
        // The large send is under way; far more than the sockets hold, it
        // cannot have ended.
        ASSERT_TRUE(WaitFor([&] { return peer.Unread() > 0; }));
        const auto start = Clock::now();
        d->Release();
        EXPECT_LT(MsSince(start), kBoundMs + kMarginMs);
        // The send that overlapped the release failed, and every one after it.
        ASSERT_TRUE(WaitFor([&] { return sends.load() > 2; }));
        stop = true;
        sender.join();
        EXPECT_EQ(bigResult.load(), 4);
        EXPECT_EQ(lastResult.load(), 4);
        EXPECT_EQ(d->SendCommand(0x7F01), 4);
        EXPECT_FALSE(d->IsLinkAlive());
        released = true;
        EXPECT_TRUE(peer.WaitClientClosed(10000));
        d.reset();
    }
    ExpectNothingLeftRunning();
}

// ---- a last fragment that leaves its message short ----

// What the callback saw: notifications (their sizes) and link losses.
struct Seen {
    std::mutex lock;
    std::vector<int> notifications;
    int losses = 0;
    static int Callback(void* user, CNetDevice*, int kind, int argument, const void*) {
        auto* self = static_cast<Seen*>(user);
        std::lock_guard g(self->lock);
        if (kind == kNetDeviceNotification) self->notifications.push_back(argument);
        if (kind == kNetDeviceLinkLost) ++self->losses;
        return 0;
    }
    int Losses() {
        std::lock_guard g(lock);
        return losses;
    }
    std::vector<int> Notifications() {
        std::lock_guard g(lock);
        return notifications;
    }
};

TEST_F(HostilePeerTest, ShortLastFragmentIsRefused) {
    // 48 bytes on the wire that announce a notification of 32 MiB.
    const Bytes head = w::BuildMessage(w::kReplyNotification, {});
    const Bytes data(head.begin(), head.end());
    const Bytes fragment =
        Concat({qyn::test::FrameHeader(qyn::test::kFragmentedLength),
                qyn::test::EncodeFragmentHeader(
                    {7, 1, 32u << 20, 1, static_cast<std::uint32_t>(data.size()), 0}),
                data});
    ASSERT_EQ(fragment.size(), 48u);
    // A notification after it: delivered only when the link took the fragment.
    const Bytes sentinel = Message(w::kReplyNotification, {0x5E});
    Seen seen;
    {
        HostilePeer peer([&](HostilePeer& p) {
            if (!p.Send(Vec("greeting_plain")) || !p.ReadFrame()) return;
            if (!p.Send(Vec("login_answer_frame"))) return;
            p.Chatter(Concat({fragment, sentinel}), 10);
        });
        auto d = Connect(peer, NetDeviceTimings(), nullptr, 10000, &Seen::Callback, &seen);
        ASSERT_TRUE(d);
        ASSERT_EQ(d->Login("admin", "pw", nullptr, false), 0);
        ASSERT_TRUE(
            WaitFor([&] { return seen.Losses() > 0 || !seen.Notifications().empty(); }, 20000));
        EXPECT_EQ(seen.Losses(), 1);
        EXPECT_TRUE(seen.Notifications().empty());
        EXPECT_FALSE(d->IsLinkAlive());
        d.reset();
        EXPECT_TRUE(peer.WaitClientClosed(10000));
    }
    EXPECT_EQ(seen.Losses(), 1);
    ExpectNothingLeftRunning();
}

// ---- the upgrade-mode switch on a link that drops ----

TEST_F(HostilePeerTest, UpgradeModeOnADroppedLinkGivesFourAtOnce) {
    {
        NetDeviceTimings t;
        t.upgradeModeWaitMs = 60000;  // only the link's loss can end this wait soon
        t.link.tickMs = 5;
        qyn::test::ScriptedWireDevice device;
        device.setHandler([&](const qyn::test::WireMessage& m) {
            if (m.command == w::kCmdSetUpgradeMode) device.closeLink();
            return std::vector<qyn::test::WireMessage>{};
        });
        int error = -1;
        auto d = CNetDVSDevice::CreateServerObject("m", "127.0.0.1", device.port(), nullptr,
                                                   nullptr, &error, 10000, t);
        ASSERT_TRUE(d);
        ASSERT_EQ(d->Login("admin", "pw", nullptr, false), 0);
        const auto start = Clock::now();
        // 4, not 18: woken by the loss, not ended by the bound.
        EXPECT_EQ(d->SetUpgradeMode(1), 4);
        EXPECT_LT(MsSince(start), t.upgradeModeWaitMs);
        EXPECT_FALSE(d->IsLinkAlive());
        d.reset();
    }
    ExpectNothingLeftRunning();
}

}  // namespace
