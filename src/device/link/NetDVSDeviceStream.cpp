// Live streams and the dispatch of everything the device sends.
#include "device/link/NetDVSDevice.h"

#include "device/link/NetDVSDeviceDetail.h"
#include "foundation/concurrency/ScopedLock.h"
#include "foundation/crypto/CmdCipher.h"
#include "foundation/crypto/SecureWipe.h"
#include "foundation/system/DebugTrace.h"
#include "log/Log.h"

#include <algorithm>
#include <iterator>

using qyn::link_detail::U32At;

// ---- live stream ----

int CNetDVSDevice::StartLiveStream(int type, int index) {
    // streamLock_ is held across the send, so starts and stops are serialized. The key keeps only
    // the low 8 bits of type and index, so, for example, index 256 and index 0 share one entry.
    CScopedLock g(&streamLock_);
    const auto key =
        std::make_pair(static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(index));
    const auto it = streams_.find(key);
    if (it != streams_.end()) {
        // An open stream is only counted up and given a key frame request; the open command is not
        // sent again.
        ++it->second;
        // A key frame request that fails only delays the first picture.
        (void)RequestKeyFrame(index);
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
    // The entry is made only after the open was sent, so a failed open leaves nothing to stop.
    streams_[key] = 1;
    return kNetDeviceOk;
}

int CNetDVSDevice::StopLiveStream(int type, int index) {
    CScopedLock g(&streamLock_);
    const auto key =
        std::make_pair(static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(index));
    const auto it = streams_.find(key);
    if (it == streams_.end()) return kNetDeviceRefused;
    // For example, after two starts the first stop only counts down to 1; the second erases the
    // entry and sends the close.
    if (--it->second > 0) return kNetDeviceOk;
    // The entry is erased before the close is sent, so a failed close still forgets the stream.
    streams_.erase(it);
    QYN_LOG(1, "close live stream, type: %d, index: %d", type, index);
    const auto payload = qyn::wire::EncodeStreamRequest(key.first, key.second);
    return SendCommand(qyn::wire::kCmdCloseStream, payload);
}

int CNetDVSDevice::RequestKeyFrame(int index) {
    // The int index is passed as given, not as the 8-bit key, so -1 becomes 0xFFFFFFFF.
    const auto payload = qyn::wire::EncodeKeyFrameRequest(static_cast<std::uint32_t>(index));
    return SendCommand(qyn::wire::kCmdRequestKeyFrame, payload);
}

// ---- receive dispatch ----

void CNetDVSDevice::OnLinkMessage(void* self, const std::uint8_t* message, int length) {
    // self is the device registered with Start. A null message with length -1 is a lost link;
    // other null messages and negative lengths are ignored.
    auto* device = static_cast<CNetDVSDevice*>(self);
    if (!message) {
        if (length == -1) device->OnLinkLost();
        return;
    }
    if (length < 0) return;
    device->Dispatch(std::span<const std::uint8_t>(message, static_cast<std::size_t>(length)));
}

void CNetDVSDevice::Notify(int kind, int argument, const void* data) {
    // Without a callback every notice is dropped.
    if (callback_) callback_(user_, this, kind, argument, data);
}

void CNetDVSDevice::OnLinkLost() {
    // The request state is set first, so a waiting request ends as kStateLinkLost before
    // connectState_ changes and the callback runs.
    SetRequestState(kStateLinkLost);
    {
        CScopedLock g(&progressLock_);
        connectState_ = kNetDeviceLinkFailed;
    }
    Notify(kNetDeviceLinkLost, -1, nullptr);
}

void CNetDVSDevice::Dispatch(std::span<const std::uint8_t> message) {
    qyn::wire::MessageHeader h;
    // A message whose header does not parse is dropped. Stream frames and raw packets are handled
    // here; every other command goes to the table.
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
            // The announced length must fit in what follows the header. data points into the
            // received message and is not copied.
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
    // For example, a timeStamp of 5250000 gives 5 seconds.
    frame.seconds = static_cast<std::uint32_t>(fh.timeStamp / 1000000u);
    frame.timeStamp = fh.timeStamp;
    frame.valueA = fh.valueA;
    frame.valueB = fh.valueB;
    frame.streamValue = fh.streamValue;
    frame.codec = fh.codec;
    frame.length = fh.dataLength;
    // Exactly dataLength bytes are copied; extra bytes after them are dropped, and decryption
    // writes only into this copy.
    std::vector<std::uint8_t> copy(data.begin(), data.begin() + fh.dataLength);
    // For kind 1 the keyFrame is forced to 1, width carries loginKept_.audioValue and height is 0;
    // kind 0 takes all three from the header.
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
        // With secureMode 0 nothing is decrypted.
        if (greeting_.secureMode != 0 && copy.size() >= kHead) {
            std::array<std::uint8_t, kHead> head;
            std::copy_n(copy.begin(), kHead, head.begin());
            std::unique_ptr<std::uint8_t[]> fresh;
            std::span<std::uint8_t> out;
            GetCmdCipher().DecryptCmdData(head, TunnelKeyText(), fresh, out);
            // The result is written back only when it covers exactly 128 bytes; otherwise the
            // frame goes on as it came.
            if (out.size() == kHead) {
                std::copy(out.begin(), out.end(), copy.begin());
            }
        }
        TracePrintAt(__FILE__, __LINE__, "Decrypt end");
    }
    // frame.data points into copy, so it is valid only while Notify runs.
    frame.data = copy.data();
    Notify(kNetDeviceFrame, -1, &frame);
}

