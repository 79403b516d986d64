/*
 * Connects a TCP socket to one parsed IPv4 address, on the caller's thread or on a worker thread
 * the record owns. Connect cuts the time-out into slices, tries each under a lock and checks the
 * cancel flag between them; ConnectLink wraps the result in a link. The asynchronous forms run
 * either call on the worker, which StartAsync allows one at a time. The destructor sets the cancel
 * flag and joins the worker.
 */
#include "device/socket/SWL_ConnectProc.h"
#include "device/socket/BlockingCallGuard.h"

#include <arpa/inet.h>

#include <cstring>

std::unique_ptr<SWL_ConnectProc> SWL_ConnectProc::Create(std::string_view address,
                                                         std::uint16_t port,
                                                         const SWL_Timings& timings) {
    std::uint32_t a = 0;
    if (address.size() > 15 || SWL_ParseIPv4(address, &a) != 0) return nullptr;
    return std::unique_ptr<SWL_ConnectProc>(new SWL_ConnectProc(address, a, port, timings));
}

SWL_ConnectProc::SWL_ConnectProc(std::string_view address, std::uint32_t networkAddress,
                                 std::uint16_t port, const SWL_Timings& timings)
    : timings_(timings), addressText_(address), address_(networkAddress), port_(port) {}

SWL_ConnectProc::~SWL_ConnectProc() {
    cancel_ = true;
    {
        qyn::LockGuard g(asyncLock_);
        // Holding asyncLock_ while joining keeps StartAsync from starting another worker; cancel_
        // is set first so a running Connect stops after its current slice.
        if (asyncThread_.joinable()) asyncThread_.join();
    }
}

std::vector<int> SWL_ConnectProc::AttemptSlices(int timeoutMs, int sliceMs) {
    if (sliceMs <= 0) sliceMs = 1;
    if (timeoutMs < 0) timeoutMs = 0;
    // Example: 2500 ms in 1000 ms slices gives 1000, 1000, 500; 0 ms gives one 1000 ms slice.
    const int whole = timeoutMs / sliceMs;
    const int rest = timeoutMs % sliceMs;
    std::vector<int> slices(static_cast<std::size_t>(whole), sliceMs);
    if (rest != 0) slices.push_back(rest);
    if (slices.empty()) slices.push_back(sliceMs);
    return slices;
}

SWL_socket_t SWL_ConnectProc::Connect(int timeoutMs) {
    qyn::noteBlockingCall("connect");
    qyn::LockGuard g(connectLock_);
    if (!socket_) {
        socket_.reset(SWL_CreateSocket(AF_INET, SOCK_STREAM, 0));
        if (!socket_) {
            SWL_REPORT();
            return SWL_INVALID_SOCKET;
        }
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address_;
    sa.sin_port = htons(port_);
    for (int slice : AttemptSlices(timeoutMs, timings_.connectSliceMs)) {
        if (SWL_Connect(socket_.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa, slice) ==
            0) {
            // release() hands the descriptor to the caller, and the next Connect makes a new
            // socket.
            return socket_.release();
        }
        if (cancel_) break;
    }
    return SWL_INVALID_SOCKET;
}

std::unique_ptr<SWL_TCPLink> SWL_ConnectProc::ConnectLink(int timeoutMs) {
    SWL_socket_t s = Connect(timeoutMs);
    if (s < 0) return nullptr;
    auto link = SWL_TCPLink::Create(s, address_, port_, timings_);
    // Without a link the socket would have no owner, so it is closed here.
    if (!link) SWL_CloseSocket(&s);
    return link;
}

int SWL_ConnectProc::StartAsync(std::function<void()> work) {
    qyn::LockGuard g(asyncLock_);
    if (busy_) return 1;
    // A finished worker must be joined before its std::thread is replaced, since assigning over a
    // joinable thread ends the process.
    if (asyncThread_.joinable()) asyncThread_.join();
    busy_ = true;
    try {
        asyncThread_ = std::thread([this, work = std::move(work)] {
            work();
            busy_ = false;
        });
    } catch (const std::system_error&) {
        busy_ = false;
        SWL_REPORT("thread not started");
        return 2;
    }
    return 0;
}

int SWL_ConnectProc::AsyncConnect(SocketCallback callback, void* user, int timeoutMs) {
    return StartAsync([this, callback = std::move(callback), user, timeoutMs] {
        SWL_socket_t s = Connect(timeoutMs);
        if (callback) {
            callback(s, user, 0);
        } else {
            // With no callback nobody would own the socket, so it is closed.
            SWL_CloseSocket(&s);
        }
    });
}

int SWL_ConnectProc::AsyncConnectLink(LinkCallback callback, void* user, int timeoutMs) {
    return StartAsync([this, callback = std::move(callback), user, timeoutMs] {
        auto link = ConnectLink(timeoutMs);
        if (callback) callback(std::move(link), user, 0);
    });
}
