// The camera road's transfer against a scripted device on loopback, where
// the connection itself fails under it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "UpgradeTestSupport.h"
#include "services/UpgradeTask.h"
#include "support/RefusedThreadStarts.h"
#include "support/ScriptedDevice.h"

namespace {

using namespace testdev;  // NOLINT: the scripted peer's names

// A device that is not activated takes a package with the magic without a
// log-in; when the link cannot start receiving, no answer of the device
// could be heard, so the attempt fails before the device is told anything.
TEST(UpgradeTransfer, ALinkThatCannotReceiveEndsTheAttemptBeforeTheUpgradeStarts) {
    if (!qyntest::RefusedThreadStarts::available()) GTEST_SKIP() << "thread creation not ours";
    upgradetest::AppSettings settings("");
    ScriptedDevice camera;
    upgradetest::RecordingListener listener;
    UpgradeTask task(&listener);
    auto device = std::make_shared<qyn::DeviceInfo>("00:CC:00:00:00:01");
    device->dataPort = camera.port();
    device->activated = 0;
    std::string package(400, '\x5A');
    package.replace(0, 4, "\x18\x01\x22\x20");
    task.setDeviceInfo(device)
        .setAccount("admin", "pw")
        .setPackage(std::make_shared<const std::string>(package));
    int lastProgress = -1;
    int state = 0;
    int refused = 0;
    {
        // The link's keepalive thread is made, its receive thread is not.
        qyntest::RefusedThreadStarts refusal(1, 1);
        state = task.upgrade(*device, "127.0.0.1", 0, lastProgress);
        refused = refusal.refused();
    }
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(state, UPGRADE_STATE_FAIL);
    EXPECT_EQ(lastProgress, 0);
    EXPECT_TRUE(camera.received().empty()) << camera.received().size() << " messages";
}

}  // namespace
