/*
 * Tests CIniFile against real files in a fresh folder for each test. The fixture points one object
 * at settings.ini. Each test writes raw text with WriteFile, then checks values through the Get
 * and Set methods, or reads the bytes back to see which lines a write changed. Table-driven cases
 * cover how integer and boolean text is parsed. Other tests cover case-insensitive names, file
 * mode, line endings, refused values, size limits, writers running at once, and where a relative
 * or per-user file name leads.
 */
#include "foundation/settings/IniFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "foundation/system/UserFolders.h"
#include "foundation/text/Utf8.h"
#include "support/TestEnv.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = qyntest::FreshDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        path_ = dir_ / "settings.ini";
        // SetPath takes a wide string, so the UTF-8 path is widened first.
        ini_.SetPath(qyn::Utf8ToWide(path_.string()));
    }
    fs::path dir_, path_;
    CIniFile ini_;
};

struct IntCase {
    // A null entry leaves the line out entirely, which differs from an empty value written as
    // "AutoSearchTime=".
    const char* stored;  // null: key absent
    int expected;
};

class IniFileIntTest : public IniFileTest, public ::testing::WithParamInterface<IntCase> {};

TEST_P(IniFileIntTest, GetIntReadsTheStoredText) {
    const IntCase c = GetParam();
    std::string text = "[CONFIG]\n";
    if (c.stored) text += std::string("AutoSearchTime=") + c.stored + "\n";
    WriteFile(path_, text);
    EXPECT_EQ(ini_.GetInt(L"AutoSearchTime", 77, L"CONFIG"), c.expected)
        << (c.stored ? c.stored : "(absent)");
}

// Hex is read with either case of prefix and with surrounding blanks, and parsing stops at the
// first non-digit, so "12abc" gives 12. Text with no digits gives 0 rather than the default. An
// empty value gives the default 77, like an absent key. Anything beyond int range is clamped, so
// "99999999999" gives INT_MAX.
INSTANTIATE_TEST_SUITE_P(
    Table, IniFileIntTest,
    ::testing::Values(IntCase{" 0X1f ", 31}, IntCase{"0x1F", 31}, IntCase{"12abc", 12},
                      IntCase{"abc", 0}, IntCase{"", 77}, IntCase{nullptr, 77}, IntCase{"-5", -5},
                      IntCase{"99999999999", INT_MAX}, IntCase{"-99999999999", INT_MIN},
                      IntCase{"0xffffffffff", INT_MAX}, IntCase{"\t42\t", 42}, IntCase{"+8", 8},
                      IntCase{"0x", 0}, IntCase{"2147483647", INT_MAX},
                      IntCase{"-2147483648", INT_MIN}));

struct BoolCase {
    const char* stored;  // null: key absent
    bool def, expected;
};

class IniFileBoolTest : public IniFileTest, public ::testing::WithParamInterface<BoolCase> {};

TEST_P(IniFileBoolTest, GetBoolReadsTheStoredText) {
    const BoolCase c = GetParam();
    std::string text = "[s]\n";
    if (c.stored) text += std::string("k=") + c.stored + "\n";
    WriteFile(path_, text);
    EXPECT_EQ(ini_.GetBool(L"k", c.def, L"s"), c.expected) << (c.stored ? c.stored : "(absent)");
}

// Only "true" in any case and "1" count as true. "yes", "2" and "01" give false even with a true
// default, while an empty or absent value keeps the default.
INSTANTIATE_TEST_SUITE_P(Table, IniFileBoolTest,
                         ::testing::Values(BoolCase{"TRUE", false, true},
                                           BoolCase{"True", false, true},
                                           BoolCase{"1", false, true}, BoolCase{"yes", true, false},
                                           BoolCase{"2", true, false}, BoolCase{"01", true, false},
                                           BoolCase{"", true, true}, BoolCase{"", false, false},
                                           BoolCase{nullptr, true, true},
                                           BoolCase{"false", true, false}));

