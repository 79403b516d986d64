// Turns the upgrade progress that a device pushes into the percent steps the
// upgrade task reports. At 98 % the device writes its flash and pushes
// nothing for minutes; the meter then reports tenths of the expected waiting
// period instead, and takes the device as done once the period is over.
#pragma once

#include <cstdint>

class UpgradeProgressMeter {
public:
    // Product values; tests shorten them.
    struct Timings {
        std::uint32_t finalPhaseMs = 140000;
        std::uint32_t finalPhaseLargeMs = 240000;
        std::uint32_t largeImageBytes = 0xC00000;
    };

    UpgradeProgressMeter();
    explicit UpgradeProgressMeter(const Timings& timings) : timings_(timings) {}

    // One query with the device's current progress (-1 none yet, 0 failed,
    // 1 to 100 the percent plus one), which becomes 100 when the final period
    // is over. Returns 0 with a new percent, 3 when nothing is new, 4 when the
    // link is down (connectState 4), 8 when the upgrade failed. tenths
    // receives the tenth of the final period reached, when it changed, else 0.
    // Callers hold the connection's progress lock.
    [[nodiscard]] int Query(int& progress, int connectState, std::uint32_t imageSize,
                            std::uint32_t nowMs, int* percent, int* tenths);

    // The same without the final-phase rule.
    [[nodiscard]] int QuerySimple(int progress, int connectState, int* percent);

private:
    // The progress as a result code; a new percent goes to percent and is
    // remembered, so that the same percent is reported only once.
    [[nodiscard]] int Step(int progress, int* percent);

    Timings timings_;
    int lastValue_ = -1;
    int lastPercent_ = -1;
    std::uint32_t waitStart_ = 0;  // 0: not waiting
    int lastTenth_ = 0;
};
