#include "device/link/NetDVSDevice.h"

#include "device/protocol/ApiTunnel.h"
#include "device/protocol/LoginCredentials.h"
#include "foundation/crypto/CmdCipher.h"
#include "foundation/system/DebugTrace.h"
#include "foundation/concurrency/ScopedLock.h"
#include "foundation/concurrency/TickCount.h"
#include "foundation/concurrency/WaitResult.h"
#include "platform/log/Log.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

using qyn::wire::GetU32;

namespace {

// A u32 of a payload that may be shorter than the device should have sent;
// missing bytes read as zero.
std::uint32_t U32At(std::span<const std::uint8_t> payload, std::size_t offset) {
    std::array<std::uint8_t, 4> b{};
    if (offset < payload.size()) {
        std::copy_n(payload.begin() + offset, std::min<std::size_t>(4, payload.size() - offset),
                    b.begin());
    }
    return GetU32(b, 0);
}

}  // namespace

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
    colorTable_.fill(128);
}

std::shared_ptr<CNetDVSDevice> CNetDVSDevice::CreateServerObject(
    std::string_view mac, std::string_view address, std::uint16_t port, NetDeviceCallback callback,
    void* user, int* error, int timeoutMs, const NetDeviceTimings& timings) {
    int dummy = 0;
    int& err = error ? *error : dummy;
    const std::string macText(mac);

    std::uint32_t parsed = 0;
    if (address.size() > 15 || SWL_ParseIPv4(address, &parsed) != 0) {
        QYN_LOG(3, "connect failed %d, mac: %s", EINVAL, macText.c_str());
        err = kNetDeviceRefused;
        return nullptr;
    }
    std::unique_ptr<SWL_ConnectProc> connect;
    try {
        connect = SWL_ConnectProc::Create(address, port, timings.link);
    } catch (const std::bad_alloc&) {
    }
    if (!connect) {
        err = kNetDeviceNoMemory;
        return nullptr;
    }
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
        SWL_CloseSocket(&s);
        err = kNetDeviceNoMemory;
        return nullptr;
    }
    std::array<std::uint8_t, qyn::wire::kGreetingSize> raw{};
    const int rc = link->RecvData(raw, timeoutMs);
    if (rc != SWL_TCPLink::kOk) {
        QYN_LOG(3, "recv failed %d, mac: %s", rc, macText.c_str());
        err = kNetDeviceRefused;
        return nullptr;
    }
    const NET_CONNECT_INFO greeting = qyn::wire::ParseGreeting(raw);
    if (greeting.protrocolVersion != 3) {
        QYN_LOG(2, "unsupported device %d, mac: %s", static_cast<int>(greeting.protrocolVersion),
                macText.c_str());
        err = greeting.protrocolVersion < 3 ? kNetDeviceVersionTooOld : kNetDeviceVersionTooNew;
        return nullptr;
    }
    std::shared_ptr<CNetDVSDevice> device;
    try {
        device.reset(new CNetDVSDevice(mac, std::move(connect), callback, user, timings));
    } catch (const std::bad_alloc&) {
        err = kNetDeviceNoMemory;
        return nullptr;
    }
    device->GetLocalMac(s);
    device->link_ = std::move(link);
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
    NetDeviceCallback callback, void* user, int* error, const NetDeviceTimings& timings) {
    return FromSocket(socket, greeting, callback, user, error, timings, false);
}

std::unique_ptr<CNetDVSDevice> CNetDVSDevice::CreateDVRFromSocket(
    SWL_socket_t socket, std::span<const std::uint8_t, qyn::wire::kGreetingSize> greeting,
    NetDeviceCallback callback, void* user, int* error, const NetDeviceTimings& timings) {
    return FromSocket(socket, greeting, callback, user, error, timings, true);
}

std::unique_ptr<CNetDVSDevice> CNetDVSDevice::FromSocket(
    SWL_socket_t socket, std::span<const std::uint8_t, qyn::wire::kGreetingSize> raw,
    NetDeviceCallback callback, void* user, int* error, const NetDeviceTimings& timings, bool dvr) {
    int dummy = 0;
    int& err = error ? *error : dummy;
    NET_CONNECT_INFO greeting = qyn::wire::ParseGreeting(raw);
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
        device.reset(new CNetDVSDevice({}, nullptr, callback, user, timings));
        device->link_ = SWL_TCPLink::Create(socket, 0, 0, timings.link);
    } catch (const std::bad_alloc&) {
        err = kNetDeviceNoMemory;
        return nullptr;
    }
    if (!device->link_) {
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

void CNetDVSDevice::GetLocalMac(SWL_socket_t socket) {
    // The adapter whose address the connection leaves from gives the MAC; a
    // loopback connection finds none and the MAC stays zero.
    std::uint32_t local = 0;
    if (SWL_GetLocalAddr(socket, &local, nullptr) != 0) return;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return;
    const char* name = nullptr;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET &&
            reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == local) {
            name = i->ifa_name;
            break;
        }
    }
    for (ifaddrs* i = list; name && i; i = i->ifa_next) {
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_PACKET &&
            std::strcmp(i->ifa_name, name) == 0) {
            const auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
            if (ll->sll_halen == qyn::wire::kMacSize) {
                std::copy_n(ll->sll_addr, qyn::wire::kMacSize, localMac_.begin());
            }
            break;
        }
    }
    ::freeifaddrs(list);
}

// ---- release ----

CNetDVSDevice::~CNetDVSDevice() {
    Release();
}

void CNetDVSDevice::Release() {
    if (released_.exchange(true)) return;
    if (statusEvent_.wait(timings_.releaseWaitMs) != qyn::kWaitSignalled) {
        // The request cannot be answered any more: let its wait end with 4.
        QYN_LOG(2, "release while a request runs, mac: %s", mac_.c_str());
        SetRequestState(kStateLinkLost);
    }
    if (link_) {
        // The receive thread's callbacks may still send on the link: stop it
        // while the link is whole.
        link_->StopRecvThread();
        link_.reset();
    }
    connect_.reset();
    {
        CScopedLock g(&progressLock_);
        connectState_ = kNetDeviceLinkFailed;
    }
    CScopedLock g(&stateLock_);
    configData_ = {};
    block201_ = {};
    reserved31Data_ = {};
    tunnelAnswer_ = {};
}

