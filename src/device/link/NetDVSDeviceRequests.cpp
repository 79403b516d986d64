// Sending, the request state through which callers wait for answers, and
// the requests of their own (talk, QR code, the ones nothing in the tool sends).
#include "device/link/NetDVSDevice.h"

#include "device/link/NetDVSDeviceDetail.h"
#include "foundation/concurrency/ScopedLock.h"
#include "foundation/concurrency/WaitResult.h"
#include "foundation/crypto/SecureWipe.h"
#include "log/Log.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <new>

using qyn::link_detail::U32At;

// ---- sending and waiting ----

int CNetDVSDevice::SendCommand(std::uint32_t command, std::span<const std::uint8_t> payload) {
    // Fails before building the message when there is no link.
    if (!LinkUse(*this)) return kNetDeviceLinkFailed;
    std::vector<std::uint8_t> message;
    // Only an allocation failure in BuildMessage is turned into a result code
    // (kNetDeviceNoMemory).
    try {
        message = qyn::wire::BuildMessage(command, payload);
    } catch (const std::bad_alloc&) {
        return kNetDeviceNoMemory;
    }
    int rc = -1;
    // The link is taken again for the send. If it is gone by now, rc stays -1 and the result is
    // kNetDeviceLinkFailed.
    if (const LinkUse link(*this); link) rc = link->SendMsg(message);
    // The built message is wiped whatever the send returned, because it may carry the log-in
    // request's credentials.
    qyn::secureWipe(message);
    return rc == 0 ? kNetDeviceOk : kNetDeviceLinkFailed;
}

int CNetDVSDevice::RecvDirect(std::vector<std::uint8_t>& message,
                              std::chrono::steady_clock::time_point deadline) {
    // The time left is rounded up to whole milliseconds. For example, 0.3 ms left becomes 1 ms,
    // not 0, which would read as expired.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    // An expired deadline returns kNothing without touching the link.
    if (left <= 0) return SWL_TCPLink::kNothing;
    const LinkUse link(*this);
    if (!link) return SWL_TCPLink::kError;
    // Several calls sharing one deadline, as in SendQrValue's loop, wait together no longer than
    // that deadline.
    return link->RecvMsg(message, true, static_cast<int>(left));
}

std::chrono::steady_clock::time_point CNetDVSDevice::DirectDeadline() const {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(timings_.directReadMs);
}

void CNetDVSDevice::AssertNoRequestOpen() const {
    assert(!requestOpen_.load() && "one request at a time per connection");
}

// One request may be open per connection. The check is an assert, so it only acts when NDEBUG is
// not defined.
void CNetDVSDevice::BeginRequest() {
    [[maybe_unused]] const bool overlapping = requestOpen_.exchange(true);
    assert(!overlapping && "one request at a time per connection");
    // The state is set to waiting before the send, so an Ok left from an earlier answer cannot end
    // this request's wait.
    statusEvent_.reset();
    SetRequestState(kStateWaiting);
}

void CNetDVSDevice::EndRequest() {
    // The flag is cleared before statusEvent_ is signalled.
    requestOpen_ = false;
    statusEvent_.set();
}

int CNetDVSDevice::RequestState() {
    return request_.State();
}

void CNetDVSDevice::SetRequestState(int state) {
    request_.Set(state);
}

int CNetDVSDevice::WaitRequestState(std::initializer_list<int> endStates) {
    // A timeout is reported as kStateLinkLost, so AnswerCode turns it into kNetDeviceLinkFailed,
    // the same as a real loss.
    const auto state = request_.Wait(endStates, std::chrono::milliseconds(timings_.requestWaitMs));
    if (!state) {
        QYN_LOG(2, "no answer in time, mac: %s", mac_.c_str());
        return kStateLinkLost;
    }
    return *state;
}

int CNetDVSDevice::Request(std::uint32_t command, std::span<const std::uint8_t> payload,
                           const std::function<int(int state)>& onAnswer) {
    // Every path after BeginRequest reaches EndRequest. onAnswer runs while the request is still
    // open, so it can read what the answer handlers stored.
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
    // Sends the command with an empty payload and maps the end state through AnswerCode.
    return Request(command, {},
                   [refusedCode](int state) { return AnswerCode(state, refusedCode); });
}

int CNetDVSDevice::AnswerCode(int state, int refusedCode) {
    // For example, with refusedCode 12, kStateOk gives kNetDeviceOk, kStateFailed gives 12, and
    // kStateLinkLost gives kNetDeviceLinkFailed.
    return state == kStateOk       ? kNetDeviceOk
           : state == kStateFailed ? refusedCode
                                   : kNetDeviceLinkFailed;
}

// ---- talk ----

