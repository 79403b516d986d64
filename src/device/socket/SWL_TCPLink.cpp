/*
 * Implements a framed TCP link: each message goes out as a frame header plus its body, large
 * messages may arrive as fragments reassembled per slot, and empty keepalive frames reset the
 * receiving side's idle counter. Sends are serialized on sendLock_ and reads on recvLock_. closed_
 * is the shared stop flag that every loop checks and any failure sets, and Close() shuts the
 * socket down so pending polls wake. Up to three threads may run: a receive thread that hands each
 * message to the callback, plus either a keepalive thread or a watchdog thread, chosen by Start's
 * mode. The destructor stops all threads and reports a watched link's loss once, as a callback
 * with a null message and length -1.
 */
#include "device/socket/SWL_TCPLink.h"
#include "device/socket/BlockingCallGuard.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// steady_clock is used so that changes to the wall clock cannot fake or hide a stall.
long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Milliseconds of a poll that ends by the deadline: at most ms.
int PollSlice(int ms, Clock::time_point deadline) {
    // With no deadline the full slice is used. Otherwise the remaining time is rounded up so a
    // poll cannot end just short of the deadline and spin. For example, 3.2 ms left with ms=10
    // gives 4, and a passed deadline gives 0.
    if (deadline == Clock::time_point::max()) return ms;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, ms));
}

bool WouldBlock(int err) {
    return err == EAGAIN || err == EWOULDBLOCK;
}

}  // namespace

std::unique_ptr<SWL_TCPLink> SWL_TCPLink::Create(SWL_socket_t socket, std::uint32_t address,
                                                 std::uint16_t port, const SWL_Timings& timings) {
    // An invalid descriptor yields no link and no option is set on it.
    if (socket < 0) return nullptr;
    // Requests are small and wait for their answers: none of them may wait
    // for the peer's delayed ACK. A socket other than TCP keeps its default.
    const int one = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return std::unique_ptr<SWL_TCPLink>(new SWL_TCPLink(socket, address, port, timings));
}

SWL_TCPLink::SWL_TCPLink(SWL_socket_t socket, std::uint32_t address, std::uint16_t port,
                         const SWL_Timings& timings)
    : timings_(timings), socket_(socket), address_(address), port_(port) {}

SWL_TCPLink::~SWL_TCPLink() {
    assert(!OnOwnThread());  // it would join itself
    // A thread inside a frame or a send ends at once, not when the peer
    // finishes the frame or reads.
    Close();
    {
        // threadLock_ keeps StartRecvThread from starting a new receive thread while this one is
        // being stopped.
        qyn::LockGuard g(threadLock_);
        StopThread(recvThread_, recvRunning_);
    }
    // This is read before the joins, because joinable() turns false once a thread has been joined.
    const bool watched = watchdogThread_.joinable() || keepaliveThread_.joinable();
    StopThread(watchdogThread_, watchdogRunning_);
    StopThread(keepaliveThread_, keepaliveRunning_);
    // Whether the thread saw the closed flag before its stop request is a
    // race; the owner hears of the end of a watched link either way, once.
    if (watched) ReportLoss();
    // The descriptor is closed only after every thread has been joined, so no thread can use the
    // number once another socket reuses it.
    if (SWL_CloseSocket(&socket_) != 0) SWL_REPORT();
}

void SWL_TCPLink::Close() {
    // closed_ is set before the shutdown so that a loop woken by it sees the flag on its next
    // check.
    closed_ = true;
    // Wakes a poll on the socket at once; the descriptor stays ours until
    // the destructor, so no other socket can take its number meanwhile.
    ::shutdown(socket_, SHUT_RDWR);
}

void SWL_TCPLink::StopThread(std::thread& thread, std::atomic<bool>& running) {
    {
        // running is cleared under wakeLock_, so a Tick waiting on wake_ cannot test its
        // predicate, miss the change and then sleep through the notify.
        qyn::LockGuard g(wakeLock_);
        running = false;
    }
    wake_.notify_all();
    if (thread.joinable()) thread.join();
}

