/*
 * Keeps the last reported percent and, in the final phase, when the wait began. Query applies the
 * waiting rule, then hands the progress to Step, which turns it into a result code and reports
 * each percent only once. QuerySimple skips the waiting rule and calls Step directly.
 */
#include "device/protocol/UpgradeProgressMeter.h"

UpgradeProgressMeter::UpgradeProgressMeter() = default;

int UpgradeProgressMeter::Query(int& progress, int connectState, std::uint32_t imageSize,
                                std::uint32_t nowMs, int* percent, int* tenths) {
    if (tenths) {
        *tenths = 0;
    }
    // A dropped link forgets the last percent, so that percent is reported again afterwards.
    if (connectState == 4) {
        lastValue_ = -1;
        return 4;
    }
    // lastPercent_ 98 means the device's 99 was reported; from then on until it sends 100, the
    // timer decides.
    if (lastPercent_ == 98 && progress != 100) {
        const std::uint32_t period = imageSize >= timings_.largeImageBytes
                                         ? timings_.finalPhaseLargeMs
                                         : timings_.finalPhaseMs;
        if (waitStart_ == 0) {
            // waitStart_ 0 means not waiting, so a start at time 0 is stored as 1.
            waitStart_ = nowMs == 0 ? 1 : nowMs;
        }
        // Unsigned subtraction keeps waited right across a wrap of the millisecond counter.
        const std::uint32_t waited = nowMs - waitStart_;
        // Example: period 140000 ms and waited 70000 ms give tenth 5. Each tenth is reported once,
        // and tenth 0 never.
        const int tenth =
            period == 0 ? 0 : static_cast<int>(static_cast<std::uint64_t>(waited) * 10 / period);
        if (tenth > 0 && tenth != lastTenth_) {
            lastTenth_ = tenth;
            if (tenths) {
                *tenths = tenth;
            }
        }
        if (waited <= period) {
            return 3;
        }
        // Past the period the caller's progress becomes 100, so Step reports percent 99.
        progress = 100;
    } else {
        // Outside the final phase the start is cleared, so a later wait is timed afresh.
        waitStart_ = 0;
    }
    const int rc = Step(progress, percent);
    if (rc == 0 && progress >= 1 && progress <= 100) {
        lastPercent_ = progress - 1;
    }
    return rc;
}

int UpgradeProgressMeter::QuerySimple(int progress, int connectState, int* percent) {
    if (connectState == 4) {
        lastValue_ = -1;
        return 4;
    }
    return Step(progress, percent);
}

// Example: progress 51 reports percent 50 and returns 0, and a second 51 returns 3. Both -1 and 0
// also forget the last percent.
int UpgradeProgressMeter::Step(int progress, int* percent) {
    if (progress == -1) {
        lastValue_ = -1;
        return 3;
    }
    if (progress == 0) {
        lastValue_ = -1;
        return 8;
    }
    if (progress >= 1 && progress <= 100) {
        const int p = progress - 1;
        if (p == lastValue_) {
            return 3;
        }
        if (percent) {
            *percent = p;
        }
        lastValue_ = p;
        return 0;
    }
    return 0;
}
