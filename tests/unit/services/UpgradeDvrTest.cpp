// The DVR transfer against a scripted device on loopback: the block
// messages on the wire and the answers that end it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "UpgradeTestSupport.h"
#include "services/UpgradeTask.h"
#include "support/ScriptedDevice.h"

namespace {

using namespace testdev;  // NOLINT: the scripted peer's names

struct DvrCase {
    const char* name;
    std::uint32_t startAnswer;
    int failAtBlock;           // 0: none
    std::uint32_t failAnswer;  // the answer given there
    bool shortAnswer;          // a progress answer without its percent
    int finalPercent;
    int expected;
};

class DvrTransfer : public testing::TestWithParam<DvrCase> {};

TEST_P(DvrTransfer, SendsHundredBlocksAndDecidesByTheLastPercent) {
    const DvrCase c = GetParam();
    upgradetest::AppSettings settings("");
    ScriptedDevice dvr;
    dvr.setDvr(true);
    dvr.setHandler([&](const Message& m) {
        std::vector<Message> out;
        if (m.command == 0xA01) {
            out.push_back({c.startAnswer, 0, Bytes(4, 0)});
        } else if (m.command == 0xA02) {
            const int n = static_cast<int>(GetU32(m.payload, 4));
            if (n == c.failAtBlock) {
                out.push_back({c.failAnswer, 0, c.shortAnswer ? Bytes{} : Bytes(4, 0)});
            } else {
                out.push_back({0xA0004, 0, Bytes{static_cast<std::uint8_t>(std::min(n, 99)), 0}});
            }
        } else if (m.command == 0xA05) {
            out.push_back({0xA0004, 0, Bytes{static_cast<std::uint8_t>(c.finalPercent), 0}});
        }
        return out;
    });
    std::string package(250, '\0');
    for (std::size_t i = 0; i < package.size(); ++i) {
        package[i] = static_cast<char>(i);
    }
    upgradetest::RecordingListener listener;
    UpgradeTask task(&listener);
    auto device = std::make_shared<qyn::DeviceInfo>("00:DD:00:00:00:01");
    device->dataPort = dvr.port();
    device->productModel = "DVR";
    task.setDeviceInfo(device)
        .setAccount("admin", "pw")
        .setPackage(std::make_shared<const std::string>(package));
    int lastProgress = -1;
    EXPECT_EQ(task.upgradeDVR(*device, "127.0.0.1", lastProgress), c.expected) << c.name;

    std::vector<Message> blocks;
    for (const Message& m : dvr.received()) {
        if (m.command == 0xA02) {
            blocks.push_back(m);
        }
    }
    if (c.startAnswer != 0xA0001) {
        EXPECT_TRUE(blocks.empty());
        return;
    }
    if (c.failAtBlock != 0) {
        EXPECT_EQ(blocks.size(), static_cast<std::size_t>(c.failAtBlock));
        return;
    }
    ASSERT_EQ(blocks.size(), 100u);
    // Payloads follow the 16-byte message header: total, number, length, data.
    EXPECT_EQ(blocks[0].payload.size() + 16, 80u);
    EXPECT_EQ(GetU32(blocks[0].payload, 0), 250u);
    EXPECT_EQ(GetU32(blocks[0].payload, 8), 52u);
    for (int n = 2; n <= 100; ++n) {
        EXPECT_EQ(blocks[n - 1].payload.size() + 16, 30u) << n;
        EXPECT_EQ(GetU32(blocks[n - 1].payload, 4), static_cast<std::uint32_t>(n));
    }
    EXPECT_EQ(blocks[99].payload[12], 248);
    EXPECT_EQ(blocks[99].payload[13], 249);
    EXPECT_EQ(lastProgress, c.finalPercent);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DvrTransfer,
    testing::Values(DvrCase{"whole", 0xA0001, 0, 0, false, 100, UPGRADE_STATE_SUCCESS},
                    DvrCase{"start refused", 0xA0002, 0, 0, false, 100, UPGRADE_STATE_FAIL},
                    DvrCase{"failure answer", 0xA0001, 10, 0xA0003, false, 100, UPGRADE_STATE_FAIL},
                    DvrCase{"short answer", 0xA0001, 5, 0xA0004, true, 100, UPGRADE_STATE_FAIL},
                    DvrCase{"final 99", 0xA0001, 0, 0, false, 99, UPGRADE_STATE_FAIL}));

}  // namespace
