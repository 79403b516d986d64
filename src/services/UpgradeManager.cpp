/*
 * Runs the firmware upgrade of many devices at once. addTask makes one UpgradeTask per MAC and
 * posts it to the pool, and start reads the package file once and hands that one shared copy to
 * every listed task. Each pool job first waits until no other task's device shares its second
 * address, then runs the task. The manager is each task's listener and passes only attempts and
 * final results on to its own listeners; a finished task removes itself from the list. Search
 * events reach a task by MAC through findTask, under the task list's lock.
 */
#include "services/UpgradeManager.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "foundation/settings/IniFile.h"
#include "log/Log.h"
#include "services/FirmwarePackage.h"

namespace {

// Folds only ASCII capitals and compares every other byte exactly, and the lengths must match, so
// "AA:0b" equals "aa:0B" but not "aa-0b".
bool SameMac(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

// Copies the task's record only to read its MAC; a task without a record gives an empty MAC, which
// matches only an empty key.
std::string TaskMac(UpgradeTask& task) {
    qyn::DeviceInfo info;
    // Every listed task has a record: addTask refuses a null one.
    (void)task.getDeviceInfo(info);
    return info.mac;
}

}  // namespace

UpgradeManager& UpgradeManager::instance() {
    // Never destroyed: stopped by the window at shut-down, so no worker runs
    // while statics are torn down.
    static UpgradeManager* const manager = new UpgradeManager();
    return *manager;
}

UpgradeManager::UpgradeManager(const UpgradeTimings& timings, UpgradeTaskHooks hooks)
    : timings_(timings), hooks_(std::move(hooks)) {}

UpgradeManager::~UpgradeManager() {
    stop();
}

void UpgradeManager::addListener(UpgradeListener* listener) {
    qyn::LockGuard calls(callsLock_);
    // The same pointer is listed once, so a second add does not make it get each report twice.
    if (!listeners_.Exists([&](UpgradeListener* const& l) { return l == listener; })) {
        listeners_.PushBack(listener);
    }
}

void UpgradeManager::removeListener(UpgradeListener* listener) {
    qyn::LockGuard calls(callsLock_);
    // Removal happens under callsLock_, the lock notifyListeners holds when it checks membership
    // again and records a call, so once the pointer is off the list no new call to it can start.
    listeners_.RemoveIf([&](UpgradeListener* const& l) { return l == listener; });
    // Calls begun before the removal end before it returns; a listener that
    // removes itself from its own call does not wait for that call.
    const auto self = std::this_thread::get_id();
    // The wait releases callsLock_ while asleep and wakes on each notify_all from notifyListeners,
    // then checks again that no other thread is inside a call to this listener.
    listenersIdle_.wait(calls.native(), [&]() QYN_REQUIRES(callsLock_) {
        return std::none_of(inCalls_.begin(), inCalls_.end(), [&](const InCall& c) {
            return c.listener == listener && c.thread != self;
        });
    });
}

// Calls each listener with no lock held, so a listener may add or remove listeners during its
// call. Each call is recorded in inCalls_ with its thread so that removeListener knows what to
// wait for.
void UpgradeManager::notifyListeners(const std::function<void(UpgradeListener*)>& call) {
    std::vector<UpgradeListener*> snapshot;
    listeners_.ForEach([&](UpgradeListener*& l) {
        snapshot.push_back(l);
        return true;
    });
    const auto self = std::this_thread::get_id();
    for (UpgradeListener* listener : snapshot) {
        if (listener == nullptr) {
            continue;
        }
        {
            qyn::LockGuard calls(callsLock_);
            if (!listeners_.Exists([&](UpgradeListener* const& l) { return l == listener; })) {
                continue;  // removed since the copy was taken
            }
            // Recorded under the same lock as the membership check, so a removeListener that takes
            // the lock next sees this call and waits for it.
            inCalls_.push_back({listener, self});
        }
        try {
            call(listener);
        } catch (...) {
            // A listener's failure stops neither the walk nor the task.
        }
        {
            qyn::LockGuard calls(callsLock_);
            const auto it = std::find_if(inCalls_.begin(), inCalls_.end(), [&](const InCall& c) {
                return c.listener == listener && c.thread == self;
            });
            if (it != inCalls_.end()) {
                inCalls_.erase(it);
            }
        }
        listenersIdle_.notify_all();
    }
}

bool UpgradeManager::addTask(std::shared_ptr<qyn::DeviceInfo> device, const std::string& user,
                             const std::string& password, int upgradeType, int upgradeMode) {
    if (!device) {
        return false;
    }
    TaskPtr task;
    {
        // Two calls for one MAC make one task.
        qyn::LockGuard adding(addLock_);
        // A task for this MAC already exists: only its record is replaced. Its account, kinds and
        // package stay, and no second job is posted.
        if (TaskPtr existing = findTask(device->mac)) {
            existing->setDeviceInfo(std::move(device));
            return true;
        }
        UpgradeTask::Package package;
        {
            qyn::LockGuard packageGuard(packageLock_);
            package = package_;
        }
        task = std::make_shared<UpgradeTask>(this, timings_, hooks_);
        task->setDeviceInfo(std::move(device))
            .setAccount(user, password)
            .setPackage(std::move(package))
            .setUpgradeType(upgradeType)
            .setUpgradeMode(upgradeMode);
        tasks_.PushBack(task);
    }
    // The job holds its own reference to the task, so removeTask or stop emptying the list does
    // not destroy a task that is still running.
    pool_.post([this, task] { runTask(task); });
    return true;
}

int UpgradeManager::start(const QString& path) {
    // The local 8-bit form serves only the log lines; the file is opened from the UTF-8 form.
    const std::string pathText = path.toLocal8Bit().toStdString();
    std::shared_ptr<std::string> package;
    try {
        const std::filesystem::path file(path.toStdString());
        std::error_code ec;
        const auto size = std::filesystem::file_size(file, ec);
        // When the size cannot be read, the check is skipped and the read below decides.
        if (!ec && size > qyn::firmware::kMaxPackageSize) {
            QYN_LOG(2, "package too large %llu, path: %s", static_cast<unsigned long long>(size),
                    pathText.c_str());
            return 2;
        }
        package = std::make_shared<std::string>();
        std::ifstream in(file, std::ios::binary);
        if (in) {
            package->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    } catch (const std::exception& e) {
        QYN_LOG(2, "read file exception %s, path: %s", e.what(), pathText.c_str());
        return 2;
    } catch (...) {
        package.reset();
    }
    UpgradeTask::Package shared;
    {
        qyn::LockGuard guard(packageLock_);
        // An exception not derived from std::exception leaves package null. The stored package
        // then stays, and the tasks and the pool go ahead with it.
        if (package) {
            package_ = std::move(package);
        }
        shared = package_;
    }
    // Tasks added before this start get the package here; tasks added later copy package_ in
    // addTask.
    tasks_.ForEach([&](TaskPtr& task) {
        task->setPackage(shared);
        return true;
    });
    pool_.start();
    return 0;
}

void UpgradeManager::cancelTasks() {
    tasks_.ForEach([](TaskPtr& task) {
        task->cancel();
        return true;
    });
}

void UpgradeManager::stop() {
    // Cancelling first makes running tasks leave their pauses and waits at the next check, so
    // pool_.stop does not sit out a task's time-outs.
    cancelTasks();
    pool_.stop();
    tasks_.Clear();
}

void UpgradeManager::requestStop() {
    cancelTasks();
    pool_.requestStop();
}

bool UpgradeManager::isUpgrading() {
    // True only while the pool runs and at least one task is listed; tasks leave the list as they
    // finish, so the last finish turns this false.
    return pool_.isRunning() && tasks_.Size() != 0;
}

bool UpgradeManager::hasTask(const std::string& mac) {
    return findTask(mac) != nullptr;
}

UpgradeManager::TaskPtr UpgradeManager::findTask(const std::string& mac) {
    return tasks_.Find([&](const TaskPtr& t) { return SameMac(TaskMac(*t), mac); }, TaskPtr());
}

UpgradeManager::TaskPtr UpgradeManager::removeTask(const std::string& mac) {
    TaskPtr removed;
    // Removes at most one match and keeps it in removed, so it can be cancelled after the list's
    // lock is released.
    tasks_.RemoveIf([&](const TaskPtr& t) { return SameMac(TaskMac(*t), mac); },
                    [&](TaskPtr& t) { removed = t; }, 1);
    if (removed) {
        removed->cancel();
    }
    return removed;
}

bool UpgradeManager::forEachTask(const std::function<bool(const TaskPtr&)>& visitor) {
    if (!visitor) {
        return false;
    }
    // A visitor that throws counts as one that returned true.
    tasks_.ForEach([&](TaskPtr& task) { return visitor(task); });
    return true;
}

void UpgradeManager::onDeviceOnline(const std::string& mac) {
    if (TaskPtr task = findTask(mac)) {
        // Wakes the task's waits for the device to come back, after a reboot or into upgrade mode.
        task->signalReboot();
    }
}

void UpgradeManager::onDeviceOffline(const std::string& mac) {
    if (TaskPtr task = findTask(mac)) {
        task->onDeviceOffline();
    }
}

void UpgradeManager::updateDeviceInfo(std::shared_ptr<qyn::DeviceInfo> device) {
    if (!device) {
        return;
    }
    if (TaskPtr task = findTask(device->mac)) {
        // The running task reads the record again at each attempt and each reboot check, so a new
        // ip, ip2, version or build takes effect at once.
        task->setDeviceInfo(std::move(device));
    }
}

void UpgradeManager::runTask(const TaskPtr& task) {
    if (!task) {
        return;
    }
    // Waiting first keeps two devices behind one second address from being upgraded through it at
    // the same time.
    waitDeviceIp2Change(task);
    task->run();
}

void UpgradeManager::waitDeviceIp2Change(const TaskPtr& task) {
    qyn::DeviceInfo info;
    if (!task->getDeviceInfo(info)) {
        QYN_LOG(3, "invalid device info");
        return;
    }
    // Seconds, from section CONFIG. A negative value falls back to 60, and 0 gives up at the first
    // round that still sees a conflict.
    int timeout = GetAppIni().GetInt(L"WaitIp2ChangeTimeout", 60, L"CONFIG");
    if (timeout < 0) {
        timeout = 60;
    }
    const auto start = std::chrono::steady_clock::now();
    QYN_LOG(1, "wait ip2 change, mac: %s, timeout: %ds", info.mac.c_str(), timeout);
    for (;;) {
        if (task->isCancelled()) {
            QYN_LOG(2, "upgrade canceled, mac: %s", info.mac.c_str());
            return;
        }
        if (!task->getDeviceInfo(info)) {
            QYN_LOG(3, "invalid device info");
            return;
        }
        // A conflict is another listed task whose record has a different MAC and the same ip2;
        // records with the same MAC never count.
        const bool conflict = tasks_.Exists([&](const TaskPtr& other) {
            if (other == task) {
                return false;
            }
            qyn::DeviceInfo theirs;
            // Every listed task has a record: addTask refuses a null one.
            (void)other->getDeviceInfo(theirs);
            return theirs.mac != info.mac && theirs.ip2 == info.ip2;
        });
        if (!conflict) {
            QYN_LOG(1, "no repeat ip2: %s, mac: %s", info.ip2.c_str(), info.mac.c_str());
            return;
        }
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(timeout)) {
            QYN_LOG(2, "wait ip2 change timeout, ip2: %s, mac: %s", info.ip2.c_str(),
                    info.mac.c_str());
            // The image must not reach the other device behind the shared
            // address: this task keeps to its first address.
            task->useFirstAddress();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(timings_.ip2PollMs));
    }
}

void UpgradeManager::onAttempt(const std::string& mac) {
    // Only attempts and final results are passed on; starts, state changes and progress stop at
    // the empty defaults the manager inherits.
    notifyListeners([&](UpgradeListener* l) { l->onAttempt(mac); });
}

void UpgradeManager::onFinished(const std::string& mac, std::int32_t state) {
    // The task is removed before listeners hear of it, so a listener that calls addTask for the
    // same MAC gets a new task instead of updating this finished one.
    removeTask(mac);
    notifyListeners([&](UpgradeListener* l) { l->onFinished(mac, state); });
}
