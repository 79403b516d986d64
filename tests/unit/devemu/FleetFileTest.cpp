// The fleet file: generated and listed devices, their faults, and refusals.
#include "devemu/FleetFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include <filesystem>
#include <fstream>

#include "devemu/FrameSource.h"
#include "support/TestEnv.h"
#include "support/TestPaths.h"

namespace {

// Covers the fleet file from parsing to a running fleet: parseFleetJson and loadFleetFile fill a
// FleetPlan with options plus, for each device, a config and a list of faults; populate turns the
// plan into devices whose fault queues answer next(road); Fleet::start binds them. The tests check
// that generated devices are numbered into addresses in order and take the template's fields, and
// that listed devices keep their own fields and faults. Every refusal sets an error message that
// names its place (file path, device index and MAC, key or port). Relative stream paths are
// resolved beside the fleet file.
TEST(FleetFile, GeneratedAndListedDevicesWithFaults) {
    // The identity folder is named after the process id, so concurrent runs do not share key
    // files. It is removed at the end.
    const std::string keys = (std::filesystem::temp_directory_path() /
                              ("devemu-fleet-keys-" + std::to_string(::getpid())))
                                 .string();
    const std::string json = R"({
      "groupPort": 0, "notifyGroupPort": 0, "identityFolder": ")" +
                             keys + R"(",
      "timings": {"rebootDownMs": 50},
      "generate": {"count": 3, "template": {"password": "P@ss1234", "softwareVer": "5.1.0.0",
                   "greeting": {"secureMode": 2, "encryptKey": "13579bdf"}}},
      "devices": [{"mac": "02:AA:00:00:00:01", "ip": "127.1.9.9", "model": "DVR",
                   "activated": false, "httpAuth": "digest",
                   "documents": {"GetLoadInfo": "<config/>"},
                   "faults": [{"road": "binary", "attempt": 2, "kind": "loginError", "value": 23},
                              {"road": "http", "kind": "httpStatus", "value": 500}]}]
    })";
    devemu::FleetPlan plan;
    std::string error;
    ASSERT_TRUE(devemu::parseFleetJson(json, plan, error)) << error;
    // Three generated devices plus one listed device give 4, and the listed one comes after the
    // generated ones, at index 3.
    ASSERT_EQ(plan.devices.size(), 4u);
    EXPECT_EQ(plan.options.timings.rebootDownMs, 50);
    EXPECT_EQ(plan.options.groupPort, 0);
    const auto& g = plan.devices[1].config;
    EXPECT_EQ(g.ip, "127.1.0.2");
    EXPECT_EQ(g.ip2, "127.2.0.2");
    EXPECT_EQ(g.password, "P@ss1234");
    EXPECT_EQ(g.greeting.secureMode, 2);
    EXPECT_EQ(g.greeting.encryptKey[3], 0xdf);
    EXPECT_NE(plan.devices[0].config.mac, g.mac);
    const auto& d = plan.devices[3];
    EXPECT_EQ(d.config.model, "DVR");
    EXPECT_FALSE(d.config.activated);
    EXPECT_EQ(d.config.documents.at("GetLoadInfo"), "<config/>");
    ASSERT_EQ(d.faults.size(), 2u);
    EXPECT_EQ(d.faults[0].attempt, 2);
    EXPECT_EQ(d.faults[0].fault.kind, devemu::FaultKind::LoginError);
    EXPECT_EQ(d.faults[0].fault.value, 23);
    EXPECT_EQ(d.faults[1].road, devemu::Road::Http);
    for (const auto& planned : plan.devices) EXPECT_EQ(planned.config.identityFolder, keys);

    devemu::Fleet fleet(plan.options);
    devemu::populate(fleet, plan);
    // The device was listed with an upper-case MAC, and the lower-case text still finds it.
    auto* dev = fleet.find("02:aa:00:00:00:01");
    ASSERT_NE(dev, nullptr);
    // The HTTP fault has no attempt, so the first HTTP next gives 500. The binary fault is on
    // attempt 2: the first binary next gives None and the second gives the login error 23, so each
    // next call counts one attempt on that road.
    EXPECT_EQ(dev->faults().next(devemu::Road::Http).value, 500);
    EXPECT_EQ(dev->faults().next(devemu::Road::Binary).kind, devemu::FaultKind::None);
    EXPECT_EQ(dev->faults().next(devemu::Road::Binary).value, 23);
    // populate wrote an identity file named after the MAC's upper-case hex digits without colons.
    EXPECT_TRUE(std::filesystem::exists(keys + "/02AA00000001.ed25519"));
    std::filesystem::remove_all(keys);
}

