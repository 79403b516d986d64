// Any text as a device's search answer: parsed into a record, and fed
// through the manager's report handling.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "device/search/FindraManage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string xml(reinterpret_cast<const char*>(data), size);
    _device_s_info_ r{};
    if (CFindraManage::ParseSearchResult(xml.c_str(), r)) {
        // Every text field stays terminated within its width.
        if (r.devName[sizeof r.devName - 1] != '\0' || r.mac[sizeof r.mac - 1] != '\0' ||
            r.productSeries[sizeof r.productSeries - 1] != '\0') {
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