TEST_F(IniFileTest, EmptyValueIsNotAnAbsentKey) {
    WriteFile(path_, "[s]\nempty=\n");
    EXPECT_EQ(ini_.GetString(L"empty", L"def", L"s"), L"");
    EXPECT_EQ(ini_.GetString(L"absent", L"def", L"s"), L"def");
    EXPECT_EQ(ini_.GetStringA("empty", "def", "s"), "");
    EXPECT_EQ(ini_.GetStringA("absent", "def", "s"), "def");
    // The key exists only in section s, so asking in another section falls back to the default.
    EXPECT_EQ(ini_.GetString(L"empty", L"def", L"other"), L"def");
    fs::remove(path_);
    EXPECT_EQ(ini_.GetString(L"empty", L"def", L"s"), L"def");  // missing file
}

TEST_F(IniFileTest, NamesMatchWithoutCaseAndReplaceInPlace) {
    const std::string before =
        "; settings of the tool\n"
        "[Config]\n"
        "# the interval\n"
        "AutoSearchTime = 5\n"
        "Other=x\n"
        "\n"
        "[Test]\n"
        "DeviceIp=1.2.3.4\n";
    WriteFile(path_, before);
    EXPECT_EQ(ini_.GetInt(L"autosearchtime", 0, L"CONFIG"), 5);
    // The write keeps the file's own spelling of the key and every comment line, and drops the
    // blanks around "=" only on the line it replaces.
    ASSERT_TRUE(ini_.SetInt(L"AUTOSEARCHTIME", 9, L"config"));
    EXPECT_EQ(ReadFile(path_),
              "; settings of the tool\n"
              "[Config]\n"
              "# the interval\n"
              "AutoSearchTime=9\n"
              "Other=x\n"
              "\n"
              "[Test]\n"
              "DeviceIp=1.2.3.4\n");
    // A new key joins the end of its section, before the blank line.
    ASSERT_TRUE(ini_.SetString(L"New", L"v", L"CONFIG"));
    // New lands after Other, the last key of Config, so the blank line still parts the two
    // sections.
    EXPECT_NE(ReadFile(path_).find("Other=x\nNew=v\n\n[Test]"), std::string::npos);
    // A new section goes to the end.
    ASSERT_TRUE(ini_.SetBool(L"On", true, L"Extra"));
    EXPECT_TRUE(ini_.GetBool(L"on", false, L"EXTRA"));
    // The new section is appended with no blank line before it, and its name is then found without
    // case.
    EXPECT_NE(ReadFile(path_).find("DeviceIp=1.2.3.4\n[Extra]\nOn=true\n"), std::string::npos);
}

TEST_F(IniFileTest, CreatesFileWithOwnerOnlyModeAndKeepsCrLf) {
    // With no file yet, the first write creates one holding just the section header and the key.
    ASSERT_TRUE(ini_.SetInt(L"n", -7, L"s"));
    EXPECT_EQ(ReadFile(path_), "[s]\nn=-7\n");
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    // Only the permission bits are compared; 0600 leaves group and others no access.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // In a CRLF file, both the replaced line and the appended one get CRLF endings.
    WriteFile(path_, "[s]\r\nn=1\r\n");
    ASSERT_TRUE(ini_.SetInt(L"n", 2, L"s"));
    ASSERT_TRUE(ini_.SetInt(L"m", 3, L"s"));
    EXPECT_EQ(ReadFile(path_), "[s]\r\nn=2\r\nm=3\r\n");
    EXPECT_EQ(ini_.GetInt(L"n", 0, L"s"), 2);

    CIniFile nowhere;
    nowhere.SetPath(qyn::Utf8ToWide((dir_ / "no" / "such" / "x.ini").string()));
    // The parent folders do not exist and are not made, so the write reports false.
    EXPECT_FALSE(nowhere.SetInt(L"n", 1, L"s"));
}

