// The four row filters of the device list: type, name, address range and MAC
// range. In memory only; every field empty or 0 means no filter.
#pragma once

#include <QString>

#include <cstdint>

struct _DEVICE_ONLIVE_INFO_;

struct DeviceRowFilter {
    QString type;
    QString name;
    uint32_t ipFrom = 0;
    uint32_t ipTo = 0;
    uint64_t macFrom = 0;
    uint64_t macTo = 0;

    // An address range is off when its end is 0; a MAC range when its start is.
    bool ipRangeOn() const { return ipTo != 0 && ipFrom <= ipTo; }
    bool macRangeOn() const { return macFrom != 0 && macFrom <= macTo; }

    // True when the device must not have a row.
    bool filteredOut(const _DEVICE_ONLIVE_INFO_& record) const;
};

// The value of an address text: a strict dotted quad, anything else 0.
uint32_t filterAddressValue(const QString& text);
// The 48-bit value of "XX:XX:XX:XX:XX:XX" in either case, anything else 0.
uint64_t filterMacValue(const QString& text);
