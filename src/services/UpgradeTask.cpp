/*
 * Runs one device's firmware upgrade on a pool worker while other threads change its record,
 * package and kinds or cancel it. Every accessor reads or sets fields under lock_, and reports go
 * to the listener only after the lock is released, using a MAC copied out by reportTarget. run
 * repeats transfers on the address chooseAddress picks and reacts to each result code. After a
 * full transfer it waits for the device to leave the network and come back, then sets the final
 * state and reports it. rebootEvent_, set by signalReboot when the device is found again, and
 * cancelEvent_, set by cancel to end any pause early, steer the waits.
 */
#include "services/UpgradeTask.h"

#include <chrono>
#include <cstring>
#include <span>
#include <vector>

#include "device/search/Reachability.h"
#include "foundation/concurrency/Mutex.h"
#include "foundation/concurrency/WaitResult.h"
#include "foundation/settings/IniFile.h"
#include "log/Log.h"
#include "services/ConfigValue.h"

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds on the steady clock, so changes to the wall clock neither stretch nor cut a
// time-out.
std::int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace

UpgradeTask::UpgradeTask(UpgradeListener* listener, const UpgradeTimings& timings,
                         UpgradeTaskHooks hooks)
    : timings_(timings), hooks_(std::move(hooks)), listener_(listener) {}

UpgradeTask& UpgradeTask::setAccount(const std::string& user, const std::string& password) {
    qyn::LockGuard guard(lock_);
    user_ = user;
    password_ = password;
    return *this;
}

bool UpgradeTask::getAccount(std::string& user, std::string& password) {
    qyn::LockGuard guard(lock_);
    user = user_;
    password = password_;
    return true;
}

UpgradeTask& UpgradeTask::setDeviceInfo(std::shared_ptr<qyn::DeviceInfo> device) {
    qyn::LockGuard guard(lock_);
    device_ = std::move(device);
    return *this;
}

bool UpgradeTask::getDeviceInfo(qyn::DeviceInfo& out) {
    qyn::LockGuard guard(lock_);
    if (!device_) {
        return false;
    }
    // Copies the record so the caller reads it with the lock released.
    out = *device_;
    return true;
}

UpgradeTask& UpgradeTask::setPackage(Package package) {
    qyn::LockGuard guard(lock_);
    package_ = std::move(package);
    return *this;
}

UpgradeTask& UpgradeTask::setUpgradeType(int type) {
    qyn::LockGuard guard(lock_);
    upgradeType_ = type;
    return *this;
}

UpgradeTask& UpgradeTask::setUpgradeMode(int mode) {
    qyn::LockGuard guard(lock_);
    upgradeMode_ = mode;
    return *this;
}

UpgradeTask& UpgradeTask::cancel() {
    // The flag is set before the event, so a pause woken by the event already sees isCancelled
    // true.
    cancelled_.store(true);
    cancelEvent_.set();
    return *this;
}

bool UpgradeTask::reportTarget(std::string& mac) {
    qyn::LockGuard guard(lock_);
    // Without a listener or a record nothing is reported; the MAC is copied so the listener is
    // called outside the lock.
    if (listener_ == nullptr || !device_) {
        return false;
    }
    mac = device_->mac;
    return true;
}

void UpgradeTask::setState(int state) {
    int old = 0;
    {
        qyn::LockGuard guard(lock_);
        // An unchanged state sends no onStateChanged; for example, a second WAIT_REBOOT after a
        // restart into upgrade mode stays silent.
        if (state_ == state) {
            return;
        }
        old = state_;
        state_ = state;
    }
    std::string mac;
    if (reportTarget(mac)) {
        // Called with the lock released, so a listener that walks the tasks and reads this one
        // cannot deadlock on lock_.
        listener_->onStateChanged(mac, old, state);
    }
}

int UpgradeTask::state() {
    qyn::LockGuard guard(lock_);
    return state_;
}

void UpgradeTask::signalReboot() {
    rebootEvent_.set();
}

bool UpgradeTask::isVersionChanged(const qyn::DeviceInfo& earlier) {
    qyn::LockGuard guard(lock_);
    if (!device_) {
        return false;
    }
    // The earlier copy is taken when an attempt begins, while search updates replace the record
    // through setDeviceInfo; a new softwareVer or build there means the new image is in.
    return device_->softwareVer != earlier.softwareVer || device_->build != earlier.build;
}

void UpgradeTask::notifyStarted() {
    // state_ starts as NONE, so the first run always reports NONE to RUNNING.
    setState(UPGRADE_STATE_RUNNING);
    std::string mac;
    if (reportTarget(mac)) {
        listener_->onStarted(mac);
    }
}

