// Any text as a device's search answer: read once into both device records,
// which must agree, and fed through the manager's report handling.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "device/search/FindraManage.h"
#include "device/search/SearchResultParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string xml(reinterpret_cast<const char*>(data), size);
    // Started from the registry record's defaults, so that a field the
    // document leaves out compares equal too.
    _device_s_info_ r{};
    r.dataPort = 9008;
    r.httpPort = 80;
    r.passwordLevel = 1;
    r.activated = 1;
    const bool parsed = CFindraManage::ParseSearchResult(xml.c_str(), r);
    const auto info = qyn::parseSearchResult("00:1A:2B:3C:4D:5E", xml.c_str());
    // One reader: both records take or refuse the same documents.
    if (parsed != static_cast<bool>(info)) __builtin_trap();
    if (parsed) {
        // Every text field stays terminated within its width.
        if (r.devName[sizeof r.devName - 1] != '\0' || r.mac[sizeof r.mac - 1] != '\0' ||
            r.productSeries[sizeof r.productSeries - 1] != '\0') {
            __builtin_trap();
        }
        if (info->build != r.build || info->dhcp != r.dhcp || info->activated != r.activated ||
            info->passwordLevel != r.passwordLevel ||
            info->dataPort != static_cast<uint16_t>(r.dataPort) ||
            info->httpPort != static_cast<uint16_t>(r.httpPort) ||
            info->name.compare(0, sizeof r.devName - 1, r.devName) != 0) {
            __builtin_trap();
        }
    }
    static CFindraManage* manage = [] {
        FindraManageHooks h;
        h.readInterval = [] { return 5; };
        return new CFindraManage(h);
    }();
    manage->HandleDataParse("00:1a:2b:3c:4d:5e", 1 + static_cast<int>(size % 3), xml.c_str());
    return 0;
}
