/*
 * Wraps one TCP connection to a network video device whose greeting must report protocol version
 * 3, with version 4 and above accepted only on the DVR socket path. A device is made by connecting
 * out (CreateServerObject) or by adopting an accepted socket (FromSocket), then logged in with
 * Login or LoginDVR, which read their answer directly before the receive path takes over. From
 * then on every incoming message goes OnLinkMessage → Dispatch → OnStreamFrame, a raw packet, or
 * ProcRecvCmd. ProcRecvCmd stores replies under stateLock_ or progressLock_, sets events and moves
 * requestState_, which request code polls through WaitRequestState after BeginRequest. Release can
 * run any number of times and stops the receive thread before the link is dropped.
 */
#include "device/NetDVSDevice.h"

#include "device/LoginCredentials.h"
#include "foundation/ScopedLock.h"
#include "foundation/WaitResult.h"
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
    // Example: a 6-byte payload read at offset 4 copies 2 bytes and leaves the top 2 as zero; any
    // offset at or past the end gives 0.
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
    : timings_(timings), mac_(mac), connect_(std::move(connect)), callback_(callback), user_(user) {
    // Any colour table entry that a kReplyVideoColor reply never writes keeps this middle value of
    // 128.
    colorTable_.fill(128);
}

// Outgoing connection. The greeting is read right after connect, within the same timeoutMs, and
// only protocol version 3 is accepted on this path. Every failure returns null with a kNetDevice
// code in *error, and error may be null.
std::shared_ptr<CNetDVSDevice> CNetDVSDevice::CreateServerObject(
    std::string_view mac, std::string_view address, std::uint16_t port, NetDeviceCallback callback,
    void* user, int* error, int timeoutMs, const NetDeviceTimings& timings) {
    int dummy = 0;
    // Writes go to a local dummy when the caller passes no error pointer, so the code below can
    // assign err without checks.
    int& err = error ? *error : dummy;
    const std::string macText(mac);

    std::uint32_t parsed = 0;
    if (address.size() > 15 || SWL_ParseIPv4(address, &parsed) != 0) {
        QYN_LOG(3, "connect failed %d, mac: %s", EINVAL, macText.c_str());
        err = kNetDeviceRefused;
        return nullptr;
    }
    std::unique_ptr<SWL_ConnectProc> connect;
    // Allocation failure is turned into kNetDeviceNoMemory instead of escaping to the caller.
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
        // The link was not made, so nothing else owns the socket, and it is closed here.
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
        // Example: a greeting with version 2 gives kNetDeviceVersionTooOld, and one with version 5
        // gives kNetDeviceVersionTooNew.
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
    // The local MAC is looked up on the raw socket before the link takes it over, because Login
    // sends this MAC in its request.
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

// Adopts a socket whose greeting was already read. Versions above 3 are refused here.
std::unique_ptr<CNetDVSDevice> CNetDVSDevice::CreateFromSocket(
    SWL_socket_t socket, std::span<const std::uint8_t, qyn::wire::kGreetingSize> greeting,
    NetDeviceCallback callback, void* user, int* error, const NetDeviceTimings& timings) {
    return FromSocket(socket, greeting, callback, user, error, timings, false);
}

// Same as CreateFromSocket, except that a greeting version above 3 is accepted.
std::unique_ptr<CNetDVSDevice> CNetDVSDevice::CreateDVRFromSocket(
    SWL_socket_t socket, std::span<const std::uint8_t, qyn::wire::kGreetingSize> greeting,
    NetDeviceCallback callback, void* user, int* error, const NetDeviceTimings& timings) {
    return FromSocket(socket, greeting, callback, user, error, timings, true);
}

// The device gets an empty MAC and no connect object, so it can never reconnect. Only the link
// made here holds the socket.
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
    // Only the DVR path goes on with a newer version. Forcing encryptType to 0 makes both logins
    // treat it as unencrypted, and Login then needs a random value only when secureMode is set.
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
        // An allocation failure thrown from link creation leaves the half-built device to be
        // destroyed by the unique_ptr, and its Release runs with no link.
        device->link_ = SWL_TCPLink::Create(socket, 0, 0, timings.link);
    } catch (const std::bad_alloc&) {
        err = kNetDeviceNoMemory;
        return nullptr;
    }
    if (!device->link_) {
        err = kNetDeviceNoMemory;
        return nullptr;
    }
    // These greeting fields are copied only on this path; CreateServerObject keeps the greeting
    // solely in greeting_.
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
    // The name still points into list, so this second pass must run before freeifaddrs. It looks
    // for the link-layer (AF_PACKET) entry of the same adapter.
    for (ifaddrs* i = list; name && i; i = i->ifa_next) {
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_PACKET &&
            std::strcmp(i->ifa_name, name) == 0) {
            const auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
            // A hardware address of any other length leaves localMac_ unchanged.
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
    // Only the first caller, whether the destructor or an explicit call, does the teardown. Every
    // later call returns at once.
    if (released_.exchange(true)) return;
    // BeginRequest resets statusEvent_ and EndRequest or a kReplyUpgradeMode reply sets it, so
    // this waits for a running request to finish, for at most releaseWaitMs.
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
    // connectState_ is under progressLock_ and the reply buffers are under stateLock_. The two
    // locks are taken one after the other and never nested.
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
    // Reads the next whole message within loginAnswerMs. Returns -1 when nothing arrives or the
    // header does not parse, and 0 with the header's command otherwise.
    if (link_->RecvMsg(message, true, timings_.loginAnswerMs) != SWL_TCPLink::kOk) return -1;
    qyn::wire::MessageHeader h;
    if (!qyn::wire::ParseMessageHeader(message, h)) return -1;
    command = h.command;
    return 0;
}

