// Creation of a connection (by address, or on a socket whose greeting was
// read) and its release.
#include "device/link/NetDVSDevice.h"

#include "foundation/concurrency/ScopedLock.h"
#include "foundation/concurrency/WaitResult.h"
#include "foundation/crypto/SecureWipe.h"
#include "foundation/system/NetworkAdapters.h"
#include "log/Log.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <new>

// ---- creation ----

CNetDVSDevice::CNetDVSDevice(std::string_view mac, std::unique_ptr<SWL_ConnectProc> connect,
                             NetDeviceCallback callback, void* user,
                             const NetDeviceTimings& timings)
    : timings_(timings),
      mac_(mac),
      connect_(std::move(connect)),
      callback_(callback),
      user_(user),
      progressMeter_(timings.upgradeProgress),
      reserved16Meter_(timings.upgradeProgress) {
    // All 320 bytes of the colour table start at 128, so the table holds a value before any colour
    // message is kept.
    colorTable_.fill(128);
}

// The steps are: check the address, build the connector, connect, wrap the socket in a link, read
// the greeting in the time left, accept only version 3, then build the device and hand it the
// link. Each failure returns empty, with err set to kNetDeviceRefused, kNetDeviceNoMemory or a
// version code.
std::shared_ptr<CNetDVSDevice> CNetDVSDevice::CreateServerObject(
    std::string_view mac, std::string_view address, std::uint16_t port, NetDeviceCallback callback,
    void* user, int* error, int timeoutMs, const NetDeviceTimings& timings) {
    int dummy = 0;
    // A null error pointer is allowed: the writes to err then land in a local.
    int& err = error ? *error : dummy;
    const std::string macText(mac);

    std::uint32_t parsed = 0;
    if (address.size() > 15 || SWL_ParseIPv4(address, &parsed) != 0) {
        QYN_LOG(3, "connect failed %d, mac: %s", EINVAL, macText.c_str());
        err = kNetDeviceRefused;
        return nullptr;
    }
    std::unique_ptr<SWL_ConnectProc> connect;
    // A bad_alloc from Create counts the same as an empty result: both give kNetDeviceNoMemory.
    try {
        connect = SWL_ConnectProc::Create(address, port, timings.link);
    } catch (const std::bad_alloc&) {
    }
    if (!connect) {
        err = kNetDeviceNoMemory;
        return nullptr;
    }
    // One bound over connect and greeting: the greeting has what the connect left.
    const auto start = std::chrono::steady_clock::now();
    SWL_socket_t s = connect->Connect(timeoutMs);
    if (s < 0) {
        QYN_LOG(3, "connect failed %d, mac: %s", errno, macText.c_str());
        err = kNetDeviceRefused;
        return nullptr;
    }
    std::unique_ptr<SWL_TCPLink> link;
    try {
        link = SWL_TCPLink::Create(s, 0, 0, timings.link);
    } catch (const std::bad_alloc&) {
    }
    if (!link) {
        // The link was not made, so the socket is still ours and is closed here.
        SWL_CloseSocket(&s);
        err = kNetDeviceNoMemory;
        return nullptr;
    }
    std::array<std::uint8_t, qyn::wire::kGreetingSize> raw{};
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
    // The greeting gets only what the connect left, never less than 0. For example, with timeoutMs
    // 5000 and a connect that took 1200 ms, RecvData waits at most 3800 ms.
    const int rc = link->RecvData(raw, static_cast<int>(std::max<long long>(timeoutMs - spent, 0)));
    if (rc != SWL_TCPLink::kOk) {
        QYN_LOG(3, "recv failed %d, mac: %s", rc, macText.c_str());
        err = kNetDeviceRefused;
        return nullptr;
    }
    const NET_CONNECT_INFO greeting = qyn::wire::ParseGreeting(raw);
    if (greeting.protrocolVersion != 3) {
        QYN_LOG(2, "unsupported device %d, mac: %s", static_cast<int>(greeting.protrocolVersion),
                macText.c_str());
        // Here versions above 3 are refused as too new; only the DVR socket road accepts them.
        err = greeting.protrocolVersion < 3 ? kNetDeviceVersionTooOld : kNetDeviceVersionTooNew;
        return nullptr;
    }
    std::shared_ptr<CNetDVSDevice> device;
    try {
        // The constructor is protected, so make_shared cannot reach it; the device is built with
        // new and handed to reset.
        device.reset(new CNetDVSDevice(mac, std::move(connect), callback, user, timings));
    } catch (const std::bad_alloc&) {
        err = kNetDeviceNoMemory;
        return nullptr;
    }
    device->GetLocalMac(s);
    {
        const qyn::LockGuard<qyn::SharedMutex> g(device->linkLock_);  // uncontended: not shared yet
        device->link_ = std::move(link);
    }
    // Only greeting_ is kept on this road. deviceType_, productType_, deviceValue_ and
    // protocolVersion_ keep their zero defaults, while the socket roads fill them from the
    // greeting.
    device->greeting_ = greeting;
    err = kNetDeviceOk;
    QYN_LOG(1,
            "connect succeed, mac: %s, deviceType: 0x%08X, productType: 0x%08X, "
            "protrocolVersion: 0x%08X, encryptType: 0x%08X",
            macText.c_str(), greeting.deviceType, greeting.productType, greeting.protrocolVersion,
            greeting.encryptType);
    return device;
}

