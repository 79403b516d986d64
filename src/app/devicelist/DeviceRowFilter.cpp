/*
 * Decides whether one device record is hidden by the row filter. Address and MAC text are turned
 * into numbers so that ranges compare by value.
 */
#include "app/devicelist/DeviceRowFilter.h"

#include <array>

#include "app/devicelist/DeviceOnliveInfo.h"
#include "foundation/system/NetworkAdapters.h"
#include "foundation/text/Ipv4Value.h"

// Unparseable text gives 0, so it passes an address range only when that range starts at 0.
uint32_t filterAddressValue(const QString& text) {
    return qyn::ipv4Value(QStringView(text)).value_or(0);
}

uint64_t filterMacValue(const QString& text) {
    std::array<uint8_t, 6> mac{};
    // A null result from parseMac means failure, and the value is 0.
    if (qyn::parseMac(text.toStdString(), mac, ':') == nullptr) return 0;
    return qyn::macToUInt64(mac.data());
}

bool DeviceRowFilter::filteredOut(const _DEVICE_ONLIVE_INFO_& record) const {
    // Type, name, address, then MAC; the first check that fails hides the row. The type is
    // compared with the shown display name, exactly.
    if (!type.isEmpty() && record.type != type) return true;
    if (!name.isEmpty() && !record.name.contains(name, Qt::CaseSensitive)) return true;
    if (ipRangeOn()) {
        const uint32_t v = filterAddressValue(record.ip);
        if (v < ipFrom || v > ipTo) return true;
    }
    if (macRangeOn()) {
        const uint64_t v = filterMacValue(record.mac);
        if (v < macFrom || v > macTo) return true;
    }
    return false;
}
