// The whole program against an emulated fleet on loopback: the tool in a
// child process (this binary's child mode, and the real executable), and
// scripts/run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devemu/DevEmuFixture.h"
#include "support/AppChild.h"
#include "support/ChildProcess.h"
#include "support/TestPaths.h"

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
    const std::string script = qyn::test::SourcePath("/scripts/run");
    ASSERT_TRUE(run.start(script, {script, fleet.string()},
                          {{"QT_QPA_PLATFORM", "offscreen"},
                           {"QYN_RUN_SECONDS", "10"},
                           {"QYN_BUILD_DIR", qyn::test::BinaryPath("")},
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

// Every regular file under the folder: its inode and its bytes.
std::map<std::string, std::pair<ino_t, std::string>> filesUnder(const fs::path& folder) {
    std::map<std::string, std::pair<ino_t, std::string>> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (!e.is_regular_file()) continue;
        struct stat st {};
        if (::stat(e.path().c_str(), &st) != 0) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        out[fs::relative(e.path(), folder).string()] = {st.st_ino, bytes.str()};
    }
    return out;
}

// A second scripts/run on the folder of a running one refuses with one line
// before it writes anything: the running emulator's log, fleet and settings
// files stay as they were, the first run goes on and ends as usual, and a
// run after it takes the folder again.
TEST(AppRunScript, ASecondRunOnTheSameFolderRefusesAndLeavesTheFirstsFiles) {
    const fs::path root =
        fs::temp_directory_path() / ("qyn-run-twice-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    const fs::path fleet = root / "fleet.json";
    std::ofstream(fleet) << R"({"groupPort": 0, "notifyGroupPort": 0, "generate": {"count": 3}})";
    const fs::path folder = root / "run";
    const std::string script = qyn::test::SourcePath("/scripts/run");
    const std::map<std::string, std::string> env = {{"QT_QPA_PLATFORM", "offscreen"},
                                                    {"QYN_BUILD_DIR", qyn::test::BinaryPath("")},
                                                    {"QYN_RUN_DIR", folder.string()}};
    auto envWith = [&](const char* seconds) {
        auto e = env;
        e["QYN_RUN_SECONDS"] = seconds;
        return e;
    };
    // The script's own error output too: the refusal goes there.
    const std::vector<std::string> args = {"sh", "-c", "exec \"$0\" \"$@\" 2>&1", script,
                                           fleet.string()};

    ChildProcess first;
    // Ended by the test; the bound is for a test that fails on the way.
    ASSERT_TRUE(first.start("/bin/sh", args, envWith("300")));
    ASSERT_TRUE(first.waitForLine("tool pid ")) << "the first run did not start its tool";
    // Under way: the tool searches the fleet (and has its signal handling).
    const auto probed = [&] {
        std::ifstream in(folder / "devemu.log");
        std::stringstream log;
        log << in.rdbuf();
        return log.str().find(" dsp1 PROBE ") != std::string::npos;
    };
    const auto searching = [&] {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!probed() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return probed();
    };
    ASSERT_TRUE(searching()) << "the first run's tool never searched";
    // What the script wrote (the tool's own folders are the tool's).
    auto ownFiles = [&] {
        auto all = filesUnder(folder);
        std::erase_if(all, [](const auto& f) { return f.first.rfind("xdg/", 0) == 0; });
        return all;
    };
    const auto before = ownFiles();
    ASSERT_TRUE(before.count("Velmora_Tool.ini"));
    ASSERT_TRUE(before.count("devemu.log"));
    ASSERT_FALSE(before.at("devemu.log").second.empty());

    ChildProcess second;
    ASSERT_TRUE(second.start("/bin/sh", args, envWith("5")));
    const std::vector<std::string> said = second.readAll();
    EXPECT_EQ(second.exitCode(), 1);
    ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(said);
    EXPECT_EQ(said[0], "scripts/run: the run folder " + fs::canonical(folder).string() +
                           " is in use by another scripts/run");

    // Each file of the first run is the same file, with the same bytes; the
    // emulator's log may only have grown meanwhile.
    const auto after = ownFiles();
    for (const auto& [name, was] : before) {
        ASSERT_TRUE(after.count(name)) << name << " went";
        const auto& now = after.at(name);
        EXPECT_EQ(now.first, was.first) << name << " is another file";
        if (name == "devemu.log") {
            EXPECT_EQ(now.second.compare(0, was.second.size(), was.second), 0)
                << name << " was rewritten";
        } else {
            EXPECT_EQ(now.second, was.second) << name << " was rewritten";
        }
    }
    EXPECT_EQ(after.at("devemu.log").second.find('\0'), std::string::npos);

    // The first run ends as a user ends it, and a run after it is not refused.
    ASSERT_TRUE(first.signal(SIGTERM));
    ASSERT_TRUE(first.waitForLine("tool exit ")) << "the first run's tool did not end";
    EXPECT_EQ(first.lines().back(), "tool exit 0");
    EXPECT_EQ(first.exitCode(), 0);
    // Ended by the test once it searches (the emulator's log was begun anew
    // before the tool started), so that a slow start is not cut short.
    ChildProcess third;
    ASSERT_TRUE(third.start("/bin/sh", args, envWith("300")));
    ASSERT_TRUE(third.waitForLine("tool pid ")) << ::testing::PrintToString(third.lines());
    ASSERT_TRUE(searching()) << "the third run's tool never searched";
    ASSERT_TRUE(third.signal(SIGTERM));
    ASSERT_TRUE(third.waitForLine("tool exit ")) << ::testing::PrintToString(third.lines());
    EXPECT_EQ(third.lines().back(), "tool exit 0");
    EXPECT_EQ(third.exitCode(), 0);
    fs::remove_all(root);
}

}  // namespace

int main(int argc, char** argv) {
    int rc = 0;
    if (qyn::test::runAppChild(argc, argv, rc)) return rc;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