// ---- log-in ----

int CNetDVSDevice::ReadLoginAnswer(std::vector<std::uint8_t>& message, std::uint32_t& command) {
    if (link_->RecvMsg(message, true, timings_.loginAnswerMs) != SWL_TCPLink::kOk) return -1;
    qyn::wire::MessageHeader h;
    if (!qyn::wire::ParseMessageHeader(message, h)) return -1;
    command = h.command;
    return 0;
}

int CNetDVSDevice::Login(std::string_view user, std::string_view password, LOGIN_DEVICE_INFO* info,
                         bool upgrade) {
    if (!link_ || released_) return kNetDeviceLinkFailed;
    std::uint32_t random = 0;
    if (greeting_.encryptType == 0 && greeting_.secureMode != 0 &&
        !qyn::login::MakeLoginRandom(random)) {
        QYN_LOG(3, "no random value for the log-in, mac: %s", mac_.c_str());
        return kNetDeviceRefused;
    }
    std::array<std::uint8_t, qyn::wire::kLoginRequestSize> request{};
    if (qyn::login::BuildLoginRequest(user, password, greeting_, random, localMac_, upgrade,
                                      request) != qyn::login::kBuilt) {
        QYN_LOG(2, "login refused before sending, mac: %s", mac_.c_str());
        return kNetDeviceRefused;
    }
    link_->Start(&CNetDVSDevice::OnLinkMessage, this, 0);
    const int sent = SendCommand(qyn::wire::kCmdLogin, request);
    OPENSSL_cleanse(request.data(), request.size());
    if (sent != kNetDeviceOk) return kNetDeviceLinkFailed;

    std::vector<std::uint8_t> answer;
    std::uint32_t command = 0;
    if (ReadLoginAnswer(answer, command) != 0) {
        QYN_LOG(2, "no login answer, mac: %s", mac_.c_str());
        return kNetDeviceLinkFailed;
    }
    const auto payload = qyn::wire::MessagePayload(answer);
    if (command == qyn::wire::kReplyLoginFailed) {
        const std::uint32_t code = U32At(payload, 0);
        QYN_LOG(2, "login failed %u, mac: %s", code, mac_.c_str());
        // A failure without a code must not read as success.
        return code == 0 ? kNetDeviceLinkFailed : qyn::wire::MapLoginFailure(code);
    }
    if (command != qyn::wire::kReplyLoginOk) {
        QYN_LOG(2, "unexpected login answer 0x%08X, mac: %s", command, mac_.c_str());
        return kNetDeviceLinkFailed;
    }
    LOGIN_DEVICE_INFO filled;
    qyn::wire::LoginAnswerKept kept;
    qyn::wire::ParseLoginAnswer(payload, filled, kept);
    {
        CScopedLock g(&stateLock_);
        loginInfo_ = filled;
        loginKept_ = kept;
    }
    if (info) *info = filled;
    link_->StartRecvThread();
    {
        CScopedLock g(&progressLock_);
        connectState_ = kNetDeviceOk;
    }
    return kNetDeviceOk;
}

int CNetDVSDevice::LoginDVR(std::string_view user, std::string_view password,
                            LOGIN_DEVICE_INFO* /*info*/) {
    if (!link_ || released_) return kNetDeviceLinkFailed;
    std::array<std::uint8_t, qyn::wire::kDvrLoginRequestSize> request{};
    if (qyn::login::BuildDvrLoginRequest(user, password, greeting_, localMac_, request) !=
        qyn::login::kBuilt) {
        QYN_LOG(2, "login refused before sending, mac: %s", mac_.c_str());
        return kNetDeviceRefused;
    }
    link_->Start(&CNetDVSDevice::OnLinkMessage, this, 0);
    const int sent = SendCommand(qyn::wire::kCmdLogin, request);
    OPENSSL_cleanse(request.data(), request.size());
    if (sent != kNetDeviceOk) return kNetDeviceLinkFailed;

    std::vector<std::uint8_t> answer;
    std::uint32_t command = 0;
    if (ReadLoginAnswer(answer, command) != 0) {
        QYN_LOG(2, "no login answer, mac: %s", mac_.c_str());
        return kNetDeviceLinkFailed;
    }
    if (command == qyn::wire::kReplyDvrLoginFailed) {
        const std::uint32_t code = U32At(qyn::wire::MessagePayload(answer), 0);
        QYN_LOG(2, "login failed %u, mac: %s", code, mac_.c_str());
        return code == 0 ? kNetDeviceLinkFailed : qyn::wire::MapLoginFailure(code);
    }
    if (command != qyn::wire::kReplyDvrLoginOk) {
        QYN_LOG(2, "unexpected login answer 0x%08X, mac: %s", command, mac_.c_str());
        return kNetDeviceLinkFailed;
    }
    CScopedLock g(&progressLock_);
    connectState_ = kNetDeviceOk;
    return kNetDeviceOk;
}

int CNetDVSDevice::StartReceive() {
    if (!link_ || released_) return kNetDeviceRefused;
    link_->Start(&CNetDVSDevice::OnLinkMessage, this, 0);
    const int rc = link_->StartRecvThread();
    return rc == 0 || rc == 1 ? kNetDeviceOk : kNetDeviceRefused;
}

int CNetDVSDevice::GetConnectState() {
    CScopedLock g(&progressLock_);
    return connectState_;
}

// ---- sending and waiting ----

int CNetDVSDevice::SendCommand(std::uint32_t command, std::span<const std::uint8_t> payload) {
    if (!link_) return kNetDeviceLinkFailed;
    std::vector<std::uint8_t> message;
    try {
        message = qyn::wire::BuildMessage(command, payload);
    } catch (const std::bad_alloc&) {
        return kNetDeviceNoMemory;
    }
    const int rc = link_->SendMsg(message);
    OPENSSL_cleanse(message.data(), message.size());
    return rc == 0 ? kNetDeviceOk : kNetDeviceLinkFailed;
}

void CNetDVSDevice::BeginRequest() {
    statusEvent_.reset();
    SetRequestState(kStateWaiting);
}

void CNetDVSDevice::EndRequest() {
    statusEvent_.set();
}

