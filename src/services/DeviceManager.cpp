// The manager's core: lifetime, the binary-protocol connection helpers and
// the result notice.
#include "services/DeviceManager.h"

#include <cstring>

#include "device/link/NetIPCDevice.h"
#include "device/socket/SWL_TCPLink.h"
#include "device/socket/StrictIpv4.h"
#include "services/DeviceLinkOpen.h"
#include "services/ManagerLog.h"

CDeviceManager& CDeviceManager::GetInstance() {
    // A function-local static is constructed with the default timings and preview options on the
    // first call, and the language runs that initialisation once even under concurrent first
    // calls.
    static CDeviceManager instance;
    return instance;
}

CDeviceManager::CDeviceManager(const Timings& timings, const PreviewOptions& preview)
    : timings_(timings),
      previewOptions_(preview),
      rtsp_(preview.rtsp),
      player_(std::make_unique<AVPlayer>(preview.renderFactory)) {
    // The callback captures this, which is why the destructor stops the player and clears the
    // callback first.
    player_->setDrawCallback(
        [this](QPainter& painter, const qyn::Rect& rect) { DrawOverlay(painter, rect); });
    // The RTSP client is guarded by rtspLock_, so even setting its end handler in the constructor
    // takes that lock.
    qyn::LockGuard rtspGuard(rtspLock_);
    // The handler only passes the generation on; PreviewEnded hands the stop to the preview-end
    // thread, because the stream's own thread may be the one reporting.
    rtsp_.SetEndedHandler([this](std::uint64_t generation) {
        PreviewEnded(generation, "RTSP connection closed by the device");
    });
}

CDeviceManager::~CDeviceManager() {
    // The player's render thread calls back into this object.
    player_->stop();
    player_->setDrawCallback({});
    // The preview lock is taken before the RTSP lock, in the order rtspLock_ declares.
    qyn::LockGuard guard(previewLock_);
    // A stream that ends now is no preview's any more. The RTSP client's
    // receive thread, which would report one to the preview-end thread, is
    // gone before that thread goes.
    ++previewGeneration_;
    ReleasePreviewLocked();
    qyn::LockGuard rtspGuard(rtspLock_);
    rtsp_.CloseLink();
}

bool CDeviceManager::IsDeviceAddress(std::string_view address) {
    // Both tests are needed: a dotted but all-zero address passes the strict form and is turned
    // away only by the non-zero value.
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
    // The short form uses the manager's own connect and greeting waits.
    return OpenGreetingLink(address, port, timings_.connectMs, timings_.greetingMs, link, greeting);
}

int CDeviceManager::OpenGreetingLink(
    std::string_view address, std::uint16_t port, int connectMs, int greetingMs,
    std::unique_ptr<SWL_TCPLink>& link,
    std::array<std::uint8_t, qyn::wire::kGreetingSize>& greeting) const {
    // Both forms take the link's socket timings from timings_.device.link.
    return qyn::openGreetingLink(address, port, {connectMs, greetingMs}, timings_.device.link, link,
                                 greeting);
}

bool CDeviceManager::CreateDevice(CNetIPCDevice*& device, std::unique_ptr<SWL_TCPLink>& link,
                                  const DEVICE_TASK_INFO& request, int& result,
                                  std::array<std::uint8_t, qyn::wire::kGreetingSize>& greeting) {
    const qyn::GreetingWaits waits{timings_.connectMs, timings_.greetingMs};
    // __LINE__ here gives the log lines CreateDevice's own source line. Both addresses get the
    // same waits.
    qyn::AddressFallback how{QYN_MANAGER_SOURCE, __LINE__, "CDeviceManager::CreateDevice", waits,
                             waits};
    // A failure at the second address logs at 2; the first address's failure stays at 3.
    how.secondFailLevel = 2;
    return qyn::openLoggedInDevice(request, how, timings_.device, device, link, greeting, result);
}

