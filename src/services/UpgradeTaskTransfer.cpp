// The two transfer roads of one attempt: the camera road (log-in, package
// checks, 100 acknowledged blocks) and the DVR road (request and answer).
#include <chrono>
#include <cstring>
#include <span>
#include <thread>
#include <vector>

#include "foundation/concurrency/Mutex.h"
#include "foundation/crypto/Digests.h"
#include "log/Log.h"
#include "services/ConfigValue.h"
#include "services/FirmwareBlocks.h"
#include "services/FirmwarePackage.h"
#include "services/UpgradeTask.h"

// An attempt's lines name the road they belong to, whichever helper writes
// them.
#define QYN_UPGRADE_LOG(level, ...) QYN_LOG_AS("UpgradeTask::upgrade", level, __VA_ARGS__)
#define QYN_UPGRADE_DVR_LOG(level, ...) QYN_LOG_AS("UpgradeTask::upgradeDVR", level, __VA_ARGS__)

namespace {

using Clock = std::chrono::steady_clock;
using qyn::firmware::DvrAnswerCommand;

std::int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

int IgnoreDeviceEvents(void*, CNetDevice*, int, int, const void*) {
    return 0;
}

// Releases the attempt's connection on every return.
struct ConnectionRelease {
    std::shared_ptr<CNetDVSDevice>& device;
    ~ConnectionRelease() {
        if (device) {
            device->Release();
        }
    }
};

std::string Md5Upper(std::span<const std::uint8_t> bytes) {
    std::string out;
    GetMd5Hex(out, bytes, false);
    return out;
}

// A transfer that ended on the cancelled flag: maps to 19, never to success.
constexpr int kCancelledError = -1;

// A percent that names a block not yet sent acknowledges nothing: the
// reading the run judges falls back to the last block the device did
// acknowledge, so a last progress of 100 always means block 100 went out.
int AcknowledgedProgress(int percent, int lastSent, int lastAcknowledged) {
    return percent > lastSent ? lastAcknowledged : percent;
}

int TransferResult(int error) {
    switch (error) {
        case 0:
            return UPGRADE_STATE_SUCCESS;
        case 18:
            return UPGRADE_STATE_TIMEOUT;
        case 4:
        case 20:
            return UPGRADE_STATE_DISCONNECTED;
        case 22:
            return UPGRADE_STATE_NEED_UPGRADE_MODE;
        default:
            return UPGRADE_STATE_FAIL;
    }
}

// Logs in for the camera road: UPGRADE_STATE_SUCCESS with the device's
// software version, else the state the refusal maps to.
int LogIn(CNetDVSDevice& conn, const std::string& user, const std::string& password,
          int loginUpgradeMode, const char* mac, std::uint32_t& softwareVersion) {
    LOGIN_DEVICE_INFO info{};
    const int rc = conn.Login(user, password, &info, loginUpgradeMode != 0);
    if (rc != 0) {
        QYN_UPGRADE_LOG(3, "login failed %d, mac: %s", rc, mac);
        switch (rc) {
            case 1:
                return UPGRADE_STATE_USERPWD_ERROR;
            case 6:
                return UPGRADE_STATE_LOGIN_OVERFLOW;
            case 23:
                return UPGRADE_STATE_LOGIN_UPGRADE_MODE;
            case 24:
                return UPGRADE_STATE_LOGIN_NORMAL_MODE;
            default:
                return UPGRADE_STATE_FAIL;
        }
    }
    softwareVersion = info.softwareVersion;
    QYN_UPGRADE_LOG(1, "login succeed, softwareVersion: 0x%08X, mac: %s", softwareVersion, mac);
    return UPGRADE_STATE_SUCCESS;
}

// Checks a package without the firmware magic against the device; true with
// the length of the package part to transfer.
bool PackageFits(std::span<const std::uint8_t> bytes, int type, std::uint32_t softwareVersion,
                 std::uint32_t productType, const char* mac, std::size_t& transferLength) {
    PACKAGE_TRAILER trailer;
    if (type == 0 && qyn::firmware::ReadTrailer(bytes, trailer)) {
        QYN_UPGRADE_LOG(1, "headFlag: 0x%08X, deviceType: 0x%08X, productType: 0x%08X, mac: %s",
                        trailer.headFlag, trailer.deviceType, trailer.productType, mac);
    }
    const auto check =
        qyn::firmware::CheckPackage(bytes, type, softwareVersion, productType, transferLength);
    if (check != qyn::firmware::PackageCheck::kOk) {
        QYN_UPGRADE_LOG(2, "package check failed: %s, softwareVersion: %s, mac: %s",
                        qyn::firmware::PackageCheckText(check),
                        qyn::firmware::FormatSoftwareVersion(softwareVersion).c_str(), mac);
        return false;
    }
    return true;
}

}  // namespace

