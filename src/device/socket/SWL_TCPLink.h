// A framed TCP link of the binary device protocol: it sends and receives
// whole messages (frame header, keepalives, fragments) over one connected
// socket that it owns, and runs up to three threads of its own: keepalive or
// idle watchdog, and receive. A message goes out in one gathered write with
// TCP_NODELAY set, so that a request never waits for the peer's delayed ACK.
#pragma once

#include "device/protocol/DeviceWire.h"
#include "device/socket/SWL_Public.h"
#include "foundation/concurrency/Mutex.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <thread>
#include <vector>

class SWL_TCPLink {
public:
    // Called as (user value, message, length) on the link's threads. A
    // message is valid during the call only. No message and length -1 is the
    // link-loss report, made once per link.
    using MessageCallback = void (*)(void* user, const std::uint8_t* message, int length);

    // Results of RecvData and RecvMsg.
    enum : int { kOk = 0, kNothing = 1, kPeerClosed = 2, kError = 3 };

    // Takes ownership of a connected socket and sets TCP_NODELAY on it (a
    // socket of another kind goes without). No thread is started.
    static std::unique_ptr<SWL_TCPLink> Create(SWL_socket_t socket, std::uint32_t address,
                                               std::uint16_t port, const SWL_Timings& timings = {});
    // Closes the link and shuts the socket down, stops and joins its threads,
    // then closes the socket. A link whose keepalive or watchdog thread ran
    // has then made its link-loss report (once per link, as always). Must not
    // run on the link's own threads.
    ~SWL_TCPLink();

    SWL_TCPLink(const SWL_TCPLink&) = delete;
    SWL_TCPLink& operator=(const SWL_TCPLink&) = delete;

    // Stores the callback; mode 0 starts the keepalive thread, any other mode
    // resets the idle counter and starts the watchdog. 0, or 1 when the thread
    // cannot be started. A second call only replaces the callback.
    [[nodiscard]] int Start(MessageCallback callback, void* user, int mode);

    // Marks the link closed and shuts its socket down (shutdown(2)), from any
    // thread: every read and send on it, also one inside a frame or waiting
    // for the peer, ends at once with a failure. The socket stays open until
    // the link is destroyed. Idempotent.
    void Close();

    // Frame header and data in one write, atomically with respect to other
    // senders. 0 or -1.
    [[nodiscard]] int SendMsg(std::span<const std::uint8_t> data,
                              const std::atomic<bool>* cancel = nullptr);
    // The bytes without a frame header. noTimeout waits without a stall limit.
    [[nodiscard]] int SendRaw(std::span<const std::uint8_t> data, bool noTimeout, int timeoutMs,
                              const std::atomic<bool>* cancel = nullptr);
    // A frame header with length 0xFFFFFFFF, the fragment header, then as many
    // data bytes as the header's fragment length. 0 or -1.
    [[nodiscard]] int SendFragment(
        std::span<const std::uint8_t, qyn::wire::kFragmentHeaderSize> header,
        std::span<const std::uint8_t> data);

    // Reads exactly buffer.size() raw bytes (the greeting), waiting up to
    // timeoutMs in all, however the bytes come. 0; 1 time-out (the link is
    // then closed); 2 peer closed; 3 error or closed link.
    [[nodiscard]] int RecvData(std::span<std::uint8_t> buffer, int timeoutMs);
    // One whole message into out (replacing its contents). With wait set,
    // keepalives, dropped fragments and fragments of unfinished messages are
    // skipped until a message is complete or timeoutMs has passed (0: no
    // limit), also inside a frame; without it they return 1. 0; 1 nothing
    // (a time-out inside a frame also closes the link, whose stream is then
    // out of step); 2 peer closed; 3 error, bad frame magic, malformed
    // fragment, a last fragment that leaves its message short, or over-long
    // message (all but the first close the link).
    [[nodiscard]] int RecvMsg(std::vector<std::uint8_t>& out, bool wait, int timeoutMs);

    // The receive thread hands every message to the callback.
    // 0 started, 1 already running, 2 not started.
    [[nodiscard]] int StartRecvThread();
    // Stops and joins the receive thread. 0.
    int StopRecvThread();

