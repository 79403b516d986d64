// One device's firmware upgrade job: its record (device, account, package,
// kinds, state), its reports to the listener, and its run: up to
// TryUpgradeMaxCount attempts (TryUpgradeMaxCountSingle in a row on one
// address), each a transfer over the binary protocol, then the waits for
// the device to go off the network and come back.
//
// Threads: run and everything it calls on one pool worker; the accessors
// from any thread (the search events, the manager's walks). Each accessor
// holds the task's lock; no listener is called under it: the state is set
// under the lock and reported after it is released, so the manager may take
// a task's lock while it holds its task list (list first, task second).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "device/link/NetDVSDevice.h"
#include "device/search/DeviceInfo.h"
#include "foundation/concurrency/Event.h"
#include "foundation/concurrency/Lock.h"
#include "foundation/concurrency/ThreadAnnotations.h"
#include "services/UpgradeListener.h"

namespace qyn::firmware {
class BlockRecords;
}

// The upgrade's fixed waits: product values; tests shorten them. The
// time-outs that are settings (section CONFIG) are read at every use.
struct UpgradeTimings {
    int retryPauseMs = 1000;         // before a further attempt on one address
    int upgradeModeSettleMs = 5000;  // after the device restarted into upgrade mode
    int pollMs = 100;                // transfer poll, reboot-event slice, offline probes
    int offlineProbeMs = 100;        // one connect probe of the offline wait
    int offlineSilenceMs = 10000;    // probes without answer that make a device offline
    int ip2PollMs = 200;             // the wait for a free second address
    int connectTimeoutMs = 5000;     // connect and greeting of one attempt
    NetDeviceTimings device;         // the connection's own waits
};

// Stand-ins for the transfers and the offline probe, for tests of the run
// loop. Empty in the product.
struct UpgradeTaskHooks {
    // (record copy, address, log-in upgrade-mode flag, out last progress).
    std::function<int(const qyn::DeviceInfo&, const std::string&, int, int&)> transfer;
    // (address, port): true when the port answers.
    std::function<bool(const std::string&, std::uint16_t)> probe;
    // Replaces the pauses between attempts (milliseconds asked).
    std::function<void(int)> pause;
    // Called once the reboot event was reset, before the offline wait.
    std::function<void()> beforeOfflineWait;
};

class UpgradeTask {
public:
    using Package = std::shared_ptr<const std::string>;

    explicit UpgradeTask(UpgradeListener* listener, const UpgradeTimings& timings = {},
                         UpgradeTaskHooks hooks = {});
    virtual ~UpgradeTask() = default;
    UpgradeTask(const UpgradeTask&) = delete;
    UpgradeTask& operator=(const UpgradeTask&) = delete;

    // The whole job; reports its final state with onFinished.
    virtual void run();

    UpgradeTask& setAccount(const std::string& user, const std::string& password);
    bool getAccount(std::string& user, std::string& password);
    UpgradeTask& setDeviceInfo(std::shared_ptr<qyn::DeviceInfo> device);
    // False when the task has no record.
    [[nodiscard]] bool getDeviceInfo(qyn::DeviceInfo& out);
    UpgradeTask& setPackage(Package package);
    UpgradeTask& setUpgradeType(int type);
    UpgradeTask& setUpgradeMode(int mode);
    UpgradeTask& cancel();
    bool isCancelled() const { return cancelled_.load(); }
    // Reports onStateChanged unless the state is unchanged.
    void setState(int state);
    int state();
    void signalReboot();
    void onDeviceOffline() {}
    // The current record's softwareVer or build differs from the copy's.
    bool isVersionChanged(const qyn::DeviceInfo& earlier);
    // Set by the manager when a second address stayed shared: every attempt
    // goes to the first address, so the image cannot reach the other device.
    void useFirstAddress() { firstAddressOnly_.store(true); }

    // The transfers' last progress names only a block the device
    // acknowledged: 100 only once block 100 went out and was answered.
    [[nodiscard]] int upgrade(const qyn::DeviceInfo& device, const std::string& address,
                              int loginUpgradeMode, int& lastProgress);
    [[nodiscard]] int upgradeDVR(const qyn::DeviceInfo& device, const std::string& address,
                                 int& lastProgress);
    [[nodiscard]] bool waitDeviceOffline(const std::string& mac, const std::string& address,
                                         std::uint16_t port);
    // 0, 15 or 16; the caller resets the reboot event before the offline wait.
    [[nodiscard]] int waitDeviceReboot(const qyn::DeviceInfo& device);

    // The address of an attempt: Test/DeviceIp, else ip2 unless empty or
    // "0.0.0.0" (or firstOnly), else ip.
    static std::string chooseAddress(const qyn::DeviceInfo& device, bool firstOnly);

    // The blocks one camera-road transfer sent so far.
    struct SentBlocks;

protected:
    void notifyStarted();
    void notifyAttempt();
    void notifyProgress(int progress);
    void notifyFinished();

private:
    // What one transfer attempt reads from the task, copied under the lock.
    struct AttemptInput {
        Package package;
        std::string user;
        std::string password;
        int type = 0;
        int mode = 0;
    };
    AttemptInput attemptInput() const;
    // Waits for the reboot event up to ms in slices, ending at once on
    // cancel: 1 signalled, 0 timed out, -1 cancelled.
    [[nodiscard]] int waitReboot(int ms);
    // Sleeps, ending early on cancel; false when cancelled.
    [[nodiscard]] bool pause(int ms);
    // The record's MAC when both a listener and a record are there.
    [[nodiscard]] bool reportTarget(std::string& mac);
    [[nodiscard]] int runTransfer(const qyn::DeviceInfo& device, const std::string& address,
                                  int loginUpgradeMode, int& lastProgress);
    // The camera road after the first block: sends the others as the device
    // acknowledges each; the error that ended it, 0 when block 100 was
    // answered.
    [[nodiscard]] int sendBlocks(CNetDVSDevice& conn, qyn::firmware::BlockRecords& records,
                                 const AttemptInput& input, bool magic, bool loggedIn,
                                 const char* mac, SentBlocks& blocks, int& lastProgress);

    const UpgradeTimings timings_;
    const UpgradeTaskHooks hooks_;
    UpgradeListener* const listener_;
    mutable CLock lock_;
    std::string user_ QYN_GUARDED_BY(lock_);
    std::string password_ QYN_GUARDED_BY(lock_);
    std::shared_ptr<qyn::DeviceInfo> device_ QYN_GUARDED_BY(lock_);
    int upgradeType_ QYN_GUARDED_BY(lock_) = 0;
    int upgradeMode_ QYN_GUARDED_BY(lock_) = 0;
    int state_ QYN_GUARDED_BY(lock_) = UPGRADE_STATE_NONE;
    Package package_ QYN_GUARDED_BY(lock_);
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> firstAddressOnly_{false};
    qyn::Event rebootEvent_{false, false};
    qyn::Event cancelEvent_{true, false};
};
