/*
 * Wraps a time_t: the field constructor builds it with mktime from local time, and GetLocalTm
 * converts it back.
 */
#include "foundation/system/Time.h"

CTime::CTime(int year, int month, int day, int hour, int minute, int second, int dst) {
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = dst;
    m_time = mktime(&t);
}

bool CTime::GetLocalTm(tm& out) const {
    return localtime_r(&m_time, &out) != nullptr;
}
