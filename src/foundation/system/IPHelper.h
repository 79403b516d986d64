// Static helpers that list and test the local IPv4 addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Addresses are IPv4 in network byte order.
class CIPHelper {
public:
    virtual ~CIPHelper() = default;

    // Nothing to start or stop on this system; 0 like a successful start-up.
    [[nodiscard]] static int Startup();
    static int Cleanup();

    [[nodiscard]] static bool GetHostName(char* buffer, size_t size);
    // The host name's IPv4 addresses, at most 10; 0 when the name does not
    // resolve.
    [[nodiscard]] static int GetLocalIPsByHostName(uint32_t (&addresses)[10]);
    // The first address of each adapter, at most 10; 0 when the adapters
    // cannot be read.
    [[nodiscard]] static int GetLocalIPsByAdapters(uint32_t (&addresses)[10]);
    // The first address of each adapter, appended; returns how many.
    [[nodiscard]] static int GetLocalIPs(std::vector<uint32_t>& addresses);
    // Whether any address of any adapter is this one.
    static bool IsLocalIP(uint32_t address);
};
