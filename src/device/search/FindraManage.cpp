/*
 * Wraps the process-wide search library for the search manager: Init takes the library over with
 * SearchCallback as its callback, and each event's XML becomes a _device_s_info_ record kept in a
 * lock-protected map keyed by the upper-case MAC. Found and changed records replace the stored one
 * whole and are passed on through Notify, and gone ones are removed. Events are accepted only
 * while the automatic search runs or within manualWindowSec of the last manual search. The same
 * records drive the device operations: network settings checked by ValidateNetParams, factory
 * reset, and opening the web page over the first address that answers. Every outside effect
 * (clock, library calls, settings, probe, page opener) goes through a hook, and Complete gives
 * each empty hook its default.
 */
#include "device/search/FindraManage.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>

#include "device/search/Reachability.h"
#include "device/search/SearchLibraryOwner.h"
#include "device/search/SearchResultParser.h"
#include "device/socket/StrictIpv4.h"
#include "findra/FindraSearchApi.h"
#include "foundation/concurrency/Mutex.h"
#include "foundation/crypto/SecureWipe.h"
#include "foundation/settings/IniFile.h"
#include "foundation/system/NetworkAdapters.h"
#include "foundation/text/StringUtil.h"
#include "log/Log.h"

namespace {

// ForLog copies at most this many characters of a document and marks a longer one with a trailing
// "...".
constexpr size_t kLoggedXml = 512;

// A null text becomes "", so a null MAC is looked up and stored under the empty key.
std::string Upper(const char* text) {
    return ToUpperCopy(text != nullptr ? text : "");
}

// At most kLoggedXml characters, control characters as escapes, so one bad
// answer gives one readable log line.
std::string ForLog(const char* xml) {
    std::string out;
    if (xml == nullptr) return out;
    // strnlen stops at kLoggedXml, so a document missing its terminator is not read past 512 bytes
    // before the check below.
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
                // Other control characters and DEL become hex escapes, e.g. 0x1B is written as
                // "\x1B"; bytes from 0x80 up are copied as they are.
                if (c < 0x20 || c == 0x7f) {
                    char buf[5];
                    std::snprintf(buf, sizeof buf, "\\x%02X", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    // xml[n] is the terminator when the text was shorter than the limit; with 600 characters n is
    // 512, xml[512] is not zero, and "..." is appended.
    if (xml[n] != '\0') out += "...";
    return out;
}

// Fields sscanf cannot read stay 0: a null MAC gives six zero bytes, and "AA:BB" gives AA BB 00 00
// 00 00.
void ParseMacBytes(const char* mac, unsigned char out[6]) {
    unsigned int b[6] = {0, 0, 0, 0, 0, 0};
    if (mac != nullptr) {
        std::sscanf(mac, "%02X:%02X:%02X:%02X:%02X:%02X", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
    }
    for (int i = 0; i < 6; ++i) out[i] = static_cast<unsigned char>(b[i]);
}

bool DefaultProbe(uint32_t addr, uint16_t port, int timeoutMs) {
    return CFindraManage::ProbeTcpPort(addr, port, timeoutMs);
}

// The application installs the opener: this layer has no desktop to open
// pages with.
struct WebPageOpener {
    qyn::Mutex lock;
    std::function<bool(const std::string& url)> open QYN_GUARDED_BY(lock);
};

WebPageOpener& Opener() {
    static WebPageOpener opener;
    return opener;
}

// The opener is copied under the lock and called after it is released, so a slow opener does not
// hold the lock and SetWebPageOpener can run meanwhile.
bool DefaultOpenUrl(const std::string& url) {
    std::function<bool(const std::string&)> open;
    {
        WebPageOpener& opener = Opener();
        qyn::LockGuard guard(opener.lock);
        open = opener.open;
    }
    if (!open) {
        QYN_LOG(2, "no web page opener installed for %s", url.c_str());
        return false;
    }
    return open(url);
}

// Whole seconds since the epoch; HandleDataParse subtracts lastManual_ from it.
int64_t DefaultNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Hooks the caller supplied are kept; only the empty ones get these defaults.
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
            // The user setting wins, then the program setting, then 5 seconds.
            const int program = GetAppIni().GetInt(L"AutoSearchTime", 5, L"CONFIG");
            return GetUserIni().GetInt(L"AutoSearchTime", program, L"CONFIG");
        };
    }
    if (!h.writeInterval) {
        // Best effort: an interval that cannot be saved holds until the program ends.
        h.writeInterval = [](int s) { (void)GetUserIni().SetInt(L"AutoSearchTime", s, L"CONFIG"); };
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
    // The interval is read once here; StartAutoSearch replaces it later.
    interval_ = hooks_.readInterval();
}

CFindraManage::~CFindraManage() {
    // The library holds this object's address: it must not call it any more.
    qyn::releaseSearchLibrary(this);
}

bool CFindraManage::Init() {
    QYN_DCHECK_SEQUENCE(control_);
    // The list is cleared before the library is held, so no record from an earlier run survives.
    ClearDevices();
    const int rc = qyn::holdSearchLibrary(&CFindraManage::SearchCallback, this, 96);
    if (rc != 0) QYN_LOG(3, "search library not started %d", rc);
    return rc == 0;
}

void CFindraManage::StartAutoSearch(int seconds) {
    QYN_DCHECK_SEQUENCE(control_);
    // The running automatic search is always stopped first, so a new interval replaces the old one
    // instead of running beside it.
    FINDRA_SEARCH_StopAuto();
    if (seconds > 0) {
        // The list is cleared only when switching from off to on; changing the interval keeps the
        // devices already found.
        if (!autoSearch_) ClearDevices();
        QYN_LOG(1, "start auto search, time: %d", seconds);
        interval_ = seconds;
        autoSearch_ = true;
        FINDRA_SEARCH_StartAuto(seconds);
        hooks_.writeInterval(seconds);
    } else {
        QYN_LOG(1, "stop auto search");
        // Stopping leaves interval_, the saved setting and the list as they were.
        autoSearch_ = false;
    }
}

void CFindraManage::SearchManual() {
    QYN_DCHECK_SEQUENCE(control_);
    QYN_LOG(1, "start search");
    ClearDevices();
    // This time opens the window in which HandleDataParse accepts events while the automatic
    // search is off.
    lastManual_ = hooks_.nowSeconds();
    FINDRA_SEARCH_Manual();
}

void CFindraManage::SetNetworkAdapter(const char* adapter) {
    QYN_DCHECK_SEQUENCE(control_);
    ClearDevices();
    // Changing the adapter clears the list; a null adapter is passed as "".
    FINDRA_SEARCH_SetNetworkAdapter(adapter != nullptr ? adapter : "");
}

void CFindraManage::Quit() {
    QYN_DCHECK_SEQUENCE(control_);
    // The destructor releases the library again through the same call.
    qyn::releaseSearchLibrary(this);
}

// No case folding here: callers must pass the upper-case key, as GetDeviceByMac does.
CFindraManage::DevicePtr CFindraManage::FindExact(const std::string& mac) {
    qyn::LockGuard guard(devicesLock_);
    const auto it = devices_.find(mac);
    return it == devices_.end() ? nullptr : it->second;
}

void CFindraManage::StoreDevice(const std::string& mac, DevicePtr record) {
    qyn::LockGuard guard(devicesLock_);
    // The stored pointer is replaced, not the record, so anyone holding the old pointer keeps the
    // old values.
    devices_[mac] = std::move(record);
}

void CFindraManage::RemoveDevice(const std::string& mac) {
    qyn::LockGuard guard(devicesLock_);
    devices_.erase(mac);
}

void CFindraManage::ClearDevices() {
    qyn::LockGuard guard(devicesLock_);
    devices_.clear();
}

size_t CFindraManage::DeviceCount() {
    qyn::LockGuard guard(devicesLock_);
    return devices_.size();
}

CFindraManage::DevicePtr CFindraManage::GetDeviceByMac(const char* mac) {
    if (mac == nullptr) return nullptr;
    const std::string key = Upper(mac);
    return FindExact(key);  // the list holds upper case only
}

// The caller gets a copy, so later updates to the list do not change it.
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
    // The casts keep the low 16 bits: a port of 65616 would read as 80.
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
    // Events with no user are dropped.
    if (user != nullptr) static_cast<CFindraManage*>(user)->HandleDataParse(mac, event, xml);
}

void CFindraManage::HandleDataParse(const char* mac, int event, const char* xml) {
    const std::string key = Upper(mac);
    // The window is checked before any parsing, so even a pass end is dropped: with a window of 10
    // and a manual search at 100, an event at 110 is kept and one at 111 is not.
    if (!autoSearch_ && hooks_.nowSeconds() - lastManual_ > timings_.manualWindowSec) return;

    auto record = std::make_shared<_device_s_info_>();
    // A fresh record starts as activated; for found and changed, a stored record copied over it
    // replaces this value.
    record->activated = 1;
    SEARCH_INFO message;
    switch (event) {
        case FINDRA_EVENT_FOUND:
        case FINDRA_EVENT_CHANGED: {
            DevicePtr stored = FindExact(key);
            // Parsing works on a copy; the stored record is never written, only replaced whole by
            // StoreDevice.
            if (stored) *record = *stored;
            if (!ParseSearchResult(xml, *record)) {
                QYN_LOG(3, "parse xml failed, xml:\n%s", ForLog(xml).c_str());
                return;
            }
            // The upper-case key overwrites the MAC the document carried, so record and map key
            // always agree.
            qyn::CopyField(record->mac, key);
            if (stored && *stored == *record) {
                // Event 1 comes once per sighting (first, or first after
                // gone): a device back from a restart is found again even
                // with the same document, which the upgrade waits for.
                if (event != FINDRA_EVENT_FOUND) return;
                // A repeated found event reuses the stored pointer, so its notice carries the
                // record already in the list.
                record = stored;
            } else {
                // New, changed, or listed again after the list was cleared meanwhile.
                StoreDevice(key, record);
            }
            message.type =
                event == FINDRA_EVENT_FOUND ? SEARCH_DEVICE_FOUND : SEARCH_DEVICE_CHANGED;
            message.info = record;
            break;
        }
        case FINDRA_EVENT_GONE:
            // A gone record is parsed fresh, not from the stored one, and the entry is removed
            // before the notice is sent.
            if (!ParseSearchResult(xml, *record)) {
                QYN_LOG(3, "parse xml failed, xml:\n%s", ForLog(xml).c_str());
                return;
            }
            qyn::CopyField(record->mac, key);
            message.type = SEARCH_DEVICE_GONE;
            message.info = record;
            RemoveDevice(key);
            break;
        case FINDRA_EVENT_PASS_END:
            message.type = SEARCH_PASS_END;
            break;
        default:
            // Unknown events are logged and give no notice.
            QYN_LOG(2, "invalid opt %d", event);
            return;
    }
    Notify(message);
}

bool CFindraManage::ParseSearchResult(const char* xml, _device_s_info_& record) {
    const std::optional<qyn::SearchAnswer> answer = qyn::readSearchAnswer(xml);
    // On a failed parse the record is left untouched and the caller drops the event.
    if (!answer) return false;
    qyn::fillDeviceSInfo(*answer, record);
    return true;
}

std::string CFindraManage::BuildSearchSetIP(const char* password, const char* mac, bool dhcp,
                                            const char* ip, const char* mask, const char* gateway,
                                            const _device_s_info_& entry) {
    // Null texts become empty attribute values.
    auto s = [](const char* t) { return t != nullptr ? t : ""; };
    // Attributes are written in this order; dns1, dns2 and encryptType come from the stored
    // record, not from the caller.
    const std::pair<const char*, const char*> attributes[] = {
        {"password", s(password)}, {"serialNo", s(mac)},  {"dhcpSwitch", dhcp ? "true" : "false"},
        {"ipAddr", s(ip)},         {"maskAddr", s(mask)}, {"route", s(gateway)},
        {"dns1", entry.dns1},      {"dns2", entry.dns2},  {"encryptType", entry.encryptType},
    };
    // Only these four characters are replaced; every other byte, apostrophe included, is copied as
    // it is.
    auto escaped = [](char c) -> const char* {
        switch (c) {
            case '"':
                return "&quot;";
            case '&':
                return "&amp;";
            case '<':
                return "&lt;";
            case '>':
                return "&gt;";
            default:
                return nullptr;
        }
    };
    // Written by hand, every angle bracket escaped as the device expects, into
    // one buffer sized up front: the password is in no other heap block, and
    // the caller wipes this one.
    static constexpr std::string_view kHead =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<searchSetIP";
    // The 2 is for "/>"; each attribute adds 4 for the space, '=' and two quotes, e.g. dhcpSwitch
    // with "true" gives 10 + 4 + 4 = 18 characters.
    size_t size = kHead.size() + 2;
    for (const auto& [name, value] : attributes) {
        size += std::strlen(name) + 4;
        for (const char* c = value; *c != '\0'; ++c) {
            const char* e = escaped(*c);
            size += e != nullptr ? std::strlen(e) : 1;
        }
    }
    std::string out;
    // Reserving the exact size keeps the password from being copied into a new block as the text
    // grows.
    out.reserve(size);
    out += kHead;
    for (const auto& [name, value] : attributes) {
        out += ' ';
        out += name;
        out += "=\"";
        for (const char* c = value; *c != '\0'; ++c) {
            const char* e = escaped(*c);
            if (e != nullptr) {
                out += e;
            } else {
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
    // The MAC is used as given, so only the exact upper-case text finds the device.
    const std::string key = mac != nullptr ? mac : "";
    DevicePtr entry = FindExact(key);
    if (!entry) {
        QYN_LOG(2, "not fount device, mac: %s", key.c_str());
        return -1;
    }
    unsigned char bytes[6];
    ParseMacBytes(mac, bytes);
    // The document is built before the check and wiped on both return paths.
    std::string doc = BuildSearchSetIP(password, mac, dhcp, ip, mask, gateway, *entry);
    // A null address becomes INADDR_NONE, which ValidateNetParams rejects with code 1.
    auto addr = [](const char* t) { return t != nullptr ? inet_addr(t) : INADDR_NONE; };
    int code = 0;
    // A failed check returns its code 1 to 8, and the device is not contacted.
    if (!ValidateNetParams(addr(ip), addr(mask), addr(gateway), code)) {
        qyn::secureWipe(doc);
        return code;
    }
    // The hook's outcome is not read: 0 means the request was sent.
    hooks_.setConfig(bytes, doc.c_str());
    qyn::secureWipe(doc);  // it held the password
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
    // No list lookup is made; the bytes of any MAC text go to the hook, and its result is
    // returned.
    return hooks_.restoreDefault(bytes);
}

std::string CFindraManage::BrowserUrl(const char* ip, int httpPort, int httpType) {
    in_addr a{};
    // inet_pton accepts only four dotted decimals, and the address is printed again by inet_ntop
    // for the URL.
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
    // Only a strict dotted address is probed: inet_addr would take forms
    // such as "0x7f.1" and connect where the text does not say.
    const bool firstUsable = ip != nullptr && qyn::isStrictIpv4(ip);
    // Only a non-empty first address that fails the check is logged; an empty one falls through to
    // the second address quietly.
    if (ip != nullptr && *ip != '\0' && !firstUsable) {
        QYN_LOG(2, "not a device address, not probed: %s", ForLog(ip).c_str());
    }
    // The second address is used when the first is not strict, the probe port is out of range, or
    // the probe fails; it is never probed itself, and BrowserUrl turns away a bad one.
    const bool useFirst = firstUsable && probePort > 0 && probePort <= 65535 &&
                          hooks_.probe(static_cast<uint32_t>(qyn::textToIPv4(ip, AF_INET)),
                                       static_cast<uint16_t>(probePort), timings_.probeTimeoutMs);
    const char* chosen = useFirst ? ip : ip2;
    const std::string url = BrowserUrl(chosen, httpPort, httpType);
    if (url.empty()) {
        QYN_LOG(2, "no web page address for %s port %d", ForLog(chosen).c_str(), httpPort);
        return false;
    }
    return hooks_.openUrl(url);
}

bool CFindraManage::OpenBrowser(const char* ip, const char* ip2, int probePort, int httpPort,
                                int httpType) {
    return OpenChosen(ip, ip2, probePort, httpPort, httpType);
}

bool CFindraManage::OpenDefultBrowser(const char* mac) {
    const std::string key = mac != nullptr ? mac : "";
    DevicePtr d = FindExact(key);
    if (!d) {
        QYN_LOG(2, "not fount device, mac: %s", key.c_str());
        return false;
    }
    // The data port is probed, the page opens on the HTTP port, and always as plain http.
    return OpenChosen(d->ip, d->ip2, d->dataPort, d->httpPort, 0);
}

void CFindraManage::SetWebPageOpener(std::function<bool(const std::string& url)> opener) {
    WebPageOpener& installed = Opener();
    qyn::LockGuard guard(installed.lock);
    // An empty opener makes DefaultOpenUrl log and fail; an openUrl hook given at construction is
    // not affected.
    installed.open = std::move(opener);
}

bool CFindraManage::ProbeTcpPort(uint32_t addr, uint16_t port, int timeoutMs) {
    return qyn::probeTcpPort(addr, port, timeoutMs);
}

void CFindraManage::GetLocalNetInfo(std::string& ip, std::string& mask, std::string& gateway,
                                    std::string& dns) {
    const std::vector<qyn::LocalInterface> interfaces = qyn::listLocalInterfaces();
    // With no interfaces, all four outputs keep what the caller passed.
    if (interfaces.empty()) return;

    std::string firstDns;
    {
        // The first nameserver line with a valid IPv4 address wins; a missing file leaves the DNS
        // empty.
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
            // Only default-route rows of this interface count, and the first one is taken.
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
    // The last IPv4 address of the last adapter besides loopback.
    for (const qyn::LocalInterface& i : interfaces) {
        if ((i.flags & IFF_LOOPBACK) != 0) continue;
        for (const qyn::LocalInterface::Ipv4& a : i.ipv4) {
            ip = qyn::addressToText(a.address, AF_INET);
            mask = qyn::addressToText(a.mask, AF_INET);
            gateway = gatewayOf(i.name.c_str());
            dns = firstDns;
        }
    }
}

void CFindraManage::DeviceTypeName(int type, std::string& name) {
    static const char* const kNames[] = {"DVR",  "DVS",     "IP Camera", "NVR",
                                         "MDVR", "Decoder", "Storage"};
    // Types outside 0 to 6 leave name as it was.
    if (type >= 0 && type < 7) name = kNames[type];
}
