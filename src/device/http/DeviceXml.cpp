/*
 * Supplies the XML conventions for device documents: the namespace and NTP server come from the
 * settings file with built-in fallbacks, and DeviceXmlText writes the fixed declaration followed
 * by each top-level node in raw form.
 */
#include "device/http/DeviceXml.h"

#include <sstream>

#include "foundation/settings/IniFile.h"

namespace qyn {

const char kDeviceXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

namespace {
constexpr const char* kDefaultNamespace = "http://www.velmora.example/ver10";
constexpr const char* kDefaultNtpServer = "pool.ntp.org";
}  // namespace

std::string DeviceXmlNamespace() {
    // Read on every call, with the built-in value passed as the fallback.
    return GetAppIni().GetStringA("XmlNamespace", kDefaultNamespace, "Device");
}

std::string DefaultNtpServer() {
    return GetAppIni().GetStringA("NtpServer", kDefaultNtpServer, "Device");
}

std::string DeviceXmlText(const pugi::xml_document& doc) {
    std::ostringstream out;
    out << kDeviceXmlDeclaration;
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
        // The document's own declaration is skipped because the fixed one was already written.
        if (n.type() == pugi::node_declaration) {
            continue;
        }
        n.print(out, "", pugi::format_raw);
    }
    return out.str();
}

}  // namespace qyn