    // The address and port given at creation. 0.
    [[nodiscard]] int GetAddress(std::uint32_t* address, std::uint16_t* port) const;

    // The socket while the link holds it (it stays the link's), else -1.
    SWL_socket_t Socket() const { return socket_; }
    // Hands the socket over to the caller, who then owns it: the link counts
    // as closed and its end closes nothing. Only for a link whose threads
    // never ran, such as one that served to read a greeting. The socket, or
    // -1 when the link held none.
    SWL_socket_t Detach();
    bool IsClosed() const { return closed_.load(); }
    // True on one of the link's own threads (whose callbacks must not
    // destroy the link).
    bool OnOwnThread() const;

private:
    SWL_TCPLink(SWL_socket_t socket, std::uint32_t address, std::uint16_t port,
                const SWL_Timings& timings);

    struct Slot {
        bool active = false;
        std::uint32_t messageId = 0;
        std::uint32_t count = 0;
        std::uint32_t total = 0;
        std::uint32_t filled = 0;
        std::vector<std::uint8_t> buffer;
    };

    using Clock = std::chrono::steady_clock;
    // The end of a wait; kNoDeadline for none.
    static constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

    // Sends the parts in order as one stream of bytes, in as few writes as
    // the socket takes.
    [[nodiscard]] int SendLoop(std::initializer_list<std::span<const std::uint8_t>> parts,
                               int stallMs, const std::atomic<bool>* cancel)
        QYN_REQUIRES(sendLock_);
    // The reads of one message hold the receive lock throughout, so that
    // the stream stays in step.
    [[nodiscard]] int ReadExact(std::span<std::uint8_t> buffer, bool waitMode,
                                Clock::time_point deadline) QYN_REQUIRES(recvLock_);
    [[nodiscard]] int Discard(std::uint32_t length, Clock::time_point deadline)
        QYN_REQUIRES(recvLock_);
    [[nodiscard]] int Append(std::vector<std::uint8_t>& buffer, std::uint32_t length,
                             Clock::time_point deadline) QYN_REQUIRES(recvLock_);
    [[nodiscard]] int ReadFragment(std::vector<std::uint8_t>& out, Clock::time_point deadline)
        QYN_REQUIRES(recvLock_);
    [[nodiscard]] int ProtocolError(const char* what);
    bool PollIn(int ms) const;
    // Sleeps one tick or until the given running flag is cleared.
    void Tick(const std::atomic<bool>& running);
    void ReportLoss();
    void KeepaliveThread();
    void WatchdogThread();
    void RecvThread();
    void StopThread(std::thread& thread, std::atomic<bool>& running);
    // True while a thread of the link has not been joined.
    bool HasThreads() const;

    const SWL_Timings timings_;
    // Changed only by Detach and the destructor, which no other use of the
    // link may overlap: not guarded.
    SWL_socket_t socket_;
    const std::uint32_t address_;
    const std::uint16_t port_;

    qyn::Mutex callbackLock_;
    MessageCallback callback_ QYN_GUARDED_BY(callbackLock_) = nullptr;
    void* user_ QYN_GUARDED_BY(callbackLock_) = nullptr;

    std::atomic<int> idle_{0};
    std::atomic<bool> closed_{false};
    std::atomic<bool> lossReported_{false};

    std::atomic<bool> recvRunning_{false};
    std::atomic<bool> watchdogRunning_{false};
    std::atomic<bool> keepaliveRunning_{false};
    std::thread recvThread_ QYN_GUARDED_BY(threadLock_);
    std::thread watchdogThread_ QYN_GUARDED_BY(threadLock_);
    std::thread keepaliveThread_ QYN_GUARDED_BY(threadLock_);

    // Guards no field: the running flags are atomic, and the lock only
    // keeps a stop request from slipping in before a tick's wait.
    qyn::Mutex wakeLock_;
    std::condition_variable wake_;

    std::array<Slot, 2> slots_ QYN_GUARDED_BY(recvLock_);

    qyn::Mutex sendLock_;
    qyn::Mutex recvLock_;
    mutable qyn::Mutex threadLock_;
};
