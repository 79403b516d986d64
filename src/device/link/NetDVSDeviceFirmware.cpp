// Firmware transfer: the camera road's blocks and progress, and the DVR
// road, which reads every answer itself.
#include "device/link/NetDVSDevice.h"

#include "foundation/concurrency/ScopedLock.h"
#include "foundation/concurrency/TickCount.h"
#include "foundation/concurrency/WaitResult.h"
#include "log/Log.h"

#include <algorithm>
#include <cassert>
#include <chrono>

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
    BeginRequest();
    std::uint32_t answersBefore = 0;
    {
        CScopedLock g(&stateLock_);
        values_[qyn::wire::kReplyUpgradeMode] = 255;
        answersBefore = upgradeModeAnswers_;
    }
    std::array<std::uint8_t, 4> p{};
    qyn::wire::PutU32(p, 0, static_cast<std::uint32_t>(mode));
    const int rc = SendCommand(qyn::wire::kCmdSetUpgradeMode, p);
    if (rc != kNetDeviceOk) {
        QYN_LOG(2, "set upgrade mode failed %d, mac: %s", rc, mac_.c_str());
        EndRequest();
        return rc;
    }
    // Woken by the answer, or at once by the link's loss (or Release); other
    // answers that set the request state do not end the wait.
    const auto woken = request_.WaitUntil(
        [&](int state) { return state == kStateLinkLost || upgradeModeAnswers_ != answersBefore; },
        std::chrono::milliseconds(timings_.upgradeModeWaitMs));
    int result = 18;
    if (!woken) {
        QYN_LOG(2, "set upgrade mode timeout, mac: %s", mac_.c_str());
    } else {
        CScopedLock g(&stateLock_);
        if (upgradeModeAnswers_ != answersBefore) {
            // An answer that came counts, also when the link went right after it.
            result = values_[qyn::wire::kReplyUpgradeMode] == 1 ? kNetDeviceOk : kNetDeviceRefused;
        } else {
            QYN_LOG(2, "request failed %d, mac: %s", *woken, mac_.c_str());
            result = kNetDeviceLinkFailed;
        }
    }
    EndRequest();
    return result;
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
    // One deadline over the exchange: a device that keeps sending other
    // messages does not extend it.
    const auto deadline = DirectDeadline();
    for (;;) {
        std::vector<std::uint8_t> message;
        if (RecvDirect(message, deadline) != SWL_TCPLink::kOk) {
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
    // A command that is not sent gets no answer, which ReadDirect reports.
    (void)SendCommand(qyn::wire::kCmdStartUpgrade);
    return ReadDirect({qyn::wire::kReplyDvrUpgradeStartOk, qyn::wire::kReplyDvrUpgradeStartFailed},
                      answer);
}

int CNetDVSDevice::SendDVRUpgradeData(std::span<const std::uint8_t> message,
                                      std::vector<std::uint8_t>& answer) {
    // A message that is not sent gets no answer, which ReadDirect reports.
    if (const LinkUse link(*this); link) (void)link->SendMsg(message);
    return ReadDirect({qyn::wire::kReplyDvrUpgradeOk, qyn::wire::kReplyDvrUpgradeFailed}, answer);
}

int CNetDVSDevice::EndDVRUpgrade(std::vector<std::uint8_t>& answer) {
    // A command that is not sent gets no answer, which ReadDirect reports.
    (void)SendCommand(qyn::wire::kCmdEndDvrUpgrade);
    return ReadDirect({qyn::wire::kReplyDvrUpgradeOk, qyn::wire::kReplyDvrUpgradeFailed}, answer);
}
