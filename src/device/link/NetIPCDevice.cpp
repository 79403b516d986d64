/*
 * Wraps one protocol connection held in device_. Each CreateDevice variant releases any earlier
 * connection and makes a new one, with OnDeviceEvent as its callback and this wrapper as the user
 * value. A failed log-in drops that connection again, and the other operations forward to it or
 * return 4 when none is held. OnDeviceEvent runs on the connection's threads: it sends link-loss
 * reports to the handler stored under handlerLock_, and it hands frames to the player only while
 * streaming_ is set.
 */
#include "device/link/NetIPCDevice.h"

#include <chrono>

CNetIPCDevice::~CNetIPCDevice() {
    DropDevice();
}

// Release runs before reset so that the connection's threads have ended before its memory is
// freed; afterwards device_ is empty and a second call does nothing.
void CNetIPCDevice::DropDevice() {
    if (device_) {
        device_->Release();
        device_.reset();
    }
}

CNetDVSDevice* CNetIPCDevice::CreateDevice(
    SWL_socket_t socket, std::span<const std::uint8_t, qyn::wire::kGreetingSize> greeting,
    int* error, const NetDeviceTimings& timings, std::string_view mac) {
    // Any earlier connection is released first, so after a failed creation device_ stays empty.
    DropDevice();
    device_ = CNetDVSDevice::CreateFromSocket(socket, greeting, &CNetIPCDevice::OnDeviceEvent, this,
                                              error, timings, mac);
    return device_.get();
}

CNetDVSDevice* CNetIPCDevice::CreateDevice(
    std::unique_ptr<SWL_TCPLink>& link,
    std::span<const std::uint8_t, qyn::wire::kGreetingSize> greeting, int* error,
    const NetDeviceTimings& timings, std::string_view mac) {
    // A missing link or an invalid socket still drops the held connection, so every creation call
    // leaves at most the new connection behind.
    if (!link || link->Socket() == SWL_INVALID_SOCKET) {
        DropDevice();
        if (error) *error = kNetDeviceRefused;
        return nullptr;
    }
    CNetDVSDevice* device = CreateDevice(link->Socket(), greeting, error, timings, mac);
    if (device) {
        // The connection's own link holds the socket now.
        link->Detach();
        link.reset();
    }
    return device;
}

CNetDVSDevice* CNetIPCDevice::CreateDVRDevice(
    SWL_socket_t socket, std::span<const std::uint8_t, qyn::wire::kGreetingSize> greeting,
    int* error, const NetDeviceTimings& timings, std::string_view mac) {
    DropDevice();
    device_ = CNetDVSDevice::CreateDVRFromSocket(socket, greeting, &CNetIPCDevice::OnDeviceEvent,
                                                 this, error, timings, mac);
    return device_.get();
}

// Any result but 0 drops the connection, so later forwarded calls return 4 until a new connection
// is created.
int CNetIPCDevice::KeepOnlyIfLoggedIn(int rc) {
    if (rc != kNetDeviceOk) {
        DropDevice();
    }
    return rc;
}

int CNetIPCDevice::Login(std::string_view user, std::string_view password) {
    if (!device_) {
        return kNetDeviceLinkFailed;
    }
    // info is filled by the connection but not kept here.
    LOGIN_DEVICE_INFO info;
    return KeepOnlyIfLoggedIn(device_->Login(user, password, &info, false));
}

int CNetIPCDevice::LoginDVR(std::string_view user, std::string_view password) {
    if (!device_) {
        return kNetDeviceLinkFailed;
    }
    LOGIN_DEVICE_INFO info;
    return KeepOnlyIfLoggedIn(device_->LoginDVR(user, password, &info));
}

bool CNetIPCDevice::StartLiveStream(int index) {
    // The flag is set before the stream is asked for, so frames the receive thread delivers right
    // after the start already pass the check in OnDeviceEvent; started_ records that a start was
    // tried, whatever its result.
    streaming_.store(1);
    started_.store(1);
    return device_ && device_->StartLiveStream(0, index) == kNetDeviceOk;
}

bool CNetIPCDevice::StopLiveStream(int index) {
    // Without the flag no stop is sent, so a repeated stop, or one without a start, only returns
    // true.
    if (streaming_.load() != 0) {
        if (device_) {
            device_->StopLiveStream(0, index);
        }
        streaming_.store(0);
    }
    return true;
}

