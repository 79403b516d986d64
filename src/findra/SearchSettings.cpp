/*
 * Reads the search settings from the Search section of the application ini and checks each value.
 * Where a value is malformed or out of range, it logs a line and keeps the built-in default.
 */
#include <arpa/inet.h>

#include <cstdlib>
#include <string>

#include "findra/FindraSearchEngine.h"
#include "foundation/settings/IniFile.h"
#include "log/Log.h"

namespace qyn::search {

namespace {
constexpr size_t kMaxDestinations = 64;
}

std::vector<Destination> ParseDestinations(std::string_view text, uint16_t defaultPort) {
    std::vector<Destination> out;
    size_t pos = 0;
    // pos may equal the size, so a text ending in a separator ends on an empty item. The cap
    // counts accepted destinations, so at most 64 are returned however many items are skipped.
    while (pos <= text.size() && out.size() < kMaxDestinations) {
        size_t end = text.find_first_of(", ;", pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string item(text.substr(pos, end - pos));
        pos = end + 1;
        // Separators may repeat, as in "a, b", and the empty items between them are skipped.
        if (item.empty()) continue;
        Destination d;
        d.port = defaultPort;
        std::string host = item;
        const size_t colon = item.find(':');
        if (colon != std::string::npos) {
            host = item.substr(0, colon);
            const std::string port = item.substr(colon + 1);
            char* tail = nullptr;
            const long v = std::strtol(port.c_str(), &tail, 10);
            if (port.empty() || *tail != '\0' || v < 1 || v > 65535) {
                QYN_LOG(2, "search destination skipped: %s", item.c_str());
                continue;
            }
            d.port = static_cast<uint16_t>(v);
        }
        if (inet_pton(AF_INET, host.c_str(), &d.addr) != 1) {
            QYN_LOG(2, "search destination skipped: %s", item.c_str());
            continue;
        }
        out.push_back(d);
    }
    return out;
}

FindraSearchConfig LoadSearchConfig() {
    FindraSearchConfig c;
    const CIniFile& ini = GetAppIni();
    const std::string group = ini.GetStringA("Group", c.group, "Search");
    in_addr g{};
    if (inet_pton(AF_INET, group.c_str(), &g) == 1 && IN_MULTICAST(ntohl(g.s_addr))) {
        c.group = group;
    } else {
        QYN_LOG(2, "search group %s is not a multicast address, default kept", group.c_str());
    }
    auto port = [&](const wchar_t* key, uint16_t def, int lowest) {
        const int v = ini.GetInt(key, def, L"Search");
        if (v < lowest || v > 65535) {
            QYN_LOG(2, "search port %d out of range, default %u kept", v, def);
            return def;
        }
        return static_cast<uint16_t>(v);
    };
    c.devicePort = port(L"DevicePort", c.devicePort, 1);
    c.localPort = port(L"LocalPort", c.localPort, 0);
    // The already checked device port is the default port here, so DevicePort must be read before
    // this line.
    c.extraDestinations =
        ParseDestinations(ini.GetStringA("Destinations", "", "Search"), c.devicePort);
    const int gone = ini.GetInt(L"GoneTimeoutSec", 0, L"Search");
    c.goneTimeoutSec = gone > 0 ? gone : 0;
    c.allAdapters = ini.GetStringA("Adapter", "", "Search");
    const int ttl = ini.GetInt(L"MulticastTtl", c.multicastTtl, L"Search");
    if (ttl < 0 || ttl > 255) {
        QYN_LOG(2, "search multicast TTL %d out of range, default %d kept", ttl, c.multicastTtl);
    } else {
        c.multicastTtl = ttl;
    }
    return c;
}

}  // namespace qyn::search
