/*
 * Turns an adapter setting into IPv4 addresses taken from getifaddrs. Empty text takes every
 * interface that is up, multicast-capable and not loopback; any other text must equal an interface
 * name or its dotted address. Addresses keep the system's order, and repeats are dropped. The
 * result is empty when the listing fails.
 */
#include "platform/search/SearchAdapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>
#include <memory>
#include <string>

namespace qyn::search {

std::vector<in_addr> ResolveAdapters(std::string_view text) {
    std::vector<in_addr> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    // The guard frees the list on every return path.
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> guard(list, &freeifaddrs);
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
        const in_addr addr = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr;
        bool take = false;
        if (text.empty()) {
            take = (a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_MULTICAST) &&
                   !(a->ifa_flags & IFF_LOOPBACK);
        } else {
            char buf[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &addr, buf, sizeof buf);
            take = (a->ifa_name != nullptr && text == a->ifa_name) || text == buf;
        }
        // An address reported on several entries is kept once.
        const bool dup = std::any_of(out.begin(), out.end(),
                                     [&](const in_addr& o) { return o.s_addr == addr.s_addr; });
        if (take && !dup) out.push_back(addr);
    }
    return out;
}

}  // namespace qyn::search
