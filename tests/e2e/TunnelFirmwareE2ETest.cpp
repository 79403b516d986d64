// The binary-protocol client's API tunnel and firmware transfer (camera and
// DVR roads) against emulated devices.
#include "device/link/NetDVSDevice.h"

#include "devemu/DevEmuFixture.h"

#include <cstring>
#include <random>

namespace {

using devemu::FaultKind;
using devemu::Road;

// The callback for connections whose events these tests do not inspect. It is passed with a null
// user pointer.
int ignoreEvents(void*, CNetDevice*, int, int, const void*) {
    return 0;
}

// Reads four bytes at off in host byte order. A buffer too short for them gives 0, so a short
// answer fails the comparison.
uint32_t le32(const std::vector<uint8_t>& b, size_t off) {
    uint32_t v = 0;
    if (b.size() >= off + 4) std::memcpy(&v, &b[off], 4);
    return v;
}

class TunnelFirmwareE2E : public devemu::DevEmuFixture {
protected:
    devemu::EmulatedDevice& one(const devemu::DeviceConfig& c = {}) {
        return *startFleet({device(0, c)}).devices()[0];
    }
    // Returns null when creation or login fails, so callers check the pointer with ASSERT_TRUE. It
    // logs in with the device's current password, and upgrade goes to Login unchanged.
    std::shared_ptr<CNetDVSDevice> loggedIn(devemu::EmulatedDevice& d, bool upgrade = false) {
        int error = -1;
        auto dev = CNetDVSDevice::CreateServerObject(d.mac(), d.config().ip, d.dataPort(),
                                                     &ignoreEvents, nullptr, &error, 3000);
        if (!dev) return nullptr;
        LOGIN_DEVICE_INFO info{};
        if (dev->Login("admin", d.currentPassword(), &info, upgrade) != 0) return nullptr;
        return dev;
    }
    static std::vector<uint8_t> setRequest(const std::string& api, const std::string& body) {
        // The API name sits in the first 64 bytes, zero padded, followed by the body and one zero
        // byte. For example, a 10-byte body gives 75 bytes.
        std::vector<uint8_t> r(64 + body.size() + 1, 0);
        std::memcpy(r.data(), api.data(), api.size());
        std::memcpy(r.data() + 64, body.data(), body.size());
        return r;
    }
    // Until the device has pushed percent n, or an error.
    static bool waitPercent(CNetDVSDevice& dev, int n) {
        // A nonzero upgrade error also ends the wait, so a failed upgrade does not run out the
        // whole bound. The return then tells which of the two ended it.
        waitFor([&] { return dev.GetUpgradePercent() == n || dev.GetUpgradeError() != 0; });
        return dev.GetUpgradePercent() == n;
    }
};

class TunnelModes : public TunnelFirmwareE2E, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(TunnelModes, ReadsAndWritesIncludingAnAnswerInFragments) {
    devemu::DeviceConfig c;
    c.greeting.secureMode = GetParam();
    // The document is over 100000 bytes, past the 64 KiB above which the device answers in
    // fragments.
    std::string big = "<?xml version=\"1.0\"?><config><streamList count=\"1\">" +
                      std::string(100000, 'x') + "</streamList></config>";
    c.documents["GetStreamCaps"] = big;
    auto& d = one(c);
    auto dev = loggedIn(d);
    ASSERT_TRUE(dev);
    std::string answer;
    uint32_t length = 0;
    ASSERT_EQ(dev->GetHttpInfo("GetVideoStreamConfig", answer, length), 0);
    EXPECT_NE(answer.find("<maxBitRate"), std::string::npos);
    std::string set =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<config version=\"1.0\"><streams "
        "type=\"list\" count=\"1\"><item id=\"1\"><resolution>1280x720</resolution>"
        "</item></streams></config>";
    // After this write, the next read must show the resolution just set.
    EXPECT_EQ(dev->SetHttpInfo(setRequest("SetVideoStreamConfig", set)), 0);
    ASSERT_EQ(dev->GetHttpInfo("GetVideoStreamConfig", answer, length), 0);
    EXPECT_NE(answer.find("1280x720"), std::string::npos);
    // Above 64 KiB the device answers in fragments.
    ASSERT_EQ(dev->GetHttpInfo("GetStreamCaps", answer, length), 0);
    EXPECT_NE(answer.find(big), std::string::npos);
    // length counts at least the whole document.
    EXPECT_GE(length, big.size());
    // A body travels with the read.
    std::string q = "streamId=1&resolution=1280x720&encodeType=H264";
    ASSERT_EQ(dev->GetHttpInfo("GetBitRateLists", answer, length,
                               {reinterpret_cast<const uint8_t*>(q.data()), q.size()}),
              0);
    EXPECT_NE(answer.find("<item>512</item>"), std::string::npos);
    // An unknown API gives 4, and the answer starts with the device's HTTP status line. rfind with
    // position 0 tests for a prefix.
    EXPECT_EQ(dev->GetHttpInfo("NoSuchApi", answer, length), 4);
    EXPECT_EQ(answer.rfind("HTTP/1.1 404", 0), 0u);
}

// The suite runs with secureMode 0, 1 and 2.
INSTANTIATE_TEST_SUITE_P(PlainAndNonce, TunnelModes, ::testing::Values(0, 1, 2));

TEST_F(TunnelFirmwareE2E, TunnelFailureStatusGivesFour) {
    auto& d = one();
    // Every tunnel request on the binary road gets status 401. GetHttpInfo reports this as 4 and
    // passes the status line on.
    d.faults().always(Road::Binary, {FaultKind::TunnelStatus, 401});
    auto dev = loggedIn(d);
    ASSERT_TRUE(dev);
    std::string answer;
    uint32_t length = 0;
    EXPECT_EQ(dev->GetHttpInfo("GetUsers", answer, length), 4);
    EXPECT_EQ(answer.rfind("HTTP/1.1 401", 0), 0u);
}

TEST_F(TunnelFirmwareE2E, OneMegabytePackageInBlocksIsRebuiltByteForByte) {
    devemu::DeviceConfig c;
    c.softwareVer = "5.2.0.1";
    auto& d = one(c);
    auto dev = loggedIn(d, true);
    ASSERT_TRUE(dev);
    // 1 MiB, that is 1048576 bytes, of pseudo-random data from a fixed seed, so every run sends
    // the same package.
    std::vector<uint8_t> pkg(1 << 20);
    std::mt19937 rng(11);
    for (auto& b : pkg) b = static_cast<uint8_t>(rng());
    // B = 1048576 / 100 = 10485 with remainder 76, so F = 10561. The first block of F bytes and 99
    // blocks of B bytes add up to 10561 + 1038015 = 1048576, the whole package.
    const size_t B = pkg.size() / 100, F = pkg.size() % 100 + B;
    ASSERT_EQ(dev->StartUpgrade(0, true), 0);
    // Sized for the largest block plus its 4-byte number, and reused for every block.
    std::vector<uint8_t> rec(F + 4);
    size_t off = 0;
    for (uint32_t n = 1; n <= 100; ++n) {
        size_t len = n == 1 ? F : B;
        // Each record is the block number n in host byte order, followed by that block's bytes.
        std::memcpy(rec.data(), &n, 4);
        std::memcpy(rec.data() + 4, pkg.data() + off, len);
        off += len;
        ASSERT_EQ(dev->SendUpgradeBlock({rec.data(), len + 4}, 0), 0);
        // Block n must be answered with percent n before the next block is sent, so the 100 blocks
        // map one to one onto the percentages.
        ASSERT_TRUE(waitPercent(*dev, static_cast<int>(n))) << "block " << n;
    }
    EXPECT_EQ(dev->GetUpgradeError(), 0);
    EXPECT_TRUE(waitFor([&] { return d.state().firmwareBlocks == 100; }));
    EXPECT_TRUE(d.state().firmware == pkg);
    EXPECT_TRUE(waitFor([&] { return d.state().reboots == 1 && d.isUp(); }));
    EXPECT_EQ(d.state().softwareVer, "5.2.0.2");
}

TEST_F(TunnelFirmwareE2E, DeviceErrorPushAndUpgradeMode) {
    auto& d = one();
    // The test sends two blocks and waits for percent 1 only after the first. It then expects
    // GetUpgradeError to become 22.
    d.faults().always(Road::Binary, {FaultKind::ErrorPush, 2, 22});
    auto dev = loggedIn(d, true);
    ASSERT_TRUE(dev);
    EXPECT_EQ(dev->SetUpgradeMode(1), 0);
    EXPECT_EQ(d.state().upgradeMode, 1);
    ASSERT_EQ(dev->StartUpgrade(0, true), 0);
    // Each record is a 4-byte number followed by 10 bytes of 0x5A.
    std::vector<uint8_t> rec(14, 0x5A);
    for (uint32_t n = 1; n <= 2; ++n) {
        std::memcpy(rec.data(), &n, 4);
        ASSERT_EQ(dev->SendUpgradeBlock(rec, 0), 0);
        if (n == 1) {
            ASSERT_TRUE(waitPercent(*dev, 1));
        }
    }
    EXPECT_TRUE(waitFor([&] { return dev->GetUpgradeError() == 22; }));
}

TEST_F(TunnelFirmwareE2E, DvrRoadTakesThePackageInRequestAndAnswer) {
    devemu::DeviceConfig c;
    // This device is logged in with LoginDVR. It is upgraded through StartDVRUpgrade,
    // SendDVRUpgradeData and EndDVRUpgrade, each of which fills answer with the device's reply
    // bytes.
    c.model = "DVR";
    c.upgradeVersion = "6.0.0.0";
    auto& d = one(c);
    int error = -1;
    auto dev = CNetDVSDevice::CreateServerObject(d.mac(), d.config().ip, d.dataPort(),
                                                 &ignoreEvents, nullptr, &error, 3000);
    ASSERT_TRUE(dev);
    LOGIN_DEVICE_INFO info{};
    ASSERT_EQ(dev->LoginDVR("admin", c.password, &info), 0);
    std::vector<uint8_t> answer;
    ASSERT_EQ(dev->StartDVRUpgrade(answer), 0);
    EXPECT_EQ(le32(answer, 0), 0xA0001u);
    std::vector<uint8_t> pkg(250);
    for (size_t i = 0; i < pkg.size(); ++i) pkg[i] = static_cast<uint8_t>(i * 13);
    // 52 + 99 × 2 = 250, exactly pkg.size().
    const uint32_t B = 2, F = 52;
    uint32_t off = 0;
    for (uint32_t n = 1; n <= 100; ++n) {
        uint32_t len = n == 1 ? F : B;
        std::vector<uint8_t> m(28 + len, 0);
        // A 28-byte header of seven words, with len + 12, the package size, the block number and
        // the block length in the last four. It is followed by len data bytes. For block 1 the
        // words are {0xA02, 0, 0, 64, 250, 1, 52}.
        uint32_t words[7] = {0xA02, 0, 0, len + 12, static_cast<uint32_t>(pkg.size()), n, len};
        std::memcpy(m.data(), words, sizeof words);
        std::memcpy(m.data() + 28, pkg.data() + off, len);
        off += len;
        ASSERT_EQ(dev->SendDVRUpgradeData(m, answer), 0) << n;
        // Each block must be answered with the same code before the next is sent. The streamed n
        // names the failing block.
        ASSERT_EQ(le32(answer, 0), 0xA0004u) << n;
    }
    ASSERT_EQ(dev->EndDVRUpgrade(answer), 0);
    EXPECT_EQ(le32(answer, 0), 0xA0004u);
    ASSERT_GE(answer.size(), 17u);
    // Byte 16 of the final answer, read as signed, must be 100.
    EXPECT_EQ(static_cast<int8_t>(answer[16]), 100);
    EXPECT_TRUE(waitFor([&] { return d.state().firmware == pkg; }));
    // The new version is the config's upgradeVersion.
    EXPECT_TRUE(waitFor([&] { return d.state().softwareVer == "6.0.0.0"; }));
}

}  // namespace