TEST_F(IniFileTest, ValuesRoundTripWhole) {
    // Leading blanks, quotes and the separator and comment characters must all come back
    // unchanged, so reads neither trim nor unquote values.
    const std::wstring values[] = {L"  padded  ", L"\"quoted\"", L"a=b;c#d", L"\u4e2d\u6587",
                                   L"\"",         L"x\"",        L""};
    for (const auto& v : values) {
        ASSERT_TRUE(ini_.SetString(L"Password", v, L"User"));
        EXPECT_EQ(ini_.GetString(L"Password", L"def", L"User"), v);
        // 8-bit reads also match names without case, and they return the UTF-8 form of the wide
        // value.
        EXPECT_EQ(ini_.GetStringA("password", "def", "user"), qyn::WideToUtf8(v));
    }
    // What would change the shape of the file is refused and changes nothing.
    EXPECT_FALSE(ini_.SetString(L"Password", L"a\nb=c", L"User"));
    EXPECT_FALSE(ini_.SetStringA("Pass=word", "x", "User"));
    EXPECT_FALSE(ini_.SetStringA("k", "x", "Us]er"));
    EXPECT_FALSE(ini_.SetStringA("", "x", "User"));
    // The last value stored by the loop was the empty one, so the refused writes left it as it
    // was.
    EXPECT_EQ(ini_.GetString(L"Password", L"def", L"User"), L"");
}

TEST_F(IniFileTest, LongValuesAreCut) {
    const std::string big(3000, 'a');
    ASSERT_TRUE(ini_.SetStringA("k", big, "s"));
    // The write succeeds, yet each read returns only 1023 of the 3000 characters.
    EXPECT_EQ(ini_.GetStringA("k", "", "s").size(), 1023u);
    EXPECT_EQ(ini_.GetString(L"k", L"", L"s").size(), 1023u);
    // An 8-bit read never ends inside a character.
    std::string wide;
    // Each repetition adds one three-byte UTF-8 sequence, 1200 bytes in all.
    for (int i = 0; i < 400; ++i) wide += "\xE4\xB8\xAD";
    ASSERT_TRUE(ini_.SetStringA("k", wide, "s"));
    // 1023 bytes is exactly 341 whole sequences, while the wide read gets all 400 characters,
    // under its 1023 limit.
    EXPECT_EQ(ini_.GetStringA("k", "", "s").size(), 1023u);
    EXPECT_EQ(ini_.GetString(L"k", L"", L"s").size(), 400u);
}

TEST_F(IniFileTest, OversizedFileIsNeitherReadNorRewritten) {
    // The 64 MiB comment line alone puts the file past the size a read accepts.
    const std::string text = "[s]\nk=1\n;" + std::string(64 * 1024 * 1024, 'x') + "\n";
    WriteFile(path_, text);
    // The key sits on the second line, yet the default 5 comes back because the whole file is
    // refused.
    EXPECT_EQ(ini_.GetInt(L"k", 5, L"s"), 5);
    EXPECT_FALSE(ini_.SetInt(L"k", 2, L"s"));
    // The refused write leaves the file at its old size.
    EXPECT_EQ(fs::file_size(path_), text.size());
}

// 100,000 keys, as the program writes them (1.5 MB): read and written.
TEST_F(IniFileTest, AFileOfManyKeysIsReadAndWritten) {
    std::string text = "[CONFIG]\n";
    for (int i = 0; i < 100000; ++i) {
        text += "key" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    }
    WriteFile(path_, text);
    ASSERT_GT(text.size(), 1u << 20);
    EXPECT_EQ(ini_.GetInt(L"key99999", -1, L"CONFIG"), 99999);
    // This replaces a line near the start and appends a key after the 100,000th line; the last key
    // must still read back after both writes.
    EXPECT_TRUE(ini_.SetInt(L"key5", 55, L"CONFIG"));
    EXPECT_TRUE(ini_.SetString(L"Username", L"admin", L"CONFIG"));
    EXPECT_EQ(ini_.GetInt(L"key5", -1, L"CONFIG"), 55);
    EXPECT_EQ(ini_.GetString(L"Username", L"", L"CONFIG"), L"admin");
    EXPECT_EQ(ini_.GetInt(L"key99999", -1, L"CONFIG"), 99999);
}

