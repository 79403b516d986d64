/*
 * Checks MAC text formatting, parsing and packing, IPv4 text conversion, and adapter listing
 * through the qyn functions and CIPHelper. The adapter tests run their code through InNamespace,
 * which applies the shell setup and returns the lambda's string; a result starting with "SKIP"
 * means the namespace could not be made, so the test skips instead of failing. Describe turns an
 * enumAdapters pass into one text line per adapter plus a count, so one string comparison covers
 * name, index, MAC, addresses and masks.
 */
#include "foundation/system/NetworkAdapters.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>

#include "foundation/system/IPHelper.h"

#include "support/NetNamespace.h"

namespace {

using Mac = std::array<uint8_t, 6>;
// The leading zero byte matters for the 64-bit form: packed most significant byte first, this
// gives 0x001A2B3C4D5E, i.e. 0x1A2B3C4D5E.
const Mac kMac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};

TEST(MacText, Format) {
    // Separator 0 means no separator at all; the bool selects lower-case hex when true.
    EXPECT_EQ(qyn::formatMac(kMac, ':', false), "00:1A:2B:3C:4D:5E");
    EXPECT_EQ(qyn::formatMac(kMac, '-', true), "00-1a-2b-3c-4d-5e");
    EXPECT_EQ(qyn::formatMac(kMac, 0, true), "001a2b3c4d5e");
    EXPECT_EQ(qyn::formatMac(kMac, 0, false), "001A2B3C4D5E");
    std::string out = "stale";
    // The overload taking an output string replaces its content, so "stale" is gone, not prefixed.
    qyn::formatMac(out, kMac, ':', true);
    EXPECT_EQ(out, "00:1a:2b:3c:4d:5e");

    EXPECT_EQ(qyn::formatMacFromUInt64(0x001A2B3C4D5Eull, ':', false), "00:1A:2B:3C:4D:5E");
    // Only the low 48 bits are used: the 0xFFFF in the top two bytes is dropped.
    EXPECT_EQ(qyn::formatMacFromUInt64(0xFFFF001A2B3C4D5Eull, 0, true), "001a2b3c4d5e");
}

