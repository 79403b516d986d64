// The run loop of one upgrade task with scripted transfers: attempts per
// address, the pause rule, address choice, the log-in flag, the upgrade-mode
// restart, the reboot decision and cancellation.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "UpgradeTestSupport.h"
#include "services/UpgradeTask.h"

namespace {

using upgradetest::AppSettings;
using upgradetest::RecordingListener;

struct Attempt {
    std::string address;
    int loginUpgradeMode;
};

// A task run on the test's thread, every transfer answered by the script.
class RunFixture : public testing::Test {
protected:
    using Script = std::function<int(int attempt, const Attempt&, int& lastProgress)>;

    std::shared_ptr<qyn::DeviceInfo> Device(const std::string& ip, const std::string& ip2) {
        auto d = std::make_shared<qyn::DeviceInfo>("00:11:22:33:44:55");
        d->ip = ip;
        d->ip2 = ip2;
        d->softwareVer = "V5.0.0";
        d->build = 100;
        return d;
    }

    // Runs the task; the sequence log holds "T<address>/<flag>" per transfer
    // and "P" per pause, in order.
    int Run(std::shared_ptr<qyn::DeviceInfo> device, Script script, int type = 0) {
        // Fast polls keep the scripted waits short. Zero silence means the offline wait needs no
        // quiet period before it moves on.
        UpgradeTimings timings;
        timings.pollMs = 5;
        timings.offlineSilenceMs = 0;
        UpgradeTaskHooks hooks;
        // Records the attempt before calling the script. The script therefore gets a 1-based
        // attempt number that counts this transfer, and attempts.back() is the current one.
        hooks.transfer = [this, script](const qyn::DeviceInfo&, const std::string& address,
                                        int flag, int& lastProgress) {
            attempts.push_back({address, flag});
            sequence.push_back("T" + address + "/" + std::to_string(flag));
            return script(static_cast<int>(attempts.size()), attempts.back(), lastProgress);
        };
        // The probe never reports the device as reachable. onProbe lets a test act at the moment
        // the task probes, for example to signal the reboot or to swap in a newer record.
        hooks.probe = [this](const std::string&, std::uint16_t) {
            if (onProbe) {
                onProbe();
            }
            return false;
        };
        // Records the pause instead of sleeping, so a run takes no real time and the sequence
        // shows each pause with its length, e.g. "P1000".
        hooks.pause = [this](int ms) { sequence.push_back("P" + std::to_string(ms)); };
        hooks.beforeOfflineWait = [this] {
            if (beforeOffline) {
                beforeOffline();
            }
        };
        // run() executes on the test thread and returns only after the final state has been
        // reported.
        task = std::make_shared<UpgradeTask>(&listener, timings, hooks);
        task->setDeviceInfo(std::move(device)).setUpgradeType(type);
        task->run();
        // Exactly one device, with exactly one final result, is required; anything else fails here
        // before the result is returned.
        const auto finished = listener.finished();
        EXPECT_EQ(finished.size(), 1u);
        EXPECT_EQ(finished.begin()->second.size(), 1u);
        return finished.begin()->second.front();
    }

