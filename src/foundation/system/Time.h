// A point in time to the second, built from and read as local broken-down
// time (the role of the calendar time class the time helpers are written
// against).
#pragma once

#include <ctime>

class CTime {
public:
    CTime() = default;
    explicit CTime(time_t t) : m_time(t) {}
    // Local time fields (month 1 to 12); dst -1 decides automatically, 0 says
    // standard time, 1 daylight time (mktime's rule).
    CTime(int year, int month, int day, int hour, int minute, int second, int dst = -1);

    time_t GetTime() const { return m_time; }
    // The local broken-down time; false when it cannot be computed.
    [[nodiscard]] bool GetLocalTm(tm& out) const;

private:
    time_t m_time = 0;
};
