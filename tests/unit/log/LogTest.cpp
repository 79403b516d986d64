/*
 * Tests the logger returned by GetLogInstance() by writing lines and reading back the day's file
 * it reports through CurrentFile(). The file must live in a folder it creates with owner-only
 * permissions. Each line reads "date time.ms [thread] Llevel source:line function: text". The
 * tests cover the source and function naming, level filtering, line-break flattening, cutting of
 * long text, whole lines under many threads, the per-source-line repeat limit and the day file's
 * size limit. The logger is one shared instance, so the fixture points it at a fresh folder for
 * each test and puts the changed settings back afterwards.
 */
#include "log/Log.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Gives each test its own log folder and returns the shared logger to its usual limits afterwards,
// so no test sees another's file or settings.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep runs and tests apart; a folder left by an earlier
        // run of the same test is wiped on the next line.
        dir_ = fs::temp_directory_path() /
               ("qyn-log-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        // Two levels that do not exist yet, so each test also checks that the logger creates the
        // whole path.
        GetLogInstance()->SetLogFolder((dir_ / "nested" / "Log").string());
        // Level 1 lets every level used below through, unless a test raises it itself.
        GetLogInstance()->SetLevel(1);
    }
    void TearDown() override {
        // Tests lower the repeat limit and the size limit; these are the values the other tests
        // count on.
        GetLogInstance()->SetRepeatLimit(20);
        GetLogInstance()->SetMaxFileSize(64ull << 20);
        // An empty folder detaches the logger from the folder about to be removed.
        GetLogInstance()->SetLogFolder("");
        fs::remove_all(dir_);
    }
    std::vector<std::string> Lines() {
        // Reads whatever file the logger names now, so a test never has to build the dated file
        // name itself.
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
    // One file per day: the tool's name followed by the date.
    EXPECT_TRUE(std::regex_search(file, std::regex(R"(Velmora_Tool_\d{4}-\d{2}-\d{2}\.log$)")));
    // Only the owner bits may be set on the created folder, i.e. rwx------.
    EXPECT_EQ(fs::status(dir_ / "nested" / "Log").permissions() & fs::perms::all,
              fs::perms::owner_all);
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    // A test file lies outside src, so its source keeps the plain file name with its extension.
    EXPECT_NE(lines[0].find("L1 LogTest.cpp:"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("TestBody: mac: AA:BB"), std::string::npos) << lines[0];
}

// A path is shown from below its src folder without the extension, for example
// "../../src/device/search/FindraManage.cpp" becomes "device/search/FindraManage". Other files
// keep their bare name with the extension.
TEST_F(LogTest, SourceIsThePathUnderSrcWithoutExtension) {
    const struct {
        std::string file;
        const char* shown;
    } cases[] = {
        {qyn::test::SourcePath("/src/app/Velmora_Tool.cpp"), " L1 app/Velmora_Tool:7 "},
        {"../../src/device/search/FindraManage.cpp", " L1 device/search/FindraManage:7 "},
        {"src/app/main.cpp", " L1 app/main:7 "},
        {qyn::test::SourcePath("/tests/unit/Some.Test.cpp"), " L1 Some.Test.cpp:7 "},
        // A source named as the readers of the logs know it stands as given.
        {"gui\\Velmora_Tool", " L1 gui\\Velmora_Tool:7 "},
        {"main", " L1 main:7 "},
        {"DeviceManager", " L1 DeviceManager:7 "},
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

struct LambdaWriter {
    // Lines written from lambdas, nested and posted, as the window's are.
    void Write() {
        auto outer = [](int n) {
            QYN_LOG(1, "outer %d", n);
            auto inner = [] { QYN_LOG(1, "inner"); };
            inner();
        };
        outer(1);
        std::function<void()> posted = [] { QYN_LOG(1, "posted"); };
        posted();
        // The _AT form takes source, line, function and level as given, with no derivation.
        QYN_LOG_AT("gui\\Velmora_Tool", 4663, "Velmora_Tool::refreshDeviceInfo", 2, "given %d", 2);
    }
};

TEST_F(LogTest, LinesInLambdasNameTheirFunction) {
    LambdaWriter().Write();
    const auto lines = Lines();
    // Three lines from the lambdas and one given line, in the order written.
    ASSERT_EQ(lines.size(), 4u);
    const char* expected[] = {
        " LambdaWriter::Write: outer 1",
        " LambdaWriter::Write: inner",
        " LambdaWriter::Write: posted",
        " L2 gui\\Velmora_Tool:4663 Velmora_Tool::refreshDeviceInfo: given 2",
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_NE(lines[i].find(expected[i]), std::string::npos) << lines[i];
    }
}

TEST_F(LogTest, LevelFiltersLines) {
    // Level 2 drops the level-1 line; levels 2 and 3 are kept.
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
    // Each break character becomes one space, so "\r\n" leaves two spaces between "second" and
    // "third".
    EXPECT_NE(lines[0].find("first second  third"), std::string::npos);
}

TEST_F(LogTest, LongTextIsCutNotLost) {
    std::string big(100000, 'x');
    QYN_LOG(1, "%s", big.c_str());
    QYN_LOG(1, "after");
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    // The 100000-character text is cut and marked with "...", and the line after it is still
    // written whole.
    EXPECT_NE(lines[0].find("x..."), std::string::npos);
    EXPECT_NE(lines[1].find("after"), std::string::npos);
}

TEST_F(LogTest, LinesFromManyThreadsStayWhole) {
    // Every line is wanted here, all from one source line.
    GetLogInstance()->SetRepeatLimit(0);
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
    // Any line torn or mixed with another thread's line would fail this whole-line match.
    std::regex whole(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[\d+\] L1 LogTest\.cpp:\d+ .*: thread \d line \d+ end$)");
    // One flag per (thread, line). With 8000 lines read and none seen twice, every line written
    // arrived exactly once.
    std::vector<std::vector<bool>> seen(kThreads, std::vector<bool>(kLines));
    for (const auto& l : lines) {
        ASSERT_TRUE(std::regex_match(l, whole)) << l;
        int t = 0, i = 0;
        ASSERT_EQ(std::sscanf(l.c_str() + l.find("thread "), "thread %d line %d", &t, &i), 2);
        EXPECT_FALSE(seen[t][i]);
        seen[t][i] = true;
    }
}

// A source line that repeats at a device's pace writes 20 lines a second and
// then the number it held back; other source lines go on meanwhile.
TEST_F(LogTest, ARepeatingLineIsHeldToTwentyASecondWithItsCount) {
    // All 5000 lines come from one QYN_LOG call site. Halfway through, a line from a second site
    // must still get through.
    constexpr int kFlood = 5000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFlood; ++i) {
        QYN_LOG(2, "codec changed, frame %d", i);
        if (i == kFlood / 2) QYN_LOG(3, "another source");
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
            .count();
    GetLogInstance()->SetRepeatLimit(20);  // writes the counts held so far
    int written = 0, others = 0;
    unsigned long long held = 0;
    for (const auto& l : Lines()) {
        if (l.find("codec changed, frame") != std::string::npos) ++written;
        if (l.find("another source") != std::string::npos) ++others;
        // The first ": " follows the function name, so the held count is the first number after
        // it.
        const size_t at = l.find(": ");
        unsigned long long n = 0;
        if (l.find(" more lines from here not written") != std::string::npos &&
            std::sscanf(l.c_str() + at + 2, "%llu", &n) == 1) {
            held += n;
            // The held count is reported at level 2 and from the flooding source line itself.
            EXPECT_NE(l.find(" L2 LogTest.cpp:"), std::string::npos) << l;
        }
    }
    EXPECT_GE(written, 20);
    // At most 20 lines per whole second elapsed, with two seconds of slack for the partly used
    // seconds at either end.
    EXPECT_LE(written, 20 * (seconds + 2));
    // Nothing is lost: each of the 5000 calls was either written or counted in a held-back line.
    EXPECT_EQ(static_cast<unsigned long long>(written) + held,
              static_cast<unsigned long long>(kFlood));
    EXPECT_EQ(others, 1);
}

// A day's file stops at its size limit with one last line saying so.
TEST_F(LogTest, ADayFileStopsAtItsSizeLimitWithOneLastLine) {
    GetLogInstance()->SetRepeatLimit(0);
    // 200 lines of about 1 KB are three times this 64 KiB limit.
    constexpr unsigned long long kLimit = 64 * 1024;
    GetLogInstance()->SetMaxFileSize(kLimit);
    const std::string text(1000, 'y');
    for (int i = 0; i < 200; ++i) QYN_LOG(1, "%d %s", i, text.c_str());
    const auto size = fs::file_size(GetLogInstance()->CurrentFile());
    EXPECT_LE(size, kLimit);
    QYN_LOG(3, "after the limit");
    // Once the limit is reached, even a level-3 line leaves the file's size unchanged.
    EXPECT_EQ(fs::file_size(GetLogInstance()->CurrentFile()), size);
    const auto lines = Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("log file reached its size limit of 65536 bytes"),
              std::string::npos)
        << lines.back();
    // The limit notice is written once and only as the last line.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_EQ(lines[i].find("size limit"), std::string::npos) << lines[i];
    }
    EXPECT_GT(lines.size(), 50u);  // it stopped near the limit, not at once
}

TEST(LogNoFolder, LinesBeforeTheFolderAreDropped) {
    GetLogInstance()->SetLogFolder("");
    // Without a folder there is no current file, and writing a line is a no-op.
    EXPECT_TRUE(GetLogInstance()->CurrentFile().empty());
    QYN_LOG(3, "nowhere");  // must not crash
}

struct NameCase {
    const char* pretty;
    const char* expected;
};

class FunctionNameTest : public ::testing::TestWithParam<NameCase> {};

// Cuts a compiler's pretty function name down to at most its last two scope parts. A namespaced
// free function such as qyn::postToGui therefore keeps its namespace, while
// qyn::DeviceManager::add loses it.
TEST_P(FunctionNameTest, KeepsClassAndMethod) {
    EXPECT_EQ(qyn::log_detail::FunctionName(GetParam().pretty), GetParam().expected);
}

// Return types, virtual, static and const are dropped. Template arguments on the class stay. The
// GCC "::<lambda()>" form and the Clang "(anonymous class)" and "(lambda at …)" forms all reduce
// to the function that encloses the lambda. A "[with F = …]" suffix is ignored, even when it names
// a lambda inside.
INSTANTIATE_TEST_SUITE_P(
    Table, FunctionNameTest,
    ::testing::Values(
        NameCase{"virtual int CNetDVSDevice::StartLiveStream(int, void*)",
                 "CNetDVSDevice::StartLiveStream"},
        NameCase{"int qyn::DeviceManager::add(const std::string&)", "DeviceManager::add"},
        NameCase{"void Free(int)", "Free"},
        NameCase{"std::vector<int> ns::A<int>::Get(std::function<void(int)>) const", "A<int>::Get"},
        NameCase{"static const char* CIniFile::GetPath()", "CIniFile::GetPath"},
        NameCase{"main", "main"},
        // A lambda's lines carry the function the lambda is written in.
        NameCase{"Velmora_Tool::slot_pwdParamConfig()::<lambda()>",
                 "Velmora_Tool::slot_pwdParamConfig"},
        NameCase{"ns::Velmora_Tool::foo(int)::<lambda(int)>::<lambda()>", "Velmora_Tool::foo"},
        NameCase{"auto Velmora_Tool::slot_pwdParamConfig()::(anonymous class)::operator()() const",
                 "Velmora_Tool::slot_pwdParamConfig"},
        NameCase{"auto ns::A::f(int)::(anonymous class)::operator()(int)::(anonymous "
                 "class)::operator()() const",
                 "A::f"},
        NameCase{"auto CDeviceManager::Run()::(lambda at src/services/X.cpp:12:5)::operator()() "
                 "const",
                 "CDeviceManager::Run"},
        NameCase{"void qyn::postToGui(QObject*, F&&) [with F = Velmora_Tool::Update(SEARCH_INFO, "
                 "CObservable<SEARCH_INFO>*)::<lambda()>]",
                 "qyn::postToGui"},
        NameCase{"main()::<lambda()>", "main"}));

}  // namespace