// The callback is replaced on every call, even when threads already run, but only the first
// successful call starts a thread. Mode 0 starts the keepalive thread and any other value starts
// the watchdog.
int SWL_TCPLink::Start(MessageCallback callback, void* user, int mode) {
    {
        qyn::LockGuard g(callbackLock_);
        callback_ = callback;
        user_ = user;
    }
    qyn::LockGuard g(threadLock_);
    if (keepaliveThread_.joinable() || watchdogThread_.joinable()) return 0;
    try {
        if (mode == 0) {
            keepaliveRunning_ = true;
            keepaliveThread_ = std::thread(&SWL_TCPLink::KeepaliveThread, this);
        } else {
            // idle_ is reset so the watchdog does not count idle time from before the start.
            idle_ = 0;
            watchdogRunning_ = true;
            watchdogThread_ = std::thread(&SWL_TCPLink::WatchdogThread, this);
        }
    } catch (const std::system_error&) {
        // The thread object was never assigned, so clearing the flags leaves the link as it was
        // before the call.
        keepaliveRunning_ = false;
        watchdogRunning_ = false;
        SWL_REPORT("thread not started");
        return 1;
    }
    return 0;
}

int SWL_TCPLink::StartRecvThread() {
    qyn::LockGuard g(threadLock_);
    // Returns 1 while a receive thread is still running. A thread that ended on a failure has
    // cleared recvRunning_ but is still joinable, and assigning to a joinable std::thread would
    // call std::terminate.
    if (recvRunning_) return 1;
    if (recvThread_.joinable()) recvThread_.join();  // ended on its own
    recvRunning_ = true;
    try {
        recvThread_ = std::thread(&SWL_TCPLink::RecvThread, this);
    } catch (const std::system_error&) {
        recvRunning_ = false;
        SWL_REPORT("thread not started");
        return 2;
    }
    return 0;
}

int SWL_TCPLink::StopRecvThread() {
    qyn::LockGuard g(threadLock_);
    StopThread(recvThread_, recvRunning_);
    return 0;
}

bool SWL_TCPLink::HasThreads() const {
    qyn::LockGuard g(threadLock_);
    return recvThread_.joinable() || watchdogThread_.joinable() || keepaliveThread_.joinable();
}

// The caller's id is compared with each thread's id. An unstarted std::thread holds the default
// id, which no running thread has.
bool SWL_TCPLink::OnOwnThread() const {
    const std::thread::id self = std::this_thread::get_id();
    qyn::LockGuard g(threadLock_);
    return self == recvThread_.get_id() || self == keepaliveThread_.get_id() ||
           self == watchdogThread_.get_id();
}

int SWL_TCPLink::GetAddress(std::uint32_t* address, std::uint16_t* port) const {
    if (address) *address = address_;
    if (port) *port = port_;
    return 0;
}

SWL_socket_t SWL_TCPLink::Detach() {
    // Threads still running would keep using a descriptor that the caller now owns.
    assert(!HasThreads());
    // The order of every place that holds both.
    qyn::LockGuard send(sendLock_);
    qyn::LockGuard recv(recvLock_);
    // closed_ makes every later send or read on this object fail instead of touching the returned
    // descriptor.
    closed_ = true;
    return std::exchange(socket_, SWL_INVALID_SOCKET);
}

// ---- sending ----

