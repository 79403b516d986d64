// An import task holds the log-in password until it runs or is dropped: no
// heap block that held it goes back to the allocator unwiped.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "device/registry/DeviceManager.h"
#include "support/FreedSecretScan.h"

namespace {

using qyn::DeviceManager;

TEST(DeviceManagerWipe, ImportTasksLeaveNoCopyOfThePassword) {
    // Short enough to live inside the string on this stack, never on the heap.
    const std::string secret = "Pw-Import-Wipe1";
    ASSERT_LE(secret.size(), 15u);
    auto m = std::make_unique<DeviceManager>();
    // A model without a QR code: the task reports before any log-in, so the
    // only copies are the manager's own.
    DeviceManager::onSearchEvent("AA:00:00:00:00:07", 1,
                                 "<multicastSearchResult><productInfo><productModel>XX-1"
                                 "</productModel></productInfo></multicastSearchResult>",
                                 m.get());
    ASSERT_TRUE(m->findDevice("AA:00:00:00:00:07"));

    freedscan::watch(secret);
    std::atomic<int> reported{0};
    int posted = 0;
    // Some tasks run, the ones still queued when the manager goes are dropped.
    for (int i = 0; i < 4; ++i) {
        posted += m->importQrCode(
            {"AA:00:00:00:00:07"}, "admin", secret,
            [&](const DeviceManager::DevicePtr&, int, const std::string&) { ++reported; });
    }
    m.reset();
    freedscan::stop();
    EXPECT_EQ(posted, 4);
    EXPECT_LE(reported.load(), posted);
    EXPECT_EQ(freedscan::hits(), 0);
}

}  // namespace
