// The manager's core: lifetime, the binary-protocol connection helpers and
// the result notice.
#include "services/DeviceManager.h"

#include <cstring>

#include "device/link/NetIPCDevice.h"
#include "device/socket/SWL_ConnectProc.h"
#include "device/socket/SWL_TCPLink.h"
#include "platform/log/Log.h"

CDeviceManager& CDeviceManager::GetInstance() {
    static CDeviceManager instance;
    return instance;
}

CDeviceManager::CDeviceManager(const Timings& timings, const PreviewOptions& preview)
    : timings_(timings),
      previewOptions_(preview),
      rtsp_(preview.rtsp),
      player_(std::make_unique<AVPlayer>(preview.renderFactory)) {
    player_->setDrawCallback(
        [this](QPainter& painter, const qyn::Rect& rect) { DrawOverlay(painter, rect); });
}

CDeviceManager::~CDeviceManager() {
    // The player's render thread calls back into this object.
    player_->stop();
    player_->setDrawCallback({});
    qyn::LockGuard guard(previewLock_);
    ReleasePreviewLocked();
}

bool CDeviceManager::IsDeviceAddress(std::string_view address) {
    return qyn::isStrictIpv4(address) && SWL_InetAddr(address) != 0;
}

int CDeviceManager::LoginErrorToResult(int error) {
    switch (error) {
        case 1:
            return RESULT_USERPWD_ERROR;
        case 2:
            return RESULT_REFUSE;
        case 6:
            return RESULT_OVERFLOW;
        default:
            return RESULT_CONNECT_FAIL;
    }
}

int CDeviceManager::OpenGreetingLink(
    std::string_view address, std::uint16_t port, std::unique_ptr<SWL_TCPLink>& link,
    std::array<std::uint8_t, qyn::wire::kGreetingSize>& greeting) const {
    return OpenGreetingLink(address, port, timings_.connectMs, timings_.greetingMs, link, greeting);
}

int CDeviceManager::OpenGreetingLink(
    std::string_view address, std::uint16_t port, int connectMs, int greetingMs,
    std::unique_ptr<SWL_TCPLink>& link,
    std::array<std::uint8_t, qyn::wire::kGreetingSize>& greeting) const {
    link.reset();
    greeting.fill(0);
    // Without a connection the read fails as on a closed link.
    if (!IsDeviceAddress(address)) return SWL_TCPLink::kError;
    std::unique_ptr<SWL_ConnectProc> proc =
        SWL_ConnectProc::Create(address, port, timings_.device.link);
    if (!proc) return SWL_TCPLink::kError;
    link = SWL_TCPLink::Create(proc->Connect(connectMs), 0, 0, timings_.device.link);
    if (!link) return SWL_TCPLink::kError;
    const int rc = link->RecvData(greeting, greetingMs);
    if (rc != SWL_TCPLink::kOk) link.reset();
    return rc;
}

bool CDeviceManager::CreateDevice(CNetIPCDevice*& device, std::unique_ptr<SWL_TCPLink>& link,
                                  const DEVICE_TASK_INFO& request, int& result,
                                  std::array<std::uint8_t, qyn::wire::kGreetingSize>& greeting) {
    const std::uint16_t port = static_cast<std::uint16_t>(request.dataPort & 0xFFFF);
    const std::string mac(qyn::fieldText(request.mac));
    const std::string ip2(qyn::fieldText(request.ip2));
    const std::string ip(qyn::fieldText(request.ip));
    std::array<std::uint8_t, qyn::wire::kGreetingSize> received{};
    std::string connected = ip2;
    int rc = OpenGreetingLink(ip2, port, link, received);
    if (rc != SWL_TCPLink::kOk) {
        QYN_LOG(2, "connect failed %d, mac: %s, ip: %s:%d", rc, mac.c_str(), ip2.c_str(),
                request.dataPort);
        result = RESULT_CONNECT_FAIL;
        connected = ip;
        rc = OpenGreetingLink(ip, port, link, received);
        if (rc != SWL_TCPLink::kOk) {
            QYN_LOG(3, "connect failed %d, mac: %s, ip: %s:%d", rc, mac.c_str(), ip.c_str(),
                    request.dataPort);
            result = RESULT_CONNECT_FAIL;
            return false;
        }
    }
    greeting = received;
    device = new CNetIPCDevice();
    int error = 0;
    if (!device->CreateDevice(link, received, &error, timings_.device)) {
        result = LoginErrorToResult(error);
        ReleaseDevice(device, link);
        return false;
    }
    const int login = device->Login(qyn::fieldText(request.user), qyn::fieldText(request.password));
    if (login != 0) {
        QYN_LOG(3, "login failed %d, mac: %s, ip: %s:%d", login, mac.c_str(), connected.c_str(),
                request.dataPort);
        result = LoginErrorToResult(login);
        ReleaseDevice(device, link);
        return false;
    }
    return true;
}