int SWL_TCPLink::SendLoop(std::initializer_list<std::span<const std::uint8_t>> parts, int stallMs,
                          const std::atomic<bool>* cancel) {
    // Empty parts are dropped, so first always points at a part with bytes left. Callers pass at
    // most three parts.
    std::array<iovec, 4> iov{};
    std::size_t count = 0;
    for (const auto& p : parts) {
        if (p.empty()) continue;
        assert(count < iov.size());
        iov[count++] = {const_cast<std::uint8_t*>(p.data()), p.size()};
    }
    std::size_t first = 0;  // the first part not wholly sent
    auto lastProgress = Clock::now();
    while (first < count) {
        if (closed_) {
            SWL_REPORT("link closed");
            return -1;
        }
        // cancel stays true for as long as sending may go on; clearing it abandons the send
        // part-way.
        if (cancel && !cancel->load()) return -1;
        long n = SWL_SendV(socket_, iov.data() + first, count - first);
        if (n > 0) {
            // The sent count is consumed part by part. For example, parts of 8 and 100 bytes with
            // n=20 empty the first part (first becomes 1) and advance the second by 12, leaving
            // 88.
            while (n > 0) {
                const std::size_t take = std::min(static_cast<std::size_t>(n), iov[first].iov_len);
                iov[first].iov_base = static_cast<std::uint8_t*>(iov[first].iov_base) + take;
                iov[first].iov_len -= take;
                n -= static_cast<long>(take);
                if (iov[first].iov_len == 0) ++first;
            }
            lastProgress = Clock::now();
            continue;
        }
        if (n == 0) {
            SWL_REPORT("nothing sent");
            return -1;
        }
        // Any error other than would-block closes the link, because the stream may already hold
        // part of a frame.
        const int err = errno;
        if (err == EINTR) continue;
        if (!WouldBlock(err)) {
            SWL_REPORT();
            closed_ = true;
            return -1;
        }
        // A negative stallMs means no limit. The timer counts from the last byte sent, so a slow
        // peer that keeps taking data is not cut off.
        if (stallMs >= 0 && MsSince(lastProgress) > stallMs) {
            SWL_REPORT("send stalled");
            closed_ = true;
            return -1;
        }
        // Waits at most pollMs for room in the send buffer, then tries again whatever poll
        // returned.
        pollfd p{socket_, POLLOUT, 0};
        ::poll(&p, 1, timings_.pollMs);
    }
    return 0;
}

int SWL_TCPLink::SendMsg(std::span<const std::uint8_t> data, const std::atomic<bool>* cancel) {
    // The size is checked before the lock is taken, so an oversized message fails without touching
    // the link.
    if (data.size() > qyn::wire::kMaxMessageLength) return -1;
    // Header and body go out in one SendLoop under sendLock_, so the keepalive thread cannot put
    // its frame between them.
    const auto header = qyn::wire::EncodeFrameHeader(static_cast<std::uint32_t>(data.size()));
    qyn::LockGuard g(sendLock_);
    return SendLoop({header, data}, timings_.sendStallMs, cancel);
}

int SWL_TCPLink::SendRaw(std::span<const std::uint8_t> data, bool noTimeout, int timeoutMs,
                         const std::atomic<bool>* cancel) {
    qyn::LockGuard g(sendLock_);
    // noTimeout overrides timeoutMs, and a negative timeoutMs also means no limit.
    return SendLoop({data}, noTimeout ? -1 : timeoutMs, cancel);
}

int SWL_TCPLink::SendFragment(std::span<const std::uint8_t, qyn::wire::kFragmentHeaderSize> header,
                              std::span<const std::uint8_t> data) {
    // The fragment length is read at offset 16 of the caller's header. data may be longer, but
    // only that many bytes follow, behind a frame header whose length field holds kFragmentLength.
    const std::uint32_t length = qyn::wire::GetU32(header, 16);
    if (length > data.size()) return -1;
    const auto frame = qyn::wire::EncodeFrameHeader(qyn::wire::kFragmentLength);
    qyn::LockGuard g(sendLock_);
    return SendLoop({frame, header, data.first(length)}, timings_.sendStallMs, nullptr);
}

// ---- receiving ----

