// The RTSP client against real peers: GStreamer's RTSP server
// (tests/fixtures/rtsp_server.py) behind Digest authorization, checked first
// with ffprobe; the client's pictures reach a preview target through the
// player library.
#include "preview/rtsp/RtspClient.h"

#include "foundation/concurrency/SyncObserver.h"
#include "preview/PreviewTarget.h"

#include "support/GstRtspServer.h"
#include "support/LoopbackPeer.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

using ServerProcess = qyn::test::GstRtspServer;

// The test needs both the GStreamer server bindings, as GstRtspServer::available reports them, and
// a working ffprobe. std::system yields 0 only when the shell command exits with status 0.
bool haveServer() {
    return qyn::test::GstRtspServer::available() &&
           std::system("ffprobe -version > /dev/null 2>&1") == 0;
}

// Runs the command through the shell and collects its standard output. Trailing newlines and
// carriage returns are stripped so the result compares directly with a line such as
// "h264,320,240". Standard error is not captured, and the result is empty when popen fails.
std::string run(const std::string& command) {
    std::string out;
    FILE* f = ::popen(command.c_str(), "r");
    if (!f) return out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, f)) out += buf;
    ::pclose(f);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Observes the client's decoded pictures. Update may run on the client's own thread, so it records
// format[0] and format[1] under the lock, which the test reads as width and height, and then wakes
// waitFor.
struct Pictures : CSyncObserver<CDecodeFrameData*> {
    void Update(CDecodeFrameData* frame, CSyncObservable<CDecodeFrameData*>*) override {
        std::lock_guard g(lock);
        sizes.push_back({frame->format[0], frame->format[1]});
        changed.notify_all();
    }
    void OnSubjectDestroyed(CSyncObservable<CDecodeFrameData*>*) override {}
    // Waits at most 60 seconds for n pictures and returns false on timeout. The predicate guards
    // against spurious wakeups.
    bool waitFor(std::size_t n) {
        std::unique_lock g(lock);
        return changed.wait_for(g, std::chrono::seconds(60), [&] { return sizes.size() >= n; });
    }
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::array<std::uint32_t, 2>> sizes;
};

// The name becomes the test-name suffix, codec and aggregate go to the server as --codec and
// --aggregate, and probed is the CSV line ffprobe must print.
struct InteropCase {
    const char* name;
    const char* codec;
    const char* aggregate;
    const char* probed;
};

class RtspInterop : public ::testing::TestWithParam<InteropCase> {};

TEST_P(RtspInterop, GstreamerServerPlaysIntoATarget) {
    if (!haveServer()) GTEST_SKIP() << "no GStreamer RTSP server bindings or ffprobe";
    const InteropCase& c = GetParam();
    ServerProcess server({"--codec", c.codec, "--aggregate", c.aggregate});
    ASSERT_NE(server.port(), 0);
    // The host, port and path; the ffprobe URL adds the credentials in front of it.
    const std::string where = "127.0.0.1:" + std::to_string(server.port()) + "/profile1";
    // The peer itself is sound: ffprobe reads it.
    EXPECT_EQ(run("timeout 60 ffprobe -v error -rtsp_transport tcp -show_entries "
                  "stream=codec_name,width,height -of csv=p=0 rtsp://admin:secret@" +
                  where),
              c.probed);

    const auto target = std::make_shared<qyn::PreviewTarget>();
    Pictures pictures;
    {
        // The client lives only in this block, so it is destroyed before the wrong-password client
        // below connects to the same server.
        CRtspClient client;
        client.CSyncObservable<CDecodeFrameData*>::Attach(&pictures);
        client.SetParams("admin", "secret", "127.0.0.1", server.port(), {target, {0, 0, 320, 240}});
        // Start returns 1 once the session is set up; with a refused password it returns 0, as the
        // last part of the test shows.
        ASSERT_EQ(client.Start(1), 1);
        ASSERT_TRUE(qyn::test::WaitFor([&] { return client.playing(); }, 30000));
        ASSERT_TRUE(pictures.waitFor(1));
        {
            // The client's thread may still be appending through Update, so the sizes are read
            // under the same lock.
            std::lock_guard g(pictures.lock);
            EXPECT_EQ(pictures.sizes[0][0], 320u);
            EXPECT_EQ(pictures.sizes[0][1], 240u);
        }
        ASSERT_TRUE(qyn::test::WaitFor([&] { return !target->latest().isNull(); }, 30000));
        EXPECT_EQ(target->latest().size(), QSize(320, 240));
        EXPECT_EQ(client.Stop(), 0);
        EXPECT_EQ(client.cseq(), 1);  // the TEARDOWN was answered
        // The observer is detached before the block ends, so no Update reaches pictures after the
        // client is gone.
        client.CloseLink();
        client.CSyncObservable<CDecodeFrameData*>::Detach(&pictures);
    }

    // Digest authorization fails with the wrong password, so Start must report 0; no preview
    // target is given.
    CRtspClient wrong;
    wrong.SetParams("admin", "not-the-password", "127.0.0.1", server.port(), {});
    EXPECT_EQ(wrong.Start(1), 0);
    wrong.Stop();
    wrong.CloseLink();
}

// Each case's name gives a test such as Servers/RtspInterop.GstreamerServerPlaysIntoATarget/H265.
// ffprobe reports h265 as "hevc" and jpeg as "mjpeg".
INSTANTIATE_TEST_SUITE_P(
    Servers, RtspInterop,
    ::testing::Values(InteropCase{"H264", "h264", "zero-latency", "h264,320,240"},
                      InteropCase{"H264Single", "h264", "none", "h264,320,240"},
                      InteropCase{"H265", "h265", "zero-latency", "hevc,320,240"},
                      InteropCase{"Jpeg", "jpeg", "none", "mjpeg,320,240"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
