#include "device/search/FindraManage.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <pugixml.hpp>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>

#include "device/search/Reachability.h"
#include "foundation/settings/IniFile.h"
#include "foundation/text/StringUtil.h"
#include "platform/log/Log.h"
#include "platform/search/FindraSearchApi.h"

namespace {

constexpr size_t kMaxXml = 64 * 1024;
constexpr size_t kLoggedXml = 512;

std::string Upper(const char* text) {
    return ToUpperCopy(text != nullptr ? text : "");
}

// As atoi reads: blanks, a sign, digits; 0 without digits; clamped to 32 bits.
int32_t AtoI(const char* text) {
    errno = 0;
    long long v = std::strtoll(text, nullptr, 10);
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    return static_cast<int32_t>(v);
}

// At most kLoggedXml characters, control characters as escapes, so one bad
// answer gives one readable log line.
std::string ForLog(const char* xml) {
    std::string out;
    if (xml == nullptr) return out;
    const size_t n = strnlen(xml, kLoggedXml);
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(xml[i]);
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[5];
                    std::snprintf(buf, sizeof buf, "\\x%02X", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    if (xml[n] != '\0') out += "...";
    return out;
}

void ParseMacBytes(const char* mac, unsigned char out[6]) {
    unsigned int b[6] = {0, 0, 0, 0, 0, 0};
    if (mac != nullptr) {
        std::sscanf(mac, "%02X:%02X:%02X:%02X:%02X:%02X", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
    }
    for (int i = 0; i < 6; ++i) out[i] = static_cast<unsigned char>(b[i]);
}

template <size_t N>
void Text(pugi::xml_node parent, const char* name, char (&field)[N]) {
    pugi::xml_node n = parent.child(name);
    if (n) qyn::CopyField(field, n.child_value());
}

void Number(pugi::xml_node parent, const char* name, int32_t& field) {
    pugi::xml_node n = parent.child(name);
    if (n) field = AtoI(n.child_value());
}

bool DefaultProbe(uint32_t addr, uint16_t port, int timeoutMs) {
    return CFindraManage::ProbeTcpPort(addr, port, timeoutMs);
}

// The application installs the opener: this layer has no desktop to open
// pages with.
struct WebPageOpener {
    std::mutex lock;
    std::function<bool(const std::string& url)> open;
};

WebPageOpener& Opener() {
    static WebPageOpener opener;
    return opener;
}

bool DefaultOpenUrl(const std::string& url) {
    std::function<bool(const std::string&)> open;
    {
        std::lock_guard<std::mutex> guard(Opener().lock);
        open = Opener().open;
    }
    if (!open) {
        QYN_LOG(2, "no web page opener installed for %s", url.c_str());
        return false;
    }
    return open(url);
}

int64_t DefaultNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

FindraManageHooks Complete(FindraManageHooks h) {
    if (!h.nowSeconds) h.nowSeconds = DefaultNow;
    if (!h.setConfig) {
        h.setConfig = [](const unsigned char* mac, const char* xml) {
            FINDRA_SET_CONFIG(mac, xml);
        };
    }
    if (!h.restoreDefault) h.restoreDefault = FINDRA_SET_DevRestoreDefault;
    if (!h.openUrl) h.openUrl = DefaultOpenUrl;
    if (!h.probe) h.probe = DefaultProbe;
    if (!h.readInterval) {
        h.readInterval = [] {
            const int program = GetAppIni().GetInt(L"AutoSearchTime", 5, L"CONFIG");
            return GetUserIni().GetInt(L"AutoSearchTime", program, L"CONFIG");
        };
    }
    if (!h.writeInterval) {
        h.writeInterval = [](int s) { GetUserIni().SetInt(L"AutoSearchTime", s, L"CONFIG"); };
    }
    return h;
}

}  // namespace

CFindraManage* CFindraManage::GetInstance() {
    static CFindraManage* instance = new CFindraManage;  // lives until process exit
    return instance;
}

CFindraManage::CFindraManage() : CFindraManage(FindraManageHooks{}) {}

CFindraManage::CFindraManage(FindraManageHooks hooks, FindraManageTimings timings)
    : hooks_(Complete(std::move(hooks))), timings_(timings) {
    interval_ = hooks_.readInterval();
}

CFindraManage::~CFindraManage() = default;

void CFindraManage::Init() {
    list_.Clear();
    FINDRA_SEARCH_Initial(&CFindraManage::SearchCallback, this, 96);
}

void CFindraManage::StartAutoSearch(int seconds) {
    FINDRA_SEARCH_StopAuto();
    if (seconds > 0) {
        if (!autoSearch_) list_.Clear();
        QYN_LOG(1, "start auto search, time: %d", seconds);
        interval_ = seconds;
        autoSearch_ = true;
        FINDRA_SEARCH_StartAuto(seconds);
        hooks_.writeInterval(seconds);
    } else {
        QYN_LOG(1, "stop auto search");
        autoSearch_ = false;
    }
}

void CFindraManage::SearchManual() {
    QYN_LOG(1, "start search");
    list_.Clear();
    lastManual_ = hooks_.nowSeconds();
    FINDRA_SEARCH_Manual();
}

void CFindraManage::SetNetworkAdapter(const char* adapter) {
    list_.Clear();
    FINDRA_SEARCH_SetNetworkAdapter(adapter != nullptr ? adapter : "");
}

void CFindraManage::Quit() {
    FINDRA_SEARCH_Quit();
}

CFindraManage::DevicePtr CFindraManage::FindExact(const std::string& mac) {
    return list_.Find([&](const DevicePtr& d) { return mac == d->mac; }, nullptr);
}

CFindraManage::DevicePtr CFindraManage::GetDeviceByMac(const char* mac) {
    if (mac == nullptr) return nullptr;
    const std::string key = Upper(mac);
    return FindExact(key);  // the list holds upper case only
}

std::shared_ptr<qyn::DeviceInfo> CFindraManage::GetDeviceInfoByMac(const char* mac) {
    DevicePtr d = GetDeviceByMac(mac);
    if (!d) return nullptr;
    auto info = std::make_shared<qyn::DeviceInfo>();
    CopyToDeviceInfo(*d, *info);
    return info;
}

void CFindraManage::CopyToDeviceInfo(const _device_s_info_& from, qyn::DeviceInfo& to) {
    to.name = from.devName;
    to.mac = from.mac;
    to.ip = from.ip;
    to.ip2 = from.ip2;
    to.mask = from.mask;
    to.mask2 = from.mask2;
    to.dataPort = static_cast<uint16_t>(from.dataPort);
    to.httpPort = static_cast<uint16_t>(from.httpPort);
    to.productModel = from.productSeries;  // the series, as the upgrade's DVR test expects
    to.softwareVer = from.softwareVer;
    to.softwareBuildDate = from.softwareBuildDate;
    to.kernelVer = from.kernelVer;
    to.hardwareVer = from.hardwareVer;
    to.build = from.build;
    to.dhcp = from.dhcp;
    to.activated = from.activated;
    to.passwordLevel = from.passwordLevel;
}

void CFindraManage::SearchCallback(const char* mac, int event, const char* xml, void* user) {
    if (user != nullptr) static_cast<CFindraManage*>(user)->HandleDataParse(mac, event, xml);
}

void CFindraManage::HandleDataParse(const char* mac, int event, const char* xml) {
    const std::string key = Upper(mac);
    if (!autoSearch_ && hooks_.nowSeconds() - lastManual_ > timings_.manualWindowSec) return;

    auto record = std::make_shared<_device_s_info_>();
    record->activated = 1;
    SEARCH_INFO message;
    switch (event) {
        case FINDRA_EVENT_FOUND:
        case FINDRA_EVENT_CHANGED: {
            DevicePtr stored = FindExact(key);
            if (stored) *record = *stored;
            if (!ParseSearchResult(xml, *record)) {
                QYN_LOG(3, "parse xml failed, xml:\n%s", ForLog(xml).c_str());
                return;
            }
            qyn::CopyField(record->mac, key);
            if (!stored) {
                list_.PushBack(record);
            } else if (*stored == *record) {
                return;
            } else {
                bool replaced = false;
                list_.ForEach([&](DevicePtr& d) {
                    if (key != d->mac) return true;
                    d = record;
                    replaced = true;
                    return false;
                });
                if (!replaced) list_.PushBack(record);  // the list was cleared meanwhile
            }
            message.type =
                event == FINDRA_EVENT_FOUND ? SEARCH_DEVICE_FOUND : SEARCH_DEVICE_CHANGED;
            message.info = record;
            break;
        }
        case FINDRA_EVENT_GONE:
            if (!ParseSearchResult(xml, *record)) {
                QYN_LOG(3, "parse xml failed, xml:\n%s", ForLog(xml).c_str());
                return;
            }
            qyn::CopyField(record->mac, key);
            message.type = SEARCH_DEVICE_GONE;
            message.info = record;
            list_.RemoveIf([&](const DevicePtr& d) { return key == d->mac; });
            break;
        case FINDRA_EVENT_PASS_END:
            message.type = SEARCH_PASS_END;
            break;
        default:
            QYN_LOG(2, "invalid opt %d", event);
            return;
    }
    Notify(message);
}

bool CFindraManage::ParseSearchResult(const char* xml, _device_s_info_& record) {
    if (xml == nullptr) return false;
    const size_t len = strnlen(xml, kMaxXml + 1);
    if (len > kMaxXml) return false;
    pugi::xml_document doc;
    if (!doc.load_buffer(xml, len)) return false;
    // The root is the document's first element.
    pugi::xml_node root = doc.first_child();
    while (root && root.type() != pugi::node_element) root = root.next_sibling();
    if (!root || std::strcmp(root.name(), "multicastSearchResult") != 0) return false;

    pugi::xml_node product = root.child("productInfo");
    pugi::xml_node series = product.child("productSeries");
    if (series) {
        const std::string_view s = series.child_value();
        if (s.find("QYN") == std::string_view::npos && s.find("ONVIF") == std::string_view::npos) {
            return false;  // another maker's product
        }
    }

    pugi::xml_node tcp = root.child("tcpIp");
    pugi::xml_node first = tcp.child("ipAddr").child("item");
    if (first) {
        Text(first, "ip", record.ip);
        Text(first, "mask", record.mask);
        Text(first, "route", record.route);
        if (pugi::xml_node d = first.child("dhcpSwitch")) {
            const std::string_view v = d.child_value();
            if (v == "true") record.dhcp = 1;
            if (v == "false") record.dhcp = 0;
        }
        pugi::xml_node second = first.next_sibling("item");
        if (second) {
            Text(second, "ip", record.ip2);
            Text(second, "mask", record.mask2);
        }
    }
    Text(tcp, "dns1", record.dns1);
    Text(tcp, "dns2", record.dns2);
    Text(tcp, "encryptType", record.encryptType);
    pugi::xml_node port = root.child("port");
    Number(port, "dataPort", record.dataPort);
    Number(port, "httpPort", record.httpPort);
    Number(root, "httpType", record.httpType);

    if (product) {
        Text(product, "bootTime", record.bootTime);
        Text(product, "runningTime", record.runningTime);
        Text(product, "softwareVer", record.softwareVer);
        Text(product, "devName", record.devName);
        Text(product, "hardwareVer", record.hardwareVer);
        Text(product, "softwareBulildDate", record.softwareBuildDate);
        Text(product, "kernelVer", record.kernelVer);
        if (pugi::xml_node a = product.child("deviceActivated")) {
            record.activated = AtoI(a.child_value()) == 1 ? 0 : 1;
        }
        Number(product, "passwordLevel", record.passwordLevel);
        if (series) {
            const std::string_view s = series.child_value();
            qyn::CopyField(record.productSeries, s.find("QYN") != std::string_view::npos
                                                     ? s.substr(std::min<size_t>(4, s.size()))
                                                     : s);
        }
        Text(product, "productModel", record.productModel);
        Text(product, "Manufacturery", record.manufacturer);
        pugi::xml_node build = product.child("build");
        record.build = build ? AtoI(build.child_value()) : -1;
    }
    return true;
}

std::string CFindraManage::BuildSearchSetIP(const char* password, const char* mac, bool dhcp,
                                            const char* ip, const char* mask, const char* gateway,
                                            const _device_s_info_& entry) {
    auto s = [](const char* t) { return t != nullptr ? t : ""; };
    pugi::xml_document doc;
    pugi::xml_node n = doc.append_child("searchSetIP");
    n.append_attribute("password") = s(password);
    n.append_attribute("serialNo") = s(mac);
    n.append_attribute("dhcpSwitch") = dhcp ? "true" : "false";
    n.append_attribute("ipAddr") = s(ip);
    n.append_attribute("maskAddr") = s(mask);
    n.append_attribute("route") = s(gateway);
    n.append_attribute("dns1") = entry.dns1;
    n.append_attribute("dns2") = entry.dns2;
    n.append_attribute("encryptType") = entry.encryptType;
    // Written by hand from the built node: pugixml leaves '>' unescaped in
    // attribute values, and the device expects every angle bracket escaped.
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<";
    out += n.name();
    for (pugi::xml_attribute a : n.attributes()) {
        out += ' ';
        out += a.name();
        out += "=\"";
        for (const char* c = a.value(); *c != '\0'; ++c) {
            switch (*c) {
                case '"':
                    out += "&quot;";
                    break;
                case '&':
                    out += "&amp;";
                    break;
                case '<':
                    out += "&lt;";
                    break;
                case '>':
                    out += "&gt;";
                    break;
                default:
                    out += *c;
            }
        }
        out += '"';
    }
    out += "/>";
    return out;
}

int CFindraManage::SetDeviceConfig(const char* mac, const char* ip, const char* mask,
                                   const char* gateway, const char* password, bool dhcp) {
    const std::string key = mac != nullptr ? mac : "";
    DevicePtr entry = FindExact(key);
    if (!entry) {
        QYN_LOG(2, "not fount device, mac: %s", key.c_str());
        return -1;
    }
    unsigned char bytes[6];
    ParseMacBytes(mac, bytes);
    std::string doc = BuildSearchSetIP(password, mac, dhcp, ip, mask, gateway, *entry);
    auto addr = [](const char* t) { return t != nullptr ? inet_addr(t) : INADDR_NONE; };
    int code = 0;
    if (!ValidateNetParams(addr(ip), addr(mask), addr(gateway), code)) {
        std::fill(doc.begin(), doc.end(), '\0');
        return code;
    }
    hooks_.setConfig(bytes, doc.c_str());
    std::fill(doc.begin(), doc.end(), '\0');  // it held the password
    return 0;
}

bool CFindraManage::ValidateNetParams(uint32_t ip, uint32_t mask, uint32_t gateway, int& code) {
    code = 0;
    const uint32_t hostIp = ntohl(ip);
    const uint32_t hostMask = ntohl(mask);
    const uint32_t hostGw = ntohl(gateway);
    const uint32_t ipFirst = hostIp >> 24;
    const uint32_t gwFirst = hostGw >> 24;
    const uint32_t inverted = ~hostMask;
    if ((ip | mask) == 0xFFFFFFFFu) {
        code = 1;
    } else if ((ip & ~mask) == 0) {
        code = 2;
    } else if ((gateway | mask) == 0xFFFFFFFFu) {
        code = 7;
    } else if ((gateway & ~mask) == 0) {
        code = 8;
    } else if (ipFirst == 127 || gwFirst == 127) {
        code = 3;
    } else if (ipFirst == 0 || ipFirst >= 224 || gwFirst == 0 || gwFirst >= 224) {
        code = 4;
    } else if (hostMask == 0 || (inverted & (inverted + 1)) != 0) {
        code = 5;
    } else if ((ip & mask) != (gateway & mask)) {
        code = 6;
    }
    return code == 0;
}

int CFindraManage::RestoreDefault(const char* mac) {
    unsigned char bytes[6];
    ParseMacBytes(mac, bytes);
    return hooks_.restoreDefault(bytes);
}

std::string CFindraManage::BrowserUrl(const char* ip, int httpPort, int httpType) {
    in_addr a{};
    if (ip == nullptr || inet_pton(AF_INET, ip, &a) != 1 || httpPort < 1 || httpPort > 65535) {
        return {};
    }
    char dotted[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, dotted, sizeof dotted);
    char url[64];
    if (httpType == 1) {
        std::snprintf(url, sizeof url, "https://%s:%d", dotted, httpPort);
    } else if (httpPort == 80) {
        std::snprintf(url, sizeof url, "http://%s", dotted);
    } else {
        std::snprintf(url, sizeof url, "http://%s:%d", dotted, httpPort);
    }
    return url;
}

bool CFindraManage::OpenChosen(const char* ip, const char* ip2, int probePort, int httpPort,
                               int httpType) {
    const uint32_t first = ip != nullptr ? inet_addr(ip) : INADDR_NONE;
    const bool useFirst =
        probePort > 0 && probePort <= 65535 &&
        hooks_.probe(first, static_cast<uint16_t>(probePort), timings_.probeTimeoutMs);
    const char* chosen = useFirst ? ip : ip2;
    const std::string url = BrowserUrl(chosen, httpPort, httpType);
    if (url.empty()) {
        QYN_LOG(2, "no web page address for %s port %d", chosen != nullptr ? chosen : "", httpPort);
        return false;
    }
    return hooks_.openUrl(url);
}

bool CFindraManage::OpenBrowser(const char* ip, const char* ip2, int probePort, int httpPort,
                                int httpType) {
    OpenChosen(ip, ip2, probePort, httpPort, httpType);
    return true;
}

bool CFindraManage::OpenDefultBrowser(const char* mac) {
    const std::string key = mac != nullptr ? mac : "";
    DevicePtr d = FindExact(key);
    if (!d) {
        QYN_LOG(2, "not fount device, mac: %s", key.c_str());
        return false;
    }
    return OpenChosen(d->ip, d->ip2, d->dataPort, d->httpPort, 0);
}

void CFindraManage::SetWebPageOpener(std::function<bool(const std::string& url)> opener) {
    std::lock_guard<std::mutex> guard(Opener().lock);
    Opener().open = std::move(opener);
}

bool CFindraManage::ProbeTcpPort(uint32_t addr, uint16_t port, int timeoutMs) {
    return qyn::probeTcpPort(addr, port, timeoutMs);
}

void CFindraManage::GetLocalNetInfo(std::string& ip, std::string& mask, std::string& gateway,
                                    std::string& dns) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return;
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> guard(list, &freeifaddrs);

    std::string firstDns;
    {
        std::ifstream in(hooks_.resolvFile);
        for (std::string line; firstDns.empty() && std::getline(in, line);) {
            std::istringstream ls(line);
            std::string word, value;
            in_addr a{};
            if (ls >> word >> value && word == "nameserver" &&
                inet_pton(AF_INET, value.c_str(), &a) == 1) {
                firstDns = value;
            }
        }
    }
    // Default gateways by interface: /proc/net/route holds them as hex in
    // network order ("Iface Destination Gateway ...").
    auto gatewayOf = [&](const char* ifname) {
        std::ifstream in(hooks_.routeFile);
        std::string line;
        std::getline(in, line);  // heading
        while (std::getline(in, line)) {
            std::istringstream ls(line);
            std::string name, dest, gw;
            if (!(ls >> name >> dest >> gw) || name != ifname || dest != "00000000") continue;
            const uint32_t v = static_cast<uint32_t>(std::strtoul(gw.c_str(), nullptr, 16));
            in_addr a{};
            a.s_addr = v;
            char buf[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &a, buf, sizeof buf);
            return std::string(buf);
        }
        return std::string("0.0.0.0");
    };
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET ||
            (a->ifa_flags & IFF_LOOPBACK)) {
            continue;
        }
        char buf[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, buf,
                  sizeof buf);
        ip = buf;
        buf[0] = '\0';
        if (a->ifa_netmask != nullptr) {
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr, buf,
                      sizeof buf);
        }
        mask = buf;
        gateway = gatewayOf(a->ifa_name);
        dns = firstDns;
    }
}

void CFindraManage::DeviceTypeName(int type, std::string& name) {
    static const char* const kNames[] = {"DVR",  "DVS",     "IP Camera", "NVR",
                                         "MDVR", "Decoder", "Storage"};
    if (type >= 0 && type < 7) name = kNames[type];
}
