// Connects a TCP socket to one device address within a time-out, in attempts
// of at most one second each, so that a cancel request is seen between them.
#pragma once

#include "device/socket/SWL_Public.h"
#include "device/socket/SWL_TCPLink.h"
#include "foundation/concurrency/Mutex.h"
#include "foundation/system/UniqueFd.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class SWL_ConnectProc {
public:
    // Called with (socket or -1, user value, 0); the callee owns the socket.
    using SocketCallback = std::function<void(SWL_socket_t, void*, int)>;
    // Called with (link or none, user value, 0); the callee owns the link.
    using LinkCallback = std::function<void(std::unique_ptr<SWL_TCPLink>, void*, int)>;

    // None when the address is not a dotted quad of at most 15 characters.
    static std::unique_ptr<SWL_ConnectProc> Create(std::string_view address, std::uint16_t port,
                                                   const SWL_Timings& timings = {});
    // Cancels, waits for an asynchronous connect and closes a socket still held.
    ~SWL_ConnectProc();

    SWL_ConnectProc(const SWL_ConnectProc&) = delete;
    SWL_ConnectProc& operator=(const SWL_ConnectProc&) = delete;

    // The connected socket, which the caller then owns, or -1. A socket that
    // failed to connect is kept for the next call.
    SWL_socket_t Connect(int timeoutMs);
    // Connect, then a link on the socket with this record's address and port.
    [[nodiscard]] std::unique_ptr<SWL_TCPLink> ConnectLink(int timeoutMs);
    // Connect (or ConnectLink) on a thread of the record's own.
    // 0 started, 1 busy, 2 thread not started.
    [[nodiscard]] int AsyncConnect(SocketCallback callback, void* user, int timeoutMs);
    [[nodiscard]] int AsyncConnectLink(LinkCallback callback, void* user, int timeoutMs);

    // The lengths of the connect attempts that a time-out is cut into: whole
    // slices, then the remainder; a time-out of 0 still makes one whole slice.
    static std::vector<int> AttemptSlices(int timeoutMs, int sliceMs);

    const std::string& AddressText() const { return addressText_; }

private:
    SWL_ConnectProc(std::string_view address, std::uint32_t networkAddress, std::uint16_t port,
                    const SWL_Timings& timings);
    [[nodiscard]] int StartAsync(std::function<void()> work);

    const SWL_Timings timings_;
    const std::string addressText_;
    const std::uint32_t address_;  // network order
    const std::uint16_t port_;     // host order
    // Kept between attempts until connected.
    qyn::UniqueFd socket_ QYN_GUARDED_BY(connectLock_);
    std::thread asyncThread_ QYN_GUARDED_BY(asyncLock_);
    std::atomic<bool> busy_{false};
    std::atomic<bool> cancel_{false};
    qyn::Mutex connectLock_;
    qyn::Mutex asyncLock_;
};
