// Where an emulated device listens: its second address is loopback or none,
// the group socket hears only the group it joined on loopback, and addresses
// off loopback are had only when asked for in a network of the fleet's own.
#include "devemu/Fleet.h"
#include "devemu/FleetFile.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/NetNamespace.h"

namespace {

struct SecondAddressCase {
    const char* ip2;
    bool accepted;
};

// "0.0.0.0" means none; the first address again means nothing more to bind.
// clang-format off
const SecondAddressCase kSecondAddresses[] = {
    {"0.0.0.0", true},
    {"127.2.0.1", true},
    {"127.255.255.254", true},
    {"127.1.0.1", true},
    {"192.168.1.10", false},
    {"10.0.0.1", false},
    {"239.255.77.70", false},
    {"255.255.255.255", false},
    {"0.0.0.1", false},
    {"", false},
    {"127.2.0", false},
    {"localhost", false},
    {" 127.2.0.1", false},
};
// clang-format on

class SecondAddressTest : public ::testing::TestWithParam<SecondAddressCase> {};

TEST_P(SecondAddressTest, FleetFileRefusesOneThatIsNeitherLoopbackNorNone) {
    const auto& c = GetParam();
    const std::string json = std::string(R"({"devices": [{"mac": "02:AA:00:00:00:07", )") +
                             R"("ip": "127.1.0.1", "ip2": ")" + c.ip2 + R"("}]})";
    devemu::FleetPlan plan;
    std::string error;
    EXPECT_EQ(devemu::parseFleetJson(json, plan, error), c.accepted) << error;
    if (c.accepted) {
        ASSERT_EQ(plan.devices.size(), 1u);
        EXPECT_EQ(plan.devices[0].config.ip2, c.ip2);
    } else {
        EXPECT_NE(error.find("02:AA:00:00:00:07"), std::string::npos) << error;
        EXPECT_NE(error.find(std::string("\"") + c.ip2 + "\""), std::string::npos) << error;
    }

    // The generated devices' template is held to the same rule.
    const std::string generated =
        std::string(R"({"generate": {"count": 1, "template": {"ip2": ")") + c.ip2 + R"("}}})";
    error.clear();
    EXPECT_EQ(devemu::parseFleetJson(generated, plan, error), c.accepted) << error;
    if (!c.accepted) {
        EXPECT_NE(error.find("template"), std::string::npos) << error;
    }
}

TEST_P(SecondAddressTest, FleetDoesNotStartWithOneThatIsNeitherLoopbackNorNone) {
    const auto& c = GetParam();
    devemu::FleetOptions options;
    options.multicast = false;
    devemu::Fleet fleet(options);
    devemu::DeviceConfig config;
    config.mac = "02:AA:00:00:00:08";
    config.ip = "127.1.0.1";
    config.ip2 = c.ip2;
    fleet.addDevice(config);
    std::string error;
    EXPECT_EQ(fleet.start(&error), c.accepted) << error;
    if (!c.accepted) {
        EXPECT_NE(error.find("02:AA:00:00:00:08"), std::string::npos) << error;
        EXPECT_NE(error.find(std::string("\"") + c.ip2 + "\""), std::string::npos) << error;
    }
    fleet.stop();
}

INSTANTIATE_TEST_SUITE_P(Table, SecondAddressTest, ::testing::ValuesIn(kSecondAddresses));

using qyn::test::InNamespace;

std::vector<uint8_t> Probe(uint32_t id) {
    std::vector<uint8_t> h(32, 0);
    std::memcpy(h.data(), "DSP1", 4);
    h[4] = 1;
    h[5] = 1;  // PROBE
    for (int i = 0; i < 4; ++i) h[8 + i] = static_cast<uint8_t>(id >> (8 * i));
    return h;
}

in_addr Addr(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a;
}

// A datagram socket bound to address:port that sends to the group out of the
// adapter with that address, kept on this host (TTL 0).
int GroupSender(const char* address) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = Addr(address);
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    const in_addr via = Addr(address);
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via);
    unsigned char ttl = 0, loop = 1;
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
    return fd;
}

bool SendTo(int fd, const char* group, uint16_t port, const std::vector<uint8_t>& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = Addr(group);
    to.sin_port = htons(port);
    return sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(bytes.size());
}

