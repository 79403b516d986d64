// The DVR transfer against a scripted device on loopback: the block
// messages on the wire and the answers that end it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "UpgradeTestSupport.h"
#include "services/DeviceManager.h"
#include "services/UpgradeTask.h"
#include "support/CfgMessageSink.h"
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

// One attempt of the upgrade service's DVR road on the device at the port.
int ServiceRoad(std::uint16_t port, const std::string& package, int& lastProgress) {
    upgradetest::RecordingListener listener;
    UpgradeTask task(&listener);
    auto device = std::make_shared<qyn::DeviceInfo>("00:DD:00:00:00:01");
    device->dataPort = port;
    device->productModel = "DVR";
    task.setDeviceInfo(device)
        .setAccount("admin", "pw")
        .setPackage(std::make_shared<const std::string>(package));
    return task.upgradeDVR(*device, "127.0.0.1", lastProgress);
}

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
    int lastProgress = -1;
    EXPECT_EQ(ServiceRoad(dvr.port(), package, lastProgress), c.expected) << c.name;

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

// The upgrade service's DVR road and the device manager's against the same
// device: the block messages on the wire are the same bytes; the roads part
// on the answer to the last block, which only the device manager judges (a
// failure answer there leaves its end request unsent and fails it). A
// device that claims 100 percent from block 99 on and then refuses the end
// fails both: an answer counts for the blocks sent so far only.
struct RoadsCase {
    const char* name;
    bool failLastBlock;  // block 100 answered with a failure, error byte 255
    int serviceResult;
    int managerResult;
    std::size_t managerEndRequests;
    bool claimEarly = false;  // blocks 99 and 100 answered with 100, the end refused
};

class DvrRoads : public testing::TestWithParam<RoadsCase> {
protected:
    static ScriptedDevice::Handler Handler(const RoadsCase& c) {
        return [c](const Message& m) {
            std::vector<Message> out;
            if (m.command == 0xA01) {
                out.push_back({0xA0001, 0, Bytes(4, 0)});
            } else if (m.command == 0xA02) {
                const int n = static_cast<int>(GetU32(m.payload, 4));
                if (n == 100 && c.failLastBlock) {
                    out.push_back({0xA0003, 0, Bytes{255, 0}});
                } else if (n >= 99 && c.claimEarly) {
                    out.push_back({0xA0004, 0, Bytes{100, 0}});
                } else {
                    out.push_back(
                        {0xA0004, 0, Bytes{static_cast<std::uint8_t>(std::min(n, 99)), 0}});
                }
            } else if (m.command == 0xA05) {
                out.push_back(c.claimEarly ? Message{0xA0003, 0, Bytes{0, 0}}
                                           : Message{0xA0004, 0, Bytes{100, 0}});
            }
            return out;
        };
    }
    static std::string PackageText() {
        std::string package(4321, '\0');
        for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 7);
        return package;
    }
};

TEST_P(DvrRoads, SendTheSameBlocksAndPartOnTheLastAnswer) {
    const RoadsCase c = GetParam();
    const std::string package = PackageText();
    upgradetest::AppSettings settings("");

    ScriptedDevice serviceSide;
    serviceSide.setDvr(true);
    serviceSide.setHandler(Handler(c));
    int lastProgress = -1;
    EXPECT_EQ(ServiceRoad(serviceSide.port(), package, lastProgress), c.serviceResult) << c.name;

    ScriptedDevice managerSide;
    managerSide.setDvr(true);
    managerSide.setHandler(Handler(c));
    CDeviceManager manager({}, PreviewOptions{0, 0, {}, {}});
    qyntest::CfgMessageSink sink;
    manager.Attach(&sink);
    DEVICE_TASK_INFO request;
    qyn::setField(request.mac, "00:DD:00:00:00:03");
    qyn::setField(request.ip, "127.0.0.1");
    qyn::setField(request.ip2, "127.0.0.1");
    request.dataPort = managerSide.port();
    qyn::setField(request.user, "admin");
    qyn::setField(request.password, "pw");
    request.body =
        TaskBody(std::span(reinterpret_cast<const std::uint8_t*>(package.data()), package.size()));
    manager.UpgradeDVR(std::move(request));
    ASSERT_TRUE(sink.waitFor(1));
    EXPECT_EQ(sink.last().message.result(), c.managerResult) << c.name;
    manager.Detach(&sink);

    const std::vector<Message> serviceBlocks = serviceSide.receivedWith(0xA02);
    const std::vector<Message> managerBlocks = managerSide.receivedWith(0xA02);
    ASSERT_EQ(serviceBlocks.size(), 100u);
    ASSERT_EQ(managerBlocks.size(), 100u);
    for (std::size_t i = 0; i < serviceBlocks.size(); ++i) {
        EXPECT_EQ(serviceBlocks[i].status, managerBlocks[i].status) << i + 1;
        EXPECT_EQ(serviceBlocks[i].payload, managerBlocks[i].payload) << i + 1;
    }
    EXPECT_EQ(serviceSide.receivedWith(0xA05).size(), 1u);
    EXPECT_EQ(managerSide.receivedWith(0xA05).size(), c.managerEndRequests);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DvrRoads,
    testing::Values(RoadsCase{"whole", false, UPGRADE_STATE_SUCCESS, RESULT_UPGRADE_OK, 1},
                    RoadsCase{"last block failed", true, UPGRADE_STATE_SUCCESS, RESULT_UPDATE_FAIL,
                              0},
                    RoadsCase{"claims the image early, end refused", false, UPGRADE_STATE_FAIL,
                              RESULT_UPDATE_FAIL, 1, true}));

}  // namespace
