#include "device/socket/StrictIpv4.h"

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/system/NetworkAdapters.h"

namespace qyn {

namespace {

// Longest dotted IPv4 text, "255.255.255.255".
constexpr std::size_t kMaxIpv4Text = 15;

}  // namespace

bool isStrictIpv4(std::string_view text) {
    if (text.empty() || text.size() > kMaxIpv4Text || text.find('\0') != std::string_view::npos) {
        return false;
    }
    // inet_pton takes only four decimal fields of 0 to 255 without leading
    // zeros, and nothing around them.
    return textToIPv4(std::string(text).c_str(), AF_INET) != ~uint64_t{0};
}

}  // namespace qyn
