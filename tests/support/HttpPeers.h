// Real HTTP peers on loopback for the client tests: lighttpd with a generated
// configuration, the python fixture, a listener that never answers and a port
// that refuses.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/Eventually.h"
#include "support/LoopbackPeer.h"
#include "support/TestPaths.h"

namespace qyn::test {

using Fd = qyn::UniqueFd;

// A TCP listener on an ephemeral loopback port that never accepts and never
// answers: connections complete in the kernel and then hear nothing.
class SilentListener {
public:
    explicit SilentListener(int backlog = 16) : fd_(BoundSocket(SOCK_STREAM)) {
        if (::listen(fd_.get(), backlog) != 0) throw std::runtime_error("listen failed");
        port_ = LocalPort(fd_.get());
    }
    std::uint16_t port() const { return port_; }
    int fd() const { return fd_.get(); }

private:
    Fd fd_;
    std::uint16_t port_ = 0;
};

// A loopback port with nothing listening: bound once to learn a free number,
// then closed, so connects to it are refused.
inline std::uint16_t RefusedPort() {
    return LocalPort(BoundSocket(SOCK_STREAM).get());
}

inline bool CanConnect(std::uint16_t port) {
    return ConnectTcp("127.0.0.1", port).valid();
}

// A child process that this test started; ended (SIGTERM, then waited for) by
// its destructor. Its standard input is a pipe that closes with the test.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_.reset(in[1]);
        stdout_.reset(out[0]);
    }
    ~ChildProcess() {
        stdin_.reset();
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int st = 0;
            ::waitpid(pid_, &st, 0);
        }
    }
    // One line of the child's output, or empty after the time-out.
    std::string readLine(int timeoutMs) {
        std::string line;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{stdout_.get(), POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char c;
            if (::read(stdout_.get(), &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        return {};
    }

private:
    pid_t pid_ = -1;
    Fd stdin_;
    Fd stdout_;
};

// A hostile peer: answers one request with a chunked 200 and then sends a
// one-byte chunk every gap, never the last chunk, until the client closes.
// That is fast enough for any low-speed limit, so only a total limit ends
// the request. giveUpMs only guards the test run against a client that
// never ends; keep it far above the bound under test.
class TricklingChunkedPeer {
public:
    explicit TricklingChunkedPeer(int gapMs = 100, int giveUpMs = 60000)
        : gapMs_(gapMs), giveUpMs_(giveUpMs), thread_([this] { run(); }) {}
    ~TricklingChunkedPeer() {
        stop_ = true;
        thread_.join();
    }
    TricklingChunkedPeer(const TricklingChunkedPeer&) = delete;
    TricklingChunkedPeer& operator=(const TricklingChunkedPeer&) = delete;

    std::uint16_t port() const { return listener_.Port(); }
    // The whole request head arrived and the answer's head went out.
    bool answered() const { return answered_; }
    // Chunks sent so far.
    int chunks() const { return chunks_; }
    // The client closed its end (seen by a read of 0 or a failed send).
    bool sawClose() const { return sawClose_; }
    // Waits until the peer has stopped trickling: the client closed, or the
    // guard ended it.
    bool waitDone(int ms) const {
        return WaitFor([this] { return done_.load(); }, ms);
    }

private:
    void run() {
        const auto start = Clock::now();
        auto guardLeft = [&] { return static_cast<long long>(giveUpMs_) - MsSince(start); };
        Fd conn;
        while (!stop_ && guardLeft() > 0 && !conn) {
            const int fd = listener_.Accept(gapMs_);
            if (fd >= 0) conn.reset(fd);
        }
        if (conn && readHead(conn.get(), guardLeft) &&
            sendAll(conn.get(), "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) {
            answered_ = true;
            while (!stop_ && guardLeft() > 0) {
                if (!sendAll(conn.get(), "1\r\nx\r\n")) break;
                ++chunks_;
                pollfd p{conn.get(), POLLIN | POLLRDHUP, 0};
                if (::poll(&p, 1, gapMs_) > 0 && closedByPeer(conn.get())) break;
            }
        }
        done_ = true;
    }

    template <class Left>
    bool readHead(int fd, Left left) {
        std::string head;
        while (!stop_ && left() > 0 && head.find("\r\n\r\n") == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, gapMs_) <= 0) continue;
            char buf[1024];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0 || head.size() > 65536) return false;
            head.append(buf, static_cast<std::size_t>(n));
        }
        return head.find("\r\n\r\n") != std::string::npos;
    }

    bool sendAll(int fd, const std::string& text) {
        std::size_t off = 0;
        while (off < text.size()) {
            const ssize_t n = ::send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                sawClose_ = true;
                return false;
            }
            off += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Readable after the request head: the client closed (0 or a reset);
    // stray bytes are read and ignored.
    bool closedByPeer(int fd) {
        char buf[256];
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) return false;
        sawClose_ = true;
        return true;
    }

    const int gapMs_;
    const int giveUpMs_;
    Listener listener_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> answered_{false};
    std::atomic<int> chunks_{0};
    std::atomic<bool> sawClose_{false};
    std::atomic<bool> done_{false};
    std::thread thread_;  // last: starts once the members above exist
};

