// The one reader of a device's search document (`multicastSearchResult`) and
// the two fillers that put what it read into the device registry's record
// (DeviceInfo) and the search manager's record (_device_s_info_).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "device/search/DeviceInfo.h"
#include "device/search/DeviceSInfo.h"
#include "device/search/SearchAnswer.h"

namespace qyn {

// Search answers are a few KiB; anything far larger is not one.
inline constexpr std::size_t kMaxSearchDocument = 64 * 1024;

// Empty for a text above kMaxSearchDocument, one that is not XML, one whose
// first element is not `multicastSearchResult`, and another maker's product
// (a `productSeries` that names neither "QYN" nor "ONVIF"). A NUL ends the text.
// A device address (ip, ip2) that is not strict dotted IPv4 comes out empty,
// with a log line, so nothing connects to it: a record filled from the answer
// holds no address there rather than a stale one.
[[nodiscard]] std::optional<SearchAnswer> readSearchAnswer(std::string_view xml);
// The same for a C text; empty for nullptr. Reads at most one byte past the cap.
[[nodiscard]] std::optional<SearchAnswer> readSearchAnswer(const char* xml);

// Each filler sets only the fields the document carried. The registry's
// record takes the series whole and the ports' low 16 bits; the search
// manager's record cuts texts to their widths and drops the series' first
// four characters when it names "QYN".
void fillDeviceInfo(const SearchAnswer& answer, DeviceInfo& info);
void fillDeviceSInfo(const SearchAnswer& answer, _device_s_info_& record);

// A new record for the MAC with the answer's addresses, ports and product
// information; empty where readSearchAnswer is.
std::shared_ptr<DeviceInfo> parseSearchResult(const char* mac, const char* xml);

}  // namespace qyn