TEST(FleetFile, ConfigItemsAndTheUploadAnswer) {
    const std::string json = R"({
      "devices": [{"mac": "02:AA:00:00:00:01", "uploadStatusCode": "failed",
                   "configItems": [{"id": 3646, "recordSize": 2, "count": 2, "hex": "0a0b0c0d"}],
                   "faults": [{"kind": "resetAfterLogin"}]},
                  {"mac": "02:AA:00:00:00:02", "uploadStatusCode": null}]
    })";
    devemu::FleetPlan plan;
    std::string error;
    ASSERT_TRUE(devemu::parseFleetJson(json, plan, error)) << error;
    ASSERT_EQ(plan.devices.size(), 2u);
    const auto& c = plan.devices[0].config;
    EXPECT_EQ(c.uploadStatusCode, std::optional<std::string>("failed"));
    ASSERT_EQ(c.configItems.count(3646), 1u);
    EXPECT_EQ(c.configItems.at(3646).recordSize, 2);
    EXPECT_EQ(c.configItems.at(3646).count, 2);
    // The hex text gives 4 bytes, exactly recordSize 2 times count 2.
    EXPECT_EQ(c.configItems.at(3646).data, (std::vector<uint8_t>{0x0a, 0x0b, 0x0c, 0x0d}));
    EXPECT_EQ(plan.devices[0].faults.at(0).fault.kind, devemu::FaultKind::ResetAfterLogin);
    EXPECT_FALSE(plan.devices[1].config.uploadStatusCode.has_value());

    // Data that does not fill recordSize * count is refused.
    const std::string wrong = R"({"devices": [{"configItems":
        [{"id": 1, "recordSize": 4, "count": 2, "hex": "00"}]}]})";
    // One byte of data against 4 * 2 = 8 is refused, and the message names the rule.
    EXPECT_FALSE(devemu::parseFleetJson(wrong, plan, error));
    EXPECT_NE(error.find("recordSize * count"), std::string::npos) << error;
}

