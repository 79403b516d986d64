// A folder of ours that another program left open to everyone is brought back
// to the mode asked for; the folders above it are not ours to change.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "foundation/system/UserFolders.h"
#include "support/TestEnv.h"

namespace {

unsigned Mode(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

TEST(FolderModes, MakeFoldersBringsAnExistingFolderToTheMode) {
    const auto root = qyntest::FreshDir("modes");
    const std::string parent = (root / "state").string();
    const std::string folder = parent + "/QYN";
    ASSERT_TRUE(qyn::MakeFolders(folder, 0700));
    ASSERT_EQ(chmod(parent.c_str(), 0755), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);

    EXPECT_TRUE(qyn::MakeFolders(folder, 0700));
    EXPECT_EQ(Mode(folder), 0700u);
    EXPECT_EQ(Mode(parent), 0755u);
}

}  // namespace