int CNetDVSDevice::StartTalk() {
    // A talk failure reply reaches OnRequestFailed, and 12 is then what the caller gets back.
    return Request(qyn::wire::kCmdStartTalk, 12);
}

int CNetDVSDevice::SendTalkData(const _stream_frameInfo& frame) {
    // Audio is sent without opening a request or waiting. A positive length with no data is
    // rejected, while length 0 sends the header alone.
    if (frame.length > 0 && !frame.data) {
        return kNetDeviceLinkFailed;
    }
    qyn::wire::StreamFrameHeader h;
    // Every talk frame carries these same header values; only dataLength follows the frame.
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
    // No request may be open. The state is reset to idle whether or not the stop command was sent.
    AssertNoRequestOpen();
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
    // A refusal does not end the wait: only the acknowledgement or the link's loss does.
    const auto state =
        request_.Wait({kStateOk, kStateLinkLost}, std::chrono::milliseconds(timings_.qrWaitMs));
    // A timeout, or any state other than the two awaited, ends as kNetDeviceRefused.
    int result = kNetDeviceRefused;
    if (state == kStateOk) {
        CScopedLock g(&stateLock_);
        // The device acknowledges with 0x1000214 (older firmware 0x100020F).
        auto it = values_.find(qyn::wire::kReplyValue214);
        if (it == values_.end()) it = values_.find(qyn::wire::kReplyValue20F);
        // Nothing in this method clears values_, so a value stored by an earlier answer can be
        // found. When neither reply is stored, or value is null, the result is still Ok and *value
        // is left untouched.
        if (value && it != values_.end()) *value = it->second;
        result = kNetDeviceOk;
    } else if (state == kStateLinkLost) {
        result = kNetDeviceLinkFailed;
    }
    EndRequest();
    return result;
}

// ---- requests that nothing in the tool sends ----

int CNetDVSDevice::SendQrValue(std::span<const std::uint8_t, 64> data) {
    // 68 bytes: the length 64 as a 32-bit word at offset 0, then the 64 data bytes from offset 4.
    std::array<std::uint8_t, 68> p{};
    qyn::wire::PutU32(p, 0, 64);
    std::copy(data.begin(), data.end(), p.begin() + 4);
    if (SendCommand(qyn::wire::kCmdQrValue, p) != kNetDeviceOk) {
        return -1;
    }
    const auto deadline = DirectDeadline();
    // Up to three messages are read under one deadline. Messages other than kReplyQrValue with
    // status 0 are skipped, and success needs its first payload word to be 0.
    for (int i = 0; i < 3; ++i) {
        std::vector<std::uint8_t> message;
        // Any receive result other than kOk, an expired deadline included, ends with -1.
        if (RecvDirect(message, deadline) != SWL_TCPLink::kOk) {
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
    // The first message received is taken as the answer.
    if (RecvDirect(message, DirectDeadline()) != SWL_TCPLink::kOk) {
        return kNetDeviceLinkFailed;
    }
    const auto payload = qyn::wire::MessagePayload(message);
    // Up to 160 payload bytes are copied; a shorter payload leaves the rest of out zero.
    out.fill(0);
    std::copy_n(payload.begin(), std::min<std::size_t>(payload.size(), out.size()), out.begin());
    return kNetDeviceOk;
}

int CNetDVSDevice::Send602() {
    // Three 32-bit words: 4, 0, 1.
    std::array<std::uint8_t, 12> p{};
    qyn::wire::PutU32(p, 0, 4);
    qyn::wire::PutU32(p, 4, 0);
    qyn::wire::PutU32(p, 8, 1);
    return SendCommand(qyn::wire::kCmdSend602, p) == kNetDeviceOk ? kNetDeviceOk
                                                                  : kNetDeviceLinkFailed;
}

int CNetDVSDevice::SetAlarmOutput(bool on) {
    // Both alarm commands carry four zero bytes.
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
    if (RecvDirect(message, DirectDeadline()) != SWL_TCPLink::kOk) {
        return kNetDeviceLinkFailed;
    }
    // The value is the first payload word of the first message received; a null value pointer only
    // skips the store.
    if (value) *value = U32At(qyn::wire::MessagePayload(message), 0);
    return kNetDeviceOk;
}

int CNetDVSDevice::ReadD04(std::uint32_t* value) {
    // The event is reset before sending, so an earlier signal cannot end this wait. OnBlock201
    // sets the same event as OnValue20A, so the wait can end on a block answer, leaving value20A_
    // as last stored.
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
    // The values come from the last successful Login. Null pointers are skipped, and 324 is
    // returned in every case.
    CScopedLock g(&stateLock_);
    if (value) *value = loginKept_.audioValue;
    if (byte22) *byte22 = loginKept_.audio22;
    if (byte23) *byte23 = loginKept_.audio23;
    return 324;
}