int CNetDVSDevice::RequestState() {
    CScopedLock g(&stateLock_);
    return requestState_;
}

void CNetDVSDevice::SetRequestState(int state) {
    CScopedLock g(&stateLock_);
    requestState_ = state;
}

int CNetDVSDevice::WaitRequestState(std::initializer_list<int> endStates) {
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timings_.requestWaitMs);
    for (;;) {
        const int state = RequestState();
        if (std::find(endStates.begin(), endStates.end(), state) != endStates.end()) return state;
        if (std::chrono::steady_clock::now() >= end) {
            QYN_LOG(2, "no answer in time, mac: %s", mac_.c_str());
            return kStateLinkLost;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(timings_.statePollMs));
    }
}

int CNetDVSDevice::Request(std::uint32_t command, std::span<const std::uint8_t> payload,
                           const std::function<int(int state)>& onAnswer) {
    BeginRequest();
    if (SendCommand(command, payload) != kNetDeviceOk) {
        EndRequest();
        return kNetDeviceLinkFailed;
    }
    const int result = onAnswer(WaitRequestState({kStateOk, kStateFailed, kStateLinkLost}));
    EndRequest();
    return result;
}

int CNetDVSDevice::Request(std::uint32_t command, int refusedCode) {
    return Request(command, {},
                   [refusedCode](int state) { return AnswerCode(state, refusedCode); });
}

int CNetDVSDevice::AnswerCode(int state, int refusedCode) {
    return state == kStateOk       ? kNetDeviceOk
           : state == kStateFailed ? refusedCode
                                   : kNetDeviceLinkFailed;
}

// ---- live stream ----

int CNetDVSDevice::StartLiveStream(int type, int index) {
    CScopedLock g(&streamLock_);
    const auto key =
        std::make_pair(static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(index));
    const auto it = streams_.find(key);
    if (it != streams_.end()) {
        ++it->second;
        RequestKeyFrame(index);
        return kNetDeviceOk;
    }
    QYN_LOG(1, "open live stream, type: %d, index: %d", type, index);
    const auto payload = qyn::wire::EncodeStreamRequest(key.first, key.second);
    const int rc = SendCommand(qyn::wire::kCmdOpenStream, payload);
    if (rc != kNetDeviceOk) {
        QYN_LOG(2, "open live stream failed %d, type: %d, index: %d", rc, type, index);
        return rc;
    }
    QYN_LOG(1, "open live stream succeed, type: %d, index: %d", type, index);
    streams_[key] = 1;
    return kNetDeviceOk;
}

int CNetDVSDevice::StopLiveStream(int type, int index) {
    CScopedLock g(&streamLock_);
    const auto key =
        std::make_pair(static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(index));
    const auto it = streams_.find(key);
    if (it == streams_.end()) return kNetDeviceRefused;
    if (--it->second > 0) return kNetDeviceOk;
    streams_.erase(it);
    QYN_LOG(1, "close live stream, type: %d, index: %d", type, index);
    const auto payload = qyn::wire::EncodeStreamRequest(key.first, key.second);
    return SendCommand(qyn::wire::kCmdCloseStream, payload);
}

int CNetDVSDevice::RequestKeyFrame(int index) {
    const auto payload = qyn::wire::EncodeKeyFrameRequest(static_cast<std::uint32_t>(index));
    return SendCommand(qyn::wire::kCmdRequestKeyFrame, payload);
}

// ---- receive dispatch ----

void CNetDVSDevice::OnLinkMessage(void* self, const std::uint8_t* message, int length) {
    auto* device = static_cast<CNetDVSDevice*>(self);
    if (!message) {
        if (length == -1) device->OnLinkLost();
        return;
    }
    if (length < 0) return;
    device->Dispatch(std::span<const std::uint8_t>(message, static_cast<std::size_t>(length)));
}

void CNetDVSDevice::Notify(int kind, int argument, const void* data) {
    if (callback_) callback_(user_, this, kind, argument, data);
}

void CNetDVSDevice::OnLinkLost() {
    SetRequestState(kStateLinkLost);
    {
        CScopedLock g(&progressLock_);
        connectState_ = kNetDeviceLinkFailed;
    }
    Notify(kNetDeviceLinkLost, -1, nullptr);
}

void CNetDVSDevice::Dispatch(std::span<const std::uint8_t> message) {
    qyn::wire::MessageHeader h;
    if (!qyn::wire::ParseMessageHeader(message, h)) return;
    const auto payload = qyn::wire::MessagePayload(message);
    switch (h.command) {
        case qyn::wire::kReplyStreamFrame:
            OnStreamFrame(payload);
            return;
        case qyn::wire::kReplyRawPacket: {
            if (payload.size() < qyn::wire::kStreamFrameHeaderSize) return;
            const auto fh = qyn::wire::ParseStreamFrameHeader(
                payload.first<qyn::wire::kStreamFrameHeaderSize>());
            const auto data = payload.subspan(qyn::wire::kStreamFrameHeaderSize);
            if (fh.dataLength > data.size()) return;
            Notify(kNetDeviceRawPacket, static_cast<int>(fh.dataLength), data.data());
            return;
        }
        default:
            ProcRecvCmd(h.command, payload);
    }
}