void UpgradeTask::notifyAttempt() {
    std::string mac;
    if (reportTarget(mac)) {
        listener_->onAttempt(mac);
    }
}

void UpgradeTask::notifyProgress(int progress) {
    std::string mac;
    if (reportTarget(mac)) {
        listener_->onProgress(mac, progress);
    }
}

void UpgradeTask::notifyFinished() {
    std::string mac;
    if (reportTarget(mac)) {
        // Reads the state after run has set the final result, so listeners get that result.
        listener_->onFinished(mac, state());
    }
}

bool UpgradeTask::pause(int ms) {
    if (hooks_.pause) {
        hooks_.pause(ms);
        // The hook replaces only the sleep; the cancel check still decides the result.
        return !isCancelled();
    }
    // Returns after ms, or as soon as cancel sets the event.
    cancelEvent_.wait(ms);
    return !isCancelled();
}

int UpgradeTask::waitReboot(int ms) {
    const auto start = Clock::now();
    for (;;) {
        if (isCancelled()) {
            return -1;
        }
        const int slice = timings_.pollMs;
        // Waits in pollMs slices, so a cancel is seen within one slice. The time-out is checked
        // only after a slice that timed out, so the wait can run up to one slice past ms.
        const int rc = rebootEvent_.wait(slice);
        if (rc == qyn::kWaitSignalled) {
            return 1;
        }
        // Any other wait result gives -2, which run reports as FAIL.
        if (rc != qyn::kWaitTimeout) {
            return -2;
        }
        if (MsSince(start) > ms) {
            return 0;
        }
    }
}

std::string UpgradeTask::chooseAddress(const qyn::DeviceInfo& device, bool firstOnly) {
    // A non-empty DeviceIp in section Test wins over everything, firstOnly included.
    std::string address = GetAppIni().GetStringA("DeviceIp", "", "Test");
    if (!address.empty()) {
        return address;
    }
    if (firstOnly || device.ip2.empty() || device.ip2 == "0.0.0.0") {
        return device.ip;
    }
    return device.ip2;
}

int UpgradeTask::runTransfer(const qyn::DeviceInfo& device, const std::string& address,
                             int loginUpgradeMode, int& lastProgress) {
    if (hooks_.transfer) {
        return hooks_.transfer(device, address, loginUpgradeMode, lastProgress);
    }
    // DVR goes to upgradeDVR, which takes no log-in mode; every other model goes to upgrade.
    if (device.productModel == "DVR") {
        return upgradeDVR(device, address, lastProgress);
    }
    return upgrade(device, address, loginUpgradeMode, lastProgress);
}