TEST(FleetFile, NonsenseIsRefusedWithAReason) {
    devemu::FleetPlan plan;
    std::string error;
    // Each input is refused with a non-empty reason: empty text, an array, an empty object, a
    // count of 100000, an unknown HTTP auth kind and an unknown fault kind.
    for (const char* bad : {"", "[]", "{}", R"({"generate": {"count": 100000}})",
                            R"({"devices": [{"httpAuth": "ntlm"}]})",
                            R"({"devices": [{"faults": [{"kind": "explode"}]}]})"}) {
        error.clear();
        EXPECT_FALSE(devemu::parseFleetJson(bad, plan, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

// A mistake in a fleet file is named with its place: the JSON position, the
// device (its place in the list and its MAC), the key or the port.
TEST(FleetFile, MistakesAreNamedWithTheirPlace) {
    const struct {
        const char* json;
        const char* error;
    } cases[] = {
        {"{\n  \"devices\": [\n    {\"mac\": \"02:00:00:00:00:01\",,}\n  ]\n}",
         "not JSON at line 3, column"},
        {R"({"devices": [{"mac": "02:00:00:00:00:01"}, {"mac": "02:00:00:00:00:02", "pasword": "x"}]})",
         "devices[1] (02:00:00:00:00:02): unknown key \"pasword\""},
        {R"({"devices": [{"mac": "02:00:00:00:00:01"}], "grup": "239.1.1.1"})",
         "fleet: unknown key \"grup\""},
        {R"({"devices": [{"mac": "02:00:00:00:00:01"}], "timings": {"rebootMs": 5}})",
         "timings: unknown key \"rebootMs\""},
        {R"({"generate": {"count": 2, "template": {"pasword": "x"}}})",
         "generate.template: unknown key \"pasword\""},
        {R"({"devices": [{"mac": "02:00:00:00:00:07", "greeting": {"secureMod": 1}}]})",
         "devices[0] (02:00:00:00:00:07).greeting: unknown key \"secureMod\""},
        {R"({"devices": [{"mac": "02:00:00:00:00:07", "faults": [{"kind": "silence", "atempt": 1}]}]})",
         "devices[0] (02:00:00:00:00:07).faults[0]: unknown key \"atempt\""},
        {R"({"devices": [{"mac": "02:00:00:00:00:08", "dataPort": 70000}]})",
         "devices[0] (02:00:00:00:00:08): port \"dataPort\" 70000 is not a port (0 to 65535)"},
        {R"({"devices": [{"mac": "02:00:00:00:00:08", "httpPort": "80"}]})",
         "devices[0] (02:00:00:00:00:08): port \"httpPort\" \"80\" is not a port (0 to 65535)"},
        {R"({"devices": [{"mac": "02:00:00:00:00:09", "activated": "yes"}]})",
         "devices[0] (02:00:00:00:00:09): \"activated\" must be true or false, not \"yes\""},
        {R"({"devices": [{"mac": "02:00:00:00:00:09", "faults": [{"road": "usb", "kind": "silence"}]}]})",
         "devices[0] (02:00:00:00:00:09).faults[0]: unknown road \"usb\""},
        {R"({"devices": [{"mac": "02:00:00:00:00:0A", "rtspAuth": "basic"}]})",
         "devices[0] (02:00:00:00:00:0A): rtspAuth must be digest or none"},
        {R"({"devices": [{"mac": "02:00:00:00:00:0B", "greeting": {"encryptKey": "12345"}}]})",
         "devices[0] (02:00:00:00:00:0B).greeting: \"encryptKey\" must be 8 hex digits"},
        {R"({"groupPort": -1, "devices": [{}]})", "fleet: port \"groupPort\" -1 is not a port"},
    };
    for (const auto& c : cases) {
        devemu::FleetPlan plan;
        std::string error;
        EXPECT_FALSE(devemu::parseFleetJson(c.json, plan, error)) << c.json;
        // Each expected text must be a prefix of the error, so the messages may carry more detail
        // after it.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.json << "\n  gave: " << error;
    }
    // A file's errors start with its path.
    const auto dir = qyntest::FreshDir("fleet-mistake");
    const std::string path = (dir / "fleet.json").string();
    std::ofstream(path) << R"({"devices": [{"mac": "02:00:00:00:00:01", "pasword": "x"}]})";
    devemu::FleetPlan plan;
    std::string error;
    // loadFleetFile puts the file path and ": " in front of the parse error.
    EXPECT_FALSE(devemu::loadFleetFile(path, plan, error));
    EXPECT_EQ(error, path + ": devices[0] (02:00:00:00:00:01): unknown key \"pasword\"");
}

// A fleet on a private range of a network of its own: the generated
// devices' first addresses under the prefix (their second ones stay on
// loopback), and the group's adapter.
TEST(FleetFile, GeneratedFirstAddressesOnAPrivateRange) {
    const std::string json = R"({
      "offLoopbackInOwnNetwork": true, "groupAdapter": "10.77.255.254",
      "generate": {"count": 2, "addressBase": 255,
                   "addressPrefix": "10.77",
                   "template": {"mask": "255.255.0.0", "gateway": "10.77.255.254"}}
    })";
    devemu::FleetPlan plan;
    std::string error;
    ASSERT_TRUE(devemu::parseFleetJson(json, plan, error)) << error;
    EXPECT_TRUE(plan.options.offLoopbackInOwnNetwork);
    EXPECT_EQ(plan.options.groupAdapter, "10.77.255.254");
    ASSERT_EQ(plan.devices.size(), 2u);
    EXPECT_EQ(plan.devices[0].config.ip, "10.77.1.0");
    EXPECT_EQ(plan.devices[1].config.ip, "10.77.1.1");
    EXPECT_EQ(plan.devices[1].config.ip2, "127.2.1.1");
    EXPECT_EQ(plan.devices[1].config.mask, "255.255.0.0");
    EXPECT_EQ(plan.devices[1].config.gateway, "10.77.255.254");
    // Without the keys: loopback, as before.
    ASSERT_TRUE(devemu::parseFleetJson(R"({"generate": {"count": 1}})", plan, error)) << error;
    EXPECT_FALSE(plan.options.offLoopbackInOwnNetwork);
    EXPECT_EQ(plan.options.groupAdapter, "127.0.0.1");
    EXPECT_EQ(plan.devices[0].config.ip, "127.1.0.1");

    // Each prefix is refused: one octet, three octets, out of range, negative, a leading zero,
    // letters, and empty. The error starts with the key's place.
    for (const char* prefix : {"10", "10.77.1", "10.256", "10.-1", "10.077", "a.b", ""}) {
        const std::string bad =
            R"({"generate": {"count": 1, "addressPrefix": ")" + std::string(prefix) + R"("}})";
        EXPECT_FALSE(devemu::parseFleetJson(bad, plan, error)) << prefix;
        EXPECT_EQ(error.rfind("generate: \"addressPrefix\"", 0), 0u) << prefix << ": " << error;
    }
}

TEST(FleetFile, NonLoopbackAddressesAreNotBound) {
    devemu::Fleet fleet;
    devemu::DeviceConfig c;
    c.ip = "192.168.1.10";
    fleet.addDevice(c);
    std::string error;
    // With default options start refuses a non-loopback address, and the error mentions loopback.
    EXPECT_FALSE(fleet.start(&error));
    EXPECT_NE(error.find("loopback"), std::string::npos);
}

// The example fleet's cameras stream its clip: named beside the fleet file,
// found from anywhere, and made of pictures a decoder can show.
TEST(FleetFile, ExampleCamerasStreamTheClipBesideTheFile) {
    devemu::FleetPlan plan;
    std::string error;
    ASSERT_TRUE(devemu::loadFleetFile(qyn::test::SourcePath("/tools/devemu/fleet.example.json"),
                                      plan, error))
        << error;
    const std::filesystem::path clip =
        qyn::test::SourcePath("/tools/devemu/clips/quadrants_moving_320x240.h264");
    int cameras = 0;
    for (const auto& d : plan.devices) {
        // Every device is counted, so all 14 in the example stream the same 320x240 clip.
        ++cameras;  // the recorder streams it too
        ASSERT_FALSE(d.config.streamFile.empty()) << d.config.mac;
        EXPECT_TRUE(std::filesystem::equivalent(d.config.streamFile, clip)) << d.config.mac;
        EXPECT_EQ(d.config.width, 320u);
        EXPECT_EQ(d.config.height, 240u);
    }
    EXPECT_EQ(cameras, 14);
    // The third argument is passed as 25 here.
    devemu::FrameSource source(clip.string(), false, 25);
    ASSERT_TRUE(source.fromFile());
    EXPECT_TRUE(source.next(false).key) << "the loop starts at a key frame";

    // A relative name is taken beside the file, an absolute one as it is.
    const auto dir = std::filesystem::temp_directory_path() / "qyn-fleet-file-test";
    std::filesystem::create_directories(dir);
    {
        std::ofstream out(dir / "fleet.json");
        out << "{\"devices\": [{\"mac\": \"02:00:00:00:00:01\", \"streamFile\": \"a/clip.h264\"},"
               "{\"mac\": \"02:00:00:00:00:02\", \"streamFile\": \"/srv/clip.h264\"}]}";
    }
    ASSERT_TRUE(devemu::loadFleetFile((dir / "fleet.json").string(), plan, error)) << error;
    ASSERT_EQ(plan.devices.size(), 2u);
    // The relative name is joined to the fleet file's folder, and the absolute one is kept
    // unchanged.
    EXPECT_EQ(plan.devices[0].config.streamFile, (dir / "a/clip.h264").string());
    EXPECT_EQ(plan.devices[1].config.streamFile, "/srv/clip.h264");
    std::filesystem::remove_all(dir);
}

}  // namespace
