// The preview control end to end: the binary road into the manager's
// player, the RTSP road through the RTSP client, the stop that wins over a
// start still connecting, and the overlay callback.
#include <QDir>
#include <QPainter>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <string>
#include <thread>

#include "PreviewFixture.h"
#include "device/link/NetIPCDevice.h"
#include "support/GstRtspServer.h"
#include "support/HttpPeers.h"
#include "support/KnownLogLines.h"
#include "support/LoopbackPeer.h"
#include "support/TestPaths.h"

namespace {

using devemu::Fault;
using devemu::FaultKind;
using devemu::Road;
using servicestest::PreviewTest;
using M = std::vector<std::pair<int, int>>;
constexpr int kNoData = -1000;

TEST_F(PreviewTest, BinaryStartDecodesPicturesAndStopEndsThem) {
    auto& d = startStreaming();
    UseManagerFor(d);
    EXPECT_EQ(manager_->GetPreviewConnectState(), 4);
    EXPECT_EQ(manager_->StartPreview(Task(d, ""), 0), 1);
    ASSERT_TRUE(sink_.waitFor(2));
    EXPECT_EQ(Messages(), (M{{CFG_TYPE_PREVIEW_START, kNoData}, {CFG_TYPE_PREVIEW, 1}}));
    EXPECT_FALSE(manager_->IsPreviewIdle());
    EXPECT_EQ(manager_->GetPreviewConnectState(), 0);
    ASSERT_TRUE(waitFor([&] { return decoded_.load() >= 10; }, std::chrono::seconds(30)));
    ASSERT_TRUE(waitFor([&] { return !target_->latest().isNull(); }, std::chrono::seconds(30)));

    // The composed picture, and the overlay with its empty text leaves it as it is.
    QImage picture = target_->latest();
    if (picture.isNull()) {
        ASSERT_TRUE(waitFor([&] { return !(picture = target_->latest()).isNull(); }));
    }
    EXPECT_EQ(picture.size(), QSize(309, 214));
    QImage drawn = picture.copy();
    {
        QPainter painter(&drawn);
        manager_->DrawOverlay(painter, rect_);
    }
    EXPECT_EQ(drawn, picture);
    const QString dir = qyn::test::SourceQPath("/build/screens");
    QDir().mkpath(dir);
    EXPECT_TRUE(picture.save(dir + "/device_manager_preview.png"));

    EXPECT_EQ(manager_->StopPreview(), 1);
    const int afterStop = decoded_.load();
    ASSERT_TRUE(sink_.waitFor(3));
    const auto stop = sink_.last().message;
    EXPECT_EQ(stop.type, CFG_TYPE_PREVIEW_STOP);
    EXPECT_EQ(stop.dataLength, 0);
    EXPECT_STREQ(stop.mac, "");
    EXPECT_TRUE(manager_->IsPreviewIdle());
    // A round trip after the stop: frames the device sent before it have
    // arrived by then, and none may reach the player.
    manager_->GetDeviceConfigBlock(Task(d, ""));
    ASSERT_TRUE(sink_.waitFor(4));
    EXPECT_EQ(decoded_.load(), afterStop);
    EXPECT_EQ(Count(d.mac(), "open stream 0/1"), 1u);
    // The device reads the close on the preview's own connection, in its own
    // time: the round trip above went over another one.
    EXPECT_TRUE(waitFor([&] { return Count(d.mac(), "close stream 0/1") == 1u; }));
    EXPECT_EQ(Count(d.mac(), "close stream 0/1"), 1u);
}

struct FailedStart {
    const char* name;
    Fault fault;
    int result;
};

class BinaryFailures : public PreviewTest, public ::testing::WithParamInterface<FailedStart> {};

TEST_P(BinaryFailures, NothingIsLeftAndTheNextStopOnlyReports) {
    auto& d = startStreaming();
    UseManagerFor(d);
    const servicestest::Holdings before = Settled();
    d.faults().always(Road::Binary, GetParam().fault);
    // The stream starts once the device has reset the link: the reset
    // reaches this host's socket before the device records it.
    render_->gate = [&] { waitFor([&] { return Count(d.mac(), "link reset after log-in") > 0; }); };
    manager_->StartPreview(Task(d, ""), 0);
    ASSERT_TRUE(sink_.waitFor(2));
    EXPECT_EQ(Messages(),
              (M{{CFG_TYPE_PREVIEW_START, kNoData}, {CFG_TYPE_PREVIEW, GetParam().result}}));
    // Released at once, not at the next stop.
    EXPECT_TRUE(manager_->IsPreviewIdle());
    EXPECT_EQ(manager_->GetPreviewConnectState(), 4);
    const servicestest::Holdings after = Settled();
    EXPECT_EQ(after.fds.size(), before.fds.size()) << after.DifferenceFrom(before);
    manager_->StopPreview();
    ASSERT_TRUE(sink_.waitFor(3));
    EXPECT_EQ(sink_.received().size(), 3u);
    EXPECT_EQ(sink_.last().message.type, CFG_TYPE_PREVIEW_STOP);
    EXPECT_EQ(Count(d.mac(), "close stream"), 0u);
    EXPECT_EQ(decoded_.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BinaryFailures,
    ::testing::Values(
        FailedStart{"WrongPassword", Fault{FaultKind::LoginError, 2, 0}, RESULT_USERPWD_ERROR},
        FailedStart{"ResetAfterLogin", Fault{FaultKind::ResetAfterLogin, 0, 0}, RESULT_START_FAIL},
        FailedStart{"NoDevice", Fault{FaultKind::Refuse, 0, 0}, RESULT_CONNECT_FAIL}),
    [](const auto& info) { return std::string(info.param.name); });

// A stream that does not start is logged under the manager's known source
// and the operation, not the road's helper.
TEST_F(PreviewTest, AStreamThatDoesNotStartIsLoggedUnderTheManagersName) {
    auto& d = startStreaming();
    UseManagerFor(d);
    d.faults().always(Road::Binary, Fault{FaultKind::ResetAfterLogin, 0, 0});
    render_->gate = [&] { waitFor([&] { return Count(d.mac(), "link reset after log-in") > 0; }); };
    manager_->StartPreview(Task(d, ""), 0);
    ASSERT_TRUE(sink_.waitFor(2));
    EXPECT_EQ(sink_.last().message.result(), RESULT_START_FAIL);
    const std::vector<int> found =
        qyntest::knownLogLines(LogLines(), 3, "DeviceManager", "CDeviceManager::StartPreview",
                               "start live stream failed, mac: " + d.mac());
    EXPECT_EQ(found.size(), 1u);
}

TEST_F(PreviewTest, StopWhileConnectingWinsAndTheLateStartGivesBack) {
    auto& d = startStreaming();
    auto t = servicestest::ShortTimings();
    t.greetingMs = 20000;
    UseManagerFor(d, t);
    const servicestest::Holdings before = Settled();
    d.faults().onAttempt(Road::Binary, 1, Fault{FaultKind::Delay, 3000, 0});
    std::thread starter([&] { manager_->StartPreview(Task(d, ""), 0); });
    // The start waits for the greeting now.
    ASSERT_TRUE(waitFor([&] { return Count(d.mac(), "connect, fault delay") == 1; }));
    EXPECT_EQ(manager_->StopPreview(), 1);
    ASSERT_TRUE(sink_.waitFor(2));
    starter.join();
    ASSERT_TRUE(sink_.waitFor(3));
    EXPECT_EQ(Messages(), (M{{CFG_TYPE_PREVIEW_START, kNoData},
                             {CFG_TYPE_PREVIEW_STOP, kNoData},
                             {CFG_TYPE_PREVIEW, RESULT_START_FAIL}}));
    EXPECT_TRUE(manager_->IsPreviewIdle());
    EXPECT_EQ(Count(d.mac(), "login"), 1u);
    EXPECT_EQ(Count(d.mac(), "open stream"), 0u);
    const servicestest::Holdings after = Settled();
    EXPECT_EQ(after.fds.size(), before.fds.size()) << after.DifferenceFrom(before);
    EXPECT_EQ(decoded_.load(), 0);
}

// Reads from fd until text has come (true), or the peer closed or nothing
// came for a long while (false).
bool ReadUntil(int fd, std::string_view text, std::string& received) {
    while (received.find(text) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0) return false;
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        received.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// An RTSP device that takes the connection and answers nothing: the stop
// cancels the start's wait and returns at once; the late start sends its
// TEARDOWN, and reports 9 only once that is over (here, when the peer
// closes), after the stop's own report.
TEST_F(PreviewTest, RtspStopDuringAStartDoesNotWaitForIt) {
    qyn::test::Listener silent;
    PreviewOptions o;
    o.rtspPort = silent.Port();
    o.startPauseMs = 0;
    o.rtsp.playWaitMs = 600000;  // only the stop ends the start's wait
    o.rtsp.teardownWaitMs = 600000;
    manager_->Detach(&sink_);
    manager_ = std::make_unique<CDeviceManager>(servicestest::ShortTimings(), o);
    manager_->Attach(&sink_);
    DEVICE_TASK_INFO task;
    qyn::setField(task.mac, "00:1A:2B:3C:4D:5E");
    qyn::setField(task.ip, "127.0.0.1");
    qyn::setField(task.user, "admin");
    qyn::setField(task.password, "Secret123");

    std::thread starter([&] { manager_->StartPreview(std::move(task), 1); });
    qyn::UniqueFd peer(silent.Accept(30000));
    ASSERT_TRUE(peer);
    std::string received;
    // The start waits for the answer to its OPTIONS now.
    ASSERT_TRUE(ReadUntil(peer.get(), "\r\n\r\n", received));
    EXPECT_TRUE(received.starts_with("OPTIONS "));
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        manager_->StopPreview();
        stopped = true;
    });
    // The stop returns while the start is still held by the silent peer.
    EXPECT_TRUE(waitFor([&] { return stopped.load(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(sink_.waitFor(2));
    EXPECT_EQ(Messages(), (M{{CFG_TYPE_PREVIEW_START, kNoData}, {CFG_TYPE_PREVIEW_STOP, kNoData}}));
    // The late start gives back what it made.
    EXPECT_TRUE(ReadUntil(peer.get(), "TEARDOWN ", received));
    peer.reset();
    stopper.join();
    starter.join();
    ASSERT_TRUE(sink_.waitFor(3));
    EXPECT_EQ(Messages(), (M{{CFG_TYPE_PREVIEW_START, kNoData},
                             {CFG_TYPE_PREVIEW_STOP, kNoData},
                             {CFG_TYPE_PREVIEW, RESULT_START_FAIL}}));
    manager_->StopPlay();
}

TEST_F(PreviewTest, StopWithoutPreviewOnlyReports) {
    auto& d = startStreaming();
    UseManagerFor(d);
    EXPECT_EQ(manager_->StopPreview(), 1);
    ASSERT_TRUE(sink_.waitFor(1));
    EXPECT_EQ(Messages(), (M{{CFG_TYPE_PREVIEW_STOP, kNoData}}));
    manager_->StopPlay();
    EXPECT_EQ(Count(d.mac(), "connect"), 0u);
}

TEST_F(PreviewTest, RtspStartShowsPicturesAndStopTearsDown) {
    auto& d = startStreaming();
    UseManagerFor(d);
    manager_->StartPreview(Task(d, ""), 1);
    ASSERT_TRUE(sink_.waitFor(2));
    EXPECT_EQ(Messages(), (M{{CFG_TYPE_PREVIEW_START, kNoData}, {CFG_TYPE_PREVIEW, 1}}));
    ASSERT_TRUE(waitFor([&] { return !target_->latest().isNull(); }, std::chrono::seconds(30)));
    // The binary road's player is not involved.
    EXPECT_EQ(decoded_.load(), 0);
    EXPECT_TRUE(manager_->IsPreviewIdle());
    manager_->StopPreview();
    ASSERT_TRUE(sink_.waitFor(3));
    EXPECT_EQ(sink_.last().message.type, CFG_TYPE_PREVIEW_STOP);
    EXPECT_EQ(Count(d.mac(), "PLAY /profile1"), 1u);
    // The stop waits for the TEARDOWN's answer only so long; on a busy
    // machine the device reads it after the stop returned.
    EXPECT_TRUE(waitFor([&] { return Count(d.mac(), "TEARDOWN") == 1u; }));
    EXPECT_EQ(Count(d.mac(), "TEARDOWN"), 1u);
    manager_->StopPlay();
}

// A preview whose stream ends by itself: the camera loses power (its
// binary link or its RTSP connection drops), or GStreamer's RTSP server is
// killed while it plays. The manager stops the preview as a stop would,
// tells the observers once whose it was, and writes one line that says so.
struct EndedStream {
    const char* name;
    int rtsp;
    bool gstreamer;    // the RTSP server is GStreamer's, killed; else the camera's, powered off
    const char* line;  // the manager's line before ", preview stopped, mac: "
};

class StreamEnds : public PreviewTest, public ::testing::WithParamInterface<EndedStream> {};

TEST_P(StreamEnds, TheManagerStopsThePreviewAndSaysWhose) {
    const EndedStream& c = GetParam();
    const char kPassword[] = "Secret1234";
    std::unique_ptr<qyn::test::GstRtspServer> server;
    auto& d = startStreaming();
    UseManagerFor(d);
    DEVICE_TASK_INFO task = Task(d, "", kPassword);
    if (c.gstreamer) {
        if (!qyn::test::GstRtspServer::available()) GTEST_SKIP() << "no GStreamer RTSP server";
        server = std::make_unique<qyn::test::GstRtspServer>(
            std::vector<std::string>{"--user", d.config().user, "--password", kPassword});
        ASSERT_NE(server->port(), 0);
        PreviewOptions o;
        o.rtspPort = server->port();
        o.startPauseMs = 0;
        manager_->Detach(&sink_);
        manager_ = std::make_unique<CDeviceManager>(servicestest::ShortTimings(), o);
        manager_->Attach(&sink_);
        manager_->SetPlayWindow(target_, rect_);
        qyn::setField(task.ip, "127.0.0.1");
    } else {
        qyn::setField(task.password, d.config().password);
    }
    manager_->StartPreview(std::move(task), c.rtsp);
    ASSERT_TRUE(sink_.waitFor(2));
    ASSERT_EQ(Messages(), (M{{CFG_TYPE_PREVIEW_START, kNoData}, {CFG_TYPE_PREVIEW, 1}}));
    ASSERT_TRUE(waitFor([&] { return !target_->latest().isNull(); }, std::chrono::seconds(30)));

    if (server) {
        server->kill();
    } else {
        d.powerOff();
    }
    ASSERT_TRUE(sink_.waitFor(3));
    EXPECT_EQ(Messages(), (M{{CFG_TYPE_PREVIEW_START, kNoData},
                             {CFG_TYPE_PREVIEW, 1},
                             {CFG_TYPE_PREVIEW_LOST, RESULT_CONNECT_FAIL}}));
    EXPECT_STREQ(sink_.last().message.mac, d.mac().c_str());
    EXPECT_TRUE(manager_->IsPreviewIdle());
    // The stopped player's renderer dropped its picture: nothing frozen is left to show.
    EXPECT_TRUE(waitFor([&] { return target_->latest().isNull(); }));
    EXPECT_EQ(LogCount(2, std::string(c.line) + ", preview stopped, mac: " + d.mac()), 1)
        << LogText();

    // Nothing was left running: a stop finds nothing and only reports.
    EXPECT_EQ(manager_->StopPreview(), 1);
    ASSERT_TRUE(sink_.waitFor(4));
    EXPECT_EQ(sink_.last().message.type, CFG_TYPE_PREVIEW_STOP);
    manager_->StopPlay();
    EXPECT_EQ(Messages().size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Table, StreamEnds,
                         ::testing::Values(EndedStream{"BinaryLinkLost", 0, false, "link lost"},
                                           EndedStream{"RtspCameraOff", 1, false,
                                                       "RTSP connection closed by the device"},
                                           EndedStream{"RtspGstreamerKilled", 1, true,
                                                       "RTSP connection closed by the device"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RtspFailure {
    const char* name;
    bool server;
    const char* password;
};

class RtspFailures : public PreviewTest, public ::testing::WithParamInterface<RtspFailure> {};

TEST_P(RtspFailures, StartReportsNine) {
    auto& d = startStreaming();
    UseManagerFor(d);
    if (!GetParam().server) {
        // A port nothing listens on.
        PreviewOptions o;
        o.rtspPort = qyn::test::RefusedPort();
        o.startPauseMs = 0;
        manager_->Detach(&sink_);
        manager_ = std::make_unique<CDeviceManager>(servicestest::ShortTimings(), o);
        manager_->Attach(&sink_);
    }
    manager_->StartPreview(Task(d, "", GetParam().password), 1);
    ASSERT_TRUE(sink_.waitFor(2));
    EXPECT_EQ(Messages(),
              (M{{CFG_TYPE_PREVIEW_START, kNoData}, {CFG_TYPE_PREVIEW, RESULT_START_FAIL}}));
    manager_->StopPreview();
    ASSERT_TRUE(sink_.waitFor(3));
    EXPECT_EQ(Count(d.mac(), "PLAY"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, RtspFailures,
                         ::testing::Values(RtspFailure{"WrongPassword", true, "NotThePassword1"},
                                           RtspFailure{"NoServer", false, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