bool CDeviceManager::CreateDVRDevice(CNetIPCDevice*& device, std::unique_ptr<SWL_TCPLink>& link,
                                     const DEVICE_TASK_INFO& request, int& result,
                                     std::array<std::uint8_t, qyn::wire::kGreetingSize>& greeting) {
    const std::uint16_t port = static_cast<std::uint16_t>(request.dataPort & 0xFFFF);
    const std::string mac(qyn::fieldText(request.mac));
    const std::string ip2(qyn::fieldText(request.ip2));
    const std::string ip(qyn::fieldText(request.ip));
    std::array<std::uint8_t, qyn::wire::kGreetingSize> received{};
    std::string connected = ip2;
    int rc = OpenGreetingLink(ip2, port, timings_.dvrSecondConnectMs, timings_.dvrSecondGreetingMs,
                              link, received);
    if (rc != SWL_TCPLink::kOk) {
        QYN_LOG(3, "connect failed %d, mac: %s, ip: %s:%d", rc, mac.c_str(), ip2.c_str(),
                request.dataPort);
        result = RESULT_CONNECT_FAIL;
        connected = ip;
        rc = OpenGreetingLink(ip, port, link, received);
        if (rc != SWL_TCPLink::kOk) {
            QYN_LOG(3, "connect failed %d, mac: %s, ip: %s:%d", rc, mac.c_str(), ip.c_str(),
                    request.dataPort);
            result = RESULT_CONNECT_FAIL;
            return false;
        }
    }
    greeting = received;
    device = new CNetIPCDevice();
    int error = 0;
    if (!device->CreateDVRDevice(link->Socket(), received, &error, timings_.device)) {
        // The socket stays with the link, whose end closes it.
        result = LoginErrorToResult(error);
        ReleaseDevice(device, link);
        return false;
    }
    // The connection owns the socket now.
    link->Detach();
    link.reset();
    const int login =
        device->LoginDVR(qyn::fieldText(request.user), qyn::fieldText(request.password));
    if (login != 0) {
        QYN_LOG(3, "login failed %d, mac: %s, ip: %s:%d", login, mac.c_str(), connected.c_str(),
                request.dataPort);
        result = LoginErrorToResult(login);
        ReleaseDevice(device, link);
        return false;
    }
    return true;
}

void CDeviceManager::ReleaseDevice(CNetIPCDevice*& device, std::unique_ptr<SWL_TCPLink>& link) {
    if (device) {
        device->Release();
        device = nullptr;
    }
    // A link still set holds a socket no connection took: its end closes it.
    link.reset();
}

void CDeviceManager::NotifyBlock(std::int32_t type, std::uint8_t flag, std::string_view mac,
                                 std::string_view ip, std::vector<std::uint8_t> block) {
    VELMORA::CFG_BLOCK_DATA message;
    message.flag = flag;
    message.type = type;
    qyn::setField(message.mac, mac);
    qyn::setField(message.ip, ip);
    message.dataLength = static_cast<std::int32_t>(block.size());
    if (!block.empty()) {
        message.data = std::make_shared<const std::vector<std::uint8_t>>(std::move(block));
    }
    Notify(std::move(message));
}

void CDeviceManager::NotifyResult(std::int32_t type, std::string_view mac, std::string_view ip,
                                  std::int32_t result) {
    VELMORA::CFG_BLOCK_DATA message;
    message.flag = 0;
    message.type = type;
    qyn::setField(message.mac, mac);
    qyn::setField(message.ip, ip);
    const auto u = static_cast<std::uint32_t>(result);
    message.data = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{
        static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
        static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24)});
    message.dataLength = 4;
    Notify(std::move(message));
}
