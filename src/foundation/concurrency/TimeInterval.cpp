/*
 * Measures intervals on a nanosecond monotonic counter, where a start of 0 marks a timer never
 * started.
 */
#include "foundation/concurrency/TimeInterval.h"

#include <ctime>

namespace {

int64_t Counter() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // +1 keeps 0 free to mean "not started".
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec + 1;
}

}  // namespace

CTimeInterval::CTimeInterval() : m_frequency(1e9) {}

void CTimeInterval::Start() {
    m_start = Counter();
}

int CTimeInterval::ElapsedMs() {
    m_stop = Counter();
    if (m_start == 0) return -1;
    // Truncates toward zero: 1,500,000 ticks at 1e9 a second give 1.5 ms, returned as 1.
    return static_cast<int>(static_cast<double>(m_stop - m_start) / m_frequency * 1000.0);
}

int CTimeInterval::Restart() {
    const int ms = ElapsedMs();
    Start();
    return ms;
}
