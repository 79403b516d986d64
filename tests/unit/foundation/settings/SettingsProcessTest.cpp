// Settings files seen from another process: the per-user folder as another
// program left it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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
    std::string program = QYN_INI_CHILD;
    std::vector<char*> argv{program.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdinFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdinFd, STDIN_FILENO);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0) << program;
    return rc == 0 ? pid : -1;
}

int Wait(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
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
    return st.st_mode & 07777;
}

TEST(UserSettingsFolder, IsMadeOwnerOnlyWhenOpened) {
    const fs::path folder = qyntest::TempHome::Root() / "config" / "QYN";
    const fs::path file = folder / (fs::path(QYN_INI_CHILD).filename().string() + ".ini");
    fs::create_directories(folder);
    const std::string text = "[CONFIG]\nUserName=admin\n";
    std::ofstream(file, std::ios::binary) << text;
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);

    const pid_t pid = Spawn({"user"});
    ASSERT_GT(pid, 0);
    const int status = Wait(pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(Mode(folder), 0700u);
    EXPECT_EQ(Mode(file), 0600u);
    EXPECT_EQ(ReadFile(file), text);
}

}  // namespace