std::unique_ptr<CNetDVSDevice> CNetDVSDevice::CreateFromSocket(
    SWL_socket_t socket, std::span<const std::uint8_t, qyn::wire::kGreetingSize> greeting,
    NetDeviceCallback callback, void* user, int* error, const NetDeviceTimings& timings,
    std::string_view mac) {
    return FromSocket(socket, greeting, callback, user, error, timings, false, mac);
}

std::unique_ptr<CNetDVSDevice> CNetDVSDevice::CreateDVRFromSocket(
    SWL_socket_t socket, std::span<const std::uint8_t, qyn::wire::kGreetingSize> greeting,
    NetDeviceCallback callback, void* user, int* error, const NetDeviceTimings& timings,
    std::string_view mac) {
    // The two socket entry points differ only in the dvr flag that they pass on.
    return FromSocket(socket, greeting, callback, user, error, timings, true, mac);
}

std::unique_ptr<CNetDVSDevice> CNetDVSDevice::FromSocket(
    SWL_socket_t socket, std::span<const std::uint8_t, qyn::wire::kGreetingSize> raw,
    NetDeviceCallback callback, void* user, int* error, const NetDeviceTimings& timings, bool dvr,
    std::string_view mac) {
    int dummy = 0;
    int& err = error ? *error : dummy;
    NET_CONNECT_INFO greeting = qyn::wire::ParseGreeting(raw);
    // The version check depends on dvr. With version 2, both roads give TooOld. With version 4,
    // the camera road gives TooNew, while the DVR road goes on with encryptType forced to 0.
    if (greeting.protrocolVersion < 3) {
        err = kNetDeviceVersionTooOld;
        return nullptr;
    }
    if (greeting.protrocolVersion > 3) {
        if (!dvr) {
            err = kNetDeviceVersionTooNew;
            return nullptr;
        }
        greeting.encryptType = 0;
    }
    std::unique_ptr<CNetDVSDevice> device;
    try {
        // No connector exists on this road, because the socket is already connected.
        device.reset(new CNetDVSDevice(mac, nullptr, callback, user, timings));
        const qyn::LockGuard<qyn::SharedMutex> g(device->linkLock_);  // uncontended: not shared yet
        device->link_ = SWL_TCPLink::Create(socket, 0, 0, timings.link);
        // When Create fails, the caller still owns the socket and the half-built device is
        // dropped.
        if (!device->link_) {
            err = kNetDeviceNoMemory;
            return nullptr;
        }
    } catch (const std::bad_alloc&) {
        err = kNetDeviceNoMemory;
        return nullptr;
    }
    device->deviceType_ = greeting.deviceType;
    device->productType_ = greeting.productType;
    device->deviceValue_ = greeting.deviceValue;
    device->protocolVersion_ = greeting.protrocolVersion;
    device->GetLocalMac(socket);
    device->greeting_ = greeting;
    err = kNetDeviceOk;
    return device;
}

