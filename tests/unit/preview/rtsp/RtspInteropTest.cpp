// The RTSP client against real peers: GStreamer's RTSP server
// (tests/fixtures/rtsp_server.py) behind Digest authorization, checked first
// with ffprobe; the client's pictures reach a preview target through the
// player library.
#include "preview/rtsp/RtspClient.h"

#include "foundation/concurrency/SyncObserver.h"
#include "preview/PreviewTarget.h"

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

// The fixture server as a child process: its port from its first line; it
// ends when its stdin closes.
class ServerProcess {
public:
    explicit ServerProcess(std::vector<std::string> args) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            std::vector<char*> argv;
            static std::string python = "/usr/bin/python3";
            static std::string script = qyn::test::SourcePath("/tests/fixtures/rtsp_server.py");
            argv.push_back(python.data());
            argv.push_back(script.data());
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        std::string line;
        const auto deadline = qyn::test::Deadline::In(30000);
        while (line.find('\n') == std::string::npos) {
            pollfd p{stdout_, POLLIN, 0};
            if (::poll(&p, 1, deadline.PollMs()) <= 0) return;
            char buf[256];
            const ssize_t n = ::read(stdout_, buf, sizeof buf);
            if (n <= 0) return;
            line.append(buf, static_cast<std::size_t>(n));
        }
        std::sscanf(line.c_str(), "PORT %hu", &port_);
    }
    ~ServerProcess() {
        if (stdin_ >= 0) ::close(stdin_);
        if (pid_ > 0) {
            // It quits when stdin closes; a stuck one is ended.
            for (int i = 0; i < 500; ++i) {
                if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                    pid_ = -1;
                    break;
                }
                ::usleep(10000);
            }
            if (pid_ > 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
        if (stdout_ >= 0) ::close(stdout_);
    }
    std::uint16_t port() const { return port_; }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::uint16_t port_ = 0;
};

bool haveServer() {
    return ::access("/usr/bin/python3", X_OK) == 0 &&
           std::system(
               "/usr/bin/python3 -c \"import gi; gi.require_version('GstRtspServer', "
               "'1.0'); from gi.repository import GstRtspServer\" > /dev/null 2>&1") == 0 &&
           std::system("ffprobe -version > /dev/null 2>&1") == 0;
}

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

struct Pictures : CSyncObserver<CDecodeFrameData*> {
    void Update(CDecodeFrameData* frame, CSyncObservable<CDecodeFrameData*>*) override {
        std::lock_guard g(lock);
        sizes.push_back({frame->format[0], frame->format[1]});
        changed.notify_all();
    }
    void OnSubjectDestroyed(CSyncObservable<CDecodeFrameData*>*) override {}
    bool waitFor(std::size_t n) {
        std::unique_lock g(lock);
        return changed.wait_for(g, std::chrono::seconds(60), [&] { return sizes.size() >= n; });
    }
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::array<std::uint32_t, 2>> sizes;
};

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
    const std::string where = "127.0.0.1:" + std::to_string(server.port()) + "/profile1";
    // The peer itself is sound: ffprobe reads it.
    EXPECT_EQ(run("timeout 60 ffprobe -v error -rtsp_transport tcp -show_entries "
                  "stream=codec_name,width,height -of csv=p=0 rtsp://admin:secret@" +
                  where),
              c.probed);

    const auto target = std::make_shared<qyn::PreviewTarget>();
    Pictures pictures;
    {
        CRtspClient client;
        client.CSyncObservable<CDecodeFrameData*>::Attach(&pictures);
        client.SetParams("admin", "secret", "127.0.0.1", server.port(), {target, {0, 0, 320, 240}});
        ASSERT_EQ(client.Start(1), 1);
        ASSERT_TRUE(qyn::test::WaitFor([&] { return client.playing(); }, 30000));
        ASSERT_TRUE(pictures.waitFor(1));
        {
            std::lock_guard g(pictures.lock);
            EXPECT_EQ(pictures.sizes[0][0], 320u);
            EXPECT_EQ(pictures.sizes[0][1], 240u);
        }
        ASSERT_TRUE(qyn::test::WaitFor([&] { return !target->latest().isNull(); }, 30000));
        EXPECT_EQ(target->latest().size(), QSize(320, 240));
        EXPECT_EQ(client.Stop(), 0);
        EXPECT_EQ(client.cseq(), 1);  // the TEARDOWN was answered
        client.CloseLink();
        client.CSyncObservable<CDecodeFrameData*>::Detach(&pictures);
    }

    CRtspClient wrong;
    wrong.SetParams("admin", "not-the-password", "127.0.0.1", server.port(), {});
    EXPECT_EQ(wrong.Start(1), 0);
    wrong.Stop();
    wrong.CloseLink();
}

INSTANTIATE_TEST_SUITE_P(
    Servers, RtspInterop,
    ::testing::Values(InteropCase{"H264", "h264", "zero-latency", "h264,320,240"},
                      InteropCase{"H264Single", "h264", "none", "h264,320,240"},
                      InteropCase{"H265", "h265", "zero-latency", "hevc,320,240"},
                      InteropCase{"Jpeg", "jpeg", "none", "mjpeg,320,240"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
