// The log-in roads and the start of the receive thread.
#include "device/link/NetDVSDevice.h"
#include "device/socket/BlockingCallGuard.h"

#include "device/link/NetDVSDeviceDetail.h"
#include "device/protocol/LoginCredentials.h"
#include "foundation/concurrency/ScopedLock.h"
#include "foundation/crypto/SecureWipe.h"
#include "log/Log.h"

#include <string>

using qyn::link_detail::U32At;

// ---- log-in ----

int CNetDVSDevice::ReadLoginAnswer(std::vector<std::uint8_t>& message, std::uint32_t& command) {
    {
        // The braces end the LinkUse before the header is parsed. A missing link, or any receive
        // result other than kOk within loginAnswerMs, gives -1.
        const LinkUse link(*this);
        if (!link || link->RecvMsg(message, true, timings_.loginAnswerMs) != SWL_TCPLink::kOk) {
            return -1;
        }
    }
    qyn::wire::MessageHeader h;
    // Only the command is handed back here; TakeLoginAnswer parses the same message again to read
    // the rest.
    if (!qyn::wire::ParseMessageHeader(message, h)) return -1;
    command = h.command;
    return 0;
}

// DVR and plain log-ins each have their own failure and success reply, chosen by dvr; any other
// command, or a message without a valid header, ends as kNetDeviceLinkFailed.
int CNetDVSDevice::TakeLoginAnswer(std::span<const std::uint8_t> message, bool dvr,
                                   std::string_view mac, LOGIN_DEVICE_INFO& info,
                                   qyn::wire::LoginAnswerKept& kept) {
    // A string_view need not be terminated, so the mac is copied into a std::string to give the
    // log a c_str.
    const std::string macText(mac);
    qyn::wire::MessageHeader h;
    if (!qyn::wire::ParseMessageHeader(message, h)) {
        QYN_LOG(2, "no login answer, mac: %s", macText.c_str());
        return kNetDeviceLinkFailed;
    }
    const auto payload = qyn::wire::MessagePayload(message);
    if (h.command == (dvr ? qyn::wire::kReplyDvrLoginFailed : qyn::wire::kReplyLoginFailed)) {
        // The failure code is the first 32-bit word of the payload. For example, code 0 gives
        // kNetDeviceLinkFailed, while a nonzero code goes through MapLoginFailure.
        const std::uint32_t code = U32At(payload, 0);
        QYN_LOG(2, "login failed %u, mac: %s", code, macText.c_str());
        // A failure without a code must not read as success.
        return code == 0 ? kNetDeviceLinkFailed : qyn::wire::MapLoginFailure(code);
    }
    if (h.command != (dvr ? qyn::wire::kReplyDvrLoginOk : qyn::wire::kReplyLoginOk)) {
        QYN_LOG(2, "unexpected login answer 0x%08X, mac: %s", h.command, macText.c_str());
        return kNetDeviceLinkFailed;
    }
    // Only a plain log-in answer is parsed into info and kept; for a DVR log-in both stay as the
    // caller made them.
    if (!dvr) qyn::wire::ParseLoginAnswer(payload, info, kept);
    return kNetDeviceOk;
}

int CNetDVSDevice::ExchangeLogin(std::span<std::uint8_t> request, bool dvr, LOGIN_DEVICE_INFO& info,
                                 qyn::wire::LoginAnswerKept& kept) {
    // Sets the callback in any case; 1 (no keepalive thread) the link reports.
    if (const LinkUse link(*this); link) (void)link->Start(&CNetDVSDevice::OnLinkMessage, this, 0);
    // The request holds the credentials. It is wiped right after the send and before the result is
    // checked, so a failed send leaves no copy either.
    const int sent = SendCommand(qyn::wire::kCmdLogin, request);
    qyn::secureWipe(request);
    if (sent != kNetDeviceOk) return kNetDeviceLinkFailed;

    std::vector<std::uint8_t> answer;
    std::uint32_t command = 0;
    // On any read failure the answer is not looked at; the result is kNetDeviceLinkFailed.
    if (ReadLoginAnswer(answer, command) != 0) {
        QYN_LOG(2, "no login answer, mac: %s", mac_.c_str());
        return kNetDeviceLinkFailed;
    }
    return TakeLoginAnswer(answer, dvr, mac_, info, kept);
}

