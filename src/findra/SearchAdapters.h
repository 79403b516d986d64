// Which local IPv4 addresses the search joins its group on.
#pragma once

#include <netinet/in.h>

#include <string_view>
#include <vector>

namespace qyn::search {

// Empty text: every interface that is up, multicast-capable and not loopback.
// Otherwise the interfaces whose name, or one of whose IPv4 addresses in
// dotted form, equals the text (loopback included). Addresses in network order.
std::vector<in_addr> ResolveAdapters(std::string_view text);

}  // namespace qyn::search
