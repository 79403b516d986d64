// Conventions of the XML documents sent to devices: the declaration line with
// its CR LF, the protocol namespace and the default NTP server, both settings.
#pragma once

#include <pugixml.hpp>

#include <string>

namespace qyn {

// The declaration every device document begins with, CR LF included.
extern const char kDeviceXmlDeclaration[];

// Value of the root's `xmlns`: key `XmlNamespace` of section `Device` in the
// program settings file, read at every use.
std::string DeviceXmlNamespace();
// Host name of the default NTP server: key `NtpServer` of section `Device`.
std::string DefaultNtpServer();

// The document as the device gets it: the declaration line, then the
// elements without line breaks. A declaration node of the document itself is
// left out, so there is always exactly one.
std::string DeviceXmlText(const pugi::xml_document& doc);

}  // namespace qyn