TEST(MacText, Parse) {
    struct Case {
        std::string text;
        char separator;
        bool ok;
    };
    // A parse must match the given separator exactly and needs all six hex pairs; a wrong
    // separator, five groups, non-hex digits and empty text all fail.
    const Case cases[] = {
        {"00:1a:2b:3c:4d:5e", ':', true},
        {"00:1A:2B:3C:4D:5E", ':', true},
        {"00:1a:2b:3c:4d:5e", '-', false},
        {"001A2B3C4D5E", 0, true},
        {"00:1A:2B:3C:4D", ':', false},
        {"00:1A:2B:3C:4D:XX", ':', false},
        {"", ':', false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Mac mac{};
        // parseMac returns the start of the filled array on success and nullptr on failure, so
        // callers can test the result directly.
        uint8_t* r = qyn::parseMac(c.text, mac, c.separator);
        EXPECT_EQ(r != nullptr, c.ok);
        if (c.ok) {
            EXPECT_EQ(r, mac.data());
            EXPECT_EQ(mac, kMac);
        }
    }
}

TEST(MacText, ToUInt64) {
    EXPECT_EQ(qyn::macToUInt64(kMac.data()), 0x1A2B3C4D5Eull);
    const Mac all = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(qyn::macToUInt64(all.data()), 0xFFFFFFFFFFFFull);
    // A null pointer packs to 0 instead of being read.
    EXPECT_EQ(qyn::macToUInt64(nullptr), 0u);
}

TEST(MacText, Validity) {
    struct Case {
        const char* text;
        char separator;
        bool valid;
    };
    // isValidMacText accepts twelve bare hex digits even when ':' is given, and a trailing
    // separator after the sixth pair, but rejects a misplaced or doubled separator, a short last
    // pair, a non-hex digit and fourteen digits.
    const Case cases[] = {
        {"00:1A:2B:3C:4D:5E", ':', true},
        {"001A2B3C4D5E", ':', true},
        {"00:1A:2B::3C4D5E", ':', false},
        {"00:1A:2B:3C:4D:5E:", ':', true},  // a separator three places on is allowed
        {"00:1A:2B:3C:4D:5", ':', false},
        {"0:01A:2B:3C:4D:5E", ':', false},
        {"00-1a-2b-3c-4d-5e", '-', true},
        {"00-1a-2b-3c-4d-5e", ':', false},
        {"00:1A:2B:3C:4D:5G", ':', false},
        {"001A2B3C4D5E00", 0, false},
        {nullptr, ':', false},
    };
    for (const Case& c : cases) {
        // A null text pointer cannot be streamed as a C string, so the message prints "(null)" in
        // its place.
        EXPECT_EQ(qyn::isValidMacText(c.text, c.separator), c.valid)
            << (c.text ? c.text : "(null)");
    }
}

TEST(AddressText, Conversions) {
    in_addr a{};
    inet_pton(AF_INET, "192.168.1.20", &a);
    EXPECT_EQ(qyn::addressToText(a.s_addr, AF_INET), "192.168.1.20");
    // AF_INET6 gives the IPv4-mapped form, and a family other than the two IP families gives an
    // empty string.
    EXPECT_EQ(qyn::addressToText(a.s_addr, AF_INET6), "::ffff:192.168.1.20");
    EXPECT_EQ(qyn::addressToText(a.s_addr, AF_UNIX), "");

    EXPECT_EQ(qyn::textToIPv4("192.168.1.20", AF_INET), a.s_addr);
    // Failure is the all-ones 64-bit value, which no 32-bit address can equal; the wrong family,
    // three-part text and null all return it.
    EXPECT_EQ(qyn::textToIPv4("1.2.3.4", AF_INET6), ~uint64_t{0});
    EXPECT_EQ(qyn::textToIPv4("1.2.3", AF_INET), ~uint64_t{0});
    EXPECT_EQ(qyn::textToIPv4(nullptr, AF_INET), ~uint64_t{0});
}

TEST(Adapters, VisitorThatStopsCountsOne) {
    int calls = 0;
    // The visitor returns false after its first call, so enumeration stops there and n reports one
    // adapter visited.
    const int n = qyn::enumAdapters([&](const qyn::AdapterInfo* info) {
        ++calls;
        EXPECT_FALSE(info->adapterName.empty());
        EXPECT_FALSE(info->ipAddresses.empty());
        return false;
    });
    // -1 is the result when only loopback exists, so the checks below cannot apply.
    if (n == -1) GTEST_SKIP() << "no adapter besides loopback here";
    EXPECT_EQ(n, 1);
    EXPECT_EQ(calls, 1);
}

using qyn::test::InNamespace;

// Each adapter becomes "name description index>0 MAC length ip/mask...", and the last line gives
// enumAdapters' count; returning true visits every adapter.
std::string Describe() {
    std::ostringstream s;
    const int n = qyn::enumAdapters([&](const qyn::AdapterInfo* a) {
        s << a->adapterName << ' ' << a->description << ' ' << (a->index > 0) << ' '
          << qyn::formatMac(std::span<const uint8_t, 6>(a->address, 6), ':', false) << ' '
          << a->addressLength;
        for (const auto& ip : a->ipAddresses) s << ' ' << ip.address << '/' << ip.mask;
        s << '\n';
        return true;
    });
    s << "count " << n << '\n';
    return s.str();
}

TEST(Adapters, ListsLinkLayerAddressesAndSkipsLoopback) {
    // Makes a veth pair with fixed MACs; v0 gets two addresses in different subnets and v1 none,
    // so both the multi-address and no-address paths are listed.
    const std::string out = InNamespace(
        "ip link set lo up && "
        "ip link add v0 address 00:1a:2b:3c:4d:5e type veth peer name v1 "
        "address 02:00:00:00:00:01 && "
        "ip addr add 10.9.0.1/24 dev v0 && ip addr add 10.9.1.1/16 dev v0",
        [] {
            std::string s = Describe();
            Mac mac{};
            // getLocalMac fills the MAC of an adapter picked by the system's order, which is why
            // the expectation at 171 depends on which adapter was listed first.
            const bool found = qyn::getLocalMac(mac);
            s += "mac " + std::to_string(found) + " " + qyn::formatMac(mac, ':', false) + "\n";
            in_addr a{};
            inet_pton(AF_INET, "10.9.1.1", &a);
            s += "local " + std::to_string(CIPHelper::IsLocalIP(a.s_addr));
            inet_pton(AF_INET, "127.0.0.1", &a);
            s += std::to_string(CIPHelper::IsLocalIP(a.s_addr));
            inet_pton(AF_INET, "10.9.0.2", &a);
            s += std::to_string(CIPHelper::IsLocalIP(a.s_addr)) + "\n";
            return s;
        });
    // rfind with position 0 is a prefix test for "SKIP".
    if (out.rfind("SKIP", 0) == 0) GTEST_SKIP() << out;
    // The order of v0 and v1 is the system's; both are there, loopback not.
    EXPECT_NE(out.find("v0 v0 1 00:1A:2B:3C:4D:5E 6 10.9.0.1/255.255.255.0 10.9.1.1/255.255.0.0\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("v1 v1 1 02:00:00:00:00:01 6 0.0.0.0/0.0.0.0\n"), std::string::npos) << out;
    // Loopback must not appear, even though the setup brought it up.
    EXPECT_EQ(out.find("lo "), std::string::npos) << out;
    EXPECT_NE(out.find("count 2\n"), std::string::npos) << out;
    const bool v0First = out.find("v0 ") < out.find("v1 ");
    EXPECT_NE(out.find(v0First ? "mac 1 00:1A:2B:3C:4D:5E" : "mac 1 02:00:00:00:00:01"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("local 100\n"), std::string::npos) << out;
}

// With only loopback, the count is -1, getLocalMac reports false, and the adapter-based address
// list is empty.
TEST(Adapters, OnlyLoopbackMeansNoAdapter) {
    const std::string out = InNamespace("ip link set lo up", [] {
        Mac mac{};
        uint32_t ips[10] = {};
        std::string s = Describe();
        s += "mac " + std::to_string(qyn::getLocalMac(mac));
        s += " by adapters " + std::to_string(CIPHelper::GetLocalIPsByAdapters(ips)) + "\n";
        return s;
    });
    if (out.rfind("SKIP", 0) == 0) GTEST_SKIP() << out;
    EXPECT_EQ(out, "count -1\nmac 0 by adapters 0\n");
}

TEST(Adapters, AtMostTenFirstAddresses) {
    // Starting from "true" lets every loop pass append " && ..." uniformly.
    std::string setup = "true";
    for (int i = 0; i < 6; ++i) {
        const std::string a = "a" + std::to_string(i), b = "b" + std::to_string(i);
        setup += " && ip link add " + a + " type veth peer name " + b + " && ip addr add 10.8." +
                 std::to_string(2 * i) + ".1/24 dev " + a + " && ip addr add 10.8." +
                 std::to_string(2 * i + 1) + ".1/24 dev " + b + " && ip addr add 10.7." +
                 std::to_string(i) + ".1/24 dev " + a;
    }
    const std::string out = InNamespace(setup, [] {
        uint32_t ips[10] = {};
        // The ten-slot array caps the result at 10 of the 12 adapters.
        const int capped = CIPHelper::GetLocalIPsByAdapters(ips);
        std::vector<uint32_t> all = {0x01020304};
        // GetLocalIPs appends to the vector and returns how many it added: 12 added to the seed
        // 0x01020304 makes size 13.
        const int appended = CIPHelper::GetLocalIPs(all);
        std::string s = std::to_string(capped) + " " + std::to_string(appended) + " " +
                        std::to_string(all.size());
        for (uint32_t ip : all) s += " " + qyn::addressToText(ip, AF_INET);
        return s;
    });
    if (out.rfind("SKIP", 0) == 0) GTEST_SKIP() << out;
    EXPECT_EQ(out.substr(0, 8), "10 12 13") << out;
    // The first address of each adapter only, never the second.
    EXPECT_EQ(out.find("10.7."), std::string::npos) << out;
    EXPECT_NE(out.find("10.8.11.1"), std::string::npos) << out;
}

// A null buffer fails; the host-name address lookup fits its ten-slot array; Startup and Cleanup
// both report 0.
TEST(IPHelper, HostName) {
    char name[256] = {};
    EXPECT_TRUE(CIPHelper::GetHostName(name, sizeof name));
    EXPECT_GT(std::strlen(name), 0u);
    EXPECT_FALSE(CIPHelper::GetHostName(nullptr, 10));
    uint32_t ips[10] = {};
    const int n = CIPHelper::GetLocalIPsByHostName(ips);
    EXPECT_GE(n, 0);
    EXPECT_LE(n, 10);
    EXPECT_EQ(CIPHelper::Startup(), 0);
    EXPECT_EQ(CIPHelper::Cleanup(), 0);
}

}  // namespace