// Waits for one datagram whose request id (offset 8) is the given one.
bool Receive(int fd, uint32_t id) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) return false;
        uint8_t buf[65536];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n >= 12 && (buf[8] | buf[9] << 8 | buf[10] << 16 | uint32_t{buf[11]} << 24) == id)
            return true;
    }
}

// Another program on this host that joined the group on another adapter must
// not make the emulator hear that adapter's group traffic.
TEST(GroupSocket, HearsOnlyTheGroupJoinedOnLoopback) {
    const std::string out = InNamespace(
        "ip link set lo up && ip link add v0 type veth peer name v1 && "
        "ip addr add 10.9.0.1/24 dev v0 && ip link set v0 up && ip link set v1 up",
        []() -> std::string {
            constexpr uint16_t kPort = 19750;  // the namespace's own port space
            const char* group = "239.255.77.70";
            devemu::FleetOptions options;
            options.groupPort = kPort;
            devemu::Fleet fleet(options);
            devemu::DeviceConfig config;
            fleet.addDevice(config);
            std::string error;
            if (!fleet.start(&error)) return "cannot start: " + error;

            // The other program: in the group on v0, on the same port.
            const int member = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            int one = 1;
            setsockopt(member, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_addr = Addr(group);
            sa.sin_port = htons(kPort);
            ip_mreq mreq{};
            mreq.imr_multiaddr = Addr(group);
            mreq.imr_interface = Addr("10.9.0.1");
            if (bind(member, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
                setsockopt(member, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0)
                return "cannot join on v0";

            // A probe on v0: once the member has it, the emulator's socket
            // has had its chance too.
            const int onV0 = GroupSender("10.9.0.1");
            if (!SendTo(onV0, group, kPort, Probe(1)) || !Receive(member, 1))
                return "probe on v0 not delivered";
            // The sentinel on loopback, answered after anything queued before it.
            const int onLo = GroupSender("127.0.0.1");
            if (!SendTo(onLo, group, kPort, Probe(2)) || !Receive(onLo, 2))
                return "probe on loopback not answered";
            const size_t probes = fleet.transcript().count(config.mac, "PROBE");
            fleet.stop();
            close(onLo);
            close(onV0);
            close(member);
            return "probes " + std::to_string(probes);
        });
    if (out.rfind("SKIP", 0) == 0) GTEST_SKIP() << out;
    EXPECT_EQ(out, "probes 1");
}

// A fleet at an address off loopback, its group joined on the adapter given.
devemu::FleetOptions OffLoopback(bool optIn, const char* adapter) {
    devemu::FleetOptions options;
    options.offLoopbackInOwnNetwork = optIn;
    options.groupAdapter = adapter;
    return options;
}

std::string StartOffLoopback(const devemu::FleetOptions& options, const char* ip) {
    devemu::Fleet fleet(options);
    devemu::DeviceConfig config;
    config.ip = ip;
    fleet.addDevice(config);
    std::string error;
    return fleet.start(&error) ? "started" : error;
}

// Without the caller asking, an address off loopback is refused before
// anything is bound, wherever the fleet runs.
TEST(OffLoopback, RefusedUnlessAskedFor) {
    EXPECT_EQ(StartOffLoopback(OffLoopback(false, "127.0.0.1"), "192.0.2.10"),
              "not a loopback address: 192.0.2.10");
    devemu::FleetOptions onlyGroup = OffLoopback(false, "192.0.2.1");
    EXPECT_EQ(StartOffLoopback(onlyGroup, "127.1.0.1"),
              "not a loopback adapter for the group: 192.0.2.1");
    const std::string out = InNamespace(
        "ip link set lo up && ip link add v0 type veth peer name v1 && "
        "ip addr add 192.0.2.1/24 dev v0 && ip addr add 192.0.2.10/24 dev v0 && "
        "ip link set v0 up && ip link set v1 up",
        [] { return StartOffLoopback(OffLoopback(false, "127.0.0.1"), "192.0.2.10"); });
    if (out.rfind("SKIP", 0) == 0) GTEST_SKIP() << out;
    EXPECT_EQ(out, "not a loopback address: 192.0.2.10");
}

// Asked for in a namespace whose only adapters are loopback and a veth pair
// of its own, the device answers a probe sent to the group out of that
// adapter.
TEST(OffLoopback, AnsweredInANetworkOfItsOwn) {
    const std::string out = InNamespace(
        "ip link set lo up && ip link add v0 type veth peer name v1 && "
        "ip link set v0 multicast on && ip addr add 192.0.2.1/24 dev v0 && "
        "ip addr add 192.0.2.10/24 dev v0 && ip link set v0 up && ip link set v1 up",
        []() -> std::string {
            std::string why;
            if (!devemu::Fleet::ownNetworkOnly(&why)) return "not own: " + why;
            devemu::FleetOptions options = OffLoopback(true, "192.0.2.1");
            options.groupPort = 19751;  // the namespace's own port space
            devemu::Fleet fleet(options);
            devemu::DeviceConfig config;
            config.ip = "192.0.2.10";
            fleet.addDevice(config);
            std::string error;
            if (!fleet.start(&error)) return "cannot start: " + error;
            const int sender = GroupSender("192.0.2.1");
            const bool answered =
                SendTo(sender, options.group.c_str(), 19751, Probe(7)) && Receive(sender, 7);
            close(sender);
            fleet.stop();
            return answered ? "answered" : "not answered";
        });
    if (out.rfind("SKIP", 0) == 0) GTEST_SKIP() << out;
    EXPECT_EQ(out, "answered");
}

struct ForeignAdapterCase {
    const char* name;
    const char* setup;
    bool peerElsewhere;  // v1 moves to a namespace of a child
    const char* reason;
};

// clang-format off
const ForeignAdapterCase kForeignAdapters[] = {
    {"VethPeerElsewhere", "ip link add v0 type veth peer name v1", true,
     "adapter v0 (veth, its peer elsewhere) may reach another network"},
    {"Bridge", "ip link add b0 type bridge", false,
     "adapter b0 (bridge) may reach another network"},
    {"Ifb", "ip link add i0 type ifb", false, "adapter i0 (ifb) may reach another network"},
};
// clang-format on

class ForeignAdapterTest : public ::testing::TestWithParam<ForeignAdapterCase> {};
INSTANTIATE_TEST_SUITE_P(Table, ForeignAdapterTest, ::testing::ValuesIn(kForeignAdapters),
                         [](const auto& info) { return std::string(info.param.name); });

// An adapter that may lead elsewhere makes the fleet refuse addresses off
// loopback even when asked for.
TEST_P(ForeignAdapterTest, MakesTheFleetRefuseAddressesOffLoopback) {
    const ForeignAdapterCase c = GetParam();
    const std::string out =
        InNamespace(std::string("ip link set lo up && ") + c.setup, [&c]() -> std::string {
            int ready[2], hold[2];
            pid_t other = -1;
            if (c.peerElsewhere) {
                if (pipe(ready) != 0 || pipe(hold) != 0) return "pipe";
                other = fork();
                if (other == 0) {  // keeps a namespace of its own until told
                    close(ready[0]);
                    close(hold[1]);
                    const char ok = unshare(CLONE_NEWNET) == 0 ? 'y' : 'n';
                    (void)!write(ready[1], &ok, 1);
                    char b;
                    (void)!read(hold[0], &b, 1);
                    _exit(0);
                }
                close(ready[1]);
                close(hold[0]);
                char ok = 'n';
                (void)!read(ready[0], &ok, 1);
                close(ready[0]);
                const std::string move =
                    "ip link set v1 netns " + std::to_string(other) + " >/dev/null 2>&1";
                if (ok != 'y' || std::system(move.c_str()) != 0) return "cannot move v1";
            }
            std::string why;
            std::string result = devemu::Fleet::ownNetworkOnly(&why) ? "own" : why;
            result += " | " + StartOffLoopback(OffLoopback(true, "127.0.0.1"), "192.0.2.10");
            if (other > 0) {
                close(hold[1]);
                waitpid(other, nullptr, 0);
            }
            return result;
        });
    if (out.rfind("SKIP", 0) == 0) GTEST_SKIP() << out;
    EXPECT_EQ(out, std::string(c.reason) +
                       " | addresses off loopback need a network of the fleet's own: " + c.reason);
}

}  // namespace
