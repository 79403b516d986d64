// The upgrade manager with scripted transfers: one task per MAC, the pool's
// bound, stop, listeners, the second-address wait, the package read.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "UpgradeTestSupport.h"
#include "services/UpgradeManager.h"

namespace {

using upgradetest::AppSettings;
using upgradetest::RecordingListener;

std::shared_ptr<qyn::DeviceInfo> Device(int i, const std::string& ip2 = {}) {
    char mac[32];
    std::snprintf(mac, sizeof mac, "AA:BB:CC:00:00:%02X", i);
    auto d = std::make_shared<qyn::DeviceInfo>(mac);
    d->ip = "127.1.0." + std::to_string(i + 1);
    d->ip2 = ip2.empty() ? "127.2.0." + std::to_string(i + 1) : ip2;
    return d;
}

// Counts the transfers per MAC and the peak running at once; each transfer
// ends with the state the test sets (package error by default: no retries,
// no reboot wait).
class ManagerFixture : public testing::Test {
protected:
    UpgradeTaskHooks Hooks() {
        UpgradeTaskHooks hooks;
        hooks.transfer = [this](const qyn::DeviceInfo& d, const std::string& address, int, int&) {
            std::unique_lock guard(lock);
            ++transfers[d.mac];
            addresses[d.mac] = address;
            peak = std::max(peak, ++running);
            changed.notify_all();
            changed.wait(guard, [&] { return !hold || running >= holdUntil || released; });
            if (running >= holdUntil) {
                released = true;
                changed.notify_all();
            }
            --running;
            return UPGRADE_STATE_PACKAGE_ERROR;
        };
        hooks.pause = [](int) {};
        return hooks;
    }

    std::mutex lock;
    std::condition_variable changed;
    std::map<std::string, int> transfers;
    std::map<std::string, std::string> addresses;
    int running = 0;
    int peak = 0;
    bool hold = false;
    int holdUntil = 0;
    bool released = false;
};

TEST_F(ManagerFixture, OneTaskAndOneJobPerMacWhateverTheCase) {
    AppSettings settings("");
    UpgradeManager manager({}, Hooks());
    RecordingListener listener;
    manager.addListener(&listener);
    manager.addListener(&listener);  // heard once all the same
    auto upper = Device(1);
    auto lower = std::make_shared<qyn::DeviceInfo>(*upper);
    lower->mac = "aa:bb:cc:00:00:01";
    EXPECT_TRUE(manager.addTask(upper, "admin", "pw", 0, 0));
    EXPECT_TRUE(manager.addTask(lower, "admin", "pw", 0, 0));
    EXPECT_FALSE(manager.addTask(nullptr, "admin", "pw", 0, 0));
    EXPECT_TRUE(manager.hasTask("AA:BB:CC:00:00:01"));
    EXPECT_EQ(manager.start("/nonexistent/package.bin"), 0);
    ASSERT_TRUE(listener.waitFinished(1));
    manager.stop();
    EXPECT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers.begin()->second, 1);
    // The second add replaced the record: the task reports the lower-case MAC.
    const auto finished = listener.finished();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished.begin()->first, "aa:bb:cc:00:00:01");
    EXPECT_EQ(finished.begin()->second, (std::vector<int>{UPGRADE_STATE_PACKAGE_ERROR}));
    EXPECT_EQ(listener.attempts("aa:bb:cc:00:00:01"), 1);
    EXPECT_FALSE(manager.hasTask("AA:BB:CC:00:00:01"));
}

TEST_F(ManagerFixture, NeverMoreThan32AtOnce) {
    AppSettings settings("");
    UpgradeManager manager({}, Hooks());
    RecordingListener listener;
    manager.addListener(&listener);
    hold = true;
    holdUntil = 32;
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(manager.addTask(Device(i), "admin", "pw", 0, 0));
    }
    EXPECT_EQ(manager.start("/nonexistent"), 0);
    EXPECT_TRUE(manager.isUpgrading());
    ASSERT_TRUE(listener.waitFinished(40));
    EXPECT_EQ(peak, 32);
    EXPECT_FALSE(manager.isUpgrading());
    manager.stop();
}

TEST_F(ManagerFixture, StopDropsQueuedJobsAndAReAddRunsAfresh) {
    AppSettings settings("");
    UpgradeManager manager({}, Hooks());
    RecordingListener listener;
    manager.addListener(&listener);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(manager.addTask(Device(i), "admin", "pw", 0, 0));
    }
    manager.stop();
    EXPECT_FALSE(manager.hasTask(Device(0)->mac));
    // The sentinel: a task added after the stop runs; the dropped ones do not.
    EXPECT_TRUE(manager.addTask(Device(7), "admin", "pw", 0, 0));
    EXPECT_EQ(manager.start("/nonexistent"), 0);
    ASSERT_TRUE(listener.waitFinished(1));
    // The pool still runs: the fresh task's transfer is held until its
    // presence has been checked.
    {
        std::lock_guard guard(lock);
        hold = true;
        holdUntil = 2;
        released = false;  // the first run's transfer passed its bound of 0
    }
    EXPECT_TRUE(manager.addTask(Device(7), "admin", "pw", 0, 0));
    ASSERT_TRUE(manager.hasTask(Device(7)->mac));
    {
        std::lock_guard guard(lock);
        released = true;
    }
    changed.notify_all();
    EXPECT_EQ(manager.start("/nonexistent"), 0);
    ASSERT_TRUE(listener.waitFinishedOf(Device(7)->mac, 2));
    manager.stop();
    std::lock_guard guard(lock);
    EXPECT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[Device(7)->mac], 2);
}