// The python fixture of tests/fixtures/http_device.py.
class PythonDevice {
public:
    PythonDevice() : child_({"python3", qyn::test::SourcePath("/tests/fixtures/http_device.py")}) {
        const std::string line = child_.readLine(10000);
        if (line.empty()) throw std::runtime_error("python fixture did not start");
        port_ = static_cast<std::uint16_t>(std::stoi(line));
    }
    std::uint16_t port() const { return port_; }

private:
    ChildProcess child_;
    std::uint16_t port_ = 0;
};

// lighttpd serving a small tree on 127.0.0.1: /basic/ behind Basic and
// /digest/ behind Digest authentication, user "admin" with password "secret";
// with rootAuth "digest" or "basic" the whole tree sits behind that scheme.
class Lighttpd {
public:
    explicit Lighttpd(const std::string& rootAuth = "") {
        char tmpl[] = "/tmp/qyn-lighttpd-XXXXXX";
        if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
        dir_ = tmpl;
        namespace fs = std::filesystem;
        fs::create_directories(dir_ / "www/basic");
        fs::create_directories(dir_ / "www/digest");
        write(dir_ / "www/basic/GetDeviceInfo", "<config><scheme>basic</scheme></config>");
        write(dir_ / "www/digest/GetDeviceInfo", "<config><scheme>digest</scheme></config>");
        write(dir_ / "www/GetDeviceInfo", "<config><scheme>root</scheme></config>");
        write(dir_ / "users", "admin:secret\n");
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = RefusedPort();
            std::string require;
            if (rootAuth.empty()) {
                require =
                    "auth.require = ( \"/basic/\" => ( \"method\" => \"basic\", \"realm\" => "
                    "\"dev\", \"require\" => \"valid-user\" ),\n"
                    "  \"/digest/\" => ( \"method\" => \"digest\", \"realm\" => \"dev\", "
                    "\"require\" => \"valid-user\", \"algorithm\" => \"MD5\" ) )\n";
            } else {
                require = "auth.require = ( \"/\" => ( \"method\" => \"" + rootAuth +
                          "\", \"realm\" => \"dev\", \"require\" => \"valid-user\" ) )\n";
            }
            write(dir_ / "lighttpd.conf",
                  "server.modules = ( \"mod_auth\", \"mod_authn_file\" )\n"
                  "server.document-root = \"" +
                      (dir_ / "www").string() +
                      "\"\n"
                      "server.bind = \"127.0.0.1\"\n"
                      "server.port = " +
                      std::to_string(port_) +
                      "\n"
                      "server.errorlog = \"" +
                      (dir_ / "error.log").string() +
                      "\"\n"
                      "auth.backend = \"plain\"\n"
                      "auth.backend.plain.userfile = \"" +
                      (dir_ / "users").string() + "\"\n" + require);
            child_ = std::make_unique<ChildProcess>(std::vector<std::string>{
                "lighttpd", "-D", "-f", (dir_ / "lighttpd.conf").string()});
            if (qyntest::Eventually([&] { return CanConnect(port_); }, std::chrono::seconds(5)))
                return;
            child_.reset();
        }
        throw std::runtime_error("lighttpd did not start");
    }
    ~Lighttpd() {
        child_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::uint16_t port() const { return port_; }

private:
    static void write(const std::filesystem::path& p, const std::string& text) {
        std::ofstream(p) << text;
    }
    std::filesystem::path dir_;
    std::unique_ptr<ChildProcess> child_;
    std::uint16_t port_ = 0;
};

}  // namespace qyn::test

// The name the HTTP tests know these peers by.
namespace testpeers = qyn::test;