void CNetDVSDevice::OnStreamFrame(std::span<const std::uint8_t> payload) {
    // A frame that does not hold what its header announces, or of a kind
    // other than video and audio, is dropped whole.
    if (payload.size() < qyn::wire::kStreamFrameHeaderSize) return;
    const auto fh =
        qyn::wire::ParseStreamFrameHeader(payload.first<qyn::wire::kStreamFrameHeaderSize>());
    const auto data = payload.subspan(qyn::wire::kStreamFrameHeaderSize);
    if (fh.dataLength > data.size() || fh.kind > 1) return;

    _stream_frameInfo frame;
    frame.channel = 0;
    frame.kind = fh.kind;
    frame.seconds = static_cast<std::uint32_t>(fh.timeStamp / 1000000u);
    frame.timeStamp = fh.timeStamp;
    frame.valueA = fh.valueA;
    frame.valueB = fh.valueB;
    frame.streamValue = fh.streamValue;
    frame.codec = fh.codec;
    frame.length = fh.dataLength;
    std::vector<std::uint8_t> copy(data.begin(), data.begin() + fh.dataLength);
    if (fh.kind == 1) {
        CScopedLock g(&stateLock_);
        frame.keyFrame = 1;
        frame.width = loginKept_.audioValue;
        frame.height = 0;
    } else {
        frame.keyFrame = fh.keyFrame;
        frame.width = fh.width;
        frame.height = fh.height;
    }
    if (fh.kind == 1 || fh.keyFrame != 0) {
        TracePrintAt(__FILE__, __LINE__, "Decrypt start");
        TracePrintAt(__FILE__, __LINE__, "loginEncrypt: %d", greeting_.loginEncrypt);
        // The device enciphers the first 128 bytes of key and audio frames;
        // a shorter frame is passed on as it came.
        constexpr std::size_t kHead = 128;
        if (greeting_.secureMode != 0 && copy.size() >= kHead) {
            std::array<std::uint8_t, kHead> head;
            std::copy_n(copy.begin(), kHead, head.begin());
            std::unique_ptr<std::uint8_t[]> fresh;
            std::span<std::uint8_t> out;
            GetCmdCipher().DecryptCmdData(head, TunnelKeyText(), fresh, out);
            if (out.size() == kHead) {
                std::copy(out.begin(), out.end(), copy.begin());
            }
        }
        TracePrintAt(__FILE__, __LINE__, "Decrypt end");
    }
    frame.data = copy.data();
    Notify(kNetDeviceFrame, -1, &frame);
}

void CNetDVSDevice::ProcRecvCmd(std::uint32_t command, std::span<const std::uint8_t> payload) {
    namespace w = qyn::wire;
    auto keep = [&](std::vector<std::uint8_t>& into) {
        into.assign(payload.begin(), payload.end());
    };
    auto setProgress = [&](int value) {
        CScopedLock g(&progressLock_);
        upgradeProgress_ = value;
    };
    switch (command) {
        case w::kReplyNotification:
            Notify(kNetDeviceNotification, static_cast<int>(payload.size()), payload.data());
            break;
        case w::kReplyReserved29Block: {
            CScopedLock g(&stateLock_);
            block201_.assign(260, 0);
            std::copy_n(payload.begin(), std::min<std::size_t>(payload.size(), 260),
                        block201_.begin());
            event201_.set();
            break;
        }
        case w::kReplyValue20A: {
            CScopedLock g(&stateLock_);
            value20A_ = U32At(payload, 0);
            event201_.set();
            break;
        }
        case w::kReplyValue20F:
        case w::kReplyValue214: {
            CScopedLock g(&stateLock_);
            values_[command] = U32At(payload, 0);
            requestState_ = kStateOk;
            break;
        }
        case w::kReplyVideoColor: {
            // On the wire items 0, 1, 2, 3; in the table 0, 1, 3, 2, 4.
            CScopedLock g(&stateLock_);
            colorTable_[0] = static_cast<std::uint8_t>(U32At(payload, 0));
            colorTable_[1] = static_cast<std::uint8_t>(U32At(payload, 4));
            colorTable_[3] = static_cast<std::uint8_t>(U32At(payload, 8));
            colorTable_[2] = static_cast<std::uint8_t>(U32At(payload, 12));
            break;
        }
        case w::kReplyReserved32: {
            CScopedLock g(&stateLock_);
            value302_ = U32At(payload, 0);
            requestState_ = kStateOk;
            break;
        }
        case w::kReplyConfigData:
        case w::kReplyConfigData405: {
            CScopedLock g(&stateLock_);
            keep(configData_);
            requestState_ = kStateOk;
            break;
        }
        case w::kReplyConfigFailed: {
            CScopedLock g(&stateLock_);
            configError_ = U32At(payload, 8);
            requestState_ = kStateFailed;
            break;
        }
        case w::kReplyReserved31Data:
        case w::kReplyReserved31A01:
        case w::kReplyReserved31A02: {
            CScopedLock g(&stateLock_);
            keep(reserved31Data_);
            reserved31Event_.set();
            break;
        }
        case w::kReplyApiTunnel: {
            CScopedLock g(&stateLock_);
            keep(tunnelAnswer_);
            tunnelEvent_.set();
            break;
        }
        case w::kReplyProgressReset504:
        case w::kReplyProgressReset505:
            setProgress(0);
            break;
        case w::kReplyProgress:
            setProgress(static_cast<int>(U32At(payload, 0)));
            break;
        case w::kReplyRequestOk507:
        case w::kReplyTalkOk:
            SetRequestState(kStateOk);
            break;
        case w::kReplyRequestFailed508:
        case w::kReplyTalkFailed:
            SetRequestState(kStateFailed);
            break;
        case w::kReplyUpgradeError:
        case w::kReplyUpgradeErrorA03: {
            const int value = static_cast<int>(U32At(payload, 0));
            {
                CScopedLock g(&progressLock_);
                upgradeError_ = value;
            }
            QYN_LOG(2, "upgrade failed %d, mac: %s", value, mac_.c_str());
            break;
        }
        case w::kReplyUpgradePercent:
        case w::kReplyUpgradePercentA04: {
            const int value = static_cast<int>(U32At(payload, 0));
            setProgress(value);
            QYN_LOG(2, "upgrade percent %d, mac: %s", value, mac_.c_str());
            break;
        }
        case w::kReplyUpgradeMode: {
            const std::uint32_t result = U32At(payload, 0);
            {
                CScopedLock g(&stateLock_);
                values_[command] = result;
                requestState_ = kStateOk;
            }
            statusEvent_.set();
            QYN_LOG(1, "set upgrade mode result %d, mac: %s", static_cast<int>(result),
                    mac_.c_str());
            break;
        }
        case w::kReplyAlarmB01:
        case w::kReplyAlarmB02: {
            std::array<std::uint8_t, 12> record{};
            w::PutU32(record, 0, command == w::kReplyAlarmB01 ? 0x80 : 0x40);
            w::PutU32(record, 4, U32At(payload, 0));
            w::PutU32(record, 8, U32At(payload, 4));
            Notify(kNetDeviceAlarm, static_cast<int>(record.size()), record.data());
            break;
        }
        default:
            break;  // read directly by their requests, or not ours
    }
}

// ---- API tunnel ----