TEST_F(ManagerFixture, RemovedListenerIsNotCalledAgain) {
    AppSettings settings("");
    UpgradeManager manager({}, Hooks());
    RecordingListener kept;
    RecordingListener removed;
    manager.addListener(&removed);
    manager.addListener(&kept);
    manager.removeListener(&removed);
    EXPECT_TRUE(manager.addTask(Device(1), "admin", "pw", 0, 0));
    EXPECT_EQ(manager.start("/nonexistent"), 0);
    ASSERT_TRUE(kept.waitFinished(1));  // the sentinel
    manager.stop();
    EXPECT_TRUE(removed.finished().empty());
}

// The walk sees the list as it stands while the walk lasts: a task taken
// out from another thread meanwhile (a run that finished) is either not
// visited or visited before its removal returned, never after.
TEST_F(ManagerFixture, AWalkNeverVisitsATaskThatLeftTheListMeanwhile) {
    AppSettings settings("");
    UpgradeManager manager({}, Hooks());
    EXPECT_TRUE(manager.addTask(Device(1), "admin", "pw", 0, 0));
    EXPECT_TRUE(manager.addTask(Device(2), "admin", "pw", 0, 0));
    const std::string second = Device(2)->mac;
    std::mutex m;
    std::condition_variable cv;
    bool removed = false;
    std::thread remover;
    std::vector<std::pair<std::string, bool>> visits;  // MAC, removed already
    manager.forEachTask([&](const UpgradeManager::TaskPtr& task) {
        qyn::DeviceInfo info;
        EXPECT_TRUE(task->getDeviceInfo(info));
        {
            std::lock_guard guard(m);
            visits.emplace_back(info.mac, removed);
        }
        if (visits.size() == 1) {
            remover = std::thread([&] {
                manager.removeTask(second);
                std::lock_guard guard(m);
                removed = true;
                cv.notify_all();
            });
            // Held by the walk, the removal cannot end before the walk does;
            // the bound only keeps a broken walk from hanging the test.
            std::unique_lock guard(m);
            cv.wait_for(guard, std::chrono::seconds(1), [&] { return removed; });
        }
        return true;
    });
    remover.join();
    ASSERT_EQ(visits.size(), 2u);
    EXPECT_EQ(visits[1].first, second);
    EXPECT_FALSE(visits[1].second) << "visited after its removal returned";
    EXPECT_FALSE(manager.hasTask(second));
}

TEST_F(ManagerFixture, SharedSecondAddressEndsOnTheFirstAddress) {
    AppSettings settings("[CONFIG]\nWaitIp2ChangeTimeout=0\n");
    UpgradeManager manager({}, Hooks());
    RecordingListener listener;
    manager.addListener(&listener);
    EXPECT_TRUE(manager.addTask(Device(1, "127.2.9.9"), "admin", "pw", 0, 0));
    EXPECT_TRUE(manager.addTask(Device(2, "127.2.9.9"), "admin", "pw", 0, 0));
    EXPECT_TRUE(manager.addTask(Device(3), "admin", "pw", 0, 0));
    EXPECT_EQ(manager.start("/nonexistent"), 0);
    ASSERT_TRUE(listener.waitFinished(3));
    manager.stop();
    std::lock_guard guard(lock);
    // Whichever waited out the time-out went to its first address; the
    // shared one reached at most one device (the other's task had ended).
    const int shared =
        (addresses[Device(1)->mac] == "127.2.9.9") + (addresses[Device(2)->mac] == "127.2.9.9");
    EXPECT_LE(shared, 1);
    EXPECT_TRUE(addresses[Device(1)->mac] == "127.1.0.2" ||
                addresses[Device(2)->mac] == "127.1.0.3");
    EXPECT_EQ(addresses[Device(3)->mac], "127.2.0.4");
}

TEST(UpgradeManagerPackage, MissingFileGivesPackageErrorWithoutConnecting) {
    AppSettings settings("");
    UpgradeManager manager;
    RecordingListener listener;
    manager.addListener(&listener);
    // An address nobody listens on: a connect would fail with 19, not 2.
    EXPECT_TRUE(manager.addTask(Device(1), "admin", "pw", 0, 0));
    EXPECT_TRUE(manager.addTask(Device(2), "admin", "pw", 1, 0));
    EXPECT_EQ(manager.start("/nonexistent/package.bin"), 0);
    ASSERT_TRUE(listener.waitFinished(2));
    for (const auto& [mac, states] : listener.finished()) {
        EXPECT_EQ(states, (std::vector<int>{UPGRADE_STATE_PACKAGE_ERROR})) << mac;
    }
    manager.stop();
}

TEST(UpgradeManagerPackage, OverTwoGibibytesIsRefusedUnread) {
    AppSettings settings("");
    const auto file = std::filesystem::temp_directory_path() /
                      ("qyn_upgrade_big_" + std::to_string(::getpid()) + ".bin");
    { std::ofstream out(file, std::ios::binary); }
    std::filesystem::resize_file(file, 0x80000000ull);  // sparse: nothing is written
    UpgradeManager manager;
    EXPECT_TRUE(manager.addTask(Device(1), "admin", "pw", 0, 0));
    EXPECT_EQ(manager.start(QString::fromStdString(file.string())), 2);
    EXPECT_EQ(manager.workerCount(), 0u);  // the pool stays as it was
    std::filesystem::remove(file);
    manager.stop();
}

TEST(UpgradeManagerPackage, StartWithoutTasksIsNotUpgrading) {
    AppSettings settings("");
    UpgradeManager manager;
    EXPECT_EQ(manager.start("/nonexistent"), 0);
    EXPECT_FALSE(manager.isUpgrading());
    manager.onDeviceOnline("AA:BB");  // no task: nothing happens
    EXPECT_FALSE(manager.forEachTask({}));
    manager.stop();
}

}  // namespace
