/*
 * Reads the system's interface list with getifaddrs on each call and groups it into per-name
 * LocalInterface records, which enumAdapters turns into AdapterInfo records for a visitor. It also
 * converts MAC addresses between bytes, text and 48-bit integers, and IPv4 addresses between
 * values and text. listLocalInterfaces is the only reader of the system list. enumAdapters, and
 * getLocalMac through it, build on it, drop loopback and turn addresses into dotted text. The MAC
 * helpers do not use the list and keep the most significant byte first.
 */
#include "foundation/system/NetworkAdapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "foundation/memory/CHandle.h"

namespace qyn {

namespace {

std::string Ipv4Text(uint32_t address) {
    // A failed conversion leaves the zeroed buffer, which gives an empty string.
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = address;
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

uint32_t Ipv4Of(const sockaddr* sa) {
    // Returns 0 for a missing or non-IPv4 address, which also covers an entry without a netmask.
    if (sa == nullptr || sa->sa_family != AF_INET) return 0;
    return reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr;
}

}  // namespace

std::vector<LocalInterface> listLocalInterfaces() {
    std::vector<LocalInterface> out;
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0) return out;
    const CHandle<ifaddrs, freeifaddrs> list(raw);

    // One entry per interface and family; gather them by name in the order
    // the system gives the names.
    for (const ifaddrs* a = list.get(); a != nullptr; a = a->ifa_next) {
        if (a->ifa_name == nullptr) continue;
        // Searches linearly for each entry; the flags and index come from the first entry seen for
        // a name.
        auto it = std::find_if(out.begin(), out.end(),
                               [&](const LocalInterface& x) { return x.name == a->ifa_name; });
        if (it == out.end()) {
            LocalInterface info;
            info.name = a->ifa_name;
            info.flags = a->ifa_flags;
            // 0 when the name cannot be mapped to an index.
            info.index = if_nametoindex(a->ifa_name);
            out.push_back(std::move(info));
            it = out.end() - 1;
        }
        // The interface is recorded even when this entry has no address. Entries of other
        // families, such as IPv6, only add the name.
        if (a->ifa_addr == nullptr) continue;
        if (a->ifa_addr->sa_family == AF_PACKET) {
            const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
            // sll_halen is clamped to the 8 bytes of sll_addr.
            const size_t n = std::min<size_t>(ll->sll_halen, sizeof ll->sll_addr);
            it->hardware.assign(ll->sll_addr, ll->sll_addr + n);
        } else if (a->ifa_addr->sa_family == AF_INET) {
            it->ipv4.push_back({Ipv4Of(a->ifa_addr), Ipv4Of(a->ifa_netmask)});
        }
    }
    return out;
}

int enumAdapters(const AdapterVisitor& visitor) {
    std::vector<AdapterInfo> adapters;
    for (const LocalInterface& i : listLocalInterfaces()) {
        if ((i.flags & IFF_LOOPBACK) != 0) continue;
        AdapterInfo info;
        info.adapterName = i.name;
        info.description = i.name;
        info.index = i.index;
        // AdapterInfo holds 8 address bytes, the same as sll_addr, so this clamp only keeps that
        // bound.
        const size_t n = std::min(i.hardware.size(), sizeof info.address);
        std::copy_n(i.hardware.begin(), n, info.address);
        info.addressLength = static_cast<uint32_t>(n);
        for (const LocalInterface::Ipv4& a : i.ipv4) {
            info.ipAddresses.push_back({Ipv4Text(a.address), Ipv4Text(a.mask)});
        }
        adapters.push_back(std::move(info));
    }
    // Only interfaces left after removing loopback count, so a host with nothing but loopback also
    // gets -1.
    if (adapters.empty()) return -1;

    int count = 0;
    for (AdapterInfo& info : adapters) {
        // This placeholder is what lets callers use ipAddresses.front() without a check.
        if (info.ipAddresses.empty()) info.ipAddresses.push_back({"0.0.0.0", "0.0.0.0"});
        ++count;
        // count is raised before the call, so the adapter whose visitor returns false is counted.
        if (!visitor(&info)) break;
    }
    return count;
}

bool getLocalMac(std::span<uint8_t, 6> mac) {
    bool found = false;
    // The visitor records what it saw; -1 (no adapter) leaves found false.
    (void)enumAdapters([&](const AdapterInfo* info) {
        // Copies 6 of the 8 address bytes of the first adapter. An adapter without a link-layer
        // address yields six zero bytes and is still reported as found.
        std::memcpy(mac.data(), info->address, 6);
        found = true;
        return false;
    });
    return found;
}

void formatMac(std::string& out, std::span<const uint8_t, 6> mac, char separator, bool lower) {
    // The 20 bytes hold the 17 characters of the separated form plus the terminator, and clamping
    // n turns a snprintf error into an empty string. For bytes 0A 1B 2C 3D 4E 5F with ':' and
    // lower set, the text is '0a:1b:2c:3d:4e:5f'.
    char text[20] = {};
    int n;
    if (separator != 0) {
        const char* f =
            lower ? "%02x%c%02x%c%02x%c%02x%c%02x%c%02x" : "%02X%c%02X%c%02X%c%02X%c%02X%c%02X";
        n = std::snprintf(text, sizeof text, f, mac[0], separator, mac[1], separator, mac[2],
                          separator, mac[3], separator, mac[4], separator, mac[5]);
    } else {
        const char* f = lower ? "%02x%02x%02x%02x%02x%02x" : "%02X%02X%02X%02X%02X%02X";
        n = std::snprintf(text, sizeof text, f, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    }
    out.assign(text, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof text) - 1)));
}

