// The start-up and the end of the program, each run in a child process of
// this binary (support/AppChild.h) with folders of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QLibraryInfo>
#include <QMetaType>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "app/startup/SingleInstanceGuard.h"
#include "support/AppChild.h"
#include "support/ChildProcess.h"

namespace fs = std::filesystem;
using qyn::test::ChildProcess;

namespace {

// The program's base name in the child runs. It is also the file name of the copied program and
// the required prefix of crash reports.
const char* const kBase = "app_startup_test";

// The running test binary, read through the Linux /proc link. Child processes are started from it.
std::string selfPath() {
    return fs::read_symlink("/proc/self/exe").string();
}

// Each test works under a temporary root named by pid and test name. The root is wiped before and
// after, so no run sees another's files.
class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("qyn-app-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Several tests call this and discard the map, for the folders it prepares, before they use
    // root_ or cwd_.
    std::map<std::string, std::string> env(const std::string& extraIni = {}) {
        return qyn::test::appChildEnv(root_, kBase, cwd_, extraIni);
    }
    // The child command line is the program, then "--app-child", then the mode words. main() in
    // the child hands such a run to runAppChild.
    bool start(ChildProcess& child, const std::vector<std::string>& mode,
               const std::string& program = selfPath(), const std::string& extraIni = {}) {
        std::vector<std::string> args{program, "--app-child"};
        args.insert(args.end(), mode.begin(), mode.end());
        const auto e = env(extraIni);
        return child.start(program, args, e, cwd_.string());
    }
    // Keeps lines that start with prefix and strips the prefix; rfind(prefix, 0) == 0 is a
    // starts-with test. For example, "error-box\terror\tX" with prefix "error-box\t" gives
    // "error\tX".
    static std::vector<std::string> withPrefix(const std::vector<std::string>& lines,
                                               const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& l : lines)
            if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
        return out;
    }

    fs::path root_;
    fs::path cwd_;
};

// With XDG_RUNTIME_DIR set, the lock file lies in that folder as <name>.lock.
TEST_F(Startup, SecondGuardFailsAndAKilledHoldersLockIsReclaimed) {
    env();
    ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    {
        qyn::SingleInstanceGuard first("qyn_guard_test");
        ASSERT_TRUE(first.tryLock());
        EXPECT_EQ(first.path().toStdString(), (root_ / "run" / "qyn_guard_test.lock").string());
        qyn::SingleInstanceGuard second("qyn_guard_test");
        EXPECT_FALSE(second.tryLock());
    }

    ChildProcess holder;
    ASSERT_TRUE(start(holder, {"guard", "qyn_guard_test"}));
    ASSERT_TRUE(holder.waitForLine("locked"));
    qyn::SingleInstanceGuard whileAlive("qyn_guard_test");
    EXPECT_FALSE(whileAlive.tryLock()) << "a live holder keeps its lock";
    // SIGKILL lets the holder run no clean-up, so the next guard must reclaim a lock file left
    // behind by a dead process.
    ASSERT_TRUE(holder.signal(SIGKILL));
    EXPECT_EQ(holder.termSignal(), SIGKILL);
    qyn::SingleInstanceGuard after("qyn_guard_test");
    EXPECT_TRUE(after.tryLock()) << "the dead holder's lock is taken over";
}

