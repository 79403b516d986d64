/*
 * Spawns the separate crashing helper program and inspects what its crash handler leaves. The
 * child installs the handler, then fails by a segfault, an abort or an uncaught exception. It must
 * leave exactly one report, whose name, timestamp, permissions and contents are checked. RunChild
 * builds argv and a copied environment, waits for the child, and returns its pid and wait status;
 * Files and Read list and read the report folder. A second test checks a given base name, and that
 * a child which does not fail leaves no report.
 */
#include "foundation/system/CrashDump.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <chrono>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "support/TestEnv.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

#ifndef QYN_CRASH_CHILD
#error "QYN_CRASH_CHILD must name the crashing helper program"
#endif

struct ChildRun {
    pid_t pid;
    int status;
};

ChildRun RunChild(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string program = QYN_CRASH_CHILD;
    argv.push_back(program.data());
    // argv points into these copies, which stay alive until posix_spawn returns; posix_spawn needs
    // non-const char pointers.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The child's own handler must see the fault, not a sanitizer's.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        // Any inherited ASAN_OPTIONS is dropped, so only the setting added below reaches the
        // child.
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0) env.emplace_back(*e);
    }
    env.emplace_back("ASAN_OPTIONS=handle_segv=0:handle_abort=0:detect_leaks=0");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    ChildRun r{};
    // EXPECT is used because ASSERT cannot return from a function with a value. A failed spawn
    // leaves status 0, so the caller's WIFSIGNALED check fails instead.
    EXPECT_EQ(posix_spawn(&r.pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    EXPECT_EQ(waitpid(r.pid, &r.status, 0), r.pid);
    return r;
}

std::vector<fs::path> Files(const fs::path& dir) {
    std::vector<fs::path> out;
    // A missing folder gives an empty list instead of letting directory_iterator throw.
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
    return out;
}

std::string Read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(CrashDump, CrashingChildLeavesOneReport) {
    struct Case {
        const char* how;
        int signal;
        const char* name;
    };
    const Case cases[] = {
        {"segv", SIGSEGV, "SIGSEGV"},
        {"abort", SIGABRT, "SIGABRT"},
        {"throw", SIGABRT, "SIGABRT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        // The folder does not exist yet and holds a variable to expand.
        const fs::path state = qyntest::TempHome::Root() / "state";
        const fs::path dir = state / "QYN" / (std::string("Velmora Tool Dump ") + c.how);
        // The report's clock, not time()'s coarse one, which can read a
        // second behind it.
        const time_t before =
            std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        const ChildRun r = RunChild(
            {c.how, "${XDG_STATE_HOME}/QYN/Velmora Tool Dump " + std::string(c.how) + "/"});
        const time_t after = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        ASSERT_TRUE(WIFSIGNALED(r.status)) << r.status;
        EXPECT_EQ(WTERMSIG(r.status), c.signal);

        const auto files = Files(dir);
        ASSERT_EQ(files.size(), 1u);
        const std::string name = files[0].filename().string();
        std::smatch m;
        // The name is the program, the pid, a fourteen-digit stamp and three more digits. Because
        // the stamp has a fixed width, comparing it as text against local times taken before and
        // after the run orders it correctly.
        ASSERT_TRUE(std::regex_match(
            name, m, std::regex(R"(qyn_crash_child\.(\d+)\.(\d{14})\.(\d{3})\.dmp)")))
            << name;
        EXPECT_EQ(m[1].str(), std::to_string(r.pid));
        // The stamp is local time within the run.
        char lo[16], hi[16];
        tm t{};
        localtime_r(&before, &t);
        strftime(lo, sizeof lo, "%Y%m%d%H%M%S", &t);
        localtime_r(&after, &t);
        strftime(hi, sizeof hi, "%Y%m%d%H%M%S", &t);
        EXPECT_GE(m[2].str(), std::string(lo));
        EXPECT_LE(m[2].str(), std::string(hi));

        struct stat st {};
        ASSERT_EQ(stat(files[0].c_str(), &st), 0);
        // The report is open only to its owner, and so is the folder the handler created.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(stat(dir.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);

        const std::string report = Read(files[0]);
        EXPECT_NE(report.find("signal: " + std::to_string(c.signal) + " (" + c.name + ")"),
                  std::string::npos)
            << report;
        EXPECT_NE(report.find("pid: " + std::to_string(r.pid)), std::string::npos);
        // A segfault records the faulting address. The abort signals come from the process itself,
        // so the sender pid is the child's own.
        if (c.signal == SIGSEGV) {
            EXPECT_NE(report.find("address: 0x"), std::string::npos);
        } else {
            EXPECT_NE(report.find("sent by pid " + std::to_string(r.pid)), std::string::npos);
        }
        const size_t trace = report.find("backtrace:\n");
        ASSERT_NE(trace, std::string::npos);
        // The helper's function must appear after the backtrace header, so the trace reaches the
        // failing frame.
        EXPECT_NE(report.find("QynCrashChildFault", trace), std::string::npos) << report;
        EXPECT_NE(report.find("end of report"), std::string::npos);
    }
}

TEST(CrashDump, GivenBaseNameAndNoCrashNoReport) {
    const fs::path dir = qyntest::FreshDir("crash-named");
    const ChildRun r = RunChild({"segv", dir.string(), "Velmora_Tool"});
    ASSERT_TRUE(WIFSIGNALED(r.status));
    const auto files = Files(dir);
    ASSERT_EQ(files.size(), 1u);
    // rfind at position 0 checks that the name starts with the given base, a dot, the pid and
    // another dot.
    EXPECT_EQ(files[0].filename().string().rfind("Velmora_Tool." + std::to_string(r.pid) + ".", 0),
              0u);

    const fs::path quiet = qyntest::FreshDir("crash-none");
    // With "none" the child runs the fault function without failing and exits with 0, so the
    // folder must stay empty.
    const ChildRun ok = RunChild({"none", quiet.string()});
    ASSERT_TRUE(WIFEXITED(ok.status));
    EXPECT_EQ(WEXITSTATUS(ok.status), 0);
    EXPECT_TRUE(Files(quiet).empty());
}

}  // namespace
