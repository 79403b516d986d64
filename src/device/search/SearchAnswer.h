// What one device's search document (`multicastSearchResult`) says, read once
// for both device records. An element the document leaves out stays empty
// here, so a record filled from it keeps its own value for that field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qyn {

struct SearchAnswer {
    // tcpIp: the first and second ipAddr items, then the DNS servers.
    std::optional<std::string> ip;
    std::optional<std::string> mask;
    std::optional<std::string> route;
    std::optional<uint8_t> dhcp;  // only for "true" and "false"
    std::optional<std::string> ip2;
    std::optional<std::string> mask2;
    std::optional<std::string> dns1;
    std::optional<std::string> dns2;
    std::optional<std::string> encryptType;

    // Numbers as atoi reads them, clamped to 32 bits.
    std::optional<int32_t> dataPort;
    std::optional<int32_t> httpPort;
    std::optional<int32_t> httpType;

    // productInfo.
    std::optional<std::string> bootTime;
    std::optional<std::string> runningTime;
    std::optional<std::string> softwareVer;
    std::optional<std::string> devName;
    std::optional<std::string> hardwareVer;
    std::optional<std::string> softwareBuildDate;  // element `softwareBulildDate`
    std::optional<std::string> kernelVer;
    std::optional<uint8_t> activated;  // 0 when `deviceActivated` is 1, else 1
    std::optional<int32_t> passwordLevel;
    std::optional<std::string> productSeries;  // whole, as the device sends it
    std::optional<std::string> productModel;
    std::optional<std::string> manufacturer;  // element `Manufacturery`
    std::optional<int32_t> build;
};

}  // namespace qyn
