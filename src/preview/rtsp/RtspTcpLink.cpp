/*
 * Runs the TCP side of one RTSP session. Create checks the host and takes the socket layer's
 * start-up. Start connects and launches a receive thread that polls the socket together with an
 * eventfd. Stop wakes that thread, joins it and then closes the socket. The descriptor is shared
 * under sendLock_: Connect publishes it, Send writes through it, and Stop closes it only after
 * joining the receive thread, which polls its own copy.
 */
#include "preview/rtsp/RtspTcpLink.h"

#include "device/socket/SWL_Public.h"
#include "log/Log.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <vector>

std::unique_ptr<CRtspTcpLink> CRtspTcpLink::Create(std::string_view host, std::uint16_t port,
                                                   const RtspTimings& timings) {
    std::uint32_t address = 0;
    // A host refused here gives no link and no SWL_Init, so the SWL_Quit in Destroy pairs only
    // with links that were made.
    if (host.size() > 31 || SWL_ParseIPv4(host, &address) != 0) return nullptr;
    SWL_Init();
    return std::unique_ptr<CRtspTcpLink>(new CRtspTcpLink(std::string(host), port, timings));
}

CRtspTcpLink::CRtspTcpLink(std::string host, std::uint16_t port, const RtspTimings& timings)
    : timings_(timings), host_(std::move(host)), port_(port) {}

CRtspTcpLink::~CRtspTcpLink() {
    Destroy();
}

void CRtspTcpLink::Destroy() {
    // A second call, such as the destructor's after an explicit Destroy, does nothing, so SWL_Quit
    // runs once per link.
    if (destroyed_) return;
    destroyed_ = true;
    Stop();
    SWL_Quit();
}

bool CRtspTcpLink::Connect() {
    std::uint32_t address = 0;
    if (SWL_ParseIPv4(host_, &address) != 0) return false;
    int s = SWL_CreateSocket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = htons(port_);
    if (SWL_Connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a, timings_.connectMs) != 0) {
        SWL_CloseSocket(&s);
        return false;
    }
    // Requests go out as whole small writes, two SETUPs back to back: no
    // waiting for the peer's delayed acknowledgement.
    const int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    qyn::LockGuard guard(sendLock_);
    socket_ = s;
    connected_ = true;
    return true;
}

int CRtspTcpLink::Start(void* user, DataCallback callback, std::string_view url, int stream) {
    // A link already running is shut down first, so a second Start leaves no thread or socket
    // behind.
    Stop();
    callback_ = callback;
    user_ = user;
    url_ = std::string(url);
    stream_ = stream;
    if (!Connect()) {
        QYN_LOG(2, "no connection to %s:%u", host_.c_str(), static_cast<unsigned>(port_));
        return 0;
    }
    // If no eventfd can be made, the fresh connection is closed again and Start reports 0.
    wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_) {
        Stop();
        return 0;
    }
    running_ = true;
    thread_ = std::thread([this] { ReceiveThread(); });
    return 1;
}

void CRtspTcpLink::Stop() {
    running_ = false;
    if (wake_) {
        const std::uint64_t one = 1;
        // The write makes the eventfd readable, so poll returns at once instead of after up to
        // pollMs. It is never read back; the loop ends on running_.
        [[maybe_unused]] const auto n = ::write(wake_.get(), &one, sizeof one);
    }
    // Joined before the socket is closed, because the receive thread reads its own copy of the
    // descriptor without the lock.
    if (thread_.joinable()) thread_.join();
    wake_.reset();
    qyn::LockGuard guard(sendLock_);
    connected_ = false;
    if (socket_ >= 0) SWL_CloseSocket(&socket_);
}

void CRtspTcpLink::ReceiveThread() {
    pthread_setname_np(pthread_self(), "rtsp-receive");
    std::vector<std::uint8_t> block(65535);
    int socket = -1;  // stays open until Stop has joined this thread
    {
        qyn::LockGuard guard(sendLock_);
        // Copied once under the lock, so the loop can poll and read without holding it against
        // Send.
        socket = socket_;
    }
    bool ended = false;
    while (running_ && !ended) {
        pollfd fds[2] = {{socket, POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, timings_.pollMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            ended = true;
            break;
        }
        // A timeout, or a wake from the eventfd alone, goes back to check running_. POLLHUP and
        // POLLERR go on to the read, which then returns 0 or fails and ends the loop.
        if (ready == 0 || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const long n = SWL_Recv(socket, block.data(), block.size());
        if (n > 0) {
            callback_(user_, block.data(), static_cast<int>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            ended = true;
        }
    }
    // The end callback fires only when the connection itself ended, not when Stop cleared
    // running_.
    if (ended) {
        connected_ = false;
        callback_(user_, nullptr, -1);
    }
}

int CRtspTcpLink::Send(const void* bytes, std::size_t length) {
    // Holding the lock for all the writes keeps two Sends from interleaving their bytes and keeps
    // Stop from closing the socket midway.
    qyn::LockGuard guard(sendLock_);
    if (socket_ < 0) return -1;
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    // One deadline covers the whole call, not each write. With sendStallMs 2000, a send that moves
    // part of its bytes and then finds no room fails about 2000 ms after it began.
    const auto stallEnd =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timings_.sendStallMs);
    while (length > 0) {
        const long n = SWL_Send(socket_, p, length);
        if (n > 0) {
            p += n;
            length -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              stallEnd - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return -1;
        pollfd out{socket_, POLLOUT, 0};
        if (::poll(&out, 1, static_cast<int>(left)) < 0 && errno != EINTR) return -1;
    }
    return 0;
}

int CRtspTcpLink::Probe() {
    Stop();
    if (!Connect()) return 0;
    char request[1024];
    const int n = std::snprintf(request, sizeof request,
                                "OPTIONS %s/profile%d RTSP/1.0\r\nCSeq: %d\r\nUser-Agent: "
                                "Halcyte.QYN\r\n\r\n",
                                url_.c_str(), stream_, 1);
    // A request that snprintf truncated, n at or over 1024, is not sent. Stream 2 gives url_
    // followed by "/profile2". The Stop below closes the connection again.
    const bool sent =
        n > 0 && static_cast<std::size_t>(n) < sizeof request && Send(request, n) == 0;
    Stop();
    return sent ? 1 : 0;
}
