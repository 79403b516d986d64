// Settings files shared with other processes: writers in two programs, a
// writer killed half-way, and the per-user folder as another program left it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/settings/IniFile.h"
#include "foundation/text/Utf8.h"
#include "support/TestEnv.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

#ifndef QYN_INI_CHILD
#error "QYN_INI_CHILD must name the settings writer program"
#endif

// Starts the writer program; its standard input is stdinFd when not -1.
pid_t Spawn(std::vector<std::string> args, int stdinFd = -1) {
    // posix_spawn takes non-const char pointers, so the program path and arguments are copied into
    // strings that outlive the call.
    std::string program = QYN_INI_CHILD;
    std::vector<char*> argv{program.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only the given descriptor becomes the child's fd 0; without one, the child inherits this
    // process's standard input.
    if (stdinFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdinFd, STDIN_FILENO);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0) << program;
    return rc == 0 ? pid : -1;
}

int Wait(pid_t pid) {
    int status = 0;
    // Retries waitpid when a signal interrupts it; the raw status is returned for the WIF macros.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

std::set<std::string> Names(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

unsigned Mode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    // Keeps the setuid, setgid and sticky bits too, so an exact 0600 or 0700 also rules them out.
    return st.st_mode & 07777;
}

class SettingsProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = qyntest::FreshDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        path_ = dir_ / "settings.ini";
    }
    // Beside the settings file only the file and its lock file stay.
    void ExpectNoTemporaryFile() {
        EXPECT_EQ(Names(dir_), (std::set<std::string>{"settings.ini", "settings.ini.lock"}));
    }
    fs::path dir_, path_;
};

TEST_F(SettingsProcessTest, TwoWritingProcessesKeepEveryKey) {
    constexpr int kKeys = 400;
    int gate[2];
    // O_CLOEXEC keeps both pipe ends out of the children, except the read end duplicated onto
    // their fd 0. A child holding the write end would never see end of input.
    ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
    const pid_t a = Spawn({"write", path_.string(), "a", std::to_string(kKeys)}, gate[0]);
    const pid_t b = Spawn({"write", path_.string(), "b", std::to_string(kKeys)}, gate[0]);
    close(gate[0]);
    // Closing before the spawn checks means a child that did start is still released if the other
    // spawn failed.
    close(gate[1]);  // both start writing now
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    for (const pid_t pid : {a, b}) {
        const int status = Wait(pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }

    CIniFile ini(qyn::Utf8ToWide(path_.string()));
    int lost = 0;
    for (const char* prefix : {"a", "b"}) {
        for (int i = 0; i < kKeys; ++i) {
            const std::string n = std::to_string(i);
            // A key counts as lost when its value is missing or differs; 800 keys are checked.
            lost += ini.GetStringA(prefix + n, "", "S") != n;
        }
    }
    EXPECT_EQ(lost, 0) << "of " << 2 * kKeys << " keys";
    ExpectNoTemporaryFile();
    EXPECT_EQ(Mode(path_), 0600u);
    // The lock file is owner-only too.
    EXPECT_EQ(Mode(dir_ / "settings.ini.lock"), 0600u);
}

TEST_F(SettingsProcessTest, KilledWriterLeavesTheFileWholeAndTheNextWriteCleansUp) {
    CIniFile ini(qyn::Utf8ToWide(path_.string()));
    ASSERT_TRUE(ini.SetStringA("kept", "1", "S"));
    const std::string before = ReadFile(path_);

    const pid_t pid = Spawn({"die", path_.string()});
    ASSERT_GT(pid, 0);
    const int status = Wait(pid);
    // The child must end by SIGKILL from its rename, not by a normal exit.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    // The writer died with its temporary file written beside the target.
    auto left = Names(dir_);
    // erase returns 1 only if settings.ini existed; the one name left after the lock file is the
    // temporary file.
    EXPECT_EQ(left.erase("settings.ini"), 1u);
    left.erase("settings.ini.lock");
    EXPECT_EQ(left.size(), 1u);
    EXPECT_EQ(ReadFile(path_), before);

    // The next write from this process removes the leftover temporary file.
    ASSERT_TRUE(ini.SetStringA("next", "2", "S"));
    ExpectNoTemporaryFile();
    EXPECT_EQ(ini.GetStringA("kept", "", "S"), "1");
    EXPECT_EQ(ini.GetStringA("next", "", "S"), "2");
    // The killed write never reached the file.
    EXPECT_EQ(ini.GetStringA("lost", "absent", "S"), "absent");
}

TEST(UserSettingsFolder, IsMadeOwnerOnlyWhenOpened) {
    const fs::path folder = qyntest::TempHome::Root() / "config" / "QYN";
    // The per-user file is named after the child program, which opens it in user mode.
    const fs::path file = folder / (fs::path(QYN_INI_CHILD).filename().string() + ".ini");
    fs::create_directories(folder);
    const std::string text = "[CONFIG]\nUserName=admin\n";
    std::ofstream(file, std::ios::binary) << text;
    // The folder and file start open to everyone, as another program might leave them.
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);

    const pid_t pid = Spawn({"user"});
    ASSERT_GT(pid, 0);
    const int status = Wait(pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(Mode(folder), 0700u);
    EXPECT_EQ(Mode(file), 0600u);
    // Only the modes change; the contents are kept.
    EXPECT_EQ(ReadFile(file), text);
}

}  // namespace
