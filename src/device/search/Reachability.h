// How to reach a device: whether a TCP port answers within a time-out, and
// which of a device's two addresses to use (the address form to connect to
// is device/socket/StrictIpv4.h).
#pragma once

#include <cstdint>
#include <string>

#include "device/search/DeviceInfo.h"

namespace qyn {

// True when a TCP connection to the address (network byte order) and port
// completes within the time-out. Blocks the caller for at most that long.
[[nodiscard]] bool probeTcpPort(std::uint32_t address, std::uint16_t port, int timeoutMs);
// The same for a dotted-quad text; false for a null, empty or malformed text.
[[nodiscard]] bool probeTcpPort(const char* address, std::uint16_t port, int timeoutMs);

// How long the choice waits for the second address.
struct ReachabilityTimings {
    int pickProbeMs = 200;
};

// The device's second address when its port (the data port for 0) answers
// within the probe time, otherwise its first address; empty for no device
// and when the address it would give is not strict dotted IPv4 (a log line).
std::string pickReachableAddress(const DeviceInfo* device, std::uint16_t port,
                                 const ReachabilityTimings& timings = {});

// Adding a route for the link-local range needs root and a shell command;
// it is not done here: logs and returns false.
[[nodiscard]] bool addLinkLocalRoute();

}  // namespace qyn