// The connection's local IPv4 address picks the adapter, and the first adapter carrying that
// address ends the search. Its hardware address is copied only when it is exactly kMacSize bytes
// long; otherwise localMac_ stays all zero.
void CNetDVSDevice::GetLocalMac(SWL_socket_t socket) {
    // The adapter whose address the connection leaves from gives the MAC; a
    // loopback connection finds none and the MAC stays zero.
    std::uint32_t local = 0;
    if (SWL_GetLocalAddr(socket, &local, nullptr) != 0) return;
    for (const qyn::LocalInterface& i : qyn::listLocalInterfaces()) {
        const bool leavesHere =
            std::any_of(i.ipv4.begin(), i.ipv4.end(),
                        [&](const qyn::LocalInterface::Ipv4& a) { return a.address == local; });
        if (!leavesHere) continue;
        if (i.hardware.size() == qyn::wire::kMacSize) {
            std::copy_n(i.hardware.begin(), qyn::wire::kMacSize, localMac_.begin());
        }
        return;
    }
}

// ---- release ----

CNetDVSDevice::~CNetDVSDevice() {
    Release();
}

bool CNetDVSDevice::IsLinkAlive() const {
    // After Release this returns false without taking the link lock.
    if (released_) return false;
    const LinkUse link(*this);
    return link && !link->IsClosed();
}

void CNetDVSDevice::Release() {
    // Stopping the link joins its threads: on one of them that cannot end.
    assert([this] {
        const LinkUse link(*this);
        return !link || !link->OnOwnThread();
    }());
    // exchange lets only the first call go on; later calls, including the one from the destructor
    // after an explicit Release, return at once.
    if (released_.exchange(true)) return;
    // statusEvent_ is set while no request runs, so this waits up to releaseWaitMs for a running
    // request to end.
    if (statusEvent_.wait(timings_.releaseWaitMs) != qyn::kWaitSignalled) {
        // The request cannot be answered any more: let its wait end with 4.
        QYN_LOG(2, "release while a request runs, mac: %s", mac_.c_str());
        SetRequestState(kStateLinkLost);
    }
    // Closed first: the receive thread may be inside a frame that the device
    // trickles, and a send may wait for a device that does not read; both
    // end at once, and the callbacks' sends fail from here on.
    if (const LinkUse link(*this); link) link->Close();
    std::unique_ptr<SWL_TCPLink> link;
    {
        // Waits for the uses still running, which the closing has ended.
        const qyn::LockGuard<qyn::SharedMutex> g(linkLock_);
        // Taking the exclusive lock waits until no LinkUse remains, so nobody still uses the
        // pointer once it is moved out.
        link = std::move(link_);
    }
    if (link) {
        // Outside the lock: the link's loss report may call back into us.
        link->StopRecvThread();
        link.reset();
    }
    // The connector is dropped after the link; on the socket roads it is already null.
    connect_.reset();
    {
        CScopedLock g(&progressLock_);
        // From here on the connect state reads kNetDeviceLinkFailed.
        connectState_ = kNetDeviceLinkFailed;
    }
    CScopedLock g(&stateLock_);
    configData_ = {};
    block201_ = {};
    reserved31Data_ = {};
    // tunnelAnswer_ is overwritten by secureWipe before the assignment drops its storage.
    qyn::secureWipe(tunnelAnswer_);
    tunnelAnswer_ = {};
}
