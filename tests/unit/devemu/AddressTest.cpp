// Where an emulated device listens: its second address is loopback or none,
// and the group socket hears only the group it joined on loopback.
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

}  // namespace