int CNetDVSDevice::Login(std::string_view user, std::string_view password, LOGIN_DEVICE_INFO* info,
                         bool upgrade) {
    qyn::noteBlockingCall("login");
    // Nothing is built or sent when there is no link or the device is already released.
    if (!LinkUse(*this) || released_) return kNetDeviceLinkFailed;
    std::uint32_t random = 0;
    // A random value is made only when encryptType is 0 and secureMode is nonzero; otherwise
    // random stays 0 for BuildLoginRequest. If that value cannot be made, the log-in is refused
    // without sending.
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
    // The answer goes into locals first, so a failed exchange leaves loginInfo_, loginKept_ and
    // the caller's info unchanged.
    LOGIN_DEVICE_INFO filled;
    qyn::wire::LoginAnswerKept kept;
    const int rc = ExchangeLogin(request, false, filled, kept);
    if (rc != kNetDeviceOk) return rc;
    {
        // loginKept_ is read under stateLock_ by OnStreamFrame and GetAudioDescription, so it is
        // written under the same lock.
        CScopedLock g(&stateLock_);
        loginInfo_ = filled;
        loginKept_ = kept;
    }
    if (info) *info = filled;
    // Without its receive thread the link hears no answer: no log-in.
    int receiving = 2;
    if (const LinkUse link(*this); link) receiving = link->StartRecvThread();
    // On this failure the stored log-in data and the caller's info are already written; only
    // connectState_ stays unset.
    if (receiving != 0 && receiving != 1) {
        QYN_LOG(3, "receive thread not started, mac: %s", mac_.c_str());
        return kNetDeviceLinkFailed;
    }
    {
        CScopedLock g(&progressLock_);
        connectState_ = kNetDeviceOk;
    }
    return kNetDeviceOk;
}

// Unlike Login, no random value is made, the answer is neither parsed nor stored, and no receive
// thread is started.
int CNetDVSDevice::LoginDVR(std::string_view user, std::string_view password,
                            LOGIN_DEVICE_INFO* /*info*/) {
    qyn::noteBlockingCall("login");
    if (!LinkUse(*this) || released_) return kNetDeviceLinkFailed;
    std::array<std::uint8_t, qyn::wire::kDvrLoginRequestSize> request{};
    if (qyn::login::BuildDvrLoginRequest(user, password, greeting_, localMac_, request) !=
        qyn::login::kBuilt) {
        QYN_LOG(2, "login refused before sending, mac: %s", mac_.c_str());
        return kNetDeviceRefused;
    }
    LOGIN_DEVICE_INFO unused;
    qyn::wire::LoginAnswerKept kept;
    const int rc = ExchangeLogin(request, true, unused, kept);
    if (rc != kNetDeviceOk) return rc;
    CScopedLock g(&progressLock_);
    connectState_ = kNetDeviceOk;
    return kNetDeviceOk;
}

int CNetDVSDevice::StartReceive() {
    const LinkUse link(*this);
    if (!link || released_) return kNetDeviceRefused;
    // Sets the callback in any case; 1 (no keepalive thread) the link reports.
    (void)link->Start(&CNetDVSDevice::OnLinkMessage, this, 0);
    const int rc = link->StartRecvThread();
    // As in Login, both 0 and 1 from StartRecvThread count as a started receive thread.
    return rc == 0 || rc == 1 ? kNetDeviceOk : kNetDeviceRefused;
}

int CNetDVSDevice::GetConnectState() {
    CScopedLock g(&progressLock_);
    return connectState_;
}