void UpgradeTask::run() {
    notifyStarted();
    qyn::DeviceInfo local;
    // A task without a record leaves local empty, refused below as invalid.
    (void)getDeviceInfo(local);
    int result = -1;
    int loginUpgradeMode = 0;
    int total = 0;
    int tryCount = 0;
    std::string lastIp;
    int type = 0;
    {
        qyn::LockGuard guard(lock_);
        type = upgradeType_;
    }

    // Read from the settings at each run: total caps all attempts, and tryCount caps those in a
    // row on one address.
    const int tryMaxCount = qyn::ReadConfig(L"TryUpgradeMaxCount", 30);
    const int tryMaxCountSingle = qyn::ReadConfig(L"TryUpgradeMaxCountSingle", 5);
    const int upgradeModeTimeout = qyn::ReadConfig(L"WaitUpgradeModeTimeout", 180);
    QYN_LOG(1, "upgrade device, mac: %s, tryMaxCount: %d", local.mac.c_str(), tryMaxCount);
    // Drops any signal from before the run, such as the device being found again during the
    // manager's wait for a free second address.
    rebootEvent_.reset();

    for (;;) {
        if (total >= tryMaxCount || tryCount >= tryMaxCountSingle) {
            break;
        }
        ++total;
        ++tryCount;
        // A task without a record leaves local empty, refused just below.
        (void)getDeviceInfo(local);
        // With both addresses empty, the run ends with the last attempt's result, or -1 (NONE)
        // when no attempt ran yet.
        if (local.ip.empty() && local.ip2.empty()) {
            QYN_LOG(3, "invalid device info, mac: %s", local.mac.c_str());
            break;
        }
        // The address is chosen before the pause, so that the first attempt
        // on a new address starts at once.
        const std::string address = chooseAddress(local, firstAddressOnly_.load());
        if (lastIp.empty()) {
            lastIp = address;
        } else if (lastIp != address) {
            QYN_LOG(2,
                    "%d(%d) times upgrade device, ip changed reset tryCount, mac: %s, lastIp: %s, "
                    "currentIp: %s",
                    tryCount, total, local.mac.c_str(), lastIp.c_str(), address.c_str());
            tryCount = 1;
            lastIp = address;
        }
        if (tryCount > 1) {
            // A cancel ends the pause early; the check just below sees it.
            (void)pause(timings_.retryPauseMs);
        }
        if (isCancelled()) {
            QYN_LOG(2, "upgrade is cancelled, mac: %s", local.mac.c_str());
            result = UPGRADE_STATE_FAIL;
            break;
        }
        QYN_LOG(1,
                "%d(%d) times upgrade device, mac: %s, ip1: %s, ip2: %s, currentIp: %s:%u, "
                "loginUpgradeMode: %d",
                tryCount, total, local.mac.c_str(), local.ip.c_str(), local.ip2.c_str(),
                address.c_str(), static_cast<unsigned>(local.dataPort), loginUpgradeMode);
        notifyAttempt();

        int lastProgress = 0;
        result = runTransfer(local, address, loginUpgradeMode, lastProgress);
        if (isCancelled()) {
            QYN_LOG(2, "upgrade is cancelled, mac: %s", local.mac.c_str());
            result = UPGRADE_STATE_FAIL;
            break;
        }
        // A package error or an unsupported device is final, so no further attempt is made.
        if (result == UPGRADE_STATE_PACKAGE_ERROR || result == UPGRADE_STATE_UNSUPPORTED) {
            break;
        }
        // The device asked for the other log-in mode. The next attempt switches to it, counts as a
        // further attempt and gets the pause before it.
        if (result == UPGRADE_STATE_LOGIN_UPGRADE_MODE) {
            loginUpgradeMode = 1;
            continue;
        }
        if (result == UPGRADE_STATE_LOGIN_NORMAL_MODE) {
            loginUpgradeMode = 0;
            continue;
        }
        if (result == UPGRADE_STATE_NEED_UPGRADE_MODE) {
            QYN_LOG(1, "wait upgrade mode, mac: %s", local.mac.c_str());
            // Reset so that only a search event from this point on counts as the restart into
            // upgrade mode.
            rebootEvent_.reset();
            setState(UPGRADE_STATE_WAIT_REBOOT);
            // WaitUpgradeModeTimeout is in seconds; the default 180 waits up to 180000 ms.
            const int waited = waitReboot(upgradeModeTimeout * 1000);
            if (waited == 1) {
                QYN_LOG(1, "device reboot, mac: %s", local.mac.c_str());
                loginUpgradeMode = 1;
                // Gives the device time in upgrade mode before the next log-in; a cancel during
                // this pause ends the run as FAIL.
                if (!pause(timings_.upgradeModeSettleMs)) {
                    result = UPGRADE_STATE_FAIL;
                    break;
                }
                continue;
            }
            if (waited == 0) {
                QYN_LOG(2, "device reboot timeout, mac: %s", local.mac.c_str());
                result = UPGRADE_STATE_TIMEOUT;
            } else if (waited == -2) {
                QYN_LOG(2, "WaitForSingleObject failed %d", errno);
                result = UPGRADE_STATE_FAIL;
            } else {
                QYN_LOG(2, "upgrade is cancelled, mac: %s", local.mac.c_str());
                result = UPGRADE_STATE_FAIL;
            }
            break;
        }
        // A transfer whose last acknowledged block was 100 counts as complete even when its result
        // is an error.
        if (result == UPGRADE_STATE_SUCCESS || lastProgress == 100) {
            // Reset once, before the offline wait: a device that is found
            // again while that wait still runs must not be missed.
            rebootEvent_.reset();
            if (hooks_.beforeOfflineWait) {
                hooks_.beforeOfflineWait();
            }
            // A device that stays on line is logged there; the reboot wait decides.
            (void)waitDeviceOffline(local.mac, address, local.dataPort);
            setState(UPGRADE_STATE_WAIT_REBOOT);
            const int rebooted = waitDeviceReboot(local);
            // Cancel is checked first because waitDeviceReboot reports a cancel as TIMEOUT.
            if (isCancelled()) {
                QYN_LOG(2, "upgrade is cancelled, mac: %s", local.mac.c_str());
                result = UPGRADE_STATE_FAIL;
            } else if (rebooted == UPGRADE_STATE_SUCCESS) {
                result = UPGRADE_STATE_SUCCESS;
            } else if (rebooted == UPGRADE_STATE_TIMEOUT) {
                result = UPGRADE_STATE_TIMEOUT;
            } else if (type != 0 || isVersionChanged(local)) {
                result = UPGRADE_STATE_SUCCESS;
            } else if (result != UPGRADE_STATE_SUCCESS) {
                result = UPGRADE_STATE_VERSION_UNCHANGED;
            }
            break;
        }
        // A transfer that got partway and failed is not retried; only one that had no block
        // acknowledged, such as a refused connect, goes round again.
        if (lastProgress != 0) {
            break;
        }
    }

    if (result == UPGRADE_STATE_SUCCESS) {
        QYN_LOG(1, "%d times upgrade succeed, mac: %s", total, local.mac.c_str());
    } else {
        QYN_LOG(2, "%d times upgrade failed %d, mac: %s", total, result, local.mac.c_str());
    }
    // With TryUpgradeMaxCount 0 the loop never runs, so the final state is -1.
    setState(result);
    notifyFinished();
}

