// Owner of one protocol connection to an IP camera: creates it on a socket
// whose greeting its creator has read, logs in, forwards the tunnel, stream,
// configuration and upgrade calls, and, while a live stream is on, hands
// every frame the connection delivers to the player.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/link/FrameInput.h"
#include "device/link/NetDVSDevice.h"
#include "foundation/concurrency/Mutex.h"
#include "foundation/concurrency/ThreadAnnotations.h"

// Made only with new and ended only by Release, which deletes it: the
// destructor is private, so an instance on the stack, in a unique_ptr or a
// shared_ptr (which would delete it a second time) does not compile.
//
// Threads: [serialised] operations may be called on any thread but never
// overlap: the owner (the preview) calls them under a lock of its own. The
// wrapper is not bound to one thread. Only the connection's threads reach it concurrently: the
// receive thread through the frame callback, which reads nothing but the atomics player_ and
// streaming_, and the keepalive thread through the link-loss report, which reads the loss handler
// under a lock of its own. The connection's own operations keep the rules in NetDVSDevice.h: with
// calls serialised here they hold, save that the DVR upgrade calls read the link themselves and
// belong to a connection made by CreateDVRDevice (no receive thread).
class CNetIPCDevice final {
public:
    CNetIPCDevice() = default;
    CNetIPCDevice(const CNetIPCDevice&) = delete;
    CNetIPCDevice& operator=(const CNetIPCDevice&) = delete;

    // [serialised] Takes over the connected socket; the connection, or null
    // with error 13, 14 or 0xFFFF (the socket then stays the caller's). mac
    // names the device in the connection's log lines.
    [[nodiscard]] CNetDVSDevice* CreateDevice(
        SWL_socket_t socket, std::span<const std::uint8_t, qyn::wire::kGreetingSize> greeting,
        int* error, const NetDeviceTimings& timings = {}, std::string_view mac = {});
    // [serialised] The same on the socket of a link that served to read the
    // greeting. On success the connection owns the socket and the link is
    // freed (link empty); on failure the socket stays with the link, whose
    // end closes it: one close either way. No link: error 15.
    [[nodiscard]] CNetDVSDevice* CreateDevice(
        std::unique_ptr<SWL_TCPLink>& link,
        std::span<const std::uint8_t, qyn::wire::kGreetingSize> greeting, int* error,
        const NetDeviceTimings& timings = {}, std::string_view mac = {});
    [[nodiscard]] CNetDVSDevice* CreateDVRDevice(
        SWL_socket_t socket, std::span<const std::uint8_t, qyn::wire::kGreetingSize> greeting,
        int* error, const NetDeviceTimings& timings = {}, std::string_view mac = {});
    // [serialised] The log-in result; on a failure the connection is released
    // and dropped.
    [[nodiscard]] int Login(std::string_view user, std::string_view password);
    [[nodiscard]] int LoginDVR(std::string_view user, std::string_view password);

    // [any thread] The player that receives the frames; not owned. Change it
    // only while no stream runs.
    void SetPlayer(FrameInput* player) { player_.store(player); }
    // [any thread] Called once the connection's link is lost: on the link's
    // keepalive or watchdog thread, or on the thread that releases the
    // connection. It must not release the connection (that joins the thread
    // it runs on); it may only note or post. Empty: no report.
    using LinkLostHandler = std::function<void()>;
    void SetLinkLostHandler(LinkLostHandler handler);

    // [serialised] Sets the streaming flag (it stays set when the start fails)
    // and opens stream type 0 with the index; true when that succeeded.
    [[nodiscard]] bool StartLiveStream(int index);
    // [serialised] Closes the stream when the flag is set and clears the
    // flag; true.
    bool StopLiveStream(int index);

    // [serialised] Forwarded to the connection; without one: 4 (false,
    // nothing).
    [[nodiscard]] int GetHttpInfo(std::string_view apiName, std::string& answer,
                                  std::uint32_t& answerLength,
                                  std::span<const std::uint8_t> body = {});
    [[nodiscard]] int SetHttpInfo(std::span<const std::uint8_t> request);
    int GetConnectState();
    [[nodiscard]] int SetConfig(std::span<const std::uint8_t> items);
    [[nodiscard]] int GetConfig(std::span<const std::uint8_t> ids, std::vector<std::uint8_t>& out);
    [[nodiscard]] int SendUpgradeData(std::span<const std::uint8_t> block, int type);
    [[nodiscard]] int GetUpgradeProgress(int* percent, std::uint32_t imageSize, int* waitTenths);
    [[nodiscard]] int StartDVRUpgrade(std::vector<std::uint8_t>& answer);
    [[nodiscard]] int SendDVRUpgradeData(std::span<const std::uint8_t> message,
                                         std::vector<std::uint8_t>& answer);
    [[nodiscard]] int EndDVRUpgrade(std::vector<std::uint8_t>& answer);

    // [serialised, last] Releases the connection, then deletes this wrapper;
    // not from the player's inputFrame (the receive thread).
    void Release();

    // [serialised]
    CNetDVSDevice* device() const { return device_.get(); }
    // [any thread]
    bool everStarted() const { return started_.load() != 0; }

    // [any thread] The current UTC time in 100-ns units since 1601.
    static std::uint64_t CurrentFileTime();

private:
    // Frees a connection still held; only Release gets here.
    ~CNetIPCDevice();

    static int OnDeviceEvent(void* user, CNetDevice* device, int kind, int argument,
                             const void* data);
    void DropDevice();
    // Either log-in's result; a failed one drops the connection.
    [[nodiscard]] int KeepOnlyIfLoggedIn(int rc);

    std::unique_ptr<CNetDVSDevice> device_;  // the owner's lock serialises its use
    // Read by the connection's receive thread.
    std::atomic<FrameInput*> player_{nullptr};
    std::atomic<int> streaming_{0};
    std::atomic<int> started_{0};  // set by StartLiveStream
    qyn::Mutex handlerLock_;
    LinkLostHandler linkLost_ QYN_GUARDED_BY(handlerLock_);
};