// ---- what the device sends, by command ----

CNetDVSDevice::RecvHandler CNetDVSDevice::FindRecvHandler(std::uint32_t command) {
    namespace w = qyn::wire;
    // One table entry: the received command and the member function that handles it.
    struct Entry {
        std::uint32_t command;
        RecvHandler handler;
    };
    // Sorted by command. Messages without an entry are read directly by their
    // requests, or are not ours.
    static constexpr Entry kTable[] = {
        {w::kReplyNotification, &CNetDVSDevice::OnNotification},
        {w::kReplyReserved29Block, &CNetDVSDevice::OnBlock201},
        {w::kReplyValue20A, &CNetDVSDevice::OnValue20A},
        {w::kReplyValue20F, &CNetDVSDevice::OnValueAnswer},
        {w::kReplyValue214, &CNetDVSDevice::OnValueAnswer},
        {w::kReplyVideoColor, &CNetDVSDevice::OnVideoColor},
        {w::kReplyReserved32, &CNetDVSDevice::OnReserved32},
        {w::kReplyConfigData, &CNetDVSDevice::OnConfigData},
        {w::kReplyConfigFailed, &CNetDVSDevice::OnConfigFailed},
        {w::kReplyConfigData405, &CNetDVSDevice::OnConfigData},
        {w::kReplyReserved31Data, &CNetDVSDevice::OnReserved31Data},
        {w::kReplyApiTunnel, &CNetDVSDevice::OnTunnelAnswer},
        {w::kReplyProgressReset504, &CNetDVSDevice::OnProgressReset},
        {w::kReplyProgressReset505, &CNetDVSDevice::OnProgressReset},
        {w::kReplyProgress, &CNetDVSDevice::OnProgress},
        {w::kReplyRequestOk507, &CNetDVSDevice::OnRequestOk},
        {w::kReplyRequestFailed508, &CNetDVSDevice::OnRequestFailed},
        {w::kReplyTalkOk, &CNetDVSDevice::OnRequestOk},
        {w::kReplyTalkFailed, &CNetDVSDevice::OnRequestFailed},
        {w::kReplyUpgradeError, &CNetDVSDevice::OnUpgradeError},
        {w::kReplyUpgradePercent, &CNetDVSDevice::OnUpgradePercent},
        {w::kReplyReserved31A01, &CNetDVSDevice::OnReserved31Data},
        {w::kReplyReserved31A02, &CNetDVSDevice::OnReserved31Data},
        {w::kReplyUpgradeErrorA03, &CNetDVSDevice::OnUpgradeError},
        {w::kReplyUpgradePercentA04, &CNetDVSDevice::OnUpgradePercent},
        {w::kReplyUpgradeMode, &CNetDVSDevice::OnUpgradeMode},
        {w::kReplyAlarmB01, &CNetDVSDevice::OnAlarm},
        {w::kReplyAlarmB02, &CNetDVSDevice::OnAlarm},
    };
    // The sort is checked at compile time because lower_bound needs it; an entry added out of
    // order fails the build.
    static_assert(
        std::is_sorted(std::begin(kTable), std::end(kTable),
                       [](const Entry& a, const Entry& b) { return a.command < b.command; }));
    const auto it = std::lower_bound(std::begin(kTable), std::end(kTable), command,
                                     [](const Entry& e, std::uint32_t c) { return e.command < c; });
    // A command without an entry gives nullptr.
    return it != std::end(kTable) && it->command == command ? it->handler : nullptr;
}

