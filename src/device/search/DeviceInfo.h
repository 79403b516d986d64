// One device as the search found it, as the device operations and the
// firmware upgrade use it. Copies made from the search list carry the
// device's series in productModel (the upgrade's DVR test reads it there).
#pragma once

#include <cstdint>
#include <string>

namespace qyn {

struct DeviceInfo {
    DeviceInfo() = default;
    explicit DeviceInfo(const char* macText) : mac(macText != nullptr ? macText : "") {}

    // True when any field differs.
    bool differs(const DeviceInfo& other) const { return !(*this == other); }
    bool operator==(const DeviceInfo&) const = default;

    std::string name;
    std::string mac;
    std::string ip;
    std::string ip2;
    std::string mask;
    std::string mask2;
    uint16_t dataPort = 9008;
    uint16_t httpPort = 80;
    std::string productSeries;
    std::string productModel;
    std::string softwareVer;
    std::string softwareBuildDate;
    std::string kernelVer;
    std::string hardwareVer;
    int32_t build = -1;
    uint8_t dhcp = 0;
    uint8_t activated = 0;
    int32_t passwordLevel = 1;
};

}  // namespace qyn
