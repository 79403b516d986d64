// Milliseconds between two readings of the monotonic clock.
#pragma once

#include <cstdint>

class CTimeInterval {
public:
    CTimeInterval();
    virtual ~CTimeInterval() = default;

    void Start();
    // Milliseconds since Start, truncated; -1 when not started.
    int ElapsedMs();
    // ElapsedMs, then Start again.
    int Restart();

private:
    double m_frequency;   // counter ticks a second
    int64_t m_start = 0;  // 0: not started
    int64_t m_stop = 0;
};