void CNetDVSDevice::ProcRecvCmd(std::uint32_t command, std::span<const std::uint8_t> payload) {
    // A command without a handler is dropped silently.
    if (const RecvHandler handler = FindRecvHandler(command)) {
        (this->*handler)(command, payload);
    }
}

void CNetDVSDevice::OnNotification(std::uint32_t, std::span<const std::uint8_t> payload) {
    // The payload is passed on with its size and is not copied.
    Notify(kNetDeviceNotification, static_cast<int>(payload.size()), payload.data());
}

void CNetDVSDevice::OnBlock201(std::uint32_t, std::span<const std::uint8_t> payload) {
    CScopedLock g(&stateLock_);
    // block201_ is always 260 bytes: a shorter payload is zero-padded and a longer one is cut.
    block201_.assign(260, 0);
    std::copy_n(payload.begin(), std::min<std::size_t>(payload.size(), 260), block201_.begin());
    // The event is set after the store, so ReadD04 wakes to the block already in place.
    event201_.set();
}

void CNetDVSDevice::OnValue20A(std::uint32_t, std::span<const std::uint8_t> payload) {
    CScopedLock g(&stateLock_);
    // This sets the same event as OnBlock201, which is what ends ReadD04's wait.
    value20A_ = U32At(payload, 0);
    event201_.set();
}

void CNetDVSDevice::OnValueAnswer(std::uint32_t command, std::span<const std::uint8_t> payload) {
    CScopedLock g(&stateLock_);
    // values_ is keyed by command, so the 20F and 214 answers are kept apart; SetQrCode looks for
    // 214 first.
    values_[command] = U32At(payload, 0);
    request_.Set(kStateOk);
}

void CNetDVSDevice::OnVideoColor(std::uint32_t, std::span<const std::uint8_t> payload) {
    // On the wire items 0, 1, 2, 3; in the table 0, 1, 3, 2, 4.
    CScopedLock g(&stateLock_);
    colorTable_[0] = static_cast<std::uint8_t>(U32At(payload, 0));
    colorTable_[1] = static_cast<std::uint8_t>(U32At(payload, 4));
    colorTable_[3] = static_cast<std::uint8_t>(U32At(payload, 8));
    // The table's entry 4 is not written by this handler.
    colorTable_[2] = static_cast<std::uint8_t>(U32At(payload, 12));
}

void CNetDVSDevice::OnReserved32(std::uint32_t, std::span<const std::uint8_t> payload) {
    CScopedLock g(&stateLock_);
    value302_ = U32At(payload, 0);
    request_.Set(kStateOk);
}

void CNetDVSDevice::OnConfigData(std::uint32_t, std::span<const std::uint8_t> payload) {
    CScopedLock g(&stateLock_);
    configData_.assign(payload.begin(), payload.end());
    request_.Set(kStateOk);
}

