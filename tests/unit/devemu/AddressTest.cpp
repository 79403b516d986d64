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

}  // namespace
