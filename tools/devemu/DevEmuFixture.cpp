/*
 * Builds and tears down a fleet of emulated devices around each test: startFleet swaps in short
 * timings, adds the devices and starts them, waitFor polls a condition, and TearDown stops the
 * fleet before releasing it.
 */
#include "devemu/DevEmuFixture.h"

#include <unistd.h>
#include <atomic>
#include <thread>

namespace devemu {

DeviceTimings DevEmuFixture::testTimings() {
    DeviceTimings t;
    t.rebootDownMs = 300;
    t.upgradeRebootDelayMs = 100;
    t.frameIntervalMs = 10;
    t.ioTimeoutMs = 5000;
    return t;
}

DeviceConfig DevEmuFixture::device(int n, const DeviceConfig& base) {
    // Addresses spread by process so that parallel test binaries rarely share one.
    static const int spread = static_cast<int>((::getpid() % 200) * 256);
    // The spread is computed once per process: with pid 12345 it is 145 * 256 = 37120.
    return Fleet::numbered(n, base, spread);
}

Fleet& DevEmuFixture::startFleet(const std::vector<DeviceConfig>& devices, FleetOptions options) {
    // A fleet whose reboot pause is still at its default gets every timing replaced by
    // testTimings, so a caller keeps its own timings only by also changing rebootDownMs.
    if (options.timings.rebootDownMs == DeviceTimings{}.rebootDownMs)
        options.timings = testTimings();
    m_fleet = std::make_unique<Fleet>(options);
    for (auto& d : devices) m_fleet->addDevice(d);
    std::string error;
    EXPECT_TRUE(m_fleet->start(&error)) << error;
    return *m_fleet;
}

bool DevEmuFixture::waitFor(const std::function<bool()>& condition,
                            std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last check after the deadline, so a condition that turned true during the final 5 ms
    // sleep still counts.
    return condition();
}

void DevEmuFixture::TearDown() {
    if (m_fleet) m_fleet->stop();
    m_fleet.reset();
}

}  // namespace devemu
