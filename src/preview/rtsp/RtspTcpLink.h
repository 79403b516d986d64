// The TCP connection of one RTSP session over the socket layer: connect
// within a limit, a receive thread that hands every received block to the
// client and ends at the peer's close, and whole sends.
#pragma once

#include "foundation/concurrency/Mutex.h"
#include "foundation/system/UniqueFd.h"
#include "preview/rtsp/RtspTimings.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

class CRtspTcpLink {
public:
    // Called on the receive thread with each received block; a null block
    // and length -1 once when the connection has ended (peer closed, error).
    using DataCallback = void (*)(void* user, const std::uint8_t* bytes, int length);

    // host: a dotted IPv4 address of at most 31 characters; none otherwise.
    [[nodiscard]] static std::unique_ptr<CRtspTcpLink> Create(std::string_view host,
                                                              std::uint16_t port,
                                                              const RtspTimings& timings = {});
    // Calls Destroy.
    ~CRtspTcpLink();
    CRtspTcpLink(const CRtspTcpLink&) = delete;
    CRtspTcpLink& operator=(const CRtspTcpLink&) = delete;

    // Connects (a connection left from an earlier Start is closed first) and
    // starts the receive thread. 1, or 0 when the connect failed.
    [[nodiscard]] int Start(void* user, DataCallback callback, std::string_view url, int stream);
    // All bytes, waiting at most the send limit for room; 0 or -1.
    [[nodiscard]] int Send(const void* bytes, std::size_t length);
    // Joins the receive thread and closes the socket.
    void Stop();
    // Stop, then gives back the socket layer's start-up; once only. The
    // owner drops the link after it.
    void Destroy();
    // Connects as Start does and sends an OPTIONS request; 1 sent, else 0.
    [[nodiscard]] int Probe();

    bool connected() const { return connected_.load(); }

private:
    CRtspTcpLink(std::string host, std::uint16_t port, const RtspTimings& timings);
    [[nodiscard]] bool Connect();
    void ReceiveThread();

    const RtspTimings timings_;
    const std::string host_;
    const std::uint16_t port_;
    // Set by Start before the receive thread runs, read by that thread.
    std::string url_;
    int stream_ = 0;
    void* user_ = nullptr;
    DataCallback callback_ = nullptr;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> connected_{false};
    bool destroyed_ = false;
    qyn::UniqueFd wake_;  // an eventfd that ends the receive thread's wait
    qyn::Mutex sendLock_;
    int socket_ QYN_GUARDED_BY(sendLock_) = -1;
};
