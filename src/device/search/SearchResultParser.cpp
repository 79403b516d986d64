/*
 * Reads a device's search document once into a SearchAnswer and copies it into either device
 * record. readSearchAnswer cuts the text at a NUL and refuses oversized, unparsable or foreign
 * documents. It then pulls each known element through small helpers that leave an optional empty
 * when its element is absent. The fillers copy only engaged optionals, so a field the document
 * omitted keeps the record's earlier value; parseSearchResult chains reading and filling for a
 * fresh registry record.
 */
#include "device/search/SearchResultParser.h"

#include <pugixml.hpp>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device/socket/StrictIpv4.h"
#include "log/Log.h"

namespace qyn {

namespace {

// As atoi reads: blanks, a sign, digits; 0 without digits; but clamped to 32
// bits where atoi's overflow is undefined.
int32_t ClampedNumber(const char* text) {
    // strtoll stops at the first non-digit and gives 0 without digits; its overflow saturates, and
    // the clamp then brings it into 32 bits: "99999999999" becomes 2147483647.
    long long v = std::strtoll(text, nullptr, 10);
    v = std::clamp<long long>(v, INT32_MIN, INT32_MAX);
    return static_cast<int32_t>(v);
}

void Text(pugi::xml_node parent, const char* name, std::optional<std::string>& field) {
    // A present but empty element still engages the field with an empty text, which then
    // overwrites the record's value.
    if (pugi::xml_node n = parent.child(name)) field = n.child_value();
}

void Number(pugi::xml_node parent, const char* name, std::optional<int32_t>& field) {
    if (pugi::xml_node n = parent.child(name)) field = ClampedNumber(n.child_value());
}

bool FromOurMaker(std::string_view series) {
    return series.find("QYN") != std::string_view::npos ||
           series.find("ONVIF") != std::string_view::npos;
}

// Characters of a refused address the log shows: twice a dotted address.
constexpr std::size_t kShownAddress = 30;

// An address the device gave that nothing may connect to is blanked; the
// log shows what came, cut and with anything unprintable as '?'.
void KeepStrictAddress(const char* name, std::optional<std::string>& address) {
    // Absent, empty or well-formed addresses pass untouched; only a malformed one is logged and
    // blanked.
    if (!address || address->empty() || isStrictIpv4(*address)) return;
    std::string shown = address->substr(0, kShownAddress);
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
    }
    QYN_LOG(2, "search answer %s refused, not dotted IPv4: \"%s\"%s", name, shown.c_str(),
            address->size() > shown.size() ? "..." : "");
    // clear() keeps the optional engaged, so the fillers still write the empty text over the
    // record's old address.
    address->clear();
}

template <typename T>
void Set(const std::optional<T>& from, T& to) {
    if (from) to = *from;
}

template <size_t N>
void Set(const std::optional<std::string>& from, char (&to)[N]) {
    if (from) CopyField(to, *from);
}

}  // namespace

std::optional<SearchAnswer> readSearchAnswer(std::string_view xml) {
    // Only the text before a first NUL is read, and the size cap applies to that part alone.
    xml = xml.substr(0, xml.find('\0'));
    if (xml.size() > kMaxSearchDocument) return std::nullopt;
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size())) return std::nullopt;
    // The root is the document's first element.
    pugi::xml_node root = doc.first_child();
    while (root && root.type() != pugi::node_element) root = root.next_sibling();
    // The first element found, after any declaration or comment, must be named
    // multicastSearchResult, else nothing is returned.
    if (!root || std::strcmp(root.name(), "multicastSearchResult") != 0) return std::nullopt;

    SearchAnswer a;
    pugi::xml_node product = root.child("productInfo");
    Text(product, "productSeries", a.productSeries);
    // The maker check runs before anything else is read; a document with no productSeries is not
    // refused here.
    if (a.productSeries && !FromOurMaker(*a.productSeries)) return std::nullopt;

    pugi::xml_node tcp = root.child("tcpIp");
    // Only the first item supplies ip, mask, route and the DHCP switch; the item after it, if any,
    // supplies ip2 and mask2, and further items are ignored.
    if (pugi::xml_node first = tcp.child("ipAddr").child("item")) {
        Text(first, "ip", a.ip);
        Text(first, "mask", a.mask);
        Text(first, "route", a.route);
        if (pugi::xml_node d = first.child("dhcpSwitch")) {
            const std::string_view v = d.child_value();
            if (v == "true") a.dhcp = 1;
            if (v == "false") a.dhcp = 0;
        }
        if (pugi::xml_node second = first.next_sibling("item")) {
            Text(second, "ip", a.ip2);
            Text(second, "mask", a.mask2);
        }
    }
    KeepStrictAddress("ip", a.ip);
    KeepStrictAddress("ip2", a.ip2);
    Text(tcp, "dns1", a.dns1);
    Text(tcp, "dns2", a.dns2);
    Text(tcp, "encryptType", a.encryptType);
    pugi::xml_node port = root.child("port");
    Number(port, "dataPort", a.dataPort);
    Number(port, "httpPort", a.httpPort);
    // httpType is read from the root element, not from the port element.
    Number(root, "httpType", a.httpType);

    Text(product, "bootTime", a.bootTime);
    Text(product, "runningTime", a.runningTime);
    Text(product, "softwareVer", a.softwareVer);
    Text(product, "devName", a.devName);
    Text(product, "hardwareVer", a.hardwareVer);
    Text(product, "softwareBulildDate", a.softwareBuildDate);
    Text(product, "kernelVer", a.kernelVer);
    if (pugi::xml_node n = product.child("deviceActivated")) {
        // Example: "01" reads as 1 and gives 0; "0", "2" or an empty element give 1.
        a.activated = ClampedNumber(n.child_value()) == 1 ? 0 : 1;
    }
    Number(product, "passwordLevel", a.passwordLevel);
    Text(product, "productModel", a.productModel);
    Text(product, "Manufacturery", a.manufacturer);
    Number(product, "build", a.build);
    return a;
}

