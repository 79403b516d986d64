#include "device/link/NetIPCDevice.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <type_traits>

#include "device/socket/SWL_ConnectProc.h"
#include "support/LoopbackPeer.h"
#include "support/ScriptedDevice.h"

namespace {

using testdev::Bytes;
using testdev::ScriptedDevice;

struct CountingPlayer : FrameInput {
    std::atomic<int> frames{0};
    std::mutex lock;
    std::condition_variable changed;
    bool inputFrame(const _stream_frameInfo* frame, int argument) override {
        if (frame && argument == -1) {
            std::lock_guard g(lock);
            ++frames;
        }
        changed.notify_all();
        return true;
    }
    bool waitFrames(int n) {
        std::unique_lock g(lock);
        return changed.wait_for(g, std::chrono::seconds(10), [&] { return frames.load() >= n; });
    }
};

// A command that nothing else sends: once the device has it, it has every
// message the client sent before.
constexpr std::uint32_t kSentinel = 0x7F01;

// Pushes a progress value after whatever the test pushed and waits until the
// connection shows it: the connection handles pushes in order, so the ones
// before it have been handled (and dropped or passed on) then.
void SettlePushes(ScriptedDevice& device, CNetIPCDevice& w, std::uint32_t marker) {
    device.push({0x1000506, 0, testdev::U32Payload({marker})});
    ASSERT_TRUE(qyn::test::WaitFor(
        [&] { return w.device()->GetUpgradePercent() == static_cast<int>(marker); }, 10000));
}

// Release deletes the wrapper: nothing else may.
static_assert(!std::is_destructible_v<CNetIPCDevice>);

struct ReleaseWrapper {
    void operator()(CNetIPCDevice* w) const { w->Release(); }
};
using Wrapper = std::unique_ptr<CNetIPCDevice, ReleaseWrapper>;

Wrapper MakeWrapper(ScriptedDevice& device) {
    std::array<std::uint8_t, 64> greeting{};
    const int s = qyn::test::ConnectAndGreet("127.0.0.1", device.port(), greeting);
    if (s < 0) return nullptr;
    Wrapper w(new CNetIPCDevice());
    int error = -1;
    if (!w->CreateDevice(s, greeting, &error) || error != 0) {
        ::close(s);
        return nullptr;
    }
    return w;
}

TEST(NetIPCDevice, FailedLoginDropsTheConnection) {
    ScriptedDevice device;
    device.setLoginFailure(2);
    Wrapper w = MakeWrapper(device);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->Login("admin", "wrong"), 1);
    EXPECT_EQ(w->device(), nullptr);
    EXPECT_EQ(w->GetConnectState(), 4);
    std::string answer;
    std::uint32_t length = 0;
    EXPECT_EQ(w->GetHttpInfo("GetStreamCaps", answer, length), 4);
}

TEST(NetIPCDevice, StopWithoutStartSendsNothing) {
    ScriptedDevice device;
    Wrapper w = MakeWrapper(device);
    ASSERT_TRUE(w);
    ASSERT_EQ(w->Login("admin", "pw"), 0);
    EXPECT_TRUE(w->StopLiveStream(0));
    ASSERT_EQ(w->device()->SendCommand(kSentinel), 0);
    ASSERT_TRUE(device.waitFor(kSentinel));
    EXPECT_TRUE(device.receivedWith(0x202).empty());
}

TEST(NetIPCDevice, FramesReachThePlayerOnlyWhileStreaming) {
    ScriptedDevice device;
    Wrapper w = MakeWrapper(device);
    ASSERT_TRUE(w);
    ASSERT_EQ(w->Login("admin", "pw"), 0);
    CountingPlayer player;
    w->SetPlayer(&player);
    const Bytes data(64, 5);
    auto pushFrame = [&] { device.push({0x1000C01, 0, testdev::FramePayload(0, 1, data)}); };

    pushFrame();  // not streaming yet
    SettlePushes(device, *w, 77);
    EXPECT_EQ(player.frames.load(), 0);

    ASSERT_TRUE(w->StartLiveStream(1));
    ASSERT_TRUE(device.waitFor(0x201));
    EXPECT_EQ(device.receivedWith(0x201)[0].payload, Bytes({0, 1, 0, 0}));
    pushFrame();
    device.push({0x1000C01, 0, testdev::FramePayload(1, 0, data)});  // audio goes too
    player.waitFrames(2);
    EXPECT_EQ(player.frames.load(), 2);

    EXPECT_TRUE(w->StopLiveStream(1));
    ASSERT_TRUE(device.waitFor(0x202));
    pushFrame();
    SettlePushes(device, *w, 78);
    EXPECT_EQ(player.frames.load(), 2);
    w.reset();  // Release; the link loss during release is ignored
}

// The greeting is read through a link; the connection takes the socket
// over only when it is made, so every socket is closed exactly once.
struct GreetingLinkCase {
    std::uint32_t version;
    bool made;
};
class NetIPCDeviceGreetingLink : public ::testing::TestWithParam<GreetingLinkCase> {};

TEST_P(NetIPCDeviceGreetingLink, SocketIsClosedOnce) {
    ScriptedDevice device(testdev::GreetingOptions{GetParam().version});
    auto proc = SWL_ConnectProc::Create("127.0.0.1", device.port());
    ASSERT_TRUE(proc);
    std::unique_ptr<SWL_TCPLink> link = SWL_TCPLink::Create(proc->Connect(3000), 0, 0);
    ASSERT_TRUE(link);
    std::array<std::uint8_t, 64> greeting{};
    ASSERT_EQ(link->RecvData(greeting, 2000), SWL_TCPLink::kOk);
    const SWL_socket_t socket = link->Socket();

    Wrapper w(new CNetIPCDevice());
    int error = -1;
    const bool made = w->CreateDevice(link, greeting, &error) != nullptr;
    EXPECT_EQ(made, GetParam().made);
    if (made) {
        EXPECT_EQ(error, 0);
        EXPECT_FALSE(link);  // freed without closing the socket
        EXPECT_NE(::fcntl(socket, F_GETFD), -1);
        EXPECT_EQ(w->Login("admin", "pw"), 0);
    } else {
        EXPECT_EQ(error, GetParam().version < 3 ? 13 : 14);
        ASSERT_TRUE(link);  // still the socket's owner
        EXPECT_EQ(link->Socket(), socket);
        link.reset();
        EXPECT_EQ(::fcntl(socket, F_GETFD), -1);
    }
    w.reset();
    EXPECT_EQ(::fcntl(socket, F_GETFD), -1);
}

INSTANTIATE_TEST_SUITE_P(Versions, NetIPCDeviceGreetingLink,
                         ::testing::Values(GreetingLinkCase{3, true}, GreetingLinkCase{2, false},
                                           GreetingLinkCase{4, false}));

TEST(NetIPCDevice, CreateWithoutLinkIsRefused) {
    Wrapper w(new CNetIPCDevice());
    std::unique_ptr<SWL_TCPLink> none;
    std::array<std::uint8_t, 64> greeting{};
    int error = -1;
    EXPECT_EQ(w->CreateDevice(none, greeting, &error), nullptr);
    EXPECT_EQ(error, 15);
}

TEST(NetIPCDevice, FileTime) {
    const std::uint64_t t = CNetIPCDevice::CurrentFileTime();
    // Between 2020 and 2100 in 100-ns units since 1601.
    EXPECT_GT(t, 132223104000000000ULL);
    EXPECT_LT(t, 157469184000000000ULL);
}

}  // namespace