// A write that cannot reach the file says so, and the file keeps what it had.
TEST_F(IniFileTest, AFailedWriteReturnsFalseAndLeavesTheFile) {
    ASSERT_TRUE(ini_.SetInt(L"k", 1, L"s"));
    const std::string before = ReadFile(path_);
    {
        // Growing the file past what a read takes is refused, not written.
        std::string text = before + ";" + std::string(64 * 1024 * 1024 - before.size() - 16, 'x');
        text += "\n";
        WriteFile(path_, text);
        EXPECT_EQ(ini_.GetInt(L"k", 5, L"s"), 1);
        // The new line "long=" plus 100 characters and a newline adds 106 bytes, which would pass
        // 64 MiB, so the write is refused.
        EXPECT_FALSE(ini_.SetStringA("long", std::string(100, 'v'), "s"));
        EXPECT_EQ(fs::file_size(path_), text.size());
        EXPECT_EQ(ini_.GetInt(L"k", 5, L"s"), 1);
        // Restores the small file so the lock check below starts from known content.
        WriteFile(path_, before);
    }
    // A file whose lock cannot be taken (its lock file is a folder).
    fs::remove(dir_ / "settings.ini.lock");
    fs::create_directory(dir_ / "settings.ini.lock");
    EXPECT_FALSE(ini_.SetInt(L"k", 2, L"s"));
    EXPECT_EQ(ReadFile(path_), before);
}

TEST_F(IniFileTest, NumbersListsAndReals) {
    ASSERT_TRUE(ini_.SetInt64(L"big", -9000000000LL, L"s"));
    EXPECT_EQ(ini_.GetInt64(L"big", 0, L"s"), -9000000000LL);
    // The 64-bit value lies below INT_MIN, so the int read clamps.
    EXPECT_EQ(ini_.GetInt(L"big", 0, L"s"), INT_MIN);
    ASSERT_TRUE(ini_.SetDouble(L"d", 2.5, L"s"));
    EXPECT_EQ(ini_.GetStringA("d", "", "s"), "2.5");
    EXPECT_DOUBLE_EQ(ini_.GetDouble(L"d", 0, L"s"), 2.5);
    ASSERT_TRUE(ini_.SetFloat(L"f", 1234567.0f, L"s"));
    // Floats are written with six significant digits, so 1234567 becomes 1.23457e+06 and does not
    // read back exactly.
    EXPECT_EQ(ini_.GetStringA("f", "", "s"), "1.23457e+06");
    ASSERT_TRUE(ini_.SetStringA("r", "-1.5e2xyz", "s"));
    // As with integers, a leading number is taken and the rest ignored; below, text with no number
    // gives 0, not the default 7.
    EXPECT_DOUBLE_EQ(ini_.GetDouble(L"r", 0, L"s"), -150.0);
    ASSERT_TRUE(ini_.SetStringA("r", "x1", "s"));
    EXPECT_DOUBLE_EQ(ini_.GetDouble(L"r", 7, L"s"), 0.0);

    ASSERT_TRUE(ini_.SetList(L"l", {L"a", L"b", L"c"}, L"s"));
    EXPECT_EQ(ini_.GetStringA("l", "", "s"), "a,b,c");
    ASSERT_TRUE(ini_.SetStringA("l", "a,,b,", "s"));
    std::vector<std::wstring> list{L"kept"};
    ini_.GetList(L"l", list, L"s");
    // GetList appends to what the vector already held and keeps the empty item between two commas,
    // while the trailing comma adds nothing.
    EXPECT_EQ(list, (std::vector<std::wstring>{L"kept", L"a", L"", L"b"}));
    std::vector<std::string> listA{"old"};
    ini_.GetListA("l", listA, "s");
    // GetListA instead replaces the vector's contents and drops the empty item.
    EXPECT_EQ(listA, (std::vector<std::string>{"a", "b"}));
    ini_.GetListA("absent", listA, "s");
    // An absent key leaves the vector as it was rather than clearing it.
    EXPECT_EQ(listA, (std::vector<std::string>{"a", "b"}));
    ASSERT_TRUE(ini_.SetListA("l", {"p", "q"}, "s", ';'));
    EXPECT_EQ(ini_.GetStringA("l", "", "s"), "p;q");
}

