// GoogleTest fixture: a fleet of emulated devices on loopback with short
// timings and ephemeral ports, started for each test and stopped after it.
#pragma once

#include "devemu/Fleet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

namespace devemu {

class DevEmuFixture : public ::testing::Test {
protected:
    // Timings short enough for tests.
    static DeviceTimings testTimings();
    // Device n of the fleet, with a base config the test may adjust.
    static DeviceConfig device(int n, const DeviceConfig& base = {});

    // Makes and starts a fleet of the given devices; fails the test when a
    // socket cannot be had.
    Fleet& startFleet(const std::vector<DeviceConfig>& devices, FleetOptions options = {});
    Fleet& fleet() { return *m_fleet; }

    // Polls until the condition holds or the time is up.
    static bool waitFor(const std::function<bool()>& condition,
                        std::chrono::milliseconds limit = std::chrono::seconds(10));

    void TearDown() override;

private:
    std::unique_ptr<Fleet> m_fleet;
};

}  // namespace devemu