std::string formatMac(std::span<const uint8_t, 6> mac, char separator, bool lower) {
    std::string out;
    formatMac(out, mac, separator, lower);
    return out;
}

void formatMacFromUInt64(std::string& out, uint64_t value, char separator, bool lower) {
    uint8_t mac[6];
    // Byte i takes bits 8*(5-i) to 8*(5-i)+7, so 0x0A1B2C3D4E5F gives 0A 1B 2C 3D 4E 5F; the cast
    // drops every bit above 48.
    for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(value >> (8 * (5 - i)));
    formatMac(out, mac, separator, lower);
}

std::string formatMacFromUInt64(uint64_t value, char separator, bool lower) {
    std::string out;
    formatMacFromUInt64(out, value, separator, lower);
    return out;
}

uint8_t* parseMac(std::string text, std::span<uint8_t, 6> mac, char separator) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string format;
    for (int i = 0; i < 6; ++i) {
        if (i > 0 && separator != 0) {
            // A '%' separator is doubled so that sscanf matches it literally. With ':' the format
            // reads '%02X:%02X:...'.
            if (separator == '%') format += '%';
            format += separator;
        }
        format += "%02X";
    }
    unsigned int f[6] = {};
    // Each field reads at most two hexadecimal digits, and text after the sixth field is not
    // examined.
    const int read =
        std::sscanf(text.c_str(), format.c_str(), &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]);
    if (read != 6) return nullptr;
    for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(f[i]);
    return mac.data();
}

uint64_t macToUInt64(const uint8_t* mac) {
    if (mac == nullptr) return 0;
    uint64_t v = 0;
    // For bytes 0A 1B 2C 3D 4E 5F the result is 0x0A1B2C3D4E5F.
    for (int i = 0; i < 6; ++i) v = v << 8 | mac[i];
    return v;
}

bool isValidMacText(const char* text, char separator) {
    if (text == nullptr) return false;
    int digits = 0;
    long lastSeparator = -1;
    for (long i = 0; text[i] != '\0'; ++i) {
        const char c = text[i];
        // A separator counts only at index 2 or three places after the previous one; anywhere else
        // it fails the hex test. Separators are optional, so 'AABBCCDDEEFF' and
        // 'AA:BB:CC:DD:EE:FF' both pass.
        if (separator != 0 && c == separator &&
            ((lastSeparator < 0 && i == 2) || (lastSeparator >= 0 && i == lastSeparator + 3))) {
            lastSeparator = i;
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        ++digits;
    }
    return digits == 12;
}

std::string addressToText(uint32_t address, int family) {
    if (family == AF_INET) {
        char text[22] = {};
        in_addr a{};
        a.s_addr = address;
        inet_ntop(AF_INET, &a, text, sizeof text);
        return text;
    }
    if (family == AF_INET6) {
        char text[65] = {};
        in6_addr a{};
        // Bytes 0 to 9 stay zero from value-initialization, which gives the ::ffff: prefix in
        // front of the four address bytes.
        a.s6_addr[10] = 0xFF;
        a.s6_addr[11] = 0xFF;
        std::memcpy(&a.s6_addr[12], &address, 4);
        inet_ntop(AF_INET6, &a, text, sizeof text);
        return text;
    }
    return {};
}

uint64_t textToIPv4(const char* text, int family) {
    if (text == nullptr || family != AF_INET) return ~uint64_t{0};
    in_addr a{};
    if (inet_pton(AF_INET, text, &a) != 1) return ~uint64_t{0};
    return a.s_addr;
}

}  // namespace qyn