// Without a runtime folder, the lock goes under XDG_CONFIG_HOME in a QYN folder, created with mode
// 0700.
TEST_F(Startup, WithoutARuntimeFolderTheLockIsInThePerUserFolder) {
    env();
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    qyn::SingleInstanceGuard guard("qyn_guard_test");
    ASSERT_TRUE(guard.tryLock());
    EXPECT_EQ(guard.path().toStdString(),
              (root_ / "config" / "QYN" / "qyn_guard_test.lock").string());
    struct stat st {};
    ASSERT_EQ(::stat((root_ / "config" / "QYN").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A second instance shows exactly one error box, never shows a window, and ends with 255, which is
// -1 as an 8-bit exit status.
TEST_F(Startup, SecondStartShowsTheErrorAndEndsWithMinusOne) {
    ChildProcess first;
    ASSERT_TRUE(start(first, {"hold"}));
    ASSERT_TRUE(first.waitForLine("shown "));

    ChildProcess second;
    ASSERT_TRUE(start(second, {"hold"}));
    const pid_t secondPid = second.pid();
    const auto& lines = second.readAll();
    EXPECT_EQ(second.exitCode(), 255);
    const auto boxes = withPrefix(lines, "error-box\t");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "error\tVelmora Eszköz is already running");
    EXPECT_TRUE(withPrefix(lines, "shown ").empty());

    // SIGTERM ends the first instance through the normal close, hence exit 0.
    ASSERT_TRUE(first.signal(SIGTERM));
    EXPECT_EQ(first.exitCode(), 0);
    // Written after the second ended: its lines, had it written any, are in.
    const std::string log = qyn::test::appChildLog(root_);
    EXPECT_NE(log.find("pid: " + std::to_string(first.pid()) + ", app exit 0"), std::string::npos)
        << log;
    // Log lines carry a pid in brackets or after "pid: ", and neither form may name the second
    // instance.
    EXPECT_EQ(log.find("[" + std::to_string(secondPid) + "]"), std::string::npos) << log;
    EXPECT_EQ(log.find("pid: " + std::to_string(secondPid)), std::string::npos) << log;
}

// The child runs from a copy in its own folder, so plug-ins beside the program differ from
// plug-ins in the current folder.
TEST_F(Startup, LanguageStyleFontAliasesAndPlugins) {
    // A copy of the program in a folder of its own, with plug-ins beside it;
    // the current folder has a plugins folder too, which must not be used.
    const fs::path prog = root_ / "prog";
    fs::create_directories(prog / "plugins");
    fs::copy_file(selfPath(), prog / kBase);
    // The language folder beside the test binary is copied into the program's folder.
    fs::copy(fs::path(selfPath()).parent_path() / "language", prog / "language",
             fs::copy_options::recursive);
    ChildProcess child;
    env();
    fs::create_directories(cwd_ / "plugins");
    ASSERT_TRUE(start(child, {"hold"}, (prog / kBase).string(),
                      "[CONFIG]\nLanguageId=1033\nLanguageFile=English (United States).ini\n"));
    ASSERT_TRUE(child.waitForLine("shown "));
    ASSERT_TRUE(child.signal(SIGTERM));
    const auto& lines = child.readAll();
    EXPECT_EQ(child.exitCode(), 0);

    // The ini asks for 1033, but the child reports 1038.
    EXPECT_EQ(withPrefix(lines, "language "), std::vector<std::string>{"1038"})
        << "the stored language is ignored";
    EXPECT_EQ(withPrefix(lines, "name "), std::vector<std::string>{"Velmora Eszköz"});
    // Qt's own texts (its file dialog, its buttons) follow the edition.
    const std::string qtCatalog =
        QDir(QLibraryInfo::path(QLibraryInfo::TranslationsPath)).filePath("qt_hu.qm").toStdString();
    const std::string log = qyn::test::appChildLog(root_);
    EXPECT_NE(log.find("qt translation: " + qtCatalog + "\n"), std::string::npos) << log;
    EXPECT_EQ(withPrefix(lines, "style "), std::vector<std::string>{"QStyleSheetStyle"})
        << "the sheet is on";
    const auto owned = withPrefix(lines, "owned-style ");
    EXPECT_NE(std::find(owned.begin(), owned.end(), "QYNStyle"), owned.end());
    const auto sheet = withPrefix(lines, "sheet ");
    ASSERT_EQ(sheet.size(), 1u);
    EXPECT_GT(std::stoi(sheet[0]), 0);
    EXPECT_EQ(withPrefix(lines, "font "), std::vector<std::string>{"Microsoft YaHei 12"});

    // Each alias must be reported as "name id", in this order, with ids from QMetaType.
    const std::vector<std::pair<std::string, int>> aliases = {
        {"tuint16", QMetaType::UShort},
        {"tint16", QMetaType::Short},
        {"tuint32", QMetaType::UInt},
        {"tint32", QMetaType::Int},
        {"tuint64", QMetaType::ULongLong},
        {"tint64", QMetaType::LongLong},
        {"tuint_ptr", QMetaType::fromType<quintptr>().id()},
        {"tint_ptr", QMetaType::fromType<qintptr>().id()},
    };
    std::vector<std::string> want;
    for (const auto& [name, id] : aliases) want.push_back(name + " " + std::to_string(id));
    EXPECT_EQ(withPrefix(lines, "alias "), want);
    // A compile-time check that the pointer-sized aliases match the width of void*.
    static_assert(sizeof(quintptr) == sizeof(void*), "pointer width");

    const auto paths = withPrefix(lines, "libpath ");
    // Both folders are resolved to canonical absolute paths to match the paths the child reports.
    const std::string beside = fs::canonical(prog / "plugins").string();
    const std::string current = fs::canonical(cwd_ / "plugins").string();
    EXPECT_NE(std::find(paths.begin(), paths.end(), beside), paths.end());
    EXPECT_EQ(std::find(paths.begin(), paths.end(), current), paths.end());
    EXPECT_EQ(std::find(paths.begin(), paths.end(), "./plugins"), paths.end());
}

// The "close" mode must end with code 0, no threads left, and the shut-down hooks in order.
TEST_F(Startup, CloseRunsTheShutDownInOrderAndEndsWithZero) {
    ChildProcess child;
    ASSERT_TRUE(start(child, {"close"}));
    const auto& lines = child.readAll();
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_EQ(withPrefix(lines, "exit "), std::vector<std::string>{"0"});
    EXPECT_EQ(withPrefix(lines, "threads "), std::vector<std::string>{"0"});

    const auto hooks = withPrefix(lines, "hook ");
    // The order of the steps that are there; later parts add steps between.
    const std::vector<std::string> order = {
        "searchManager", "attachSearch", "initSearch",         "startAutoSearch", "deviceManager",
        "attachResults", "isUpgrading",  "requestUpgradeStop", "detachSearch",    "detachResults",
        "stopUpgrade",   "quitSearch",   "stopPreview",        "stopPlay"};
    // Each search starts where the previous step was found. The listed steps must therefore appear
    // in this order, though other hooks may come between them.
    auto at = hooks.begin();
    for (const std::string& step : order) {
        at = std::find(at, hooks.end(), step);
        ASSERT_NE(at, hooks.end()) << step << " missing or out of order";
    }
    EXPECT_EQ(std::count(hooks.begin(), hooks.end(), "quitSearch"), 1) << "destroy ran once";

    const std::string log = qyn::test::appChildLog(root_);
    const std::regex destroy(R"( L1 gui\\Velmora_Tool:2144 Velmora_Tool::destroy: destroy\n)");
    EXPECT_EQ(std::distance(std::sregex_iterator(log.begin(), log.end(), destroy),
                            std::sregex_iterator()),
              1)
        << log;
    EXPECT_TRUE(std::regex_search(
        log, std::regex(R"( L1 gui\\Velmora_Tool:2186 Velmora_Tool::destroy: destroyed\n)")));
    // The build-time part matches month, space-padded day, year and time.
    EXPECT_TRUE(std::regex_search(
        log,
        std::regex(
            R"( L1 main:65 main: version: 1\.0\.7\.7, build time: \w{3} [ \d]\d \d{4} \d\d:\d\d:\d\d, pid: \d+\n)")))
        << log;
    EXPECT_TRUE(std::regex_search(log, std::regex(R"( L1 main:109 main: pid: \d+, app exit 0\n)")));
    // The exit line follows the "destroyed" one: the window was closed, not the process ended.
    EXPECT_LT(log.find("destroyed"), log.find("app exit 0"));
}

// SIGTERM while the window shows must end like a close: exit 0, no threads left, and "destroyed"
// logged.
TEST_F(Startup, SigtermTakesTheCloseRoad) {
    ChildProcess child;
    ASSERT_TRUE(start(child, {"hold"}));
    ASSERT_TRUE(child.waitForLine("shown "));
    ASSERT_TRUE(child.signal(SIGTERM));
    const auto& lines = child.readAll();
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_EQ(withPrefix(lines, "threads "), std::vector<std::string>{"0"});
    const std::string log = qyn::test::appChildLog(root_);
    EXPECT_NE(log.find("Velmora_Tool::destroy: destroyed"), std::string::npos) << log;
}

// A crash must end with SIGSEGV and leave exactly one .dmp report, whose name starts with kBase
// and a dot, under root_/state.
TEST_F(Startup, ACrashLeavesAReport) {
    ChildProcess child;
    ASSERT_TRUE(start(child, {"crash"}));
    ASSERT_TRUE(child.waitForLine("shown "));
    child.readAll();
    EXPECT_EQ(child.termSignal(), SIGSEGV);
    const fs::path dumps = root_ / "state" / "QYN" / "Velmora Tool Dump";
    ASSERT_TRUE(fs::is_directory(dumps));
    int reports = 0;
    for (const auto& e : fs::directory_iterator(dumps)) {
        if (e.path().extension() == ".dmp" &&
            e.path().filename().string().rfind(std::string(kBase) + ".", 0) == 0) {
            ++reports;
        }
    }
    EXPECT_EQ(reports, 1);
}

}  // namespace

// The same binary is both test runner and child. When runAppChild recognises a child run, it
// performs that run and sets rc, and gtest never starts.
int main(int argc, char** argv) {
    int rc = 0;
    if (qyn::test::runAppChild(argc, argv, rc)) return rc;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