bool SWL_TCPLink::PollIn(int ms) const {
    pollfd p{socket_, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

int SWL_TCPLink::ReadExact(std::span<std::uint8_t> buffer, bool waitMode,
                           Clock::time_point deadline) {
    // An empty read still reports a closed link as an error.
    if (buffer.empty()) return closed_ ? kError : kOk;
    std::size_t got = 0;
    auto lastProgress = Clock::now();
    for (;;) {
        if (closed_) return kError;
        const long n = SWL_Recv(socket_, buffer.data() + got, buffer.size() - got);
        if (n > 0) {
            // Any received byte resets the watchdog's idle counter.
            idle_ = 0;
            got += static_cast<std::size_t>(n);
            if (got == buffer.size()) return kOk;
            lastProgress = Clock::now();
            continue;
        }
        if (n == 0) {
            SWL_REPORT("peer closed");
            closed_ = true;
            return kPeerClosed;
        }
        const int err = errno;
        if (err == EINTR) continue;
        // recvStallMs bounds the gap between arriving bytes, while deadline bounds the whole call.
        if (!WouldBlock(err) || MsSince(lastProgress) > timings_.recvStallMs) {
            closed_ = true;
            return kError;
        }
        // Without waitMode, reading nothing at all returns kNothing cleanly. Once part of the
        // buffer is read it must be completed, since those bytes cannot be put back.
        if (!waitMode && got == 0) return kNothing;
        if (Clock::now() >= deadline) {
            // Inside a frame: what is left of it would be read as the next
            // frame, so the link cannot go on.
            SWL_REPORT("time-out inside a frame");
            closed_ = true;
            return kNothing;
        }
        // Sleeps until data arrives, pollMs passes or the deadline comes, whichever is first, and
        // then retries the recv.
        PollIn(PollSlice(timings_.pollMs, deadline));
    }
}

int SWL_TCPLink::RecvData(std::span<std::uint8_t> buffer, int timeoutMs) {
    qyn::noteBlockingCall("greeting");
    qyn::LockGuard g(recvLock_);
    std::size_t got = 0;
    // One bound over the whole read: a peer that trickles its bytes does not
    // stretch it.
    const auto start = Clock::now();
    while (got < buffer.size()) {
        if (closed_) return kError;
        const long n = SWL_Recv(socket_, buffer.data() + got, buffer.size() - got);
        if (n > 0) {
            idle_ = 0;
            got += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) {
            SWL_REPORT("peer closed");
            closed_ = true;
            return kPeerClosed;
        }
        const int err = errno;
        if (err == EINTR) continue;
        if (!WouldBlock(err)) {
            SWL_REPORT();
            closed_ = true;
            return kError;
        }
        // For example, with timeoutMs 500 and 495 ms already spent, 5 ms are left and the poll
        // waits min(5, pollMs)+1 ms. The +1 keeps a remainder of 0 from becoming a busy poll.
        const long long left = timeoutMs - MsSince(start);
        if (left < 0) {
            // A time-out here closes the link just as an error would, but is returned as kNothing.
            closed_ = true;
            return kNothing;
        }
        PollIn(static_cast<int>(std::min<long long>(left, timings_.pollMs)) + 1);
    }
    return kOk;
}

int SWL_TCPLink::ProtocolError(const char* what) {
    SWL_REPORT(what);
    closed_ = true;
    return kError;
}

int SWL_TCPLink::Discard(std::uint32_t length, Clock::time_point deadline) {
    // The scratch buffer is at most 64 KiB however long the discarded fragment is.
    std::vector<std::uint8_t> scratch(std::min<std::uint32_t>(length, 64 * 1024));
    while (length > 0) {
        const std::uint32_t part = std::min<std::uint32_t>(length, scratch.size());
        const int rc = ReadExact(std::span(scratch).first(part), true, deadline);
        if (rc != kOk) return rc;
        length -= part;
    }
    return kOk;
}

int SWL_TCPLink::Append(std::vector<std::uint8_t>& buffer, std::uint32_t length,
                        Clock::time_point deadline) {
    // The buffer grows with the data that really arrives, not with what a
    // header announces.
    constexpr std::uint32_t kChunk = 64 * 1024;
    while (length > 0) {
        const std::uint32_t part = std::min(length, kChunk);
        const std::size_t at = buffer.size();
        // When a read fails the buffer keeps this chunk's zero-filled tail; each caller drops the
        // buffer in that case.
        buffer.resize(at + part);
        const int rc = ReadExact(std::span(buffer).subspan(at), true, deadline);
        if (rc != kOk) return rc;
        length -= part;
    }
    return kOk;
}

// 0 with a whole message in out; 1 when the fragment was stored or dropped
// without completing a message; 2 or 3 when the link failed (1 also when the
// deadline passed inside the fragment, which closes the link).
int SWL_TCPLink::ReadFragment(std::vector<std::uint8_t>& out, Clock::time_point deadline) {
    std::array<std::uint8_t, qyn::wire::kFragmentHeaderSize> raw{};
    const int rc = ReadExact(raw, true, deadline);
    if (rc != kOk) return rc;
    const qyn::wire::FragmentHeader h = qyn::wire::ParseFragmentHeader(raw);
    // h.slot is used as an index only after the header has passed FragmentHeaderValid.
    if (!qyn::wire::FragmentHeaderValid(h)) return ProtocolError("malformed fragment header");

    Slot& slot = slots_[h.slot];
    if (h.index == 1) {
        // A first fragment restarts its slot; an unfinished message there is lost.
        slot.active = true;
        slot.messageId = h.messageId;
        slot.count = h.count;
        slot.total = h.totalLength;
        slot.filled = 0;
        slot.buffer.clear();
    } else if (!slot.active || slot.messageId != h.messageId || slot.count != h.count ||
               slot.total != h.totalLength) {
        // A later fragment that does not match its slot's open message is read and thrown away, so
        // the stream stays aligned on frame boundaries.
        const int d = Discard(h.fragmentLength, deadline);
        return d == kOk ? kNothing : d;
    }
    // slot.total - slot.filled cannot underflow, because filled only grows by fragment lengths
    // that passed this check.
    if (h.fragmentLength > slot.total - slot.filled) {
        slot.active = false;
        slot.buffer = {};
        return ProtocolError("fragment beyond its message");
    }
    const int r = Append(slot.buffer, h.fragmentLength, deadline);
    if (r != kOk) {
        slot.active = false;
        slot.buffer = {};
        return r;
    }
    slot.filled += h.fragmentLength;
    // Only the announced last index completes the message; for example, with count 3 only index 3
    // does.
    if (h.index != slot.count) return kNothing;
    slot.active = false;
    if (slot.filled != slot.total) {
        // Filling the rest would cost the announced size for a few bytes sent.
        slot.buffer = {};
        return ProtocolError("last fragment leaves its message short");
    }
    out = std::move(slot.buffer);
    slot.buffer = {};
    return kOk;
}

int SWL_TCPLink::RecvMsg(std::vector<std::uint8_t>& out, bool wait, int timeoutMs) {
    if (wait) qyn::noteBlockingCall("receive");
    qyn::LockGuard g(recvLock_);
    // The bound holds inside a frame too: a peer that trickles a frame, or
    // stops in its middle, cannot keep a wait beyond it.
    const auto deadline =
        wait && timeoutMs > 0 ? Clock::now() + std::chrono::milliseconds(timeoutMs) : kNoDeadline;
    auto mayWait = [&] { return wait && Clock::now() <= deadline; };
    for (;;) {
        std::array<std::uint8_t, qyn::wire::kFrameHeaderSize> raw{};
        // The header is read in non-wait mode, so an empty socket returns kNothing and the loop
        // decides whether to keep waiting.
        int rc = ReadExact(raw, false, deadline);
        if (rc == kNothing) {
            if (closed_ || !mayWait()) return kNothing;
            PollIn(PollSlice(timings_.pollMs, deadline));
            continue;
        }
        if (rc != kOk) return rc;
        const qyn::wire::FrameHeader h = qyn::wire::ParseFrameHeader(raw);
        if (!h.magicOk) {
            SWL_REPORT("bad frame magic");
            return kError;
        }
        // Keepalive frames carry no body; the bytes of their header have already reset idle_.
        if (h.length == qyn::wire::kKeepaliveLength) {
            if (!mayWait()) return kNothing;
            continue;
        }
        if (h.length == qyn::wire::kFragmentLength) {
            rc = ReadFragment(out, deadline);
            // A fragment that did not complete a message lets the loop read the next frame while
            // waiting is still allowed.
            if (rc != kNothing || closed_) return rc;
            if (!mayWait()) return kNothing;
            continue;
        }
        if (h.length > qyn::wire::kMaxMessageLength) return ProtocolError("message too long");
        std::vector<std::uint8_t> body;
        // Append allocates only as bytes arrive, so a header claiming the maximum length costs no
        // more memory than the peer actually sends.
        rc = Append(body, h.length, deadline);
        if (rc != kOk) return rc;
        out = std::move(body);
        return kOk;
    }
}

// ---- threads ----

void SWL_TCPLink::Tick(const std::atomic<bool>& running) {
    // When set, the test hook replaces the timed wait entirely.
    if (timings_.tick) {
        timings_.tick(running);
        return;
    }
    qyn::LockGuard l(wakeLock_);
    // Returns after tickMs, or as soon as StopThread clears running and notifies.
    wake_.wait_for(l.native(), std::chrono::milliseconds(timings_.tickMs),
                   [&] { return !running; });
}

void SWL_TCPLink::ReportLoss() {
    // exchange lets only the first caller invoke the callback, whether that is a thread or the
    // destructor.
    if (lossReported_.exchange(true)) return;
    MessageCallback cb;
    void* user;
    {
        qyn::LockGuard g(callbackLock_);
        cb = callback_;
        user = user_;
    }
    // The callback is called outside callbackLock_. A null message with length -1 signals the
    // loss.
    if (cb) cb(user, nullptr, -1);
}

void SWL_TCPLink::KeepaliveThread() {
    const auto keepalive = qyn::wire::EncodeFrameHeader(qyn::wire::kKeepaliveLength);
    int pass = 0;
    while (!closed_) {
        // With keepaliveTicks 10 and tickMs 100, a bare frame header goes out about once a second,
        // the first on the tenth pass.
        if (++pass % timings_.keepaliveTicks == 0) {
            qyn::LockGuard g(sendLock_);
            if (SendLoop({keepalive}, timings_.sendStallMs, nullptr) != 0) {
                closed_ = true;
                break;
            }
        }
        Tick(keepaliveRunning_);
        // A stop request returns without ReportLoss; the destructor reports the loss instead.
        if (!keepaliveRunning_) return;
    }
    ReportLoss();
}

void SWL_TCPLink::WatchdogThread() {
    int ticks = 0;
    while (watchdogRunning_) {
        // idle_ rises once every watchdogTicksPerCount ticks, and any received byte resets it.
        // With the defaults of 100 ms, 10 and 20, the link is declared lost after about 20 quiet
        // seconds.
        if (idle_ >= timings_.watchdogIdleLimit) {
            closed_ = true;
            ReportLoss();
            return;
        }
        if (closed_) {
            ReportLoss();
            return;
        }
        Tick(watchdogRunning_);
        if (++ticks % timings_.watchdogTicksPerCount == 0) ++idle_;
    }
}

void SWL_TCPLink::RecvThread() {
    std::vector<std::uint8_t> message;
    while (recvRunning_) {
        // A non-waiting read returns kNothing at once when no frame header has started, so the
        // loop soon notices recvRunning_ being cleared.
        const int rc = RecvMsg(message, false, 0);
        if (rc == kOk) {
            MessageCallback cb;
            void* user;
            {
                qyn::LockGuard g(callbackLock_);
                cb = callback_;
                user = user_;
            }
            if (cb) cb(user, message.data(), static_cast<int>(message.size()));
            // message is emptied after the callback, so the callback must not keep the pointer it
            // was given.
            message = {};
            continue;
        }
        if (rc == kPeerClosed || rc == kError) break;
        PollIn(timings_.recvIdleMs);
    }
    // The flag is cleared on every exit, so StartRecvThread can join this thread and start a fresh
    // one.
    recvRunning_ = false;
}