std::optional<SearchAnswer> readSearchAnswer(const char* xml) {
    if (xml == nullptr) return std::nullopt;
    // strnlen stops one byte past the cap, so a longer text measures kMaxSearchDocument + 1 and is
    // then refused by the size check without the whole text being scanned.
    return readSearchAnswer(std::string_view(xml, strnlen(xml, kMaxSearchDocument + 1)));
}

void fillDeviceInfo(const SearchAnswer& a, DeviceInfo& info) {
    Set(a.ip, info.ip);
    Set(a.mask, info.mask);
    Set(a.ip2, info.ip2);
    Set(a.mask2, info.mask2);
    Set(a.dhcp, info.dhcp);
    // Only the low 16 bits are kept: a port of 70000 becomes 4464, and a clamped 2147483647
    // becomes 65535.
    if (a.dataPort) info.dataPort = static_cast<uint16_t>(*a.dataPort);
    if (a.httpPort) info.httpPort = static_cast<uint16_t>(*a.httpPort);
    Set(a.productSeries, info.productSeries);
    Set(a.softwareVer, info.softwareVer);
    Set(a.devName, info.name);
    Set(a.softwareBuildDate, info.softwareBuildDate);
    Set(a.kernelVer, info.kernelVer);
    Set(a.hardwareVer, info.hardwareVer);
    Set(a.activated, info.activated);
    Set(a.passwordLevel, info.passwordLevel);
    Set(a.productModel, info.productModel);
    Set(a.build, info.build);
}

void fillDeviceSInfo(const SearchAnswer& a, _device_s_info_& r) {
    Set(a.ip, r.ip);
    Set(a.mask, r.mask);
    Set(a.route, r.route);
    Set(a.dhcp, r.dhcp);
    Set(a.ip2, r.ip2);
    Set(a.mask2, r.mask2);
    Set(a.dns1, r.dns1);
    Set(a.dns2, r.dns2);
    Set(a.encryptType, r.encryptType);
    Set(a.dataPort, r.dataPort);
    Set(a.httpPort, r.httpPort);
    Set(a.httpType, r.httpType);
    Set(a.bootTime, r.bootTime);
    Set(a.runningTime, r.runningTime);
    Set(a.softwareVer, r.softwareVer);
    Set(a.devName, r.devName);
    Set(a.hardwareVer, r.hardwareVer);
    Set(a.softwareBuildDate, r.softwareBuildDate);
    Set(a.kernelVer, r.kernelVer);
    Set(a.activated, r.activated);
    Set(a.passwordLevel, r.passwordLevel);
    // The first four characters are dropped wherever QYN appears: "QYN-IPC100" is stored as
    // "IPC100", "QYN" alone becomes empty, and a series without QYN is copied whole.
    if (a.productSeries) {
        const std::string_view s = *a.productSeries;
        CopyField(r.productSeries, s.find("QYN") != std::string_view::npos
                                       ? s.substr(std::min<size_t>(4, s.size()))
                                       : s);
    }
    Set(a.productModel, r.productModel);
    Set(a.manufacturer, r.manufacturer);
    Set(a.build, r.build);
}

std::shared_ptr<DeviceInfo> parseSearchResult(const char* mac, const char* xml) {
    const std::optional<SearchAnswer> answer = readSearchAnswer(xml);
    if (!answer) return nullptr;
    auto info = std::make_shared<DeviceInfo>(mac);
    info->activated = 1;  // a document without `deviceActivated` is from an activated device
    fillDeviceInfo(*answer, *info);
    return info;
}

}  // namespace qyn
