/*
 * Tells whether a device's TCP port accepts a connection within a time-out, and picks which of a
 * device's two addresses to use. The numeric probe starts a non-blocking connect, waits with poll
 * until the socket is writable, then lets the socket's pending error decide. The text form only
 * parses the address and hands it on. The address choice probes just the second address and
 * returns the first one without probing it.
 */
#include "device/search/Reachability.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

#include "device/socket/BlockingCallGuard.h"
#include "device/socket/StrictIpv4.h"
#include "log/Log.h"

namespace qyn {

namespace {

struct SocketCloser {
    int fd;
    ~SocketCloser() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

bool probeTcpPort(std::uint32_t address, std::uint16_t port, int timeoutMs) {
    noteBlockingCall("probe");
    // The closer shuts the socket on every return, success included, so the probe only tests and
    // never hands a connection on.
    SocketCloser s{::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
    if (s.fd < 0) {
        return false;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = address;
    if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
        return true;
    }
    if (errno != EINPROGRESS) {
        return false;
    }
    using Clock = std::chrono::steady_clock;
    // A negative time-out counts as 0, which still polls once without waiting.
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd p{s.fd, POLLOUT, 0};
        const int n = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        // An interrupted wait retries with the time left recomputed from the fixed end, so signals
        // do not stretch the time-out.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the time ran out; any other poll error also reports the port as unreachable.
        if (n <= 0) {
            return false;
        }
        // Writable also means "failed": the pending error decides.
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
            return false;
        }
        return err == 0;
    }
}

bool probeTcpPort(const char* address, std::uint16_t port, int timeoutMs) {
    if (!address || !*address) {
        return false;
    }
    in_addr a{};
    if (::inet_pton(AF_INET, address, &a) != 1) {
        return false;
    }
    return probeTcpPort(a.s_addr, port, timeoutMs);
}

std::string pickReachableAddress(const DeviceInfo* device, std::uint16_t port,
                                 const ReachabilityTimings& timings) {
    if (!device) {
        return {};
    }
    if (port == 0) {
        port = device->dataPort;
    }
    if (isStrictIpv4(device->ip2) && probeTcpPort(device->ip2.c_str(), port, timings.pickProbeMs)) {
        return device->ip2;
    }
    // Nothing may connect to anything but a dotted address.
    if (!isStrictIpv4(device->ip)) {
        QYN_LOG(2, "no usable address, mac: %s", device->mac.c_str());
        return {};
    }
    return device->ip;
}

bool addLinkLocalRoute() {
    QYN_LOG(1, "link-local route not added: needs root and a route command");
    return false;
}

}  // namespace qyn
