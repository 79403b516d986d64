// The binary-protocol connection and its log-in against emulated devices:
// every credential treatment, the device's refusals, greeting faults, link
// loss and the DVR road.
#include "device/link/NetDVSDevice.h"

#include "devemu/DevEmuFixture.h"

#include <atomic>

namespace {

// Counts link-loss notices from the device's callback. The counter is atomic because the test
// polls it with waitFor while the callback may be updating it.
struct LossCount {
    std::atomic<int> losses{0};
    // Has the callback shape that CreateServerObject takes, and user is the LossCount handed to
    // connect. Only kNetDeviceLinkLost is counted; every other kind is ignored, and the callback
    // always returns 0.
    static int Callback(void* user, CNetDevice*, int kind, int, const void*) {
        if (kind == kNetDeviceLinkLost) ++static_cast<LossCount*>(user)->losses;
        return 0;
    }
};

class BinaryLoginE2E : public devemu::DevEmuFixture {
protected:
    // Starts a fleet of one device and returns it. With no config, the emulator runs with its
    // default settings.
    devemu::EmulatedDevice& start(const devemu::DeviceConfig& c = {}) {
        return *startFleet({device(0, c)}).devices()[0];
    }
    // Uses a 3000 ms connect budget and waits 3000 ms for the log-in answer. A callback is
    // registered only when a LossCount is passed; otherwise both callback and user are null. When
    // the returned pointer is empty, error holds the reason.
    std::shared_ptr<CNetDVSDevice> connect(devemu::EmulatedDevice& d, int* error,
                                           LossCount* loss = nullptr) {
        NetDeviceTimings t;
        t.loginAnswerMs = 3000;
        return CNetDVSDevice::CreateServerObject(d.mac(), d.config().ip, d.dataPort(),
                                                 loss ? &LossCount::Callback : nullptr, loss, error,
                                                 3000, t);
    }
    // Counts the device's binary-road transcript entries whose credentials equal which ("right" or
    // "wrong"). This lets a test check how many log-in attempts actually reached the device.
    int credentialsSeen(devemu::EmulatedDevice& d, const std::string& which) {
        int n = 0;
        for (auto& e : fleet().transcript().entriesFor(d.mac())) {
            if (e.road == "binary" && e.credentials == which) ++n;
        }
        return n;
    }
};

struct TreatmentCase {
    const char* name;
    uint32_t encryptType;
    uint8_t secureMode;
};

// One row per credential treatment, each on a fresh fleet.
class CredentialTreatment : public BinaryLoginE2E,
                            public ::testing::WithParamInterface<TreatmentCase> {};

// Each row sets either encryptType or secureMode, never both; the fixed key below is set for every
// row.
INSTANTIATE_TEST_SUITE_P(EveryTreatment, CredentialTreatment,
                         ::testing::Values(TreatmentCase{"plain", 0, 0},
                                           TreatmentCase{"scrambled", 0x10000, 0},
                                           TreatmentCase{"nonce", 0, 1},
                                           TreatmentCase{"nonce with mask", 0, 2}));

// Checks three things: the secureMode offered in the greeting is the one the connection reports,
// the log-in succeeds, and exactly one attempt with the right credentials reaches the device.
TEST_P(CredentialTreatment, EveryCredentialTreatmentLogsIn) {
    {
        const TreatmentCase& c = GetParam();
        devemu::DeviceConfig cfg;
        cfg.greeting.encryptType = c.encryptType;
        cfg.greeting.encryptKey = {0x13, 0x57, 0x9B, 0xDF};
        cfg.greeting.secureMode = c.secureMode;
        auto& d = start(cfg);
        int error = -1;
        auto dev = connect(d, &error);
        ASSERT_TRUE(dev) << c.name << " " << error;
        EXPECT_EQ(dev->GetConnectInfo().secureMode, c.secureMode) << c.name;
        LOGIN_DEVICE_INFO info;
        EXPECT_EQ(dev->Login(d.config().user, d.config().password, &info, false), 0) << c.name;
        EXPECT_EQ(dev->GetConnectState(), 0) << c.name;
        EXPECT_EQ(credentialsSeen(d, "right"), 1) << c.name;
        // Releases the connection before the test body ends.
        dev.reset();
    }
}

// On a wrong password, Login returns 1 and the state becomes 4. After that, a LoginError fault
// with value 3 makes a correct log-in on a fresh connection return 6.
TEST_F(BinaryLoginE2E, RefusalsAreMapped) {
    auto& d = start();
    int error = -1;
    auto dev = connect(d, &error);
    ASSERT_TRUE(dev);
    EXPECT_EQ(dev->Login(d.config().user, "wrong", nullptr, false), 1);  // device code 2
    EXPECT_EQ(dev->GetConnectState(), 4);
    EXPECT_EQ(credentialsSeen(d, "wrong"), 1);

    // always applies to every later binary attempt, so the new connection below meets it.
    d.faults().always(devemu::Road::Binary, {devemu::FaultKind::LoginError, 3, 0});
    auto again = connect(d, &error);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Login(d.config().user, d.config().password, nullptr, false), 6);
}