UpgradeTask::AttemptInput UpgradeTask::attemptInput() const {
    qyn::LockGuard guard(lock_);
    return AttemptInput{package_, user_, password_, upgradeType_, upgradeMode_};
}

// The blocks sent so far: the number of the last, the bytes out and their
// digest.
struct UpgradeTask::SentBlocks {
    int n = 0;
    std::uint32_t sent = 0;
    Md5Context dataMd5;
};

namespace {

// Sends the block after the last sent one and adds it to them; the send's
// code.
int SendNextBlock(CNetDVSDevice& conn, qyn::firmware::BlockRecords& records, int type,
                  std::uint32_t size, const char* mac, UpgradeTask::SentBlocks& blocks) {
    const int n = ++blocks.n;
    const auto block = records.record(n);
    const int rc = conn.SendUpgradeBlock(block, type);
    if (rc != 0) {
        QYN_UPGRADE_LOG(3, "%d times send data failed %d, mac: %s", n, rc, mac);
        return rc;
    }
    blocks.sent += size;
    QYN_UPGRADE_LOG(1, "%d times send data succeed, mac: %s, sentSize: %d, blockMD5: %s", n, mac,
                    static_cast<int>(blocks.sent), Md5Upper(block).c_str());
    Md5Update(blocks.dataMd5, block);
    return 0;
}

// Block n not acknowledged yet: 0 while its answer may still come, else the
// error that ends the transfer (the link lost, or the wait ran out).
int UnansweredBlockError(CNetDVSDevice& conn, bool loggedIn, int n, Clock::time_point lastAck,
                         int progressTimeout, int completeTimeout, const char* mac) {
    // Without a log-in the connect state stays 4 from the start:
    // such a road watches the link itself.
    const int state = loggedIn ? conn.GetConnectState() : (conn.IsLinkAlive() ? 0 : 4);
    if (state != 0) {
        QYN_UPGRADE_LOG(2, "%d times device disconnected, mac: %s", n, mac);
        return n == qyn::firmware::kBlockCount ? 18 : state;
    }
    int limit = n == qyn::firmware::kBlockCount ? completeTimeout : progressTimeout;
    if (n == 1) {
        limit *= 2;
    }
    if (MsSince(lastAck) > static_cast<std::int64_t>(limit) * 1000) {
        QYN_UPGRADE_LOG(2, "%d times wait timeout, mac: %s, time: %ds", n, mac, limit);
        return 18;
    }
    return 0;
}

void LogTransferEnd(UpgradeTask::SentBlocks& blocks, int error, const char* mac) {
    if (blocks.n == qyn::firmware::kBlockCount) {
        Md5Final(blocks.dataMd5);
        std::string hex;
        Md5DigestToHex(hex, blocks.dataMd5.digest, false);
        QYN_UPGRADE_LOG(1, "send data succeed %d, mac: %s, dataMD5: %s", error, mac, hex.c_str());
    } else {
        QYN_UPGRADE_LOG(2, "send data failed %d, mac: %s", error, mac);
    }
}

}  // namespace