int CNetIPCDevice::GetHttpInfo(std::string_view apiName, std::string& answer,
                               std::uint32_t& answerLength, std::span<const std::uint8_t> body) {
    return device_ ? device_->GetHttpInfo(apiName, answer, answerLength, body)
                   : kNetDeviceLinkFailed;
}

int CNetIPCDevice::SetHttpInfo(std::span<const std::uint8_t> request) {
    return device_ ? device_->SetHttpInfo(request) : kNetDeviceLinkFailed;
}

int CNetIPCDevice::GetConnectState() {
    return device_ ? device_->GetConnectState() : kNetDeviceLinkFailed;
}

int CNetIPCDevice::SetConfig(std::span<const std::uint8_t> items) {
    return device_ ? device_->SetConfig(items) : kNetDeviceLinkFailed;
}

int CNetIPCDevice::GetConfig(std::span<const std::uint8_t> ids, std::vector<std::uint8_t>& out) {
    return device_ ? device_->GetConfig(ids, out) : kNetDeviceLinkFailed;
}

int CNetIPCDevice::SendUpgradeData(std::span<const std::uint8_t> block, int type) {
    return device_ ? device_->SendUpgradeData(block, type) : kNetDeviceLinkFailed;
}

int CNetIPCDevice::GetUpgradeProgress(int* percent, std::uint32_t imageSize, int* waitTenths) {
    return device_ ? device_->GetUpgradeProgress(percent, imageSize, waitTenths)
                   : kNetDeviceLinkFailed;
}

int CNetIPCDevice::StartDVRUpgrade(std::vector<std::uint8_t>& answer) {
    return device_ ? device_->StartDVRUpgrade(answer) : kNetDeviceLinkFailed;
}

int CNetIPCDevice::SendDVRUpgradeData(std::span<const std::uint8_t> message,
                                      std::vector<std::uint8_t>& answer) {
    return device_ ? device_->SendDVRUpgradeData(message, answer) : kNetDeviceLinkFailed;
}

int CNetIPCDevice::EndDVRUpgrade(std::vector<std::uint8_t>& answer) {
    return device_ ? device_->EndDVRUpgrade(answer) : kNetDeviceLinkFailed;
}

void CNetIPCDevice::Release() {
    DropDevice();
    // The destructor runs DropDevice again, which finds device_ empty and does nothing.
    delete this;
}

std::uint64_t CNetIPCDevice::CurrentFileTime() {
    // 100-ns units between 1601-01-01 and 1970-01-01.
    constexpr std::uint64_t kEpochOffset = 116444736000000000ULL;
    const auto since1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    // Example: one second after the Unix epoch is 1000000000 ns, which is 10000000 units, giving
    // 116444736010000000.
    return kEpochOffset + static_cast<std::uint64_t>(since1970 / 100);
}

void CNetIPCDevice::SetLinkLostHandler(LinkLostHandler handler) {
    // The lock is needed because the keepalive thread copies the handler in OnDeviceEvent while
    // this may replace it.
    qyn::LockGuard guard(handlerLock_);
    linkLost_ = std::move(handler);
}

int CNetIPCDevice::OnDeviceEvent(void* user, CNetDevice* /*device*/, int kind, int argument,
                                 const void* data) {
    auto* self = static_cast<CNetIPCDevice*>(user);
    // A link-loss report carries no data and is handled even while no stream runs.
    if (self && kind == kNetDeviceLinkLost) {
        LinkLostHandler handler;
        {
            qyn::LockGuard guard(self->handlerLock_);
            handler = self->linkLost_;
        }
        // Called outside the lock, which guards only the handler's copy.
        if (handler) handler();
        return 0;
    }
    // Every other kind is ignored, and so is a frame that comes without data or while streaming_
    // is clear.
    if (!self || !data || kind != kNetDeviceFrame || self->streaming_.load() == 0) {
        return 0;
    }
    // player_ is loaded once, so a concurrent SetPlayer cannot change the pointer between the null
    // check and the call.
    FrameInput* player = self->player_.load();
    if (player) {
        // A frame the player refuses is dropped; the stream goes on.
        (void)player->inputFrame(static_cast<const _stream_frameInfo*>(data), argument);
    }
    return 0;
}