TEST_F(BinaryLoginE2E, GreetingFaults) {
    auto& d = start();
    struct Case {
        devemu::Fault fault;
        int error;
    };
    const Case cases[] = {
        {{devemu::FaultKind::GreetingVersion, 2, 0}, 13},
        {{devemu::FaultKind::GreetingVersion, 4, 0}, 14},
        {{devemu::FaultKind::NoGreeting, 0, 0}, 15},
        {{devemu::FaultKind::ShortGreeting, 20, 0}, 15},
    };
    for (const auto& c : cases) {
        // Clears the previous row's fault so that each case runs with its own fault only.
        d.faults().clear();
        d.faults().always(devemu::Road::Binary, c.fault);
        int error = -1;
        // Every fault makes connect return null, and error tells the cases apart. NoGreeting and
        // ShortGreeting both give 15.
        EXPECT_FALSE(connect(d, &error));
        EXPECT_EQ(error, c.error) << devemu::faultName(c.fault.kind);
    }
}

TEST_F(BinaryLoginE2E, DroppedLinkIsReportedOnce) {
    auto& d = start();
    d.faults().always(devemu::Road::Binary, {devemu::FaultKind::DropLink, 2, 0});
    LossCount loss;
    int error = -1;
    auto dev = connect(d, &error, &loss);
    ASSERT_TRUE(dev);
    ASSERT_EQ(dev->Login(d.config().user, d.config().password, nullptr, false), 0);
    (void)dev->StartLiveStream(0, 0);  // message 2: the device drops the link
    // Polls until the callback has reported the loss once.
    EXPECT_TRUE(waitFor([&] { return loss.losses.load() == 1; }));
    EXPECT_EQ(dev->GetConnectState(), 4);
    dev.reset();
    // Destroying the connection after the loss must not report it a second time, so the count
    // stays at 1.
    EXPECT_EQ(loss.losses.load(), 1);
}

// A DVR model whose greeting uses the encryptType of the "scrambled" row, logged in through
// LoginDVR.
TEST_F(BinaryLoginE2E, DvrRoad) {
    devemu::DeviceConfig cfg;
    cfg.model = "DVR";
    cfg.greeting.encryptType = 0x10000;
    cfg.greeting.encryptKey = {1, 2, 3, 4};
    auto& d = start(cfg);
    int error = -1;
    auto dev = connect(d, &error);
    ASSERT_TRUE(dev) << error;
    EXPECT_EQ(dev->LoginDVR(d.config().user, "wrong", nullptr), 1);
    // The refused attempt is followed by a new connection, so the count of "right" entries covers
    // only this log-in.
    auto again = connect(d, &error);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->LoginDVR(d.config().user, d.config().password, nullptr), 0);
    EXPECT_EQ(again->GetConnectState(), 0);
    EXPECT_EQ(credentialsSeen(d, "right"), 1);
}

}  // namespace
