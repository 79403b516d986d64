/*
 * Checks that ExpandEnvironmentText replaces variables, that the XDG folder helpers fall back on
 * the home defaults, and that MakeFolders builds nested folders. The test changes process
 * environment variables and puts back the XDG values it saved, so later tests see them as before.
 */
#include "foundation/system/UserFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/TestEnv.h"

namespace {

TEST(UserFolders, ExpandsVariablesWithXdgDefaults) {
    const std::string home = (qyntest::TempHome::Root() / "home").string();
    setenv("QYN_TEST_VAR", "v", 1);
    unsetenv("QYN_TEST_UNSET");
    // Saved so the original value can be restored at 269 after the fallback checks.
    const std::string state = std::getenv("XDG_STATE_HOME");
    struct Case {
        const char* in;
        std::string out;
    };
    // $NAME and ${NAME} both expand and an unset variable gives nothing; $$ yields one $; an
    // unclosed brace, % and a final $ stay as written.
    const Case cases[] = {
        {"$HOME/x", home + "/x"},
        {"${XDG_STATE_HOME}/QYN/Velmora Tool Log/", state + "/QYN/Velmora Tool Log/"},
        {"a$QYN_TEST_VAR.b", "av.b"},
        {"${QYN_TEST_VAR}${QYN_TEST_VAR}", "vv"},
        {"[$QYN_TEST_UNSET]", "[]"},
        {"cost $$5", "cost $5"},
        {"${unterminated", "${unterminated"},
        {"100%", "100%"},
        {"trailing $", "trailing $"},
    };
    for (const auto& c : cases) EXPECT_EQ(qyn::ExpandEnvironmentText(c.in), c.out) << c.in;

    // Unset or relative XDG folders fall back on the defaults under the home.
    unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(qyn::StateHome(), home + "/.local/state");
    // Expansion of ${XDG_STATE_HOME} uses the same default as StateHome when the variable is
    // unset.
    EXPECT_EQ(qyn::ExpandEnvironmentText("${XDG_STATE_HOME}"), home + "/.local/state");
    setenv("XDG_STATE_HOME", "relative", 1);
    // A relative value is ignored like an unset one.
    EXPECT_EQ(qyn::StateHome(), home + "/.local/state");
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    const std::string config = std::getenv("XDG_CONFIG_HOME");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(qyn::ConfigHome(), home + "/.config");
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
}

TEST(UserFolders, MakeFoldersCreatesTheChain) {
    const auto root = qyntest::FreshDir("folders");
    const std::string deep = (root / "a" / "b c" / "d").string();
    // Every missing level is created, including one whose name holds a space; an existing chain
    // still succeeds, and an empty path fails.
    ASSERT_TRUE(qyn::MakeFolders(deep, 0700));
    EXPECT_TRUE(qyn::MakeFolders(deep, 0700));  // existing is fine
    EXPECT_FALSE(qyn::MakeFolders("", 0700));
}

}  // namespace
