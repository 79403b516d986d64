// The device API documents an emulated camera starts with (factory state).
#pragma once

#include <map>
#include <string>

namespace devemu {

struct DeviceConfig;

// By API name of the read ("GetStreamCaps", "GetImageConfig", ...).
std::map<std::string, std::string> defaultDocuments(const DeviceConfig& c);

// Bit rates offered for one resolution, as the "GetBitRateLists" answer.
std::string bitRateListDocument(const std::string& resolution);

constexpr const char* kXmlDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
constexpr const char* kNamespace = "http://www.qyn-devices.example/ver10";

}  // namespace devemu
