// The log folder and today's log file, as another program may have left them
// (open to everyone), are made owner-only when the logger opens them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "log/Log.h"

namespace fs = std::filesystem;

namespace {

unsigned Mode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

TEST(LogModes, ExistingFolderAndFileBecomeOwnerOnly) {
    const fs::path root = fs::temp_directory_path() / ("qyn-logmodes-" + std::to_string(getpid()));
    const fs::path folder = root / "state" / "QYN" / "Velmora Tool Log";
    fs::remove_all(root);
    fs::create_directories(folder);
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);

    GetLogInstance()->SetLevel(1);
    GetLogInstance()->SetLogFolder(folder.string());
    EXPECT_EQ(Mode(folder), 0700u);

    // Today's file is there already, open to everyone, and the folder again.
    const fs::path file = GetLogInstance()->CurrentFile();
    ASSERT_EQ(file.parent_path(), folder);
    std::ofstream(file) << "earlier line\n";
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    GetLogInstance()->SetLogFolder(folder.string());
    QYN_LOG(1, "after reopening");
    EXPECT_EQ(Mode(folder), 0700u);
    EXPECT_EQ(Mode(file), 0600u);
    std::ifstream in(file);
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(first, "earlier line");
    EXPECT_NE(second.find("after reopening"), std::string::npos) << second;

    GetLogInstance()->SetLogFolder("");
    fs::remove_all(root);
}

}  // namespace