namespace {

// The text of a plain tunnel answer: its bytes up to the first zero.
std::string AnswerText(std::span<const std::uint8_t> bytes) {
    const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    return std::string(bytes.begin(), end);
}

}  // namespace

std::string CNetDVSDevice::TunnelKeyText() const {
    return qyn::tunnel::NonceKeyText(greeting_.loginNonce);
}

int CNetDVSDevice::TunnelExchange(std::vector<std::uint8_t> request, std::string* answer,
                                  std::uint32_t* answerLength) {
    // An answer still kept from an earlier request (one that came late) must
    // not be taken for this one's.
    {
        CScopedLock g(&stateLock_);
        tunnelAnswer_.clear();
        tunnelEvent_.reset();
    }
    const bool nonceMode = greeting_.secureMode != 0;
    const std::string key = nonceMode ? TunnelKeyText() : std::string();
    std::unique_ptr<std::uint8_t[]> padded;
    std::span<std::uint8_t> payload(request);
    if (nonceMode) {
        std::span<std::uint8_t> out;
        GetCmdCipher().EncryptCmdData(request, key, padded, out);
        if (out.empty() && !request.empty()) {
            return kNetDeviceLinkFailed;
        }
        payload = out;
    }
    if (SendCommand(qyn::wire::kCmdApiTunnel, payload) != kNetDeviceOk) {
        return kNetDeviceLinkFailed;
    }
    if (tunnelEvent_.wait(timings_.tunnelWaitMs) != qyn::kWaitSignalled) {
        QYN_LOG(2, "api tunnel: no answer in time, mac: %s", mac_.c_str());
        return kNetDeviceLinkFailed;
    }
    std::vector<std::uint8_t> kept;
    {
        CScopedLock g(&stateLock_);
        kept.swap(tunnelAnswer_);
    }
    const std::string text =
        nonceMode ? GetCmdCipher().DecryptCmdText(kept, key) : AnswerText(kept);
    const int status = qyn::tunnel::ParseStatus(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (answerLength) {
        *answerLength = static_cast<std::uint32_t>(text.size());
    }
    if (answer) {
        *answer = text;
    }
    return status == 200 ? kNetDeviceOk : kNetDeviceLinkFailed;
}

int CNetDVSDevice::GetHttpInfo(std::string_view apiName, std::string& answer,
                               std::uint32_t& answerLength, std::span<const std::uint8_t> body) {
    auto request = qyn::tunnel::BuildGetRequest(apiName, body);
    if (!request) {
        QYN_LOG(2, "api name refused, length: %d, mac: %s", static_cast<int>(apiName.size()),
                mac_.c_str());
        return kNetDeviceLinkFailed;
    }
    return TunnelExchange(std::move(*request), &answer, &answerLength);
}

int CNetDVSDevice::SetHttpInfo(std::span<const std::uint8_t> request) {
    if (!qyn::tunnel::SetRequestValid(request)) {
        QYN_LOG(2, "api request refused, length: %d, mac: %s", static_cast<int>(request.size()),
                mac_.c_str());
        return kNetDeviceLinkFailed;
    }
    return TunnelExchange(std::vector<std::uint8_t>(request.begin(), request.end()), nullptr,
                          nullptr);
}

// ---- configuration ----

int CNetDVSDevice::GetConfigBlock(std::span<std::uint8_t> buffer, std::uint32_t* length) {
    std::size_t oversize = 0;
    const int result = Request(qyn::wire::kCmdGetConfigBlock, {}, [&](int state) -> int {
        CScopedLock g(&stateLock_);
        if (state == kStateOk) {
            if (configData_.size() <= buffer.size()) {
                std::copy(configData_.begin(), configData_.end(), buffer.begin());
                if (length) *length = static_cast<std::uint32_t>(configData_.size());
                return kNetDeviceOk;
            }
            // The caller's buffer cannot hold the answer: nothing is copied.
            if (length) *length = 0;
            oversize = configData_.size();
        } else if (state == kStateFailed) {
            if (length) *length = 0;
            return configError_ == 6 ? 3 : configError_ == 5 ? 2 : kNetDeviceLinkFailed;
        }
        return kNetDeviceLinkFailed;
    });
    if (oversize != 0) {
        QYN_LOG(2, "config block of %d bytes exceeds the buffer, mac: %s",
                static_cast<int>(oversize), mac_.c_str());
    }
    return result;
}

int CNetDVSDevice::SetConfig(std::span<const std::uint8_t> items) {
    return SendCommand(qyn::wire::kCmdSetConfigItems, items) == kNetDeviceOk ? kNetDeviceOk
                                                                             : kNetDeviceLinkFailed;
}

int CNetDVSDevice::ConfigRequest(std::uint32_t command, std::span<const std::uint8_t> payload,
                                 std::vector<std::uint8_t>& out) {
    return Request(command, payload, [&](int state) -> int {
        if (state == kStateOk) {
            CScopedLock g(&stateLock_);
            out = configData_;
        }
        return AnswerCode(state, kNetDeviceRefused);
    });
}

int CNetDVSDevice::GetConfig(std::span<const std::uint8_t> ids, std::vector<std::uint8_t>& out) {
    CScopedLock g(&configLock_);
    return ConfigRequest(qyn::wire::kCmdGetConfigItems, ids, out);
}

int CNetDVSDevice::Reserved9(std::vector<std::uint8_t>& out) {
    return ConfigRequest(qyn::wire::kCmdReserved9, {}, out);
}

int CNetDVSDevice::ReleaseConfigBlock() {
    const int rc = SendCommand(qyn::wire::kCmdReleaseConfigBlock);
    {
        CScopedLock g(&stateLock_);
        configData_.clear();
        configData_.shrink_to_fit();
        requestState_ = kStateIdle;
    }
    return rc == kNetDeviceOk ? kNetDeviceOk : kNetDeviceLinkFailed;
}

int CNetDVSDevice::Reserved31(int /*ignored*/, std::span<std::uint8_t> buffer,
                              std::uint32_t* length) {
    reserved31Event_.reset();
    if (SendCommand(qyn::wire::kCmdReserved31) != kNetDeviceOk) {
        return kNetDeviceLinkFailed;
    }
    if (reserved31Event_.wait(timings_.reserved31WaitMs) != qyn::kWaitSignalled) {
        return kNetDeviceLinkFailed;
    }
    CScopedLock g(&stateLock_);
    const std::size_t size = reserved31Data_.size();
    if (!buffer.empty()) {
        if (buffer.size() >= size) {
            std::copy(reserved31Data_.begin(), reserved31Data_.end(), buffer.begin());
        }
        reserved31Data_.clear();
    }
    if (length) {
        *length = static_cast<std::uint32_t>(size);
    }
    return kNetDeviceOk;
}

int CNetDVSDevice::Reserved11(int value) {
    return Reserved31(value, {}, nullptr);
}

int CNetDVSDevice::Reserved18() {
    return SendCommand(qyn::wire::kCmdReserved18) == kNetDeviceOk ? kNetDeviceOk
                                                                  : kNetDeviceLinkFailed;
}

int CNetDVSDevice::Reserved29(std::span<std::uint8_t, 260> block) {
    event201_.reset();
    if (SendCommand(qyn::wire::kCmdReserved29) != kNetDeviceOk) {
        return kNetDeviceLinkFailed;
    }
    if (event201_.wait(timings_.block201WaitMs) != qyn::kWaitSignalled) {
        return kNetDeviceLinkFailed;
    }
    CScopedLock g(&stateLock_);
    if (block201_.size() != block.size()) {
        return kNetDeviceLinkFailed;  // woken by 0x100020A: no block came
    }
    std::copy(block201_.begin(), block201_.end(), block.begin());
    block201_.clear();
    return kNetDeviceOk;
}

int CNetDVSDevice::Reserved32(std::uint32_t* value) {
    return Request(qyn::wire::kCmdReserved32, {}, [&](int state) -> int {
        if (state == kStateOk) {
            CScopedLock g(&stateLock_);
            if (value) *value = value302_;
        }
        // A refusal has no code of its own here.
        return AnswerCode(state, kNetDeviceLinkFailed);
    });
}

// ---- video colour ----

namespace {

constexpr int kColorChannels = 64;
// Byte of each of the items 0 to 4 inside a channel's 5-byte entry.
constexpr std::size_t kColorItemByte[5] = {0, 1, 3, 2, 4};

std::array<std::uint8_t, 16> ColorPayload(std::span<const std::uint8_t> entry) {
    std::array<std::uint8_t, 16> p{};
    for (std::size_t item = 0; item < 4; ++item) {
        qyn::wire::PutU32(p, item * 4, entry[kColorItemByte[item]]);
    }
    return p;
}

}  // namespace

int CNetDVSDevice::GetVideoColorTable(std::span<std::uint8_t, 320> table) {
    CScopedLock g(&stateLock_);
    std::copy(colorTable_.begin(), colorTable_.end(), table.begin());
    return kNetDeviceOk;
}

bool CNetDVSDevice::SetVideoColor(int channel, std::span<const std::uint8_t, 320> table) {
    if (channel < 0 || channel >= kColorChannels) {
        return false;
    }
    CScopedLock g(&stateLock_);
    const auto payload = ColorPayload(table.subspan(static_cast<std::size_t>(channel) * 5, 5));
    return SendCommand(qyn::wire::kCmdSetVideoColor, payload) == kNetDeviceOk;
}

int CNetDVSDevice::SetVideoColorItem(int channel, int item, std::intptr_t value) {
    if (channel < 0 || channel >= kColorChannels) {
        return kNetDeviceLinkFailed;
    }
    CScopedLock g(&stateLock_);
    const std::size_t base = static_cast<std::size_t>(channel) * 5;
    int rc = kNetDeviceOk;
    if (item >= 0 && item <= 4) {
        colorTable_[base + kColorItemByte[item]] = static_cast<std::uint8_t>(value & 0xFF);
        rc = SendCommand(qyn::wire::kCmdSetVideoColor,
                         ColorPayload(std::span(colorTable_).subspan(base, 5)));
    } else if (item == 5) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(value);
        if (!bytes) return kNetDeviceLinkFailed;
        const std::array<std::uint8_t, 4> p = {static_cast<std::uint8_t>(channel), bytes[0],
                                               bytes[1], 0};
        rc = SendCommand(qyn::wire::kCmdVideoColorItem5, p);
    } else if (item == 6) {
        const auto* words = reinterpret_cast<const std::uint32_t*>(value);
        if (!words) return kNetDeviceLinkFailed;
        std::array<std::uint8_t, 12> p{};
        for (std::size_t i = 0; i < 3; ++i) qyn::wire::PutU32(p, i * 4, words[i]);
        rc = SendCommand(qyn::wire::kCmdVideoColorItem6, p);
    } else {
        rc = SendCommand(qyn::wire::kCmdSetVideoColor,
                         ColorPayload(std::span(colorTable_).subspan(base, 5)));
    }
    return rc == kNetDeviceOk ? kNetDeviceOk : kNetDeviceLinkFailed;
}

