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

#include "UpgradeTestSupport.h"
#include "devemu/DevEmuFixture.h"
#include "device/search/FindraManage.h"
#include "platform/log/Log.h"
#include "platform/search/FindraSearchEngine.h"
#include "services/UpgradeManager.h"
#include "support/LoopbackPeer.h"
#include "support/UpgradeWindowStandIn.h"

namespace {

using namespace std::chrono_literals;
using devemu::Fault;
using devemu::FaultKind;
using devemu::Road;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kProductType = 0x1001;  // the emulator's greeting

void PutLe32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

Bytes Payload(std::size_t size, unsigned seed) {
    Bytes b(size);
    std::mt19937 rng(seed);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    // Neither gzip nor the magic.
    b[0] = 0x55;
    return b;
}

// A software package: payload, then the 64-byte trailer.
Bytes SoftwarePackage(const Bytes& payload) {
    Bytes p = payload;
    PutLe32(p, 0x64616568);
    PutLe32(p, 2);
    PutLe32(p, kProductType);
    p.resize(p.size() + 52, 0);
    return p;
}

// A kernel package (upgrade type 1): payload, then the 16-byte trailer.
Bytes KernelPackage(const Bytes& payload) {
    Bytes p = payload;
    PutLe32(p, 0x64616568);
    PutLe32(p, 2);
    PutLe32(p, 0);
    PutLe32(p, kProductType);
    return p;
}

// The MD5 the transfer logs: over every record sent, block number first.
std::string RecordsMd5(const Bytes& image) {
    const std::size_t b = image.size() / 100;
    const std::size_t f = image.size() % 100 + b;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
    std::size_t off = 0;
    for (std::uint32_t n = 1; n <= 100; ++n) {
        Bytes head;
        PutLe32(head, n);
        const std::size_t len = n == 1 ? f : b;
        EVP_DigestUpdate(ctx.get(), head.data(), head.size());
        EVP_DigestUpdate(ctx.get(), image.data() + off, len);
        off += len;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_DigestFinal_ex(ctx.get(), md, &n);
    std::string hex;
    const char* digits = "0123456789ABCDEF";
    for (unsigned i = 0; i < n; ++i) {
        hex += digits[md[i] >> 4];
        hex += digits[md[i] & 15];
    }
    return hex;
}

UpgradeTimings ShortTimings() {
    UpgradeTimings t;
    t.retryPauseMs = 50;
    t.upgradeModeSettleMs = 100;
    t.pollMs = 20;
    t.offlineProbeMs = 100;
    t.offlineSilenceMs = 300;
    t.ip2PollMs = 50;
    t.device.upgradeModeWaitMs = 1000;
    return t;
}

// CONFIG settings: generous waits where the device answers, short ones
// where a test waits for a time-out.
struct Waits {
    int progress = 30;
    int complete = 30;
    int offline = 5;
    int reboot = 30;
    int upgradeMode = 30;
    int ip2 = 1;
};

std::string SettingsText(const Waits& w) {
    return "[CONFIG]\nWaitUpgradeProgressTimeout=" + std::to_string(w.progress) +
           "\nWaitUpgradeCompleteTimeout=" + std::to_string(w.complete) +
           "\nWaitDeviceOfflineTimeout=" + std::to_string(w.offline) +
           "\nWaitRebootTimeout=" + std::to_string(w.reboot) +
           "\nWaitUpgradeModeTimeout=" + std::to_string(w.upgradeMode) +
           "\nWaitIp2ChangeTimeout=" + std::to_string(w.ip2) + "\n";
}

class UpgradeRoad : public devemu::DevEmuFixture {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("qyn_upgrade_road_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        GetLogInstance()->SetLogFolder((dir_ / "log").string());
        GetLogInstance()->SetLevel(1);
    }
    void TearDown() override {
        standIn_.reset();
        if (search_) search_->Quit();
        if (manager_) {
            manager_->removeListener(&listener_);
            manager_->stop();
        }
        manager_.reset();
        search_.reset();
        devemu::DevEmuFixture::TearDown();
        settings_.reset();
        GetLogInstance()->SetLogFolder("");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // Devices restart quickly, but stay down long enough for the offline
    // wait to see them gone.
    devemu::Fleet& startDevices(const std::vector<devemu::DeviceConfig>& configs) {
        devemu::FleetOptions o;
        o.timings = testTimings();
        o.timings.rebootDownMs = 1500;
        o.timings.upgradeRebootDelayMs = 100;
        return startFleet(configs, o);
    }

    // Search on loopback with a pass every second, the manager, and the
    // window's stand-in between them; waits until every device was found.
    void startSearch(const Waits& waits = {}) {
        settings_ = std::make_unique<upgradetest::AppSettings>(SettingsText(waits));
        manager_ = std::make_unique<UpgradeManager>(ShortTimings());
        manager_->addListener(&listener_);
        FindraManageHooks hooks;
        hooks.readInterval = [] { return 1; };
        hooks.writeInterval = [](int) {};
        search_ = std::make_unique<CFindraManage>(hooks);
        standIn_ = std::make_unique<qyn::test::UpgradeWindowStandIn>(*search_, *manager_);
        qyn::search::FindraSearchConfig c;
        c.adapter = "127.0.0.1";  // the group on the loopback interface only
        c.localPort = 0;
        c.multicastTtl = 0;
        c.devicePort = fleet().groupPort();
        c.timings.probeGap = 50ms;
        c.timings.collect = 400ms;
        c.timings.goneTimeout = 120s;  // gone by BYE only
        qyn::search::SetSearchConfigOverride(&c);
        search_->Init();
        qyn::search::SetSearchConfigOverride(nullptr);
        search_->StartAutoSearch(1);
        for (auto* d : fleet().devices())
            ASSERT_TRUE(standIn_->waitFor(d->mac(), [](const auto& s) { return s.found >= 1; }))
                << d->mac();
    }

    void addTask(devemu::EmulatedDevice& d, int type = 0, int mode = 0,
                 const std::string& password = "") {
        auto info = search_->GetDeviceInfoByMac(d.mac().c_str());
        ASSERT_TRUE(info) << d.mac();
        const std::string pw = password.empty() ? d.config().password : password;
        ASSERT_TRUE(standIn_->onGui([&] { manager_->addTask(info, "admin", pw, type, mode); }));
    }

    std::string writePackage(const Bytes& package) {
        const auto path = dir_ / "firmware.bin";
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(package.data()),
                  static_cast<std::streamsize>(package.size()));
        return path.string();
    }

    int start(const std::string& path) {
        int rc = -1;
        EXPECT_TRUE(standIn_->onGui([&] { rc = manager_->start(QString::fromStdString(path)); }));
        return rc;
    }

    int finalState(devemu::EmulatedDevice& d) {
        EXPECT_TRUE(listener_.waitFinishedOf(d.mac(), 1, 180s)) << d.mac();
        const auto all = listener_.finished();
        const auto it = all.find(d.mac());
        if (it == all.end() || it->second.size() != 1) return -100;
        return it->second.front();
    }
    int attempts(devemu::EmulatedDevice& d) { return listener_.attempts(d.mac()); }
    std::string logText() {
        std::ifstream in(GetLogInstance()->CurrentFile());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::size_t count(devemu::EmulatedDevice& d, const std::string& prefix) {
        return fleet().transcript().count(d.mac(), prefix);
    }
    // Transcript entries of the binary road whose request starts with prefix,
    // by the address they came in on.
    std::size_t countAt(devemu::EmulatedDevice& d, const std::string& prefix,
                        const std::string& arrival) {
        std::size_t n = 0;
        for (const auto& e : fleet().transcript().entriesFor(d.mac()))
            if (e.road == "binary" && e.request.rfind(prefix, 0) == 0 && e.arrival == arrival) ++n;
        return n;
    }

    std::filesystem::path dir_;
    std::unique_ptr<upgradetest::AppSettings> settings_;
    upgradetest::RecordingListener listener_;
    std::unique_ptr<UpgradeManager> manager_;
    std::unique_ptr<CFindraManage> search_;
    std::unique_ptr<qyn::test::UpgradeWindowStandIn> standIn_;
};

devemu::DeviceConfig Camera() {
    devemu::DeviceConfig c;
    c.softwareVer = "5.2.0.1";
    return c;
}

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
        // Message 1 is the log-in, message 2 block 1.
        FaultCase{"LinkDroppedBeforeTheFirstAck", {FaultKind::DropLink, 2}, false, 0, 2, 1},
        FaultCase{"LinkDroppedAtBlock50", {FaultKind::DropLink, 51}, false, 5, 1, 0},
        FaultCase{"ErrorPush1AtBlock10", {FaultKind::ErrorPush, 10, 1}, false, 5, 1, 0},
        FaultCase{"ErrorPush5AtBlock10", {FaultKind::ErrorPush, 10, 5}, false, 19, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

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