int UpgradeTask::upgrade(const qyn::DeviceInfo& device, const std::string& address,
                         int loginUpgradeMode, int& lastProgress) {
    lastProgress = 0;
    const AttemptInput input = attemptInput();
    const Package& package = input.package;
    const char* mac = device.mac.c_str();
    if (!package || package->empty()) {
        QYN_UPGRADE_LOG(2, "ivnalid package data, mac: %s", mac);
        return UPGRADE_STATE_PACKAGE_ERROR;
    }
    const std::span<const std::uint8_t> bytes(
        reinterpret_cast<const std::uint8_t*>(package->data()), package->size());
    const bool magic = HasFirmwareMagic(bytes);

    int error = 0;
    std::shared_ptr<CNetDVSDevice> conn =
        CNetDVSDevice::CreateServerObject(device.mac, address, device.dataPort, &IgnoreDeviceEvents,
                                          this, &error, timings_.connectTimeoutMs, timings_.device);
    ConnectionRelease release{conn};
    if (!conn) {
        QYN_UPGRADE_LOG(3, "connect failed %d, mac: %s", error, mac);
        return error == 13 || error == 14 ? UPGRADE_STATE_UNSUPPORTED : UPGRADE_STATE_FAIL;
    }
    const NET_CONNECT_INFO greeting = conn->GetConnectInfo();

    std::uint32_t softwareVersion = 0;
    bool loggedIn = false;
    if (device.activated != 0 || !magic) {
        const int refused =
            LogIn(*conn, input.user, input.password, loginUpgradeMode, mac, softwareVersion);
        if (refused != UPGRADE_STATE_SUCCESS) {
            return refused;
        }
        loggedIn = true;
    } else if (const int receiving = conn->StartReceive(); receiving != 0) {
        // The device's answers would go unheard: the transfer cannot be judged.
        QYN_UPGRADE_LOG(3, "start receive failed %d, mac: %s", receiving, mac);
        return UPGRADE_STATE_FAIL;
    }

    std::size_t transferLength = bytes.size();
    if (!magic && !PackageFits(bytes, input.type, softwareVersion, greeting.productType, mac,
                               transferLength)) {
        return UPGRADE_STATE_PACKAGE_ERROR;
    }

    qyn::firmware::BlockRecords records(bytes.first(transferLength));
    const qyn::firmware::BlockSplit& split = records.split();
    QYN_UPGRADE_LOG(1,
                    "mac: %s, totalSize: %d, blockSize: %d, firstBlockSize: %d, numberOfBlock: %d",
                    mac, static_cast<int>(split.total), static_cast<int>(split.blockSize),
                    static_cast<int>(split.firstBlockSize), qyn::firmware::kBlockCount);

    const int rc = conn->StartUpgrade(input.type, magic);
    if (rc != 0) {
        QYN_UPGRADE_LOG(2, "start upgrade failed %d, mac: %s", rc, mac);
        return UPGRADE_STATE_FAIL;
    }

    SentBlocks blocks;
    Md5Init(blocks.dataMd5);
    if (SendNextBlock(*conn, records, input.type, split.firstBlockSize, mac, blocks) != 0) {
        return UPGRADE_STATE_FAIL;
    }
    error = sendBlocks(*conn, records, input, magic, loggedIn, mac, blocks, lastProgress);
    LogTransferEnd(blocks, error, mac);
    return TransferResult(error);
}

int UpgradeTask::sendBlocks(CNetDVSDevice& conn, qyn::firmware::BlockRecords& records,
                            const AttemptInput& input, bool magic, bool loggedIn, const char* mac,
                            SentBlocks& blocks, int& lastProgress) {
    const int progressTimeout = qyn::ReadConfig(L"WaitUpgradeProgressTimeout", 60);
    const int completeTimeout = qyn::ReadConfig(L"WaitUpgradeCompleteTimeout", 360);
    auto lastAck = Clock::now();
    int progress = 0;
    int acknowledged = 0;
    int error = 0;
    for (;;) {
        const int n = blocks.n;
        if (isCancelled()) {
            QYN_UPGRADE_LOG(2, "upgrade cancelled, mac: %s", mac);
            error = kCancelledError;
            break;
        }
        notifyProgress(n);
        // A cancel ends the pause early; the loop's first check sees it.
        (void)pause(timings_.pollMs);
        const int deviceError = conn.GetUpgradeError();
        if (deviceError != 0) {
            QYN_UPGRADE_LOG(3, "upgrade failed %d, mac: %s", deviceError, mac);
            error = deviceError;
            break;
        }
        progress = conn.GetUpgradePercent();
        if (progress != n) {
            error = UnansweredBlockError(conn, loggedIn, n, lastAck, progressTimeout,
                                         completeTimeout, mac);
            if (error != 0) {
                break;
            }
            continue;
        }
        lastAck = Clock::now();
        acknowledged = n;
        if (n == qyn::firmware::kBlockCount) {
            error = 0;
            break;
        }
        if (!magic && input.mode == 1 && n == 99) {
            const int m = conn.SetUpgradeMode(1);
            if (m != 0 && m != 18) {
                QYN_UPGRADE_LOG(3, "set upgrade mode failed %d, mac: %s", m, mac);
                error = m;
                break;
            }
            QYN_UPGRADE_LOG(1, "set upgrade mode return %d, mac: %s", m, mac);
        }
        error = SendNextBlock(conn, records, input.type, records.split().blockSize, mac, blocks);
        if (error != 0) {
            break;
        }
    }
    lastProgress = AcknowledgedProgress(progress, blocks.n, acknowledged);
    return error;
}

