// The local network adapters and MAC address conversions. Loopback is left
// out of the adapter list: the adapter selector only offers real networks.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace qyn {

// One interface as the system lists it, its entries gathered by name.
struct LocalInterface {
    struct Ipv4 {
        uint32_t address = 0;  // network byte order
        uint32_t mask = 0;
    };
    std::string name;
    unsigned flags = 0;  // IFF_* of the interface
    uint32_t index = 0;
    std::vector<uint8_t> hardware;  // link-layer address; empty without one
    std::vector<Ipv4> ipv4;
};

// Every interface, loopback included, in the order the system gives the names;
// empty when the list cannot be read. The one reader of the system's list.
std::vector<LocalInterface> listLocalInterfaces();

// One adapter as the system lists it.
struct AdapterInfo {
    struct IpAddress {
        std::string address;  // dotted IPv4 text
        std::string mask;
    };
    std::string adapterName;             // the interface name
    std::string description;             // the same name: the system keeps no other
    uint32_t index = 0;                  // interface index
    uint32_t addressLength = 0;          // bytes of address used, 0 without link layer
    uint8_t address[8] = {};             // hardware address
    std::vector<IpAddress> ipAddresses;  // at least one; "0.0.0.0" when it has none
};

// Called once per adapter; false stops the walk. The record lives only for
// the call.
using AdapterVisitor = std::function<bool(const AdapterInfo*)>;

// Walks the adapters in the system's order; returns how many were handed to
// the visitor (the one that stopped the walk included), or -1 when the list
// cannot be read or holds no adapter.
[[nodiscard]] int enumAdapters(const AdapterVisitor& visitor);

// The first adapter's hardware address; false when there is no adapter.
[[nodiscard]] bool getLocalMac(std::span<uint8_t, 6> mac);

// Six two-digit fields, joined by separator unless it is 0; capitals unless
// lower is set.
std::string formatMac(std::span<const uint8_t, 6> mac, char separator, bool lower);
void formatMac(std::string& out, std::span<const uint8_t, 6> mac, char separator, bool lower);
// The low 48 bits, most significant byte first.
std::string formatMacFromUInt64(uint64_t value, char separator, bool lower);
void formatMacFromUInt64(std::string& out, uint64_t value, char separator, bool lower);

// Reads six hexadecimal fields joined by separator (none when 0), either case;
// mac.data() when all six were read, otherwise nullptr.
uint8_t* parseMac(std::string text, std::span<uint8_t, 6> mac, char separator);

// The 48-bit value of 6 bytes, first byte most significant; 0 for nullptr.
uint64_t macToUInt64(const uint8_t* mac);

// Exactly 12 hexadecimal digits, with separators allowed after the first
// field and then every three characters.
bool isValidMacText(const char* text, char separator);

// Text of an IPv4 address in network byte order. For AF_INET6 the address is
// written in its IPv4-mapped form (::ffff:a.b.c.d); other families give "".
std::string addressToText(uint32_t address, int family);

// The IPv4 address (network byte order) of the text for AF_INET; all 64 bits
// set for a null or bad text or any other family.
uint64_t textToIPv4(const char* text, int family);

}  // namespace qyn
