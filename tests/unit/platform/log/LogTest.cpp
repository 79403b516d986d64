/*
 * Tests the logger shared through GetLogInstance: it creates the folder and a file per day, and
 * each line shows the level, the source path and line, and the function. It also filters by level,
 * turns line breaks in the text into spaces, cuts long text short, keeps each line whole when
 * several threads write at once, and drops lines while no folder is set. The fixture gives each
 * test its own folder under the temp directory and empties the folder setting afterwards, because
 * every test shares one logger. FunctionName is checked on a table of its own.
 */
#include "platform/log/Log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name carries the process id and the test name so that runs and tests never
        // share a folder. Any folder left by an earlier run is removed first.
        dir_ = fs::temp_directory_path() /
               ("qyn-log-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        // The nested levels do not exist yet, so the first test sees the logger create every
        // missing folder.
        GetLogInstance()->SetLogFolder((dir_ / "nested" / "Log").string());
        // Level 1 lets every level used here through, unless a test raises it.
        GetLogInstance()->SetLevel(1);
    }
    void TearDown() override {
        // The folder setting is emptied before the folder is deleted, so the shared logger no
        // longer points at a removed path when the next test starts.
        GetLogInstance()->SetLogFolder("");
        fs::remove_all(dir_);
    }
    // Reads the current file back one line at a time; each log call is expected to yield exactly
    // one line.
    std::vector<std::string> Lines() {
        std::ifstream in(GetLogInstance()->CurrentFile());
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    fs::path dir_;
};

TEST_F(LogTest, CreatesFolderAndPerDayFile) {
    QYN_LOG(1, "mac: %s", "AA:BB");
    const std::string file = GetLogInstance()->CurrentFile();
    ASSERT_FALSE(file.empty());
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(std::regex_search(file, std::regex(R"(Velmora_Tool_\d{4}-\d{2}-\d{2}\.log$)")));
    // The created log folder gets owner-only read, write and execute permissions and nothing for
    // group or others.
    EXPECT_EQ(fs::status(dir_ / "nested" / "Log").permissions() & fs::perms::all,
              fs::perms::owner_all);
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    // A line carries "L" plus the level, the source file and line, and then the function name,
    // here TestBody from the gtest-generated test method.
    EXPECT_NE(lines[0].find("L1 LogTest.cpp:"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("TestBody: mac: AA:BB"), std::string::npos) << lines[0];
}

// Paths under src lose everything up to and including "src/" and also ".cpp", even when relative.
// A path outside src keeps only its file name, extension included.
TEST_F(LogTest, SourceIsThePathUnderSrcWithoutExtension) {
    const struct {
        std::string file;
        const char* shown;
    } cases[] = {
        {QYN_SOURCE_DIR "/src/app/Velmora_Tool.cpp", " L1 app/Velmora_Tool:7 "},
        {"../../src/device/search/FindraManage.cpp", " L1 device/search/FindraManage:7 "},
        {"src/app/main.cpp", " L1 app/main:7 "},
        {QYN_SOURCE_DIR "/tests/unit/Some.Test.cpp", " L1 Some.Test.cpp:7 "},
    };
    for (const auto& c : cases) {
        GetLogInstance()->WriteLog(c.file.c_str(), 7, 1, "main", "x");
    }
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_NE(lines[i].find(std::string(cases[i].shown) + "main: x"), std::string::npos)
            << lines[i];
    }
}

TEST_F(LogTest, LevelFiltersLines) {
    // At level 2 the level-1 line is dropped, while levels 2 and 3 are kept, in order.
    GetLogInstance()->SetLevel(2);
    QYN_LOG(1, "info %d", 1);
    QYN_LOG(2, "warn %d", 2);
    QYN_LOG(3, "error %d", 3);
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("warn 2"), std::string::npos);
    EXPECT_NE(lines[1].find("error 3"), std::string::npos);
}

TEST_F(LogTest, LineBreaksInTextStayOnOneLine) {
    QYN_LOG(3, "first\nsecond\r\nthird");
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    // Each \n becomes one space and \r\n becomes two, so "second" and "third" end up two spaces
    // apart.
    EXPECT_NE(lines[0].find("first second  third"), std::string::npos);
}

TEST_F(LogTest, LongTextIsCutNotLost) {
    // 100000 characters are cut and end in "x...", and the next call still lands as its own whole
    // line.
    std::string big(100000, 'x');
    QYN_LOG(1, "%s", big.c_str());
    QYN_LOG(1, "after");
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("x..."), std::string::npos);
    EXPECT_NE(lines[1].find("after"), std::string::npos);
}

TEST_F(LogTest, LinesFromManyThreadsStayWhole) {
    // 8 threads write 1000 lines each, 8000 in all. Every line must match the full pattern, and
    // each (thread, line) pair must appear exactly once.
    constexpr int kThreads = 8, kLines = 1000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) QYN_LOG(1, "thread %d line %d end", t, i);
        });
    }
    for (auto& th : threads) th.join();
    auto lines = Lines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    // Date, time to milliseconds, a bracketed number, level, source and line, function, then the
    // message to its end.
    std::regex whole(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[\d+\] L1 LogTest\.cpp:\d+ .*: thread \d line \d+ end$)");
    std::vector<std::vector<bool>> seen(kThreads, std::vector<bool>(kLines));
    for (const auto& l : lines) {
        ASSERT_TRUE(std::regex_match(l, whole)) << l;
        int t = 0, i = 0;
        ASSERT_EQ(std::sscanf(l.c_str() + l.find("thread "), "thread %d line %d", &t, &i), 2);
        EXPECT_FALSE(seen[t][i]);
        seen[t][i] = true;
    }
}

// This test runs outside the fixture. Once the folder setting is emptied there is no current file,
// and a log call is dropped.
TEST(LogNoFolder, LinesBeforeTheFolderAreDropped) {
    GetLogInstance()->SetLogFolder("");
    EXPECT_TRUE(GetLogInstance()->CurrentFile().empty());
    QYN_LOG(3, "nowhere");  // must not crash
}

struct NameCase {
    const char* pretty;
    const char* expected;
};

class FunctionNameTest : public ::testing::TestWithParam<NameCase> {};

// FunctionName drops the return type, specifiers, namespaces and argument list, and keeps the last
// class with the method.
TEST_P(FunctionNameTest, KeepsClassAndMethod) {
    EXPECT_EQ(qyn::log_detail::FunctionName(GetParam().pretty), GetParam().expected);
}

// The qyn and ns namespaces are dropped while the template arguments of A are kept, and a bare
// name such as main passes unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, FunctionNameTest,
    ::testing::Values(
        NameCase {"virtual int CNetDVSDevice::StartLiveStream(int, void*)",
                  "CNetDVSDevice::StartLiveStream"},
        NameCase {"int qyn::DeviceManager::add(const std::string&)", "DeviceManager::add"},
        NameCase {"void Free(int)", "Free"},
        NameCase {"std::vector<int> ns::A<int>::Get(std::function<void(int)>) const",
                  "A<int>::Get"},
        NameCase {"static const char* CIniFile::GetPath()", "CIniFile::GetPath"},
        NameCase {"main", "main"}));

}  // namespace
