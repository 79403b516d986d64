/*
 * Wraps POSIX socket calls for the socket layer: creating sockets with the non-blocking and
 * close-on-exec flags, connecting within a poll-bounded wait, single non-blocking sends and
 * receives, UDP send and receive, and strict parsing of IPv4 and "address:port" text. Addresses
 * cross the interface in network byte order and ports in host order, and each function converts
 * the port with htons or ntohs at the sockaddr boundary. Most failures return -1 with errno as the
 * system call left it. Some paths also log through Report, which restores errno so callers can
 * still inspect it. The only shared state is the init counter, which is guarded by its mutex.
 */
#include "device/socket/SWL_Public.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "foundation/concurrency/Mutex.h"
#include "foundation/system/NetworkAdapters.h"
#include "foundation/system/UniqueFd.h"
#include "foundation/text/Ipv4Value.h"

namespace qyn::swl_detail {

namespace {
// Strips the directories so reports show only the file name. For example,
// "src/device/socket/SWL_Public.cpp" gives "SWL_Public.cpp", and a path with no slash comes back
// whole.
const char* BaseName(const char* file) {
    const char* slash = std::strrchr(file, '/');
    return slash ? slash + 1 : file;
}
}  // namespace

void Report(const char* file, int line) {
    // snprintf may change errno itself, so errno is saved first and restored before perror reads
    // it. It is restored once more afterwards so the caller still sees the original failure code.
    const int saved = errno;
    char prefix[256];
    std::snprintf(prefix, sizeof prefix, "%s %d ", BaseName(file), line);
    errno = saved;
    std::perror(prefix);
    errno = saved;
}

void Report(const char* file, int line, const char* what) {
    const int saved = errno;
    std::fprintf(stderr, "%s %d : %s\n", BaseName(file), line, what);
    errno = saved;
}

}  // namespace qyn::swl_detail

namespace {

// Counts SWL_Init calls not yet matched by SWL_Quit. Every access holds g_initLock.
qyn::Mutex g_initLock;
int g_initCount QYN_GUARDED_BY(g_initLock) = 0;

// Adds O_NONBLOCK to the status flags and then sets FD_CLOEXEC. The result is false if any of the
// three fcntl calls fails. F_SETFD replaces all descriptor flags with FD_CLOEXEC alone.
bool MakeNonBlocking(SWL_socket_t s) {
    const int flags = ::fcntl(s, F_GETFL, 0);
    return flags >= 0 && ::fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0 &&
           ::fcntl(s, F_SETFD, FD_CLOEXEC) == 0;
}

// The address is stored as given, so it must already be in network order; only the port is
// converted. Zeroing the struct first also clears the padding in sin_zero.
bool ToSockaddr(std::uint32_t address, std::uint16_t port, sockaddr_in* out) {
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_addr.s_addr = address;
    out->sin_port = htons(port);
    return true;
}

// Shared body of the local and peer address getters: peer selects getpeername, otherwise
// getsockname is used. A socket whose reported family is not AF_INET counts as a failure, and the
// outputs are left untouched.
int NameOf(SWL_socket_t s, bool peer, std::uint32_t* address, std::uint16_t* port) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    const int rc = peer ? ::getpeername(s, reinterpret_cast<sockaddr*>(&sa), &len)
                        : ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
    if (rc != 0 || sa.sin_family != AF_INET) {
        SWL_REPORT();
        return -1;
    }
    if (address) *address = sa.sin_addr.s_addr;
    if (port) *port = ntohs(sa.sin_port);
    return 0;
}

}  // namespace

int SWL_Init() {
    qyn::LockGuard g(g_initLock);
    ++g_initCount;
    return 0;
}

int SWL_Quit() {
    qyn::LockGuard g(g_initLock);
    // Quit calls beyond the Init count leave the count at zero rather than negative.
    if (g_initCount > 0) --g_initCount;
    return 0;
}

SWL_socket_t SWL_CreateSocket(int family, int type, int protocol) {
    // The flags are passed to socket() itself, so the descriptor never exists without
    // close-on-exec. It is released to the caller only after every step has succeeded; the early
    // returns leave it to UniqueFd.
    qyn::UniqueFd s(::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol));
    if (!s) return SWL_INVALID_SOCKET;
    const int on = 1;
    if (::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        SWL_REPORT();
        return SWL_INVALID_SOCKET;
    }
    return s.release();
}

