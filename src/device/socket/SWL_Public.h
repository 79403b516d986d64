// Free socket functions of the socket layer, over POSIX sockets. Every socket
// the layer makes is non-blocking and close-on-exec; every wait is a poll()
// with a time-out; no send raises SIGPIPE.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

using SWL_socket_t = int;
inline constexpr SWL_socket_t SWL_INVALID_SOCKET = -1;

// Waits and pauses of the socket layer; tests shorten them.
struct SWL_Timings {
    int connectSliceMs = 1000;       // one connect attempt at most
    int sendStallMs = 20000;         // a send without progress this long closes the link
    int recvStallMs = 20000;         // a message read without progress this long closes the link
    int pollMs = 10;                 // pause while a read or send would block
    int recvIdleMs = 3;              // pause of the receive thread between empty polls
    int tickMs = 100;                // tick of the keepalive and watchdog threads
    int keepaliveTicks = 10;         // a keepalive every this many ticks (about once a second)
    int watchdogTicksPerCount = 10;  // ticks per step of the idle counter (a second)
    int watchdogIdleLimit = 20;      // idle counts until the link is declared lost
    // Tests drive the keepalive and watchdog threads with ticks of their own:
    // when set, a tick is this call in place of a pause of tickMs. It returns
    // at the next tick, or soon after running is cleared.
    std::function<void(const std::atomic<bool>& running)> tick;
};

// Reference-counted start and end of the socket library; on this platform
// they only keep the count. 0 on success.
int SWL_Init();
int SWL_Quit();

// socket(), then SO_REUSEADDR, non-blocking and close-on-exec; -1 on failure.
SWL_socket_t SWL_CreateSocket(int family, int type, int protocol);
// Connects within timeoutMs (0: no waiting at all). 0 when connected, -1 when
// the connect failed or did not finish in time; the socket's pending error
// (SO_ERROR) decides, so a refused connect is a failure.
[[nodiscard]] int SWL_Connect(SWL_socket_t s, const sockaddr* addr, socklen_t length,
                              int timeoutMs);
// One send (never raising SIGPIPE); bytes sent or -1.
[[nodiscard]] long SWL_Send(SWL_socket_t s, const void* data, std::size_t length);
// One gathered send of the parts, in order, as SWL_Send.
[[nodiscard]] long SWL_SendV(SWL_socket_t s, const iovec* parts, std::size_t count);
// One recv; bytes received, 0 when the peer closed, -1 on error or would-block.
[[nodiscard]] long SWL_Recv(SWL_socket_t s, void* buffer, std::size_t size);
// Closes the socket and sets it to -1; the result of close() (0 for -1).
int SWL_CloseSocket(SWL_socket_t* s);

// Strict dotted quad as qyn::ipv4Value reads it: four decimal parts of one to
// three digits, each below 256, separated by '.', nothing before or after.
// The address is in network byte order. 0 or -1.
[[nodiscard]] int SWL_ParseIPv4(std::string_view text, std::uint32_t* address);
// SWL_ParseIPv4 returning the address itself, or 0xFFFFFFFF (-1).
std::uint32_t SWL_InetAddr(std::string_view text);

// Accepts on a listening socket; the new socket is non-blocking and
// close-on-exec, the peer's address and port (host order) are returned.
// Would-block returns 0, other failures -1.
SWL_socket_t SWL_Accept(SWL_socket_t s, std::uint32_t* address, std::uint16_t* port);
int SWL_Shutdown(SWL_socket_t s, int how);
[[nodiscard]] int SWL_Bind(SWL_socket_t s, const sockaddr* addr, socklen_t length);
[[nodiscard]] int SWL_Listen(SWL_socket_t s, int backlog);
// A datagram socket with SO_REUSEADDR, non-blocking and close-on-exec; -1 on failure.
SWL_socket_t SWL_CreateUdpSocket();
// SWL_CreateUdpSocket bound to any address and the given port; -1 on failure.
SWL_socket_t SWL_BindUdp(std::uint16_t port);
// 0 sent, 1 would block, -1 failure. Address in network order, port in host order.
[[nodiscard]] int SWL_SendTo(SWL_socket_t s, const void* data, std::size_t length,
                             std::uint32_t address, std::uint16_t port);
// With a non-zero time-out waits that long for the socket to become readable
// (-3 when the wait fails, -1 when nothing arrived). Then: the byte count and
// the sender, -1 on would-block, -2 with the sender on a connection reset, -3
// on other failures.
[[nodiscard]] long SWL_RecvFrom(SWL_socket_t s, void* buffer, std::size_t size,
                                std::uint32_t* address, std::uint16_t* port, int timeoutMs);
// Network-order address as dotted-quad text.
std::string SWL_FormatIPv4(std::uint32_t address);
// "address:port" ("*" as address means 0; at most 31 characters used). On
// failure the address keeps its value and -1 is returned.
[[nodiscard]] int SWL_ParseAddrPort(std::string_view text, std::uint32_t* address,
                                    std::uint16_t* port);
// Local and peer address (network order) and port (host order) of a socket.
[[nodiscard]] int SWL_GetLocalAddr(SWL_socket_t s, std::uint32_t* address, std::uint16_t* port);
[[nodiscard]] int SWL_GetLocalAddrText(SWL_socket_t s, std::string* address, std::uint16_t* port);
[[nodiscard]] int SWL_GetPeerAddr(SWL_socket_t s, std::uint32_t* address, std::uint16_t* port);
[[nodiscard]] int SWL_GetPeerAddrText(SWL_socket_t s, std::string* address, std::uint16_t* port);

namespace qyn::swl_detail {
// Writes "<file> <line> " and the text of errno to standard error, as perror does.
void Report(const char* file, int line);
// The same with a text of our own in place of errno's.
void Report(const char* file, int line, const char* what);
}  // namespace qyn::swl_detail

#define SWL_REPORT(...) ::qyn::swl_detail::Report(__FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