int UpgradeTask::upgradeDVR(const qyn::DeviceInfo& device, const std::string& address,
                            int& lastProgress) {
    lastProgress = 0;
    const AttemptInput input = attemptInput();
    const Package& package = input.package;
    const char* mac = device.mac.c_str();
    if (!package || package->empty()) {
        QYN_UPGRADE_DVR_LOG(2, "ivnalid package data, mac: %s", mac);
        return UPGRADE_STATE_PACKAGE_ERROR;
    }
    const std::span<const std::uint8_t> bytes(
        reinterpret_cast<const std::uint8_t*>(package->data()), package->size());

    int error = 0;
    std::shared_ptr<CNetDVSDevice> conn =
        CNetDVSDevice::CreateServerObject(device.mac, address, device.dataPort, &IgnoreDeviceEvents,
                                          this, &error, timings_.connectTimeoutMs, timings_.device);
    ConnectionRelease release{conn};
    if (!conn) {
        QYN_UPGRADE_DVR_LOG(3, "connect failed %d, mac: %s", error, mac);
        return error == 13 || error == 14 ? UPGRADE_STATE_UNSUPPORTED : UPGRADE_STATE_FAIL;
    }
    LOGIN_DEVICE_INFO info{};
    int rc = conn->LoginDVR(input.user, input.password, &info);
    if (rc != 0) {
        QYN_UPGRADE_DVR_LOG(3, "login failed %d, mac: %s", rc, mac);
        return rc == 1 ? UPGRADE_STATE_USERPWD_ERROR : UPGRADE_STATE_FAIL;
    }
    std::vector<std::uint8_t> answer;
    rc = conn->StartDVRUpgrade(answer);
    if (rc != 0) {
        QYN_UPGRADE_DVR_LOG(3, "start upgrade failed %d, mac: %s", rc, mac);
        return UPGRADE_STATE_FAIL;
    }
    // With start false this only clears the progress counters: always 0.
    (void)conn->StartUpgrade(input.type, false);
    if (DvrAnswerCommand(answer) != qyn::firmware::kDvrStartOk) {
        QYN_UPGRADE_DVR_LOG(3, "start upgrade failed 0x%08x, mac: %s", DvrAnswerCommand(answer),
                            mac);
        return UPGRADE_STATE_FAIL;
    }

    qyn::firmware::DvrBlockMessages blocks(bytes);
    int progress = 0;
    bool failed = false;
    error = conn->SendDVRUpgradeData(blocks.next(), answer);
    for (;;) {
        if (error != 0) {
            break;
        }
        if (blocks.allGiven()) {
            // The answer to the last block is not examined: the end
            // request's answer decides.
            error = conn->EndDVRUpgrade(answer);
            int percent = 0;
            if (error == 0 && qyn::firmware::ReadDvrPercent(answer, percent)) {
                progress = AcknowledgedProgress(percent, blocks.block(), blocks.block() - 1);
            } else if (error == 0) {
                // A refused end undoes whatever the blocks' answers said.
                QYN_UPGRADE_DVR_LOG(2, "%d times send data failed 0x%08x, mac: %s", blocks.block(),
                                    DvrAnswerCommand(answer), mac);
                failed = true;
            }
            break;
        }
        // Only a whole progress answer counts; anything else fails the transfer.
        // The answer to block n stands for blocks 1 to n: a percent beyond
        // them falls back to n, so no answer before the end reads as 100.
        int percent = 0;
        if (!qyn::firmware::ReadDvrPercent(answer, percent)) {
            QYN_UPGRADE_DVR_LOG(2, "%d times send data failed 0x%08x, mac: %s", blocks.block(),
                                DvrAnswerCommand(answer), mac);
            failed = true;
            break;
        }
        progress = AcknowledgedProgress(percent, blocks.block(), blocks.block());
        if (isCancelled()) {
            QYN_UPGRADE_DVR_LOG(2, "upgrade cancelled, mac: %s", mac);
            failed = true;
            break;
        }
        notifyProgress(progress);
        error = conn->SendDVRUpgradeData(blocks.next(), answer);
        if (error == 0) {
            QYN_UPGRADE_DVR_LOG(1, "%d times send data succeed, mac: %s", blocks.block(), mac);
        } else {
            QYN_UPGRADE_DVR_LOG(2, "%d times send data failed %d, mac: %s", blocks.block(), error,
                                mac);
        }
    }
    lastProgress = progress;
    if (progress == 100 && !failed) {
        QYN_UPGRADE_DVR_LOG(1, "send data succeed, mac: %s", mac);
        return UPGRADE_STATE_SUCCESS;
    }
    QYN_UPGRADE_DVR_LOG(2, "send data failed %d, mac: %s", error, mac);
    return UPGRADE_STATE_FAIL;
}