int SWL_Connect(SWL_socket_t s, const sockaddr* addr, socklen_t length, int timeoutMs) {
    // A connect on a non-blocking socket usually fails with EINPROGRESS. That error, EALREADY,
    // EINTR and EAGAIN fall through to the wait below. EISCONN means an earlier attempt already
    // succeeded. Any other error fails at once with errno kept.
    if (::connect(s, addr, length) != 0) {
        const int err = errno;
        if (err == EISCONN) return 0;
        if (err != EINPROGRESS && err != EALREADY && err != EINTR && err != EAGAIN) {
            errno = err;
            return -1;
        }
    }
    pollfd p{s, POLLOUT, 0};
    int rc;
    do {
        // A negative time-out becomes 0, a single check without waiting, instead of poll's endless
        // wait. After EINTR the poll restarts with the full time-out.
        rc = ::poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
    } while (rc < 0 && errno == EINTR);
    if (rc <= 0) {
        // A time-out is reported as ETIMEDOUT so callers can tell it apart from a failed poll,
        // which keeps poll's own errno.
        if (rc == 0) errno = ETIMEDOUT;
        return -1;
    }
    // Writable only says the attempt ended; the pending error says how.
    int soError = 0;
    socklen_t len = sizeof soError;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) return -1;
    if (soError != 0) {
        errno = soError;
        return -1;
    }
    return 0;
}

long SWL_Send(SWL_socket_t s, const void* data, std::size_t length) {
    // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of a SIGPIPE signal.
    // MSG_DONTWAIT keeps this one call from blocking whatever the socket's own flags are.
    return ::send(s, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
}

long SWL_SendV(SWL_socket_t s, const iovec* parts, std::size_t count) {
    msghdr m{};
    // sendmsg does not write through msg_iov; the const_cast only satisfies the type of the msghdr
    // field.
    m.msg_iov = const_cast<iovec*>(parts);
    m.msg_iovlen = count;
    return ::sendmsg(s, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
}

long SWL_Recv(SWL_socket_t s, void* buffer, std::size_t size) {
    return ::recv(s, buffer, size, MSG_DONTWAIT);
}

int SWL_CloseSocket(SWL_socket_t* s) {
    // A null pointer or an already closed handle returns 0 without calling close, so closing the
    // same handle twice is harmless.
    if (!s || *s < 0) return 0;
    const int rc = ::close(*s);
    *s = SWL_INVALID_SOCKET;
    return rc;
}

int SWL_ParseIPv4(std::string_view text, std::uint32_t* address) {
    // The project's one strict reader: inet_aton would take "10.1" and read
    // "010" as octal, and a tail after the address is no address.
    const std::optional<std::uint32_t> host = qyn::ipv4Value(text);
    if (!host) return -1;
    // The parsed value goes through htonl before it is stored, which gives the network order the
    // header promises.
    if (address) *address = htonl(*host);
    return 0;
}

std::uint32_t SWL_InetAddr(std::string_view text) {
    std::uint32_t a = 0;
    return SWL_ParseIPv4(text, &a) == 0 ? a : 0xFFFFFFFFu;
}

SWL_socket_t SWL_Accept(SWL_socket_t s, std::uint32_t* address, std::uint16_t* port) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // accept4 sets the new socket's flags in the same call, with no separate fcntl step.
    const SWL_socket_t c =
        ::accept4(s, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c < 0) {
        // An empty backlog on the non-blocking listener is reported as 0 rather than as a failure.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        SWL_REPORT();
        return -1;
    }
    if (address) *address = sa.sin_addr.s_addr;
    if (port) *port = ntohs(sa.sin_port);
    return c;
}

int SWL_Shutdown(SWL_socket_t s, int how) {
    return ::shutdown(s, how);
}

int SWL_Bind(SWL_socket_t s, const sockaddr* addr, socklen_t length) {
    return ::bind(s, addr, length);
}

int SWL_Listen(SWL_socket_t s, int backlog) {
    return ::listen(s, backlog);
}

SWL_socket_t SWL_CreateUdpSocket() {
    qyn::UniqueFd s(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!s) {
        SWL_REPORT();
        return SWL_INVALID_SOCKET;
    }
    const int on = 1;
    // SOCK_NONBLOCK and SOCK_CLOEXEC were already requested from socket(). MakeNonBlocking sets
    // them again, and the socket is also rejected if any of its fcntl calls fails.
    if (::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        !MakeNonBlocking(s.get())) {
        SWL_REPORT();
        return SWL_INVALID_SOCKET;
    }
    return s.release();
}

SWL_socket_t SWL_BindUdp(std::uint16_t port) {
    qyn::UniqueFd s(SWL_CreateUdpSocket());
    if (!s) return SWL_INVALID_SOCKET;
    sockaddr_in sa;
    // htonl(INADDR_ANY) binds the port on every local interface.
    ToSockaddr(htonl(INADDR_ANY), port, &sa);
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        SWL_REPORT();
        return SWL_INVALID_SOCKET;
    }
    return s.release();
}

