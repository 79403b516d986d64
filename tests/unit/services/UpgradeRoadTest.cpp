// The firmware upgrade on its whole road: emulated devices found by the
// search library on loopback, the search manager, a stand-in of the window
// that passes the search events on, and the upgrade manager with its real
// transfers, waits and settings.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "UpgradeRoadSupport.h"
#include "devemu/DevEmuFixture.h"
#include "device/search/FindraManage.h"
#include "findra/FindraSearchEngine.h"
#include "log/Log.h"
#include "services/UpgradeManager.h"
#include "support/KnownLogLines.h"
#include "support/LoopbackPeer.h"
#include "support/UpgradeWindowStandIn.h"

namespace {

using namespace std::chrono_literals;
using devemu::Fault;
using devemu::FaultKind;
using devemu::Road;
using namespace upgradetest;

TEST_F(UpgradeRoad, AMissingPackageFileEndsEveryTaskWithAPackageErrorAndNoConnection) {
    auto& f = startDevices({device(0, Camera()), device(1, Camera())});
    startSearch();
    for (auto* d : f.devices()) addTask(*d);
    EXPECT_EQ(start((dir_ / "no such file.bin").string()), 0);
    for (auto* d : f.devices()) {
        EXPECT_EQ(finalState(*d), UPGRADE_STATE_PACKAGE_ERROR);
        EXPECT_EQ(count(*d, "connect"), 0u) << d->mac();
    }
    EXPECT_FALSE(manager_->isUpgrading());
}

TEST_F(UpgradeRoad, TheDeviceGetsThePackageWithoutItsTrailerAndComesBackNewer) {
    auto& d = *startDevices({device(0, Camera())}).devices()[0];
    startSearch();
    const Bytes image = Payload(12345, 1);
    addTask(d);
    ASSERT_EQ(start(writePackage(SoftwarePackage(image))), 0);
    EXPECT_EQ(finalState(d), UPGRADE_STATE_SUCCESS);
    EXPECT_EQ(attempts(d), 1);
    EXPECT_EQ(d.state().firmware, image);
    EXPECT_EQ(d.state().softwareVer, "5.2.0.2");
    EXPECT_EQ(count(d, "firmware complete"), 1u);
    EXPECT_EQ(countAt(d, "block ", "second"), 100u);  // the second address is the one used
    const std::string logged =
        "send data succeed 0, mac: " + d.mac() + ", dataMD5: " + RecordsMd5(image);
    EXPECT_NE(logText().find(logged), std::string::npos) << logged;
    EXPECT_FALSE(manager_->isUpgrading());
    EXPECT_FALSE(manager_->hasTask(d.mac()));
}

// A camera and a recorder upgraded side by side: every line of an attempt
// names the road it belongs to, "UpgradeTask::upgrade" or
// "UpgradeTask::upgradeDVR", whichever helper writes it.
TEST_F(UpgradeRoad, AttemptLinesNameTheirRoad) {
    devemu::DeviceConfig dvr = Camera();
    dvr.series = "QYN_DVR";
    dvr.model = "DVR";
    auto& fl = startDevices({device(0, Camera()), device(1, dvr)});
    auto& camera = *fl.devices()[0];
    auto& recorder = *fl.devices()[1];
    startSearch();
    addTask(camera);
    addTask(recorder, 0, 0, "", [](qyn::DeviceInfo& r) { r.productModel = "DVR"; });
    const Bytes image = Payload(12345, 4);
    ASSERT_EQ(start(writePackage(SoftwarePackage(image))), 0);
    EXPECT_EQ(finalState(camera), UPGRADE_STATE_SUCCESS);
    EXPECT_EQ(finalState(recorder), UPGRADE_STATE_SUCCESS);

    std::vector<std::string> lines;
    {
        std::ifstream in(GetLogInstance()->CurrentFile());
        for (std::string l; std::getline(in, l);) lines.push_back(l);
    }
    const std::string c = camera.mac(), r = recorder.mac();
    const struct {
        std::string text;  // a '*' at the end: the start of the text
        const char* function;
    } expected[] = {
        {"login succeed, softwareVersion: 0x*", "UpgradeTask::upgrade"},
        {"headFlag: 0x64616568, *", "UpgradeTask::upgrade"},
        {"mac: " + c + ", totalSize: 12345, *", "UpgradeTask::upgrade"},
        {"1 times send data succeed, mac: " + c + ", sentSize: *", "UpgradeTask::upgrade"},
        {"2 times send data succeed, mac: " + c + ", sentSize: *", "UpgradeTask::upgrade"},
        {"send data succeed 0, mac: " + c + ", dataMD5: " + RecordsMd5(image),
         "UpgradeTask::upgrade"},
        {"2 times send data succeed, mac: " + r, "UpgradeTask::upgradeDVR"},
        {"send data succeed, mac: " + r, "UpgradeTask::upgradeDVR"},
    };
    for (const auto& e : expected) {
        EXPECT_EQ(
            qyntest::knownLogLines(lines, 1, "services/UpgradeTaskTransfer", e.function, e.text)
                .size(),
            1u)
            << e.text << " from " << e.function;
    }
    // (Later blocks' lines may be held back by the log's repeat limit.) No
    // line names a helper of the attempt.
    for (const std::string& l : lines) {
        EXPECT_EQ(l.find("anonymous"), std::string::npos) << l;
        EXPECT_EQ(l.find("UpgradeTask::sendBlocks"), std::string::npos) << l;
    }
}

struct FaultCase {
    const char* name;
    Fault fault;
    bool always;  // every connection, else the first only
    int expected;
    int attempts;
    int images;  // whole images the device took
};

class UpgradeRoadFaults : public UpgradeRoad, public ::testing::WithParamInterface<FaultCase> {};

// Faults of the device during the transfer, and what the run makes of them:
// no block acknowledged means another attempt; an acknowledged block means
// the run ends with the transfer's result.
TEST_P(UpgradeRoadFaults, EndWithTheirState) {
    const FaultCase c = GetParam();
    auto& d = *startDevices({device(0, Camera())}).devices()[0];
    if (c.always) {
        d.faults().always(Road::Binary, c.fault);
    } else {
        d.faults().onAttempt(Road::Binary, 1, c.fault);
    }
    Waits w;
    w.progress = 1;  // block 1: twice this
    w.complete = 1;
    startSearch(w);
    addTask(d);
    ASSERT_EQ(start(writePackage(SoftwarePackage(Payload(5000, 2)))), 0);
    EXPECT_EQ(finalState(d), c.expected);
    EXPECT_EQ(attempts(d), c.attempts);
    EXPECT_EQ(count(d, "firmware complete"), static_cast<std::size_t>(c.images));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpgradeRoadFaults,
    ::testing::Values(
        FaultCase{"NoAckOfBlock1", {FaultKind::NoAckAtBlock, 1}, true, 16, 5, 0},
        FaultCase{"NoAckOfBlock100", {FaultKind::NoAckAtBlock, 100}, true, 16, 1, 0},
        // Percent 100 for block 1, then a search record with a new version:
        // no block was acknowledged, so no success, however new the version.
        FaultCase{"PercentAheadOfBlock1", {FaultKind::AckAhead, 1, 100}, true, 16, 5, 0},
        // Message 1 is the log-in, message 2 block 1.
        FaultCase{"LinkDroppedBeforeTheFirstAck", {FaultKind::DropLink, 2}, false, 0, 2, 1},
        FaultCase{"LinkDroppedAtBlock50", {FaultKind::DropLink, 51}, false, 5, 1, 0},
        FaultCase{"ErrorPush1AtBlock10", {FaultKind::ErrorPush, 10, 1}, false, 5, 1, 0},
        FaultCase{"ErrorPush5AtBlock10", {FaultKind::ErrorPush, 10, 5}, false, 19, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A recorder that answers block 99 with 100 percent, announces a new version
// and then refuses the end request: its early percent counts for block 99
// only, so the refused end fails the attempt as any refused end does, and a
// failure after acknowledged blocks is not retried.
TEST_F(UpgradeRoad, ARecorderThatClaimsTheWholeImageEarlyAndRefusesTheEndFails) {
    devemu::DeviceConfig c = Camera();
    c.series = "QYN_DVR";
    c.model = "DVR";
    auto& d = *startDevices({device(0, c)}).devices()[0];
    d.faults().always(Road::Binary, {FaultKind::AckAhead, 99, 100});
    startSearch();
    addTask(d, 0, 0, "", [](qyn::DeviceInfo& r) { r.productModel = "DVR"; });
    ASSERT_EQ(start(writePackage(Payload(5000, 3))), 0);
    EXPECT_EQ(finalState(d), UPGRADE_STATE_FAIL);
    EXPECT_EQ(attempts(d), 1);
    EXPECT_EQ(count(d, "DVR block 99 acknowledged as 100"), 1u);
    EXPECT_EQ(count(d, "end DVR upgrade"), 1u);
    EXPECT_EQ(count(d, "firmware complete"), 0u);
}

// Upgrade mode 1: the mode command goes out once, after block 99 was
// acknowledged and before block 100; a device that never answers it does
// not stop the transfer.
TEST_F(UpgradeRoad, TheModeCommandGoesOnceAfterBlock99EvenUnanswered) {
    auto& d = *startDevices({device(0, Camera())}).devices()[0];
    d.faults().onAttempt(Road::Binary, 1, {FaultKind::UpgradeModeResult, 0});
    startSearch();
    addTask(d, 0, 1);
    ASSERT_EQ(start(writePackage(SoftwarePackage(Payload(3000, 4)))), 0);
    EXPECT_EQ(finalState(d), UPGRADE_STATE_SUCCESS);
    EXPECT_EQ(count(d, "upgrade mode 1"), 1u);
    std::vector<std::string> order;
    for (const auto& e : fleet().transcript().entriesFor(d.mac()))
        if (e.request == "block 99" || e.request == "block 100" ||
            e.request.rfind("upgrade mode", 0) == 0)
            order.push_back(e.request);
    EXPECT_EQ(order, (std::vector<std::string>{"block 99", "upgrade mode 1", "block 100"}));
}

struct FoundAgainCase {
    const char* name;
    int type;
    Fault fault;  // on the first transfer
    int attempts;
};

// Whether the device announces itself (NOTIFY) when back, before it answers
// a search, as devices do by default, or stays quiet until asked.
struct BackAnnounce {
    const char* name;
    bool notifyWhenBack;
};

class UpgradeRoadFoundAgain
    : public UpgradeRoad,
      public ::testing::WithParamInterface<std::tuple<FoundAgainCase, BackAnnounce>> {};

// Where the version says nothing (the same version again, a kernel package,
// a restart into upgrade mode), the run goes on only because the search
// finds the device again after its restart; a NOTIFY before that first
// answer must not take the found-again away.
TEST_P(UpgradeRoadFoundAgain, GoesOnWhenTheDeviceIsFoundAgain) {
    const FoundAgainCase c = std::get<0>(GetParam());
    const BackAnnounce back = std::get<1>(GetParam());
    devemu::DeviceConfig config = Camera();
    config.notifyWhenBack = back.notifyWhenBack;
    auto& d = *startDevices({device(0, config)}).devices()[0];
    d.faults().onAttempt(Road::Binary, 1, c.fault);
    startSearch();
    const Bytes image = Payload(4000, 5);
    addTask(d, c.type);
    ASSERT_EQ(start(writePackage(c.type == 0 ? SoftwarePackage(image) : KernelPackage(image))), 0);
    EXPECT_EQ(finalState(d), UPGRADE_STATE_SUCCESS);
    EXPECT_EQ(attempts(d), c.attempts);
    EXPECT_EQ(d.state().firmware, image);
    EXPECT_FALSE(d.state().inUpgradeMode);
    // The stand-in counts after it passed the event on.
    EXPECT_TRUE(standIn_->waitFor(
        d.mac(), [](const auto& s) { return s.found >= 2 && s.goneWithTask >= 1; }));
    if (c.fault.kind == FaultKind::ErrorPush) {
        EXPECT_EQ(count(d, "login (upgrade)"), 1u);
    }
}

const Fault kSameVersion{FaultKind::RebootSameVersion};
const Fault kAskUpgradeMode{FaultKind::ErrorPush, 10, 22};

INSTANTIATE_TEST_SUITE_P(
    Cases, UpgradeRoadFoundAgain,
    ::testing::Combine(::testing::Values(FoundAgainCase{"SameVersion", 0, kSameVersion, 1},
                                         FoundAgainCase{"KernelPackage", 1, {}, 1},
                                         FoundAgainCase{"UpgradeMode", 0, kAskUpgradeMode, 2}),
                       ::testing::Values(BackAnnounce{"NotifyFirst", true},
                                         BackAnnounce{"QuietStart", false})),
    [](const auto& info) {
        return std::string(std::get<1>(info.param).name) + "_" + std::get<0>(info.param).name;
    });

// A package with the magic goes whole to a device that is not activated,
// without a log-in: the transfer watches the link, not the log-in state.
TEST_F(UpgradeRoad, AMagicPackageReachesAnInactiveDeviceWithoutLogIn) {
    devemu::DeviceConfig c = Camera();
    c.activated = false;
    auto& d = *startDevices({device(0, c)}).devices()[0];
    startSearch();
    Bytes package = Payload(7000, 6);
    const std::uint8_t magic[4] = {0x18, 0x01, 0x22, 0x20};
    std::copy(std::begin(magic), std::end(magic), package.begin());
    addTask(d);
    ASSERT_EQ(start(writePackage(package)), 0);
    EXPECT_EQ(finalState(d), UPGRADE_STATE_SUCCESS);
    EXPECT_EQ(d.state().firmware, package);
    EXPECT_EQ(count(d, "login"), 0u);
    EXPECT_EQ(count(d, "start upgrade"), 1u);
}

// Two devices report one second address, served by the first of them on
// the same data port: after the wait for a change, each task keeps to its
// device's first address, and each device takes one image.
TEST_F(UpgradeRoad, ASharedSecondAddressSendsEachImageToItsFirstAddress) {
    uint16_t port = 0;
    {
        const auto c0 = device(0);
        qyn::UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a = qyn::test::Loopback(0, c0.ip.c_str());
        ASSERT_EQ(::bind(probe.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    auto c0 = device(0, Camera());
    auto c1 = device(1, Camera());
    c0.dataPort = c1.dataPort = port;
    c1.ip2 = c0.ip2;
    auto& f = startDevices({c0, c1});
    startSearch();
    const Bytes image = Payload(6000, 7);
    for (auto* d : f.devices()) addTask(*d);
    ASSERT_EQ(start(writePackage(SoftwarePackage(image))), 0);
    for (auto* d : f.devices()) {
        EXPECT_EQ(finalState(*d), UPGRADE_STATE_SUCCESS) << d->mac();
        EXPECT_EQ(count(*d, "firmware complete"), 1u) << d->mac();
        EXPECT_EQ(countAt(*d, "block ", "first"), 100u) << d->mac();
        EXPECT_EQ(countAt(*d, "block ", "second"), 0u) << d->mac();
        EXPECT_EQ(d->state().firmware, image);
    }
}

}  // namespace
