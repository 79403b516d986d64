// Reads a device's search answer (`multicastSearchResult`) into a new device
// record for the device registry.
#pragma once

#include <memory>

#include "device/search/DeviceInfo.h"

namespace qyn {

// A new record for the MAC with the answer's addresses, ports and product
// information; empty for a missing text or a document without that root.
std::shared_ptr<DeviceInfo> parseSearchResult(const char* mac, const char* xml);

}  // namespace qyn