int SWL_SendTo(SWL_socket_t s, const void* data, std::size_t length, std::uint32_t address,
               std::uint16_t port) {
    sockaddr_in sa;
    ToSockaddr(address, port, &sa);
    // No MSG_DONTWAIT is passed, so the socket's own O_NONBLOCK decides whether sendto may block.
    // Any non-negative count counts as sent.
    const long n =
        ::sendto(s, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (n >= 0) return 0;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 1;
    SWL_REPORT();
    return -1;
}

long SWL_RecvFrom(SWL_socket_t s, void* buffer, std::size_t size, std::uint32_t* address,
                  std::uint16_t* port, int timeoutMs) {
    // A zero time-out skips the poll and reads at once. A negative one makes poll wait without
    // limit.
    if (timeoutMs != 0) {
        pollfd p{s, POLLIN, 0};
        const int rc = ::poll(&p, 1, timeoutMs);
        if (rc < 0) return -3;
        if (rc == 0) return -1;
    }
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    const long n = ::recvfrom(s, buffer, size, 0, reinterpret_cast<sockaddr*>(&sa), &len);
    // These two errors are returned as -2, with the sender fields filled from sa. sa stays zero if
    // recvfrom did not write it.
    if (n >= 0 || errno == ECONNRESET || errno == ECONNREFUSED) {
        if (address) *address = sa.sin_addr.s_addr;
        if (port) *port = ntohs(sa.sin_port);
        return n >= 0 ? n : -2;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
    return -3;
}

std::string SWL_FormatIPv4(std::uint32_t address) {
    return qyn::addressToText(address, AF_INET);
}

int SWL_ParseAddrPort(std::string_view text, std::uint32_t* address, std::uint16_t* port) {
    // Only the first 31 characters are examined, so a longer text is judged by that prefix alone.
    text = text.substr(0, 31);
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return -1;
    const std::string_view host = text.substr(0, colon);
    const std::string_view digits = text.substr(colon + 1);
    std::uint32_t a = 0;
    // "*" leaves a at 0, which stands for any address.
    if (host != "*" && SWL_ParseIPv4(host, &a) != 0) return -1;
    if (digits.empty() || digits.size() > 5) return -1;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return -1;
    if (address) *address = a;
    if (port) *port = static_cast<std::uint16_t>(value);
    return 0;
}

int SWL_GetLocalAddr(SWL_socket_t s, std::uint32_t* address, std::uint16_t* port) {
    return NameOf(s, false, address, port);
}

int SWL_GetLocalAddrText(SWL_socket_t s, std::string* address, std::uint16_t* port) {
    std::uint32_t a = 0;
    if (NameOf(s, false, &a, port) != 0) return -1;
    // a is still in the network order NameOf returned, which is the order SWL_FormatIPv4 takes.
    if (address) *address = SWL_FormatIPv4(a);
    return 0;
}

int SWL_GetPeerAddr(SWL_socket_t s, std::uint32_t* address, std::uint16_t* port) {
    return NameOf(s, true, address, port);
}

int SWL_GetPeerAddrText(SWL_socket_t s, std::string* address, std::uint16_t* port) {
    std::uint32_t a = 0;
    if (NameOf(s, true, &a, port) != 0) return -1;
    if (address) *address = SWL_FormatIPv4(a);
    return 0;
}
