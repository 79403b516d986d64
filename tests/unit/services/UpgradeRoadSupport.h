// The upgrade road's test bench: packages, the compressed settings and
// timings, and a fixture with emulated devices found by the search library on
// loopback, the search manager, the window's stand-in and the upgrade
// manager with its real transfers and waits.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "UpgradeTestSupport.h"
#include "devemu/DevEmuFixture.h"
#include "device/search/FindraManage.h"
#include "findra/FindraSearchEngine.h"
#include "log/Log.h"
#include "services/UpgradeManager.h"
#include "support/UpgradeWindowStandIn.h"

namespace upgradetest {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t kProductType = 0x1001;  // the emulator's greeting

inline void PutLe32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline Bytes Payload(std::size_t size, unsigned seed) {
    Bytes b(size);
    std::mt19937 rng(seed);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    // Neither gzip nor the magic.
    b[0] = 0x55;
    return b;
}

// A software package: payload, then the 64-byte trailer.
inline Bytes SoftwarePackage(const Bytes& payload) {
    Bytes p = payload;
    PutLe32(p, 0x64616568);
    PutLe32(p, 2);
    PutLe32(p, kProductType);
    p.resize(p.size() + 52, 0);
    return p;
}

// A kernel package (upgrade type 1): payload, then the 16-byte trailer.
inline Bytes KernelPackage(const Bytes& payload) {
    Bytes p = payload;
    PutLe32(p, 0x64616568);
    PutLe32(p, 2);
    PutLe32(p, 0);
    PutLe32(p, kProductType);
    return p;
}

// The MD5 the transfer logs: over every record sent, block number first.
inline std::string RecordsMd5(const Bytes& image) {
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

inline UpgradeTimings ShortTimings() {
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

inline std::string SettingsText(const Waits& w) {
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
        if (standIn_) {
            EXPECT_EQ(standIn_->refusedPosts(), 0);
        }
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
        c.timings.probeGap = std::chrono::milliseconds(50);
        c.timings.collect = std::chrono::milliseconds(400);
        c.timings.goneTimeout = std::chrono::seconds(120);  // gone by BYE only
        qyn::search::SetSearchConfigOverride(&c);
        const bool started = search_->Init();
        qyn::search::SetSearchConfigOverride(nullptr);
        ASSERT_TRUE(started) << "the search library did not start";
        search_->StartAutoSearch(1);
        for (auto* d : fleet().devices())
            ASSERT_TRUE(standIn_->waitFor(d->mac(), [](const auto& s) { return s.found >= 1; }))
                << d->mac();
    }

    // The task of a device as the window queues it, from the search's record;
    // adjust changes that record first.
    void addTask(devemu::EmulatedDevice& d, int type = 0, int mode = 0,
                 const std::string& password = "",
                 const std::function<void(qyn::DeviceInfo&)>& adjust = {}) {
        auto info = search_->GetDeviceInfoByMac(d.mac().c_str());
        ASSERT_TRUE(info) << d.mac();
        if (adjust) adjust(*info);
        const std::string pw = password.empty() ? d.config().password : password;
        ASSERT_TRUE(standIn_->onGui(
            [&] { EXPECT_TRUE(manager_->addTask(info, "admin", pw, type, mode)); }));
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
        EXPECT_TRUE(listener_.waitFinishedOf(d.mac(), 1, std::chrono::seconds(180))) << d.mac();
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

inline devemu::DeviceConfig Camera() {
    devemu::DeviceConfig c;
    c.softwareVer = "5.2.0.1";
    return c;
}

}  // namespace upgradetest