int CNetDVSDevice::RequestVideoColor() {
    return SendCommand(qyn::wire::kCmdRequestVideoColor) == kNetDeviceOk ? kNetDeviceOk
                                                                         : kNetDeviceLinkFailed;
}

// ---- talk ----

int CNetDVSDevice::StartTalk() {
    return Request(qyn::wire::kCmdStartTalk, 12);
}

int CNetDVSDevice::SendTalkData(const _stream_frameInfo& frame) {
    if (frame.length > 0 && !frame.data) {
        return kNetDeviceLinkFailed;
    }
    qyn::wire::StreamFrameHeader h;
    h.kind = 1;
    h.codec = 0x20;
    h.streamValue = 0;
    h.keyFrame = 1;
    h.dataLength = frame.length;
    const auto header = qyn::wire::EncodeStreamFrameHeader(h);
    std::vector<std::uint8_t> payload(header.begin(), header.end());
    if (frame.length > 0) {
        payload.insert(payload.end(), frame.data, frame.data + frame.length);
    }
    return SendCommand(qyn::wire::kCmdTalkAudio, payload) == kNetDeviceOk ? kNetDeviceOk
                                                                          : kNetDeviceLinkFailed;
}

int CNetDVSDevice::StopTalk() {
    const int rc = SendCommand(qyn::wire::kCmdStopTalk);
    SetRequestState(kStateIdle);
    return rc == kNetDeviceOk ? kNetDeviceOk : kNetDeviceLinkFailed;
}

