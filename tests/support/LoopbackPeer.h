// Sockets on loopback for the scripted peers, the raw clients and the
// benchmarks: bound sockets with ports the kernel picks, connects, whole
// writes and reads of exactly n bytes with a deadline.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/system/UniqueFd.h"
#include "support/Eventually.h"

namespace qyn::test {

using Clock = std::chrono::steady_clock;

inline long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Polls pred until it holds; false when ms pass first.
template <class Pred>
bool WaitFor(Pred pred, int ms = 5000) {
    return qyntest::Eventually(pred, std::chrono::milliseconds(ms));
}

// The end of a wait; Never() waits without bound.
class Deadline {
public:
    static Deadline In(int ms) { return Deadline(Clock::now() + std::chrono::milliseconds(ms)); }
    static Deadline Never() { return Deadline(std::nullopt); }

    bool Bounded() const { return end_.has_value(); }
    // Milliseconds left as poll takes them: -1 without bound, 0 once passed.
    int PollMs() const {
        if (!end_) return -1;
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*end_ - Clock::now()).count();
        return static_cast<int>(std::max<long long>(left, 0));
    }
    bool Passed() const { return end_ && Clock::now() >= *end_; }

private:
    explicit Deadline(std::optional<Clock::time_point> end) : end_(end) {}
    std::optional<Clock::time_point> end_;
};

inline sockaddr_in Loopback(std::uint16_t port, const char* ip = "127.0.0.1") {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, ip, &a.sin_addr) != 1) throw std::invalid_argument(ip);
    return a;
}

inline std::uint16_t LocalPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// A socket of the type (SOCK_STREAM, SOCK_DGRAM) bound to ip:port; port 0
// lets the kernel pick one (LocalPort tells which).
inline qyn::UniqueFd BoundSocket(int type, const char* ip = "127.0.0.1", std::uint16_t port = 0) {
    qyn::UniqueFd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    const sockaddr_in a = Loopback(port, ip);
    if (!fd || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        throw std::runtime_error(std::string("bind ") + ip);
    }
    return fd;
}

// A blocking TCP socket connected to ip:port; invalid when the connect fails.
inline qyn::UniqueFd ConnectTcp(const char* ip, std::uint16_t port, bool noDelay = false) {
    qyn::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fd;
    if (noDelay) {
        const int one = 1;
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    const sockaddr_in a = Loopback(port, ip);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) fd.reset();
    return fd;
}

// A listening socket on 127.0.0.1 with a port the kernel picks.
class Listener {
public:
    explicit Listener(int backlog = 8) : fd_(BoundSocket(SOCK_STREAM)) {
        if (::listen(fd_.get(), backlog) != 0) throw std::runtime_error("listener");
        port_ = LocalPort(fd_.get());
    }

    std::uint16_t Port() const { return port_; }
    int Fd() const { return fd_.get(); }
    // A blocking accepted socket, or -1 after the time-out.
    int Accept(int timeoutMs = 5000) {
        pollfd p{fd_.get(), POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return -1;
        return ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    }
    void Close() { fd_.reset(); }

private:
    qyn::UniqueFd fd_;
    std::uint16_t port_ = 0;
};

// A plain blocking client socket connected to 127.0.0.1:port; the caller
// owns it.
inline int ConnectLoopback(std::uint16_t port) {
    qyn::UniqueFd fd = ConnectTcp("127.0.0.1", port);
    if (!fd) throw std::runtime_error("connect");
    return fd.release();
}

// Both ends of one loopback connection: client (for the code under test) and
// server (the scripted peer, blocking).
struct SocketPair {
    int client = -1;
    int server = -1;
};
inline SocketPair MakePair() {
    Listener l;
    SocketPair p;
    p.client = ConnectLoopback(l.Port());
    p.server = l.Accept();
    if (p.server < 0) throw std::runtime_error("accept");
    return p;
}

// Sends every byte; false when the link fails first.
inline bool SendAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

inline void WriteAll(int fd, const std::vector<std::uint8_t>& bytes) {
    if (!SendAll(fd, bytes)) throw std::runtime_error("send");
}

enum class ReadEnd {
    kComplete,
    kClosed,    // the peer closed the link, or it failed
    kTimedOut,  // the deadline passed
    kWoken,     // wakeFd became readable: the reader is told to stop
};

// Reads until out is full, the peer closes, the deadline passes or wakeFd (if
// not -1) becomes readable; got receives the bytes read.
inline ReadEnd ReadExact(int fd, std::span<std::uint8_t> out, Deadline deadline, int wakeFd = -1,
                         std::size_t* got = nullptr) {
    std::size_t have = 0;
    ReadEnd end = ReadEnd::kComplete;
    while (have < out.size()) {
        // Without a bound or a wake-up, a blocking read needs no poll.
        if (deadline.Bounded() || wakeFd >= 0) {
            pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            const int ms = deadline.PollMs();
            const int n = ::poll(p, wakeFd >= 0 ? 2 : 1, ms);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                end = ReadEnd::kClosed;
                break;
            }
            if (wakeFd >= 0 && (p[1].revents & POLLIN)) {
                end = ReadEnd::kWoken;
                break;
            }
            if (n == 0) {
                end = ReadEnd::kTimedOut;
                break;
            }
        }
        const ssize_t r = ::recv(fd, out.data() + have, out.size() - have, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            end = ReadEnd::kClosed;
            break;
        }
        have += static_cast<std::size_t>(r);
    }
    if (got) *got = have;
    return end;
}

// Reads exactly n bytes within timeoutMs; fewer when the peer closes or time runs out.
// n may come from a length field under test, so the buffer grows with what
// arrives instead of being taken whole up front.
inline std::vector<std::uint8_t> ReadN(int fd, std::size_t n, int timeoutMs = 5000) {
    const Deadline deadline = Deadline::In(timeoutMs);
    std::vector<std::uint8_t> out;
    while (out.size() < n) {
        const std::size_t at = out.size();
        out.resize(at + std::min<std::size_t>(n - at, 64 * 1024));
        std::size_t got = 0;
        const ReadEnd end = ReadExact(fd, std::span(out).subspan(at), deadline, -1, &got);
        out.resize(at + got);
        if (end != ReadEnd::kComplete) break;
    }
    return out;
}

// Connects to a device's data port and reads its 64-byte greeting, as the
// device manager does before it hands the socket to a connection; gives the
// socket, or -1 when the connect fails or the greeting does not come whole
// within timeoutMs.
inline int ConnectAndGreet(const char* ip, std::uint16_t port,
                           std::array<std::uint8_t, 64>& greeting, int timeoutMs = 10000) {
    qyn::UniqueFd fd = ConnectTcp(ip, port);
    if (!fd) return -1;
    if (ReadExact(fd.get(), greeting, Deadline::In(timeoutMs)) != ReadEnd::kComplete) return -1;
    return fd.release();
}

}  // namespace qyn::test
