// A device on a loopback port that misbehaves on purpose, for the tests that
// bound a client's waits: it accepts one connection and runs its script on a
// thread of its own. The script's misbehaviours (trickling bytes, chattering
// messages, stalling) go on until the client closes the connection; a cap
// ends them too, so that a client that never lets go fails its test instead
// of hanging it. Whatever the client sends meanwhile is read and dropped, so
// the peer sees the close as soon as it comes.
#pragma once

#include <sys/eventfd.h>
#include <sys/ioctl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/Framing.h"
#include "support/LoopbackPeer.h"

namespace qyn::test {

class HostilePeer {
public:
    using Script = std::function<void(HostilePeer&)>;

    // receiveBuffer: the accepted socket's SO_RCVBUF when not 0 (small, so
    // that a peer that does not read soon stops the client's sends).
    explicit HostilePeer(Script script, int capMs = 60000, int receiveBuffer = 0)
        : wake_(::eventfd(0, EFD_CLOEXEC)), cap_(Clock::now() + std::chrono::milliseconds(capMs)) {
        if (!wake_) throw std::runtime_error("eventfd");
        if (receiveBuffer > 0) {
            ::setsockopt(listener_.Fd(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer,
                         sizeof receiveBuffer);
        }
        thread_ = std::thread([this, script = std::move(script)] {
            Run(script);
            {
                std::lock_guard g(lock_);
                done_ = true;
            }
            changed_.notify_all();
        });
    }
    ~HostilePeer() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
        thread_.join();
    }
    HostilePeer(const HostilePeer&) = delete;
    HostilePeer& operator=(const HostilePeer&) = delete;

    std::uint16_t Port() const { return listener_.Port(); }

    // Bytes the peer has sent so far.
    std::size_t Sent() const { return sent_; }
    // Bytes the client sent that wait unread in the peer's socket.
    std::size_t Unread() const {
        int n = 0;
        const int fd = connFd_;
        return fd >= 0 && ::ioctl(fd, FIONREAD, &n) == 0 && n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    // Waits until the script has ended; true when the peer saw the client
    // close the connection.
    bool WaitClientClosed(int ms) {
        std::unique_lock g(lock_);
        changed_.wait_for(g, std::chrono::milliseconds(ms), [&] { return done_; });
        return clientClosed_;
    }

    // ---- for the script, on the peer's thread ----

    // Sends all of bytes; false once the client is gone.
    bool Send(const Bytes& bytes) {
        if (!SendAll(conn_.get(), bytes)) return Closed();
        sent_ += bytes.size();
        return true;
    }
    // The body of the next frame the client sends, keepalives skipped; empty
    // when the client closed or ms passed.
    std::optional<Bytes> ReadFrame(int ms = 5000) {
        const Deadline deadline = Deadline::In(ms);
        for (;;) {
            std::uint8_t head[kFrameHeaderSize];
            if (!Read(head, deadline)) return std::nullopt;
            const auto len = ParseFrameHeader(head);
            if (!len || *len > (16u << 20)) return std::nullopt;
            if (*len == 0) continue;
            Bytes body(*len);
            if (!Read(body, deadline)) return std::nullopt;
            return body;
        }
    }
    // Sends first one byte at a time, intervalMs apart, then zero bytes the
    // same way, until the client closes; after count bytes it stalls.
    void Trickle(const Bytes& first, int intervalMs, std::size_t count = SIZE_MAX) {
        for (std::size_t i = 0; i < count && Pause(intervalMs); ++i) {
            if (!Send({i < first.size() ? first[i] : std::uint8_t{0}})) return;
        }
        Stall();
    }
    // Sends bytes every intervalMs until the client closes.
    void Chatter(const Bytes& bytes, int intervalMs) {
        while (Pause(intervalMs)) {
            if (!Send(bytes)) return;
        }
    }
    // Sends nothing more until the client closes.
    void Stall() {
        while (Pause(1000)) {
        }
    }
    // Neither reads nor sends until the test sets until (or the cap passes).
    void HoldUnread(const std::atomic<bool>& until) {
        while (!until && Clock::now() < cap_) {
            pollfd p{wake_.get(), POLLIN, 0};
            if (::poll(&p, 1, 10) > 0) return;
        }
    }

private:
    bool Closed() {
        std::lock_guard g(lock_);
        clientClosed_ = true;
        return false;
    }

    bool Read(std::span<std::uint8_t> out, const Deadline& deadline) {
        const ReadEnd end = ReadExact(conn_.get(), out, deadline, wake_.get());
        if (end == ReadEnd::kClosed) Closed();
        return end == ReadEnd::kComplete;
    }

    // Waits ms, reading and dropping what the client sends; false when the
    // client closed, the peer is told to stop, or the cap passed.
    bool Pause(int ms) {
        const auto until = std::min(Clock::now() + std::chrono::milliseconds(ms), cap_);
        for (;;) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return Clock::now() < cap_;
            pollfd p[2] = {{conn_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
            if (::poll(p, 2, static_cast<int>(left)) < 0 && errno != EINTR) return Closed();
            if (p[1].revents & POLLIN) return false;
            if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                std::uint8_t scratch[4096];
                const ssize_t n = ::recv(conn_.get(), scratch, sizeof scratch, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return Closed();
            }
        }
    }

    void Run(const Script& script) {
        pollfd p[2] = {{listener_.Fd(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        while (::poll(p, 2, -1) < 0 && errno == EINTR) {
        }
        if (p[1].revents & POLLIN) return;
        conn_.reset(::accept4(listener_.Fd(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!conn_) return;
        connFd_ = conn_.get();
        script(*this);
    }

    Listener listener_;
    qyn::UniqueFd wake_;
    qyn::UniqueFd conn_;
    const Clock::time_point cap_;
    std::atomic<int> connFd_{-1};  // for Unread on the test's thread
    std::atomic<std::size_t> sent_{0};
    std::mutex lock_;
    std::condition_variable changed_;
    bool done_ = false;
    bool clientClosed_ = false;
    std::thread thread_;
};

}  // namespace qyn::test