void CNetDVSDevice::OnConfigFailed(std::uint32_t, std::span<const std::uint8_t> payload) {
    CScopedLock g(&stateLock_);
    // The error code is the third 32-bit word, at offset 8.
    configError_ = U32At(payload, 8);
    request_.Set(kStateFailed);
}

void CNetDVSDevice::OnReserved31Data(std::uint32_t, std::span<const std::uint8_t> payload) {
    CScopedLock g(&stateLock_);
    reserved31Data_.assign(payload.begin(), payload.end());
    // Three reply commands share this handler and its event; each answer replaces the stored data.
    reserved31Event_.set();
}

void CNetDVSDevice::OnTunnelAnswer(std::uint32_t, std::span<const std::uint8_t> payload) {
    CScopedLock g(&stateLock_);
    // An answer nobody took any more goes wiped, not merely freed.
    qyn::secureWipe(tunnelAnswer_);
    tunnelAnswer_.assign(payload.begin(), payload.end());
    // The event is set after the new answer is stored under the lock.
    tunnelEvent_.set();
}

void CNetDVSDevice::SetUpgradeProgress(int value) {
    // progressLock_ also guards connectState_ and upgradeError_.
    CScopedLock g(&progressLock_);
    upgradeProgress_ = value;
}

void CNetDVSDevice::OnProgressReset(std::uint32_t, std::span<const std::uint8_t>) {
    // Two reply commands reset the progress to 0.
    SetUpgradeProgress(0);
}

void CNetDVSDevice::OnProgress(std::uint32_t, std::span<const std::uint8_t> payload) {
    SetUpgradeProgress(static_cast<int>(U32At(payload, 0)));
}

void CNetDVSDevice::OnRequestOk(std::uint32_t, std::span<const std::uint8_t>) {
    SetRequestState(kStateOk);
}

void CNetDVSDevice::OnRequestFailed(std::uint32_t, std::span<const std::uint8_t>) {
    SetRequestState(kStateFailed);
}

void CNetDVSDevice::OnUpgradeError(std::uint32_t, std::span<const std::uint8_t> payload) {
    const int value = static_cast<int>(U32At(payload, 0));
    {
        // The error is stored under progressLock_ so it matches the progress value's locking.
        CScopedLock g(&progressLock_);
        upgradeError_ = value;
    }
    QYN_LOG(2, "upgrade failed %d, mac: %s", value, mac_.c_str());
}

void CNetDVSDevice::OnUpgradePercent(std::uint32_t, std::span<const std::uint8_t> payload) {
    const int value = static_cast<int>(U32At(payload, 0));
    // The percent replaces the upgrade progress.
    SetUpgradeProgress(value);
    QYN_LOG(2, "upgrade percent %d, mac: %s", value, mac_.c_str());
}

void CNetDVSDevice::OnUpgradeMode(std::uint32_t command, std::span<const std::uint8_t> payload) {
    const std::uint32_t result = U32At(payload, 0);
    {
        // The value, the answer count and the request state change together under stateLock_.
        CScopedLock g(&stateLock_);
        values_[command] = result;
        ++upgradeModeAnswers_;
        request_.Set(kStateOk);
    }
    QYN_LOG(1, "set upgrade mode result %d, mac: %s", static_cast<int>(result), mac_.c_str());
}

void CNetDVSDevice::OnAlarm(std::uint32_t command, std::span<const std::uint8_t> payload) {
    namespace w = qyn::wire;
    std::array<std::uint8_t, 12> record{};
    // A 12-byte record of three words: 0x80 for B01 or 0x40 for B02, followed by the payload's
    // first two words.
    w::PutU32(record, 0, command == w::kReplyAlarmB01 ? 0x80 : 0x40);
    w::PutU32(record, 4, U32At(payload, 0));
    w::PutU32(record, 8, U32At(payload, 4));
    Notify(kNetDeviceAlarm, static_cast<int>(record.size()), record.data());
}