// The answer is read on the calling thread, and the receive thread is started only after a
// successful log-in, so it cannot take the answer first. Only the credential request may use a
// random value, and only when encryptType is 0 and secureMode is non-zero. Otherwise random stays
// 0.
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
    // Registers OnLinkMessage before anything is sent, so the callback is in place when the
    // receive thread starts later.
    link_->Start(&CNetDVSDevice::OnLinkMessage, this, 0);
    const int sent = SendCommand(qyn::wire::kCmdLogin, request);
    // The request holds the credentials, so it is wiped as soon as it has been sent, whether or
    // not the send worked.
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
        // A short or empty failure payload reads as code 0, which the next line turns into
        // kNetDeviceLinkFailed.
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
    // loginKept_ keeps fields that later code reads, for example OnStreamFrame puts
    // loginKept_.audioValue into kind-1 frames. It is written under stateLock_ because the receive
    // thread reads it there.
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

// Unlike Login, this needs no random value, ignores info, stores no log-in answer and does not
// start the receive thread. StartReceive does that separately.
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

// Both 0 and 1 from StartRecvThread count as success. Any other code gives kNetDeviceRefused.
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
    // Builds a framed message from the command and payload. The whole message is wiped after
    // sending because payloads such as the log-in request carry secrets. Send result 0 maps to
    // kNetDeviceOk, and anything else to kNetDeviceLinkFailed.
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

// statusEvent_ is reset first, so a Release arriving during the request waits until EndRequest
// sets it again.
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

// Polls requestState_, which the receive thread sets, every statePollMs until it matches one of
// endStates or requestWaitMs passes. Example: a 1000 ms wait with a 50 ms poll gives about 20
// reads. A timeout returns kStateLinkLost, the same value a lost link or a stuck Release gives.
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

// ---- live stream ----

int CNetDVSDevice::StartLiveStream(int type, int index) {
    CScopedLock g(&streamLock_);
    // The stream is keyed by (type, index) cut to one byte each, so type 256 and type 0 share an
    // entry.
    const auto key =
        std::make_pair(static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(index));
    const auto it = streams_.find(key);
    // A second opener of the same stream shares it. The count goes up and a key-frame request is
    // sent instead of opening the stream again.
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
    // The count starts at 1 only after the open command was sent. A failed send leaves no entry
    // behind.
    streams_[key] = 1;
    return kNetDeviceOk;
}

int CNetDVSDevice::StopLiveStream(int type, int index) {
    CScopedLock g(&streamLock_);
    const auto key =
        std::make_pair(static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(index));
    const auto it = streams_.find(key);
    // Stopping a stream that was never opened, or is already fully closed, gives
    // kNetDeviceRefused.
    if (it == streams_.end()) return kNetDeviceRefused;
    // Example: two openers give count 2. The first stop leaves 1 and sends nothing, and the second
    // stop erases the entry and sends the close command.
    if (--it->second > 0) return kNetDeviceOk;
    // The entry is erased before sending, so a failed close still forgets the stream locally.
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
    // Static entry point for the link, with self being the device passed to Start.
    auto* device = static_cast<CNetDVSDevice*>(self);
    // A null message with length -1 signals a lost link. Any other null, and any negative length,
    // is ignored.
    if (!message) {
        if (length == -1) device->OnLinkLost();
        return;
    }
    if (length < 0) return;
    device->Dispatch(std::span<const std::uint8_t>(message, static_cast<std::size_t>(length)));
}

// The callback is optional. Every event reaches it as (user_, this, kind, argument, data).
void CNetDVSDevice::Notify(int kind, int argument, const void* data) {
    if (callback_) callback_(user_, this, kind, argument, data);
}

void CNetDVSDevice::OnLinkLost() {
    // A waiter that lists kStateLinkLost among its end states returns at once, without waiting for
    // its timeout.
    SetRequestState(kStateLinkLost);
    {
        CScopedLock g(&progressLock_);
        connectState_ = kNetDeviceLinkFailed;
    }
    Notify(kNetDeviceLinkLost, -1, nullptr);
}