    RecordingListener listener;
    std::shared_ptr<UpgradeTask> task;
    // Filled by the hooks during Run, in call order.
    std::vector<Attempt> attempts;
    std::vector<std::string> sequence;
    // Optional callbacks that a test sets before calling Run.
    std::function<void()> onProbe;
    std::function<void()> beforeOffline;
};

// The total count is raised to 30, so the per-address limit of five is what stops the run. Five
// transfers go to ip2, with a 1000 ms pause before every one except the first.
TEST_F(RunFixture, FiveAttemptsOnOneAddressEachAfterAPauseButTheFirst) {
    AppSettings settings("[CONFIG]\nTryUpgradeMaxCount=30\n");
    const int state = Run(Device("127.0.0.9", "127.2.0.9"),
                          [](int, const Attempt&, int&) { return UPGRADE_STATE_FAIL; });
    EXPECT_EQ(state, UPGRADE_STATE_FAIL);
    const std::vector<std::string> expected{"T127.2.0.9/0", "P1000",        "T127.2.0.9/0",
                                            "P1000",        "T127.2.0.9/0", "P1000",
                                            "T127.2.0.9/0", "P1000",        "T127.2.0.9/0"};
    EXPECT_EQ(sequence, expected);
    EXPECT_EQ(listener.attempts("00:11:22:33:44:55"), 5);
}

// The script moves ip2 during the third attempt. The fourth transfer goes to the new address with
// no pause, and the count starts again there: 3 + 5 = 8 attempts.
TEST_F(RunFixture, AnAddressChangeStartsTheCountAgainWithoutAPause) {
    AppSettings settings("");
    const int state = Run(Device("127.0.0.9", "127.2.0.9"), [this](int n, const Attempt&, int&) {
        if (n == 3) {
            task->setDeviceInfo(Device("127.0.0.9", "127.2.0.10"));
        }
        return UPGRADE_STATE_DISCONNECTED;
    });
    EXPECT_EQ(state, UPGRADE_STATE_DISCONNECTED);
    ASSERT_EQ(attempts.size(), 8u);
    EXPECT_EQ(attempts[2].address, "127.2.0.9");
    EXPECT_EQ(attempts[3].address, "127.2.0.10");
    // The first attempt on the new address follows the third at once.
    const auto third = std::find(sequence.begin(), sequence.end(), "T127.2.0.10/0");
    ASSERT_NE(third, sequence.end());
    EXPECT_EQ(*(third - 1), "T127.2.0.9/0");
}

// With a total of 3 and a single-address limit of 5, the smaller total ends the run after three
// transfers.
TEST_F(RunFixture, TotalCountCapsTheAttempts) {
    AppSettings settings("[CONFIG]\nTryUpgradeMaxCount=3\nTryUpgradeMaxCountSingle=5\n");
    Run(Device("127.0.0.9", ""), [](int, const Attempt&, int&) { return UPGRADE_STATE_FAIL; });
    EXPECT_EQ(attempts.size(), 3u);
}

struct AddressCase {
    const char* settings;
    const char* ip2;
    const char* expected;
};

class AddressChoice : public RunFixture, public testing::WithParamInterface<AddressCase> {};

TEST_P(AddressChoice, EveryAttemptUsesTheChosenAddress) {
    const AddressCase c = GetParam();
    AppSettings settings(c.settings);
    Run(Device("127.0.0.9", c.ip2), [](int, const Attempt&, int&) { return UPGRADE_STATE_FAIL; });
    ASSERT_EQ(attempts.size(), 5u);
    for (const Attempt& a : attempts) {
        EXPECT_EQ(a.address, c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, AddressChoice,
    testing::Values(AddressCase{"", "127.2.0.9", "127.2.0.9"}, AddressCase{"", "", "127.0.0.9"},
                    AddressCase{"", "0.0.0.0", "127.0.0.9"},
                    AddressCase{"[Test]\nDeviceIp=127.3.3.3\n", "127.2.0.9", "127.3.3.3"}));

// A LOGIN_UPGRADE_MODE answer makes the next transfer pass flag 1. A LOGIN_NORMAL_MODE answer sets
// it back to 0. PACKAGE_ERROR ends the run after three transfers.
TEST_F(RunFixture, LoginModeAnswersToggleTheFlag) {
    AppSettings settings("");
    const int state = Run(Device("127.0.0.9", ""), [](int n, const Attempt&, int&) {
        return n == 1   ? UPGRADE_STATE_LOGIN_UPGRADE_MODE
               : n == 2 ? UPGRADE_STATE_LOGIN_NORMAL_MODE
                        : UPGRADE_STATE_PACKAGE_ERROR;
    });
    EXPECT_EQ(state, UPGRADE_STATE_PACKAGE_ERROR);
    ASSERT_EQ(attempts.size(), 3u);
    EXPECT_EQ(attempts[0].loginUpgradeMode, 0);
    EXPECT_EQ(attempts[1].loginUpgradeMode, 1);
    EXPECT_EQ(attempts[2].loginUpgradeMode, 0);
}

// Signals the reboot as soon as the task waits for it.
class RebootOnWait : public RecordingListener {
public:
    // Points at the shared_ptr, not the task, because the task is created after the listener and
    // linked to it afterwards.
    std::shared_ptr<UpgradeTask>* task = nullptr;
    // The base class records the event first. When the state reaches WAIT_REBOOT, the reboot is
    // signalled at once, so the wait already has it.
    void onStateChanged(const std::string& mac, std::int32_t o, std::int32_t n) override {
        RecordingListener::onStateChanged(mac, o, n);
        if (n == UPGRADE_STATE_WAIT_REBOOT && task != nullptr) {
            (*task)->signalReboot();
        }
    }
};

// The first transfer asks for upgrade mode. The signalled restart lets the second transfer log in
// with flag 1, and PACKAGE_ERROR then ends the run.
TEST_F(RunFixture, UpgradeModeRestartThenLogInWithTheFlag) {
    AppSettings settings("");
    std::vector<int> pauses;
    // The listener signals the restart; the next attempt logs in with flag 1.
    UpgradeTimings timings;
    timings.pollMs = 5;
    UpgradeTaskHooks hooks;
    std::vector<int> flags;
    hooks.transfer = [&](const qyn::DeviceInfo&, const std::string&, int flag, int&) {
        flags.push_back(flag);
        return flags.size() == 1 ? UPGRADE_STATE_NEED_UPGRADE_MODE : UPGRADE_STATE_PACKAGE_ERROR;
    };
    hooks.pause = [&](int ms) { pauses.push_back(ms); };
    RebootOnWait rebootListener;
    auto t = std::make_shared<UpgradeTask>(&rebootListener, timings, hooks);
    rebootListener.task = &t;
    t->setDeviceInfo(Device("127.0.0.9", ""));
    t->run();
    EXPECT_EQ(flags, (std::vector<int>{0, 1}));
    // The settling pause after the restart, then the one of a further attempt.
    EXPECT_EQ(pauses, (std::vector<int>{5000, 1000}));
    EXPECT_EQ(rebootListener.finished().begin()->second.front(), UPGRADE_STATE_PACKAGE_ERROR);
}

// A zero upgrade-mode wait times out at once, so the run ends with TIMEOUT and no second transfer.
TEST_F(RunFixture, UpgradeModeRestartThatNeverComesTimesOut) {
    AppSettings settings("[CONFIG]\nWaitUpgradeModeTimeout=0\n");
    const int state = Run(Device("127.0.0.9", ""), [](int, const Attempt&, int&) {
        return UPGRADE_STATE_NEED_UPGRADE_MODE;
    });
    EXPECT_EQ(state, UPGRADE_STATE_TIMEOUT);
    EXPECT_EQ(attempts.size(), 1u);
}

// One reboot scenario. The transfer always reports progress 100, so the outcome depends only on
// the reboot signal, the version and the upgrade type.
struct RebootCase {
    const char* name;
    int type;
    int transferResult;
    bool signal;          // the device is found again
    bool versionChanges;  // the search brings a new version
    int expected;
};

class RebootDecision : public RunFixture, public testing::WithParamInterface<RebootCase> {};

TEST_P(RebootDecision, DecidesFromTheRebootAndTheVersion) {
    const RebootCase c = GetParam();
    // Zero reboot and offline waits make every wait end at once, unless the event has already
    // arrived.
    AppSettings settings("[CONFIG]\nWaitRebootTimeout=0\nWaitDeviceOfflineTimeout=0\n");
    // Found again while the offline wait still runs: the event must survive.
    onProbe = [&] {
        if (c.signal) {
            task->signalReboot();
        }
        if (c.versionChanges) {
            auto d = Device("127.0.0.9", "");
            d->softwareVer = "V5.0.1";
            task->setDeviceInfo(d);
        }
    };
    const int state = Run(
        Device("127.0.0.9", ""),
        [&](int, const Attempt&, int& lastProgress) {
            // Progress 100 means every block was acknowledged, so no retry follows and exactly one
            // attempt is expected.
            lastProgress = 100;
            return c.transferResult;
        },
        c.type);
    EXPECT_EQ(state, c.expected) << c.name;
    EXPECT_EQ(attempts.size(), 1u) << c.name;
}

// A device found again with the same version succeeds after a clean transfer. After a FAIL at 100
// it gives VERSION_UNCHANGED. A new version alone succeeds even after FAIL. No signal and no new
// version times out. Types 1 and 2 succeed on the signal alone. Type 3 times out even with a new
// version.
INSTANTIATE_TEST_SUITE_P(
    Table, RebootDecision,
    testing::Values(
        RebootCase{"same version re-flash", 0, 0, true, false, UPGRADE_STATE_SUCCESS},
        RebootCase{"old version after a failure at 100", 0, UPGRADE_STATE_FAIL, true, false,
                   UPGRADE_STATE_VERSION_UNCHANGED},
        RebootCase{"new version", 0, UPGRADE_STATE_FAIL, false, true, UPGRADE_STATE_SUCCESS},
        RebootCase{"no sign of life", 0, 0, false, false, UPGRADE_STATE_TIMEOUT},
        RebootCase{"kernel package", 1, UPGRADE_STATE_FAIL, true, false, UPGRADE_STATE_SUCCESS},
        RebootCase{"type 2", 2, UPGRADE_STATE_FAIL, true, false, UPGRADE_STATE_SUCCESS},
        RebootCase{"type 3 no reboot", 3, 0, false, true, UPGRADE_STATE_TIMEOUT}));

// Any progress above zero means a block was acknowledged. The transfer's own result then becomes
// final, here DISCONNECTED after a single attempt.
TEST_F(RunFixture, AFailureAfterAnAcknowledgedBlockIsNotRetried) {
    AppSettings settings("");
    const int state = Run(Device("127.0.0.9", ""), [](int, const Attempt&, int& lastProgress) {
        lastProgress = 7;
        return UPGRADE_STATE_DISCONNECTED;
    });
    EXPECT_EQ(state, UPGRADE_STATE_DISCONNECTED);
    EXPECT_EQ(attempts.size(), 1u);
}

// Cancelling inside the transfer turns its SUCCESS, even at progress 100, into a final FAIL.
TEST_F(RunFixture, ACancelledRunNeverEndsInSuccess) {
    AppSettings settings("");
    const int state = Run(Device("127.0.0.9", ""), [this](int, const Attempt&, int& lastProgress) {
        task->cancel();
        lastProgress = 100;
        return UPGRADE_STATE_SUCCESS;
    });
    EXPECT_EQ(state, UPGRADE_STATE_FAIL);
}

TEST_F(RunFixture, CancelEndsTheUpgradeModeWaitAtOnce) {
    // 180 s by default: the test only ends in time when cancel wakes the wait.
    AppSettings settings("");
    const int state = Run(Device("127.0.0.9", ""), [this](int, const Attempt&, int&) {
        // The thread holds its own shared_ptr, so the task outlives the detach. It spins until the
        // task reaches the reboot wait and only then cancels, so it is the wait that cancel has to
        // wake.
        std::thread([t = task] {
            while (t->state() != UPGRADE_STATE_WAIT_REBOOT) {
                std::this_thread::yield();
            }
            t->cancel();
        }).detach();
        return UPGRADE_STATE_NEED_UPGRADE_MODE;
    });
    EXPECT_EQ(state, UPGRADE_STATE_FAIL);
}

// Reports go out only with a listener and a device record; an unchanged
// state reports nothing.
TEST(UpgradeTaskRecord, ReportsNeedListenerAndRecord) {
    RecordingListener listener;
    UpgradeTask bare(&listener);
    // There is no device record yet, so the state becomes 5 but no report goes out.
    bare.setState(5);
    EXPECT_TRUE(listener.events().empty());
    bare.setDeviceInfo(std::make_shared<qyn::DeviceInfo>("AA"));
    // The state is already 5, so nothing is reported. The change to 6 gives the one event, and the
    // repeated 6 gives none.
    bare.setState(5);
    bare.setState(6);
    bare.setState(6);
    EXPECT_EQ(listener.events(), (std::vector<std::string>{"state AA 5->6"}));

    // A null listener still lets the state change; it is only the report that is dropped.
    UpgradeTask silent(nullptr);
    silent.setDeviceInfo(std::make_shared<qyn::DeviceInfo>("BB")).setState(3);
    EXPECT_EQ(silent.state(), 3);

    std::string user;
    std::string password;
    bare.setAccount("admin", "pw").setUpgradeMode(1);
    EXPECT_TRUE(bare.getAccount(user, password));
    EXPECT_EQ(user, "admin");
    EXPECT_EQ(password, "pw");
    qyn::DeviceInfo copy;
    UpgradeTask empty(&listener);
    // Without a device record, both the copy and the version check return false.
    EXPECT_FALSE(empty.getDeviceInfo(copy));
    EXPECT_FALSE(empty.isVersionChanged(copy));
}

}  // namespace
