// The upgrade manager while everything happens at once: tasks finish on
// the pool's workers while a search thread reports devices found, changed
// and gone, the window's stand-in passes them on from its GUI thread, and
// that thread adds and removes a listener. Meant for the thread sanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "UpgradeTestSupport.h"
#include "device/search/FindraManage.h"
#include "services/UpgradeManager.h"
#include "support/UpgradeWindowStandIn.h"

namespace {

using namespace std::chrono_literals;

constexpr int kDevices = 64;  // two waves of the pool

std::string Mac(int i) {
    char mac[32];
    std::snprintf(mac, sizeof mac, "AA:BB:CC:00:01:%02X", i);
    return mac;
}

std::string Address(int net, int i) {
    return "127." + std::to_string(net) + ".3." + std::to_string(i + 1);
}

std::string SearchDocument(int i, const std::string& version) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><multicastSearchResult><tcpIp><ipAddr>"
           "<item><ip>" +
           Address(1, i) + "</ip><mask>255.0.0.0</mask></item><item><ip>" + Address(2, i) +
           "</ip><mask>255.0.0.0</mask></item></ipAddr></tcpIp><port><dataPort>9000</dataPort>"
           "</port><productInfo><softwareVer>" +
           version +
           "</softwareVer><productSeries>QYN_IPC</productSeries><build>7</build>"
           "</productInfo></multicastSearchResult>";
}

// A listener that must hear nothing once its removal returned.
class ChurnListener : public UpgradeListener {
public:
    void onAttempt(const std::string&) override { hear(); }
    void onFinished(const std::string&, std::int32_t) override { hear(); }
    std::atomic<bool> removed{false};
    std::atomic<int> heard{0};
    std::atomic<int> heardWhileRemoved{0};

private:
    void hear() {
        ++heard;
        if (removed.load()) ++heardWhileRemoved;
    }
};

TEST(UpgradeManagerConcurrency, SearchEventsAndListenerChangesWhileTasksFinish) {
    upgradetest::AppSettings settings(
        "[CONFIG]\nWaitDeviceOfflineTimeout=1\nWaitRebootTimeout=60\nWaitIp2ChangeTimeout=1\n");
    UpgradeTimings timings;
    timings.pollMs = 5;
    timings.offlineSilenceMs = 0;
    UpgradeTaskHooks hooks;
    std::atomic<int> transfers{0};
    // Every transfer is good; the run then waits for the device to come
    // back, which only the search events can tell it.
    hooks.transfer = [&](const qyn::DeviceInfo&, const std::string&, int, int& lastProgress) {
        ++transfers;
        std::this_thread::sleep_for(2ms);  // lets the events meet running tasks
        lastProgress = 100;
        return UPGRADE_STATE_SUCCESS;
    };
    hooks.probe = [](const std::string&, std::uint16_t) { return false; };
    hooks.pause = [](int) {};
    UpgradeManager manager(timings, hooks);
    upgradetest::RecordingListener results;
    manager.addListener(&results);

    FindraManageHooks searchHooks;
    searchHooks.readInterval = [] { return 1; };
    searchHooks.writeInterval = [](int) {};
    CFindraManage search(searchHooks);
    ChurnListener churn;
    {
        qyn::test::UpgradeWindowStandIn window(search, manager);
        ASSERT_TRUE(window.onGui([&] {
            for (int i = 0; i < kDevices; ++i) {
                auto info = std::make_shared<qyn::DeviceInfo>(Mac(i).c_str());
                info->ip = Address(1, i);
                info->ip2 = Address(2, i);
                info->softwareVer = "1.0.0.0";
                info->build = 7;
                EXPECT_TRUE(manager.addTask(info, "admin", "pw", 0, 0));
            }
            EXPECT_EQ(manager.start("/nonexistent/unused"), 0);
        }));

        // The GUI thread adds and removes a listener while the search
        // thread (this one) reports.
        std::atomic<bool> done{false};
        std::thread churner([&] {
            while (!done.load()) {
                window.onGui([&] {
                    churn.removed = false;
                    manager.addListener(&churn);
                });
                window.onGui([&] {
                    manager.removeListener(&churn);
                    churn.removed = true;
                });
            }
        });
        // Bounded by time, not by rounds: each round waits until the GUI
        // thread has passed its events on.
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        for (int round = 0; results.finished().size() < static_cast<std::size_t>(kDevices) &&
                            std::chrono::steady_clock::now() < deadline;
             ++round) {
            const std::string version = round % 2 == 0 ? "1.0.0.0" : "1.0.0.1";
            const int event = round % 3 == 0 ? 1 : round % 3 == 1 ? 3 : 2;
            for (int i = 0; i < kDevices; ++i)
                search.HandleDataParse(Mac(i).c_str(), event, SearchDocument(i, version).c_str());
            window.onGui([] {});
        }
        done = true;
        churner.join();
        // Every event posted so far has been passed on.
        ASSERT_TRUE(window.onGui([] {}));
        EXPECT_EQ(window.refusedPosts(), 0);
    }
    manager.stop();

    const auto finished = results.finished();
    ASSERT_EQ(finished.size(), static_cast<std::size_t>(kDevices));
    for (const auto& [mac, states] : finished) {
        EXPECT_EQ(states, std::vector<int>{UPGRADE_STATE_SUCCESS}) << mac;
    }
    EXPECT_EQ(transfers.load(), kDevices);
    EXPECT_EQ(churn.heardWhileRemoved.load(), 0);
    EXPECT_FALSE(manager.isUpgrading());
}

}  // namespace