int CNetDVSDevice::SetQrCode(std::span<const std::uint8_t> data, std::uint32_t* value) {
    BeginRequest();
    const int rc = SendCommand(qyn::wire::kCmdSetQrCode, data);
    if (rc != kNetDeviceOk) {
        EndRequest();
        return rc;
    }
    int result = kNetDeviceRefused;
    for (int poll = 0; poll < timings_.qrPolls; ++poll) {
        const int state = RequestState();
        if (state == kStateOk) {
            CScopedLock g(&stateLock_);
            // The device acknowledges with 0x1000214 (older firmware 0x100020F).
            auto it = values_.find(qyn::wire::kReplyValue214);
            if (it == values_.end()) it = values_.find(qyn::wire::kReplyValue20F);
            if (value && it != values_.end()) *value = it->second;
            result = kNetDeviceOk;
            break;
        }
        if (state == kStateLinkLost) {
            result = kNetDeviceLinkFailed;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(timings_.qrPollMs));
    }
    EndRequest();
    return result;
}

// ---- firmware transfer ----

namespace {

// Command of each firmware block type; -1 for types that have none.
std::int64_t BlockCommand(int type, bool dataForm) {
    switch (type) {
        case 0:
            return qyn::wire::kCmdUpgradeBlock0;
        case 1:
            return qyn::wire::kCmdUpgradeBlock1;
        case 2:
            return qyn::wire::kCmdUpgradeBlock2;
        case 3:
            return dataForm ? qyn::wire::kCmdUpgradeData3 : qyn::wire::kCmdUpgradeBlock3;
        default:
            return -1;
    }
}

}  // namespace

int CNetDVSDevice::StartUpgrade(int /*ignored*/, bool start) {
    {
        CScopedLock g(&progressLock_);
        upgradeProgress_ = 0;
        upgradeError_ = 0;
    }
    if (!start) {
        return kNetDeviceOk;
    }
    std::array<std::uint8_t, 4> one{};
    qyn::wire::PutU32(one, 0, 1);
    return SendCommand(qyn::wire::kCmdStartUpgrade, one);
}

int CNetDVSDevice::SendUpgradeBlock(std::span<const std::uint8_t> block, int type) {
    const std::int64_t command = BlockCommand(type, false);
    if (command < 0) {
        QYN_LOG(2, "upgrade block type %d refused, mac: %s", type, mac_.c_str());
        return kNetDeviceRefused;
    }
    return SendCommand(static_cast<std::uint32_t>(command), block) == kNetDeviceOk
               ? kNetDeviceOk
               : kNetDeviceLinkFailed;
}

int CNetDVSDevice::SendUpgradeData(std::span<const std::uint8_t> block, int type) {
    const std::int64_t command = BlockCommand(type, true);
    if (command < 0) {
        QYN_LOG(2, "upgrade block type %d refused, mac: %s", type, mac_.c_str());
        return kNetDeviceRefused;
    }
    {
        CScopedLock g(&progressLock_);
        upgradeProgress_ = -1;
        upgradeError_ = 0;
    }
    return SendCommand(static_cast<std::uint32_t>(command), block) == kNetDeviceOk
               ? kNetDeviceOk
               : kNetDeviceLinkFailed;
}

int CNetDVSDevice::GetUpgradePercent() {
    CScopedLock g(&progressLock_);
    return upgradeProgress_;
}

int CNetDVSDevice::GetUpgradeError() {
    int error = 0;
    {
        CScopedLock g(&progressLock_);
        error = upgradeError_;
    }
    if (error == 0) return 0;
    if (error == 1) return 20;
    if (error == 22) return 22;
    return 8;
}

int CNetDVSDevice::SetUpgradeMode(int mode) {
    {
        CScopedLock g(&stateLock_);
        values_[qyn::wire::kReplyUpgradeMode] = 255;
        requestState_ = kStateWaiting;
    }
    statusEvent_.reset();
    std::array<std::uint8_t, 4> p{};
    qyn::wire::PutU32(p, 0, static_cast<std::uint32_t>(mode));
    const int rc = SendCommand(qyn::wire::kCmdSetUpgradeMode, p);
    if (rc != kNetDeviceOk) {
        QYN_LOG(2, "set upgrade mode failed %d, mac: %s", rc, mac_.c_str());
        statusEvent_.set();
        return rc;
    }
    const int wait = statusEvent_.wait(timings_.upgradeModeWaitMs);
    if (wait == qyn::kWaitTimeout) {
        QYN_LOG(2, "set upgrade mode timeout, mac: %s", mac_.c_str());
        statusEvent_.set();
        return 18;
    }
    if (wait != qyn::kWaitSignalled) {
        QYN_LOG(2, "set upgrade mode failed, mac: %s", mac_.c_str());
        statusEvent_.set();
        return kNetDeviceRefused;
    }
    int state = 0;
    std::uint32_t result = 0;
    {
        CScopedLock g(&stateLock_);
        state = requestState_;
        result = values_[qyn::wire::kReplyUpgradeMode];
    }
    if (state == kStateOk) {
        return result == 1 ? kNetDeviceOk : kNetDeviceRefused;
    }
    QYN_LOG(2, "request failed %d, mac: %s", state, mac_.c_str());
    return state == kStateLinkLost  ? kNetDeviceLinkFailed
           : state == kStateWaiting ? 18
                                    : kNetDeviceRefused;
}

int CNetDVSDevice::GetUpgradeProgress(int* percent, std::uint32_t imageSize, int* waitTenths) {
    CScopedLock g(&progressLock_);
    return progressMeter_.Query(upgradeProgress_, connectState_, imageSize, GetNonZeroTickCount(),
                                percent, waitTenths);
}

int CNetDVSDevice::Reserved14() {
    {
        CScopedLock g(&progressLock_);
        upgradeProgress_ = -1;
    }
    return SendCommand(qyn::wire::kCmdReserved14) == kNetDeviceOk ? kNetDeviceOk
                                                                  : kNetDeviceLinkFailed;
}

int CNetDVSDevice::Reserved15() {
    return Request(qyn::wire::kCmdReserved15, kNetDeviceRefused);
}

