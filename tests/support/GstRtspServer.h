// GStreamer's RTSP server (tests/fixtures/rtsp_server.py) as a child
// process: its port from its first line; it ends when its stdin closes, or
// at once when killed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/LoopbackPeer.h"
#include "support/TestPaths.h"

namespace qyn::test {

class GstRtspServer {
public:
    explicit GstRtspServer(std::vector<std::string> args) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            std::vector<char*> argv;
            static std::string python = "/usr/bin/python3";
            static std::string script = SourcePath("/tests/fixtures/rtsp_server.py");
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
        const auto deadline = Deadline::In(30000);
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
    ~GstRtspServer() {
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
            kill();
        }
        if (stdout_ >= 0) ::close(stdout_);
    }
    GstRtspServer(const GstRtspServer&) = delete;
    GstRtspServer& operator=(const GstRtspServer&) = delete;

    std::uint16_t port() const { return port_; }
    // Ends the server at once, as a crash does: the kernel closes its
    // connections.
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    // Whether Debian's python has the server's bindings.
    static bool available() {
        return ::access("/usr/bin/python3", X_OK) == 0 &&
               std::system(
                   "/usr/bin/python3 -c \"import gi; gi.require_version('GstRtspServer', "
                   "'1.0'); from gi.repository import GstRtspServer\" > /dev/null "
                   "2>&1") == 0;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace qyn::test