bool CDeviceManager::CreateDVRDevice(CNetIPCDevice*& device, std::unique_ptr<SWL_TCPLink>& link,
                                     const DEVICE_TASK_INFO& request, int& result,
                                     std::array<std::uint8_t, qyn::wire::kGreetingSize>& greeting) {
    // The second address uses the DVR waits (2000 and 3000 ms by default), and the first uses the
    // general ones (3000 and 2000 ms).
    qyn::AddressFallback how{QYN_MANAGER_SOURCE,
                             __LINE__,
                             "CDeviceManager::CreateDVRDevice",
                             {timings_.dvrSecondConnectMs, timings_.dvrSecondGreetingMs},
                             {timings_.connectMs, timings_.greetingMs}};
    // This selects CreateDVRDevice and LoginDVR and the socket hand-over in openLoggedInDevice;
    // the second address's failure keeps level 3.
    how.dvr = true;
    return qyn::openLoggedInDevice(request, how, timings_.device, device, link, greeting, result);
}

void CDeviceManager::ReleaseDevice(CNetIPCDevice*& device, std::unique_ptr<SWL_TCPLink>& link) {
    // device is nulled after Release, and resetting an empty link does nothing, so the call fits
    // any outcome and may repeat.
    if (device) {
        device->Release();
        device = nullptr;
    }
    // A link still set holds a socket no connection took: its end closes it.
    link.reset();
}

int CDeviceManager::GetHttpInfoEx(const DEVICE_TASK_INFO& request, std::string_view apiName,
                                  std::span<const std::uint8_t> body, std::string& answer,
                                  std::uint32_t& answerLength) {
    // The copies give the %s arguments terminated text.
    const std::string mac(qyn::fieldText(request.mac));
    const std::string api(apiName);
    // A longer name would be cut in its field and reach another API.
    if (apiName.empty() || apiName.size() > kMaxApiName) {
        QYN_MANAGER_LOG("GetHttpInfoEx", 3, "api name refused, length: %d, mac: %s",
                        static_cast<int>(apiName.size()), mac.c_str());
        return RESULT_GET_FAIL;
    }
    CNetIPCDevice* device = nullptr;
    std::unique_ptr<SWL_TCPLink> link;
    // result starts at 5, and CreateDevice overwrites it on every failure.
    int result = RESULT_CONNECT_FAIL;
    std::array<std::uint8_t, qyn::wire::kGreetingSize> greeting{};
    if (!CreateDevice(device, link, request, result, greeting)) {
        QYN_MANAGER_LOG("GetHttpInfoEx", 3, "get info failed, mac: %s, api: %s", mac.c_str(),
                        api.c_str());
        return result;
    }
    const int rc = device->GetHttpInfo(apiName, answer, answerLength, body);
    // The connection is released before rc is judged, so it closes on both outcomes; the answer
    // filled by GetHttpInfo stays the caller's.
    ReleaseDevice(device, link);
    if (rc == 0) {
        QYN_MANAGER_LOG("GetHttpInfoEx", 2, "get info succeed, mac: %s, api: %s", mac.c_str(),
                        api.c_str());
        return RESULT_GET_OK;
    }
    QYN_MANAGER_LOG("GetHttpInfoEx", 3, "get info failed %d, mac: %s, api: %s", rc, mac.c_str(),
                    api.c_str());
    return RESULT_GET_FAIL;
}

int CDeviceManager::GetHttpInfoEx(const DEVICE_TASK_INFO& request, std::string_view apiName,
                                  std::string& answer, std::uint32_t& answerLength) {
    // The public form sends the request's own body.
    return GetHttpInfoEx(request, apiName, request.body.bytes(), answer, answerLength);
}

void CDeviceManager::NotifyBlock(std::int32_t type, std::uint8_t flag, std::string_view mac,
                                 std::string_view ip, std::vector<std::uint8_t> block) {
    VELMORA::CFG_BLOCK_DATA message;
    message.flag = flag;
    message.type = type;
    qyn::setField(message.mac, mac);
    qyn::setField(message.ip, ip);
    // The length follows the block. An empty block leaves data null, so result() on that message
    // gives -1000.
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
    // The code is written little-endian through an unsigned value, so negatives survive: -1
    // becomes four 0xFF bytes, which readI32 turns back into -1.
    const auto u = static_cast<std::uint32_t>(result);
    message.data = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{
        static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
        static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24)});
    // Unlike NotifyBlock, this message always carries exactly four bytes, so result() always finds
    // the code.
    message.dataLength = 4;
    Notify(std::move(message));
}