bool UpgradeTask::waitDeviceOffline(const std::string& mac, const std::string& address,
                                    std::uint16_t port) {
    const int timeout = qyn::ReadConfig(L"WaitDeviceOfflineTimeout", 60);
    const auto start = Clock::now();
    QYN_LOG(1, "wait device offline, mac: %s, ip: %s:%u, timeout: %ds", mac.c_str(),
            address.c_str(), static_cast<unsigned>(port), timeout);
    // answered starts true, so a cancel before the first probe reports the device as still on
    // line.
    bool answered = true;
    bool silent = false;
    Clock::time_point silentSince;
    for (;;) {
        if (isCancelled()) {
            QYN_LOG(2, "upgrade cancelled, mac: %s", mac.c_str());
            break;
        }
        answered = hooks_.probe ? hooks_.probe(address, port)
                                : qyn::probeTcpPort(address.c_str(), port, timings_.offlineProbeMs);
        if (answered) {
            silent = false;
        } else if (!silent) {
            silent = true;
            silentSince = Clock::now();
        } else if (MsSince(silentSince) > timings_.offlineSilenceMs) {
            break;
        }
        // When the overall time-out ends the loop, only the last probe decides, so a device silent
        // for less than offlineSilenceMs still counts as offline.
        if (MsSince(start) > static_cast<std::int64_t>(timeout) * 1000) {
            break;
        }
        // A refused connect returns at once: probe at the poll's pace. A cancel
        // ends the pause early; the loop's first check sees it.
        (void)pause(timings_.pollMs);
    }
    if (answered) {
        QYN_LOG(2, "device is not offline, mac: %s", mac.c_str());
        return false;
    }
    QYN_LOG(1, "device is offline, mac: %s", mac.c_str());
    return true;
}

int UpgradeTask::waitDeviceReboot(const qyn::DeviceInfo& device) {
    const int timeout = qyn::ReadConfig(L"WaitRebootTimeout", 240);
    const auto start = Clock::now();
    QYN_LOG(1, "wait device reboot, mac: %s, timeout: %ds", device.mac.c_str(), timeout);
    int type = 0;
    {
        qyn::LockGuard guard(lock_);
        type = upgradeType_;
    }
    int r = -1;
    for (;;) {
        // For type 0, a new version in the record ends the wait at once as success. It is checked
        // before r, so a reboot seen in the last round still lets the version decide.
        if (type == 0 && isVersionChanged(device)) {
            return UPGRADE_STATE_SUCCESS;
        }
        if (r == UPGRADE_STATE_REBOOTED) {
            return UPGRADE_STATE_REBOOTED;
        }
        if (isCancelled()) {
            // A cancel returns TIMEOUT, and run, which checks isCancelled first, turns it into
            // FAIL.
            return UPGRADE_STATE_TIMEOUT;
        }
        // Set by signalReboot when the search finds the device again; the time-out is checked only
        // on slices without a signal.
        if (rebootEvent_.wait(timings_.pollMs) == qyn::kWaitSignalled) {
            QYN_LOG(1, "device reboot, mac: %s", device.mac.c_str());
            r = UPGRADE_STATE_REBOOTED;
        } else if (MsSince(start) > static_cast<std::int64_t>(timeout) * 1000) {
            QYN_LOG(2, "wait device reboot timeout, mac: %s", device.mac.c_str());
            return UPGRADE_STATE_TIMEOUT;
        }
    }
}