int CNetDVSDevice::Reserved16(int* percent) {
    CScopedLock g(&progressLock_);
    return reserved16Meter_.QuerySimple(upgradeProgress_, connectState_, percent);
}

int CNetDVSDevice::ReadDirect(std::initializer_list<std::uint32_t> commands,
                              std::vector<std::uint8_t>& answer) {
    for (;;) {
        std::vector<std::uint8_t> message;
        if (link_->RecvMsg(message, true, timings_.directReadMs) != SWL_TCPLink::kOk) {
            return kNetDeviceLinkFailed;
        }
        qyn::wire::MessageHeader h;
        if (!qyn::wire::ParseMessageHeader(message, h)) continue;
        if (std::find(commands.begin(), commands.end(), h.command) != commands.end()) {
            answer = std::move(message);
            return kNetDeviceOk;
        }
    }
}

int CNetDVSDevice::StartDVRUpgrade(std::vector<std::uint8_t>& answer) {
    SendCommand(qyn::wire::kCmdStartUpgrade);
    return ReadDirect({qyn::wire::kReplyDvrUpgradeStartOk, qyn::wire::kReplyDvrUpgradeStartFailed},
                      answer);
}

int CNetDVSDevice::SendDVRUpgradeData(std::span<const std::uint8_t> message,
                                      std::vector<std::uint8_t>& answer) {
    link_->SendMsg(message);
    return ReadDirect({qyn::wire::kReplyDvrUpgradeOk, qyn::wire::kReplyDvrUpgradeFailed}, answer);
}

int CNetDVSDevice::EndDVRUpgrade(std::vector<std::uint8_t>& answer) {
    SendCommand(qyn::wire::kCmdEndDvrUpgrade);
    return ReadDirect({qyn::wire::kReplyDvrUpgradeOk, qyn::wire::kReplyDvrUpgradeFailed}, answer);
}

// ---- requests that nothing in the tool sends ----

int CNetDVSDevice::SendQrValue(std::span<const std::uint8_t, 64> data) {
    std::array<std::uint8_t, 68> p{};
    qyn::wire::PutU32(p, 0, 64);
    std::copy(data.begin(), data.end(), p.begin() + 4);
    if (SendCommand(qyn::wire::kCmdQrValue, p) != kNetDeviceOk) {
        return -1;
    }
    for (int i = 0; i < 3; ++i) {
        std::vector<std::uint8_t> message;
        if (link_->RecvMsg(message, true, timings_.directReadMs) != SWL_TCPLink::kOk) {
            return -1;
        }
        qyn::wire::MessageHeader h;
        if (qyn::wire::ParseMessageHeader(message, h) && h.command == qyn::wire::kReplyQrValue &&
            h.status == 0) {
            return U32At(qyn::wire::MessagePayload(message), 0) == 0 ? 0 : -1;
        }
    }
    return -1;
}

int CNetDVSDevice::SendValue30F(std::uint32_t value) {
    std::array<std::uint8_t, 4> p{};
    qyn::wire::PutU32(p, 0, value);
    return SendCommand(qyn::wire::kCmdSetValue30F, p) == kNetDeviceOk ? kNetDeviceOk
                                                                      : kNetDeviceLinkFailed;
}

int CNetDVSDevice::Read40E(std::array<std::uint8_t, 160>& out) {
    if (SendCommand(qyn::wire::kCmdRead40E) != kNetDeviceOk) {
        return kNetDeviceLinkFailed;
    }
    std::vector<std::uint8_t> message;
    if (link_->RecvMsg(message, true, timings_.directReadMs) != SWL_TCPLink::kOk) {
        return kNetDeviceLinkFailed;
    }
    const auto payload = qyn::wire::MessagePayload(message);
    out.fill(0);
    std::copy_n(payload.begin(), std::min<std::size_t>(payload.size(), out.size()), out.begin());
    return kNetDeviceOk;
}

int CNetDVSDevice::Send602() {
    std::array<std::uint8_t, 12> p{};
    qyn::wire::PutU32(p, 0, 4);
    qyn::wire::PutU32(p, 4, 0);
    qyn::wire::PutU32(p, 8, 1);
    return SendCommand(qyn::wire::kCmdSend602, p) == kNetDeviceOk ? kNetDeviceOk
                                                                  : kNetDeviceLinkFailed;
}

int CNetDVSDevice::SetAlarmOutput(bool on) {
    const std::array<std::uint8_t, 4> zero{};
    return SendCommand(on ? qyn::wire::kCmdAlarmOn : qyn::wire::kCmdAlarmOff, zero) == kNetDeviceOk
               ? kNetDeviceOk
               : kNetDeviceLinkFailed;
}

int CNetDVSDevice::ReadD0x(bool d03, std::span<const std::uint8_t> data, std::uint32_t* value) {
    if (SendCommand(d03 ? qyn::wire::kCmdReadD03 : qyn::wire::kCmdReadD01, data) != kNetDeviceOk) {
        return kNetDeviceLinkFailed;
    }
    std::vector<std::uint8_t> message;
    if (link_->RecvMsg(message, true, timings_.directReadMs) != SWL_TCPLink::kOk) {
        return kNetDeviceLinkFailed;
    }
    if (value) *value = U32At(qyn::wire::MessagePayload(message), 0);
    return kNetDeviceOk;
}

int CNetDVSDevice::ReadD04(std::uint32_t* value) {
    event201_.reset();
    if (SendCommand(qyn::wire::kCmdReadD04) != kNetDeviceOk) {
        return kNetDeviceLinkFailed;
    }
    if (event201_.wait(timings_.block201WaitMs) != qyn::kWaitSignalled) {
        return kNetDeviceLinkFailed;
    }
    CScopedLock g(&stateLock_);
    if (value) *value = value20A_;
    return kNetDeviceOk;
}

int CNetDVSDevice::GetAudioDescription(std::uint32_t* value, std::uint8_t* byte22,
                                       std::uint8_t* byte23) {
    CScopedLock g(&stateLock_);
    if (value) *value = loginKept_.audioValue;
    if (byte22) *byte22 = loginKept_.audio22;
    if (byte23) *byte23 = loginKept_.audio23;
    return 324;
}