TEST_F(IniFileTest, ConcurrentWritersKeepEveryKey) {
    constexpr int kThreads = 8, kWrites = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            // Two objects for one file: the lock is process-wide, not per object.
            CIniFile own;
            own.SetPath(qyn::Utf8ToWide(path_.string()));
            for (int i = 0; i < kWrites; ++i) {
                const std::wstring key = L"k" + std::to_wstring(t) + L"_" + std::to_wstring(i);
                // Keys spread over three sections, so threads add to and change the same sections
                // at once; every key is distinct, so a missing key means a write was overwritten.
                ASSERT_TRUE(own.SetInt(key, t * 1000 + i, L"S" + std::to_wstring(t % 3)));
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kWrites; ++i) {
            const std::wstring key = L"k" + std::to_wstring(t) + L"_" + std::to_wstring(i);
            // Read only after every thread has joined: all 1600 keys from the 8 threads must be
            // present.
            EXPECT_EQ(ini_.GetInt(key, -1, L"S" + std::to_wstring(t % 3)), t * 1000 + i);
        }
    }
    // No temporary file is left beside the target, only its lock file.
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir_)) files.push_back(e.path().filename());
    std::sort(files.begin(), files.end());
    // Exactly the file and its lock file may remain.
    EXPECT_EQ(files, (std::vector<std::string>{"settings.ini", "settings.ini.lock"}));
}

TEST_F(IniFileTest, ProgramFileIsLookedUpInCurrentFolderFirst) {
    // The process id keeps the name apart from other runs that share the program folder.
    const std::string name = "qyn-found-" + std::to_string(getpid()) + ".ini";
    const fs::path inProgram = fs::path(qyn::ProgramFolder()) / name;
    const fs::path inCurrent = dir_ / name;
    const fs::path oldCwd = fs::current_path();
    fs::current_path(dir_);
    // When the test ends, this restores the working folder and removes the file put in the program
    // folder, whether or not an expectation failed.
    struct Restore {
        fs::path cwd, file;
        ~Restore() {
            fs::current_path(cwd);
            fs::remove(file);
        }
    } restore{oldCwd, inProgram};

    CIniFile ini;
    ini.SetPath(qyn::Utf8ToWide(name));  // in neither folder
    // A relative name found in neither folder resolves to the program folder.
    EXPECT_EQ(ini.Path(), qyn::Utf8ToWide(inProgram.string()));
    EXPECT_EQ(ini.GetInt(L"v", 3, L"CONFIG"), 3);
    EXPECT_FALSE(ini.Exists());

    WriteFile(inProgram, "[CONFIG]\nv=1\n");
    // The lookup happens in SetPath, so the path is set again after the file appears.
    ini.SetPath(qyn::Utf8ToWide(name));
    EXPECT_EQ(ini.GetInt(L"v", 3, L"CONFIG"), 1);

    WriteFile(inCurrent, "[CONFIG]\nv=2\n");  // in both: the current folder wins
    ini.SetPath(qyn::Utf8ToWide(name));
    EXPECT_EQ(ini.Path(), qyn::Utf8ToWide(inCurrent.string()));
    EXPECT_EQ(ini.GetInt(L"v", 3, L"CONFIG"), 2);
    EXPECT_TRUE(ini.Exists());
}

TEST(IniAccessors, UserFileLivesInTheConfigFolder) {
    const fs::path folder = qyntest::TempHome::Root() / "config" / "QYN";
    CIniFile& user = GetUserIni();
    // Both calls return the same object.
    EXPECT_EQ(&user, &GetUserIni());
    EXPECT_EQ(user.Path(),
              qyn::Utf8ToWide((folder / (qyn::WideToUtf8(GetExeBaseName()) + ".ini")).string()));
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // The config folder holds only the owner's permissions.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_TRUE(user.SetString(L"UserName", L"admin", L"CONFIG"));
    EXPECT_EQ(user.GetStringA("USERNAME", "", "config"), "admin");

    // The base name is this test program's own, and the application file's path ends in that name
    // plus .ini.
    EXPECT_EQ(GetExeBaseName(), L"foundation_settings_test");
    const std::wstring app = GetAppIni().Path();
    EXPECT_TRUE(app.ends_with(L"/foundation_settings_test.ini")) << qyn::WideToUtf8(app);
}

}  // namespace
