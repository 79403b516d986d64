/*
 * Lists the local IPv4 addresses the search should use. It walks every address of every local
 * interface and keeps each one the text selects that is not already in the list.
 */
#include "findra/SearchAdapters.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>

#include "foundation/system/NetworkAdapters.h"

namespace qyn::search {

std::vector<in_addr> ResolveAdapters(std::string_view text) {
    std::vector<in_addr> out;
    for (const LocalInterface& i : listLocalInterfaces()) {
        for (const LocalInterface::Ipv4& a : i.ipv4) {
            in_addr addr{};
            addr.s_addr = a.address;
            bool take = false;
            if (text.empty()) {
                take = (i.flags & IFF_UP) && (i.flags & IFF_MULTICAST) && !(i.flags & IFF_LOOPBACK);
            } else {
                char buf[INET_ADDRSTRLEN] = {};
                inet_ntop(AF_INET, &addr, buf, sizeof buf);
                // A name match takes every IPv4 address of that interface; an address match takes
                // only the address whose dotted form equals the text.
                take = text == i.name || text == buf;
            }
            const bool dup = std::any_of(out.begin(), out.end(),
                                         [&](const in_addr& o) { return o.s_addr == addr.s_addr; });
            if (take && !dup) out.push_back(addr);
        }
    }
    return out;
}

}  // namespace qyn::search