void CNetDVSDevice::Dispatch(std::span<const std::uint8_t> message) {
    qyn::wire::MessageHeader h;
    // A message whose header does not parse is dropped without notice.
    if (!qyn::wire::ParseMessageHeader(message, h)) return;
    const auto payload = qyn::wire::MessagePayload(message);
    switch (h.command) {
        case qyn::wire::kReplyStreamFrame:
            OnStreamFrame(payload);
            return;
        case qyn::wire::kReplyRawPacket: {
            // Raw packets are checked the same way as frames, and only the announced dataLength
            // bytes are reported, with the length as the argument.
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

// Fills a _stream_frameInfo from the frame header. Its data pointer is valid only during the
// Notify call below.
void CNetDVSDevice::OnStreamFrame(std::span<const std::uint8_t> payload) {
    if (payload.size() < qyn::wire::kStreamFrameHeaderSize) return;
    const auto fh =
        qyn::wire::ParseStreamFrameHeader(payload.first<qyn::wire::kStreamFrameHeaderSize>());
    const auto data = payload.subspan(qyn::wire::kStreamFrameHeaderSize);
    if (fh.dataLength > data.size()) return;  // announces more than it carries

    _stream_frameInfo frame;
    frame.channel = 0;
    // The timestamp is in microseconds, so 5,500,000 gives 5 seconds.
    frame.seconds = static_cast<std::uint32_t>(fh.timeStamp / 1000000u);
    frame.timeStamp = fh.timeStamp;
    frame.valueA = fh.valueA;
    frame.valueB = fh.valueB;
    frame.streamValue = fh.streamValue;
    frame.codec = fh.codec;
    std::vector<std::uint8_t> copy;
    // Only kinds 0 and 1 carry data. The bytes are copied into a local vector that is freed when
    // this method returns.
    if (fh.kind == 0 || fh.kind == 1) {
        copy.assign(data.begin(), data.begin() + fh.dataLength);
        frame.length = fh.dataLength;
        frame.data = copy.data();
    }
    // Kind-1 frames are always marked as key frames, and their width carries loginKept_.audioValue
    // from the log-in answer, read under stateLock_.
    if (fh.kind == 1) {
        CScopedLock g(&stateLock_);
        frame.kind = 1;
        frame.keyFrame = 1;
        frame.width = loginKept_.audioValue;
        frame.height = 0;
    } else if (fh.kind == 0) {
        frame.kind = 0;
        frame.keyFrame = fh.keyFrame;
        frame.width = fh.width;
        frame.height = fh.height;
    }
    Notify(kNetDeviceFrame, -1, &frame);
}

// Runs on the receive thread. Each case stores its reply under the lock that guards it, and then
// signals its waiter through an event or through requestState_.
void CNetDVSDevice::ProcRecvCmd(std::uint32_t command, std::span<const std::uint8_t> payload) {
    namespace w = qyn::wire;
    // Keeps a full copy of the payload, because the message buffer belongs to the link.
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
            // The block is always exactly 260 bytes: a shorter payload is zero-padded and a longer
            // one is cut.
            block201_.assign(260, 0);
            std::copy_n(payload.begin(), std::min<std::size_t>(payload.size(), 260),
                        block201_.begin());
            event201_.set();
            break;
        }
        case w::kReplyValue20A: {
            CScopedLock g(&stateLock_);
            value20A_ = U32At(payload, 0);
            // This reply shares event201_ with the 260-byte block reply, so a waiter on that event
            // cannot tell which one arrived.
            event201_.set();
            break;
        }
        case w::kReplyValue20F:
        case w::kReplyValue214: {
            CScopedLock g(&stateLock_);
            // Both replies are stored by command in values_, so each keeps its own latest value.
            values_[command] = U32At(payload, 0);
            requestState_ = kStateOk;
            break;
        }
        case w::kReplyVideoColor: {
            // On the wire items 0, 1, 2, 3; in the table 0, 1, 3, 2, 4.
            CScopedLock g(&stateLock_);
            // Example: wire values 10, 20, 30, 40 give table[0]=10, table[1]=20, table[3]=30 and
            // table[2]=40, and table[4] keeps 128.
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
            // The error code is read from the third u32 of the payload. A shorter payload gives 0.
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
        // Both reset commands set the progress to 0. kReplyProgress sets it to the payload's first
        // u32.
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
        // Only the code is kept in upgradeError_. The request state is not changed.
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
        // This is the only reply that also sets statusEvent_, which ends a waiting Release as well
        // as a poll on requestState_.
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
            // Alarm records are 12 bytes: a flag (0x80 for B01, 0x40 for B02), then the payload's
            // first two u32s, with missing bytes read as zero.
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
