// The whole program against an emulated fleet on loopback: the tool in a
// child process (this binary's child mode, and the real executable), and
// scripts/run.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "devemu/DevEmuFixture.h"
#include "support/AppChild.h"
#include "support/ChildProcess.h"

namespace fs = std::filesystem;
using qyn::test::ChildProcess;

namespace {

class AppE2E : public devemu::DevEmuFixture {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("qyn-appe2e-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
    }
    void TearDown() override {
        DevEmuFixture::TearDown();
        fs::remove_all(root_);
    }
    void startDevices(int count) {
        std::vector<devemu::DeviceConfig> devices;
        for (int i = 0; i < count; ++i) devices.push_back(device(i));
        startFleet(devices);
        ASSERT_NE(fleet().groupPort(), 0);
    }
    std::map<std::string, std::string> env(const std::string& base) {
        return qyn::test::appChildEnv(root_, base, cwd_,
                                      "DevicePort=" + std::to_string(fleet().groupPort()) + "\n");
    }
    size_t probesSeen() {
        size_t n = 0;
        for (const auto& e : fleet().transcript().entries())
            if (e.road == "dsp1" && e.request == "PROBE") ++n;
        return n;
    }

    fs::path root_;
    fs::path cwd_;
};

TEST_F(AppE2E, FindsAFleetOfFiftyAndClosesCleanly) {
    startDevices(50);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    ChildProcess child;
    const auto e = env("e2e_app_test");
    ASSERT_TRUE(child.start(self, {self, "--app-child", "find", "50"}, e, cwd_.string()));
    EXPECT_TRUE(child.waitForLine("found 50"));
    const auto& lines = child.readAll();
    std::string said;
    for (const std::string& l : lines) said += l + "\n";
    EXPECT_EQ(child.exitCode(), 0) << said;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "threads 0"), lines.end())
        << "a thread of the program outlived the window";
    EXPECT_NE(std::find(lines.begin(), lines.end(), "exit 0"), lines.end());
    EXPECT_GE(probesSeen(), 50u);
}

TEST_F(AppE2E, TheProgramEndsWithZeroOnSigterm) {
    startDevices(5);
    ChildProcess tool;
    const auto e = env("Velmora_Tool");
    ASSERT_TRUE(tool.start(QYN_TOOL, {QYN_TOOL}, e, cwd_.string()));
    // Probes reach the devices once the window has started the search.
    ASSERT_TRUE(waitFor([&] { return probesSeen() >= 5; }, std::chrono::seconds(60)));
    ASSERT_TRUE(tool.signal(SIGTERM));
    EXPECT_EQ(tool.exitCode(), 0);
    const std::string log = qyn::test::appChildLog(root_);
    EXPECT_NE(log.find("Velmora_Tool::destroy: destroyed"), std::string::npos) << log;
    EXPECT_NE(log.find("pid: " + std::to_string(tool.pid()) + ", app exit 0"), std::string::npos)
        << log;
}

TEST(AppRunScript, RunsTheToolOnAFleetAndEndsBoth) {
    const fs::path root = fs::temp_directory_path() / ("qyn-run-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    // Ephemeral ports, so that the run shares nothing with other tests.
    const fs::path fleet = root / "fleet.json";
    std::ofstream(fleet) << R"({"groupPort": 0, "notifyGroupPort": 0, "generate": {"count": 3}})";
    // A settings file an older run left readable by all: the password the
    // script writes into it must not stay so.
    fs::create_directories(root / "run");
    std::ofstream(root / "run" / "Velmora_Tool.ini") << "[CONFIG]\n";
    fs::permissions(root / "run" / "Velmora_Tool.ini", fs::perms(0644));
    ChildProcess run;
    const std::string script = QYN_SOURCE_DIR "/scripts/run";
    ASSERT_TRUE(run.start(script, {script, fleet.string()},
                          {{"QT_QPA_PLATFORM", "offscreen"},
                           {"QYN_RUN_SECONDS", "10"},
                           {"QYN_BUILD_DIR", QYN_BINARY_DIR},
                           {"QYN_RUN_DIR", (root / "run").string()}}));
    std::string emuLine, toolLine;
    ASSERT_TRUE(run.waitForLine("emulator pid ", &emuLine));
    ASSERT_TRUE(run.waitForLine("tool pid ", &toolLine));
    ASSERT_TRUE(run.waitForLine("tool exit ")) << "the tool did not end";
    const auto& lines = run.readAll();
    EXPECT_EQ(run.exitCode(), 0);
    EXPECT_EQ(lines.back(), "tool exit 0");

    const pid_t emu = std::stoi(emuLine.substr(std::string("emulator pid ").size()));
    const pid_t tool = std::stoi(toolLine.substr(std::string("tool pid ").size()));
    // Both were children of the script, which reaped them before it ended.
    EXPECT_NE(::kill(emu, 0), 0);
    EXPECT_NE(::kill(tool, 0), 0);

    std::ifstream transcript(root / "run" / "devemu.log");
    std::string line;
    int probes = 0;
    while (std::getline(transcript, line))
        if (line.find(" dsp1 PROBE ") != std::string::npos) ++probes;
    EXPECT_GT(probes, 0) << "the emulator saw no probe of the tool";
    std::ifstream ini(root / "run" / "Velmora_Tool.ini");
    std::stringstream s;
    s << ini.rdbuf();
    EXPECT_NE(s.str().find("Adapter=127.0.0.1\nMulticastTtl=0\n"), std::string::npos) << s.str();
    EXPECT_EQ(fs::status(root / "run" / "Velmora_Tool.ini").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << "the settings file holds the fleet's device password";
    fs::remove_all(root);
}

}  // namespace

int main(int argc, char** argv) {
    int rc = 0;
    if (qyn::test::runAppChild(argc, argv, rc)) return rc;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
