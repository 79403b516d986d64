// The firmware upgrade service: one task per device, each run as one job of
// a pool of at most 32 workers, all sharing one package read at start. It
// takes the search events of devices with a task and passes each attempt and
// each final result on to its listeners.
//
// Threads: every operation from any thread. The task list and the listener
// list are lock-protected lists; a visitor of forEachTask, the MAC matching
// and the second-address walk run with the task list's lock held, and each
// takes a task's lock only after it (list first, task second). Listeners
// are called on a copy of the list with no lock held, so that a listener
// may call back into the manager; once removeListener returns (from another
// thread than a listener's call) that listener is never called again.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QString>

#include "device/search/DeviceInfo.h"
#include "foundation/concurrency/Mutex.h"
#include "foundation/concurrency/SyncList.h"
#include "foundation/concurrency/ThreadPool.h"
#include "services/UpgradeListener.h"
#include "services/UpgradeTask.h"

class UpgradeManager : public UpgradeListener {
public:
    using TaskPtr = std::shared_ptr<UpgradeTask>;

    // The process-wide manager: never destroyed, stopped at shut-down.
    static UpgradeManager& instance();

    explicit UpgradeManager(const UpgradeTimings& timings = {}, UpgradeTaskHooks hooks = {});
    ~UpgradeManager() override;
    UpgradeManager(const UpgradeManager&) = delete;
    UpgradeManager& operator=(const UpgradeManager&) = delete;

    void addListener(UpgradeListener* listener);
    void removeListener(UpgradeListener* listener);

    // Queues a task, or gives the MAC's task the new record. False for an
    // empty record.
    [[nodiscard]] bool addTask(std::shared_ptr<qyn::DeviceInfo> device, const std::string& user,
                               const std::string& password, int upgradeType, int upgradeMode);
    // 0, or 2 when the package could not be read or is over 2 GiB (then the
    // tasks keep their package and the pool stays as it was).
    [[nodiscard]] int start(const QString& path);
    // Cancels the tasks, stops the pool and waits for its workers, drops the
    // queued jobs and empties the task list.
    void stop();
    // Cancels the tasks and asks the pool to stop, without waiting.
    void requestStop();
    bool isUpgrading();
    bool hasTask(const std::string& mac);
    TaskPtr findTask(const std::string& mac);
    TaskPtr removeTask(const std::string& mac);
    bool forEachTask(const std::function<bool(const TaskPtr&)>& visitor);

    // The search events.
    void onDeviceOnline(const std::string& mac);
    void onDeviceOffline(const std::string& mac);
    void updateDeviceInfo(std::shared_ptr<qyn::DeviceInfo> device);

    void runTask(const TaskPtr& task);
    void waitDeviceIp2Change(const TaskPtr& task);

    void onAttempt(const std::string& mac) override;
    void onFinished(const std::string& mac, std::int32_t state) override;

    // For tests: the pool's workers.
    std::uint32_t workerCount() { return pool_.workerCount(); }

private:
    void cancelTasks();
    void notifyListeners(const std::function<void(UpgradeListener*)>& call);

    const UpgradeTimings timings_;
    const UpgradeTaskHooks hooks_;

    CSyncList<TaskPtr> tasks_;
    qyn::Mutex addLock_;  // one task per MAC: a find and its add are one step

    CSyncList<UpgradeListener*> listeners_;
    // Guards the calls under way; taken before the listener list's lock.
    qyn::Mutex callsLock_;
    std::condition_variable listenersIdle_;
    // Listener calls under way, so that removeListener can wait for them.
    struct InCall {
        UpgradeListener* listener;
        std::thread::id thread;
    };
    std::vector<InCall> inCalls_ QYN_GUARDED_BY(callsLock_);

    qyn::Mutex packageLock_;
    UpgradeTask::Package package_ QYN_GUARDED_BY(packageLock_);

    qyn::ThreadPool pool_{0, 32, 0, false};
};
