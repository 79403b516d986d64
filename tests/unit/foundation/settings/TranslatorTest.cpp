/*
 * Drives CTranslator against a throwaway language folder. Each test writes its files under a fresh
 * base, sometimes writes a LanguageIndex.ini that maps ids to file names, then calls SetLocaleName
 * and Load and checks LanguageId and Translate. The table test covers how the file is chosen from
 * the id, the index selection and the locale. The other tests cover the exact texts returned, the
 * ResolvePath search order, concurrent lookups and the shared instance. Every language file names
 * itself in IDCS_NAME, so Translate("IDCS_NAME") reports which file was loaded.
 */
#include "foundation/settings/Translator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/TestEnv.h"

namespace fs = std::filesystem;

namespace {

// Missing parent folders are created first, so tests can write into folders that do not exist yet.
// Binary mode keeps the newlines and UTF-8 bytes unchanged.
void WriteFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A language folder whose every file names itself in IDCS_NAME.
class TranslatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own base folder, named after the test, so files left by one test
        // cannot change which language another one loads.
        base_ = qyntest::FreshDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        for (const char* name : {"English (United States)", "Chinese (PRC)", "Deutsch", "Magyar",
                                 "Russian", "Taiwan", "Polski", "Chosen"}) {
            WriteFile(base_ / "language" / (std::string(name) + ".ini"),
                      std::string("[text]\nIDCS_NAME=") + name + "\n");
        }
        // This file differs from Polski.ini only in the case of its extension. The table uses it
        // to show that a name given with ".INI" loads this file and not the lowercase one.
        WriteFile(base_ / "language" / "Polski.INI", "[text]\nIDCS_NAME=Polski upper\n");
    }
    // An empty selection leaves languagesSel out altogether. Chinese (PRC) is listed with its
    // extension and the others without it. Polski and Chosen are not listed, so some ids have no
    // entry.
    void WriteIndex(const std::string& sel) {
        std::string text = "[info]\n";
        if (!sel.empty()) text += "languagesSel=" + sel + "\n";
        text +=
            "[languages]\n0x0409=English (United States)\n0x0804=Chinese (PRC).ini\n"
            "0x040e=Magyar\n0x0419=Russian\n0x0404=Taiwan\n0x0407=Deutsch\n";
        WriteFile(base_ / "language" / "LanguageIndex.ini", text);
    }
    fs::path base_;
};

// One table row: the id, selection, locale and file name passed in, then the id and file the
// translator ends up with.
struct ChoiceCase {
    int id;
    const char* sel;  // languagesSel, "" for none
    const char* locale;
    const char* fileName;
    int expectedId;
    const char* expectedName;  // IDCS_NAME of the file loaded, "" for none
};

class TranslatorChoiceTest : public TranslatorTest,
                             public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(TranslatorChoiceTest, LoadsTheChosenLanguage) {
    const ChoiceCase c = GetParam();
    WriteIndex(c.sel);
    CTranslator t;
    t.SetLocaleName(QString::fromLatin1(c.locale));
    // Load succeeds in every row, even the last one, where the named file is missing; there the
    // failure shows only as an empty translation.
    ASSERT_TRUE(t.Load(c.id, base_.c_str(), c.fileName));
    EXPECT_EQ(t.LanguageId(), c.expectedId) << c.id << " " << c.sel << " " << c.locale;
    EXPECT_EQ(t.Translate("IDCS_NAME").toStdString(), c.expectedName)
        << c.id << " " << c.sel << " " << c.locale;
}

// With id 0 (or -1), the selections "0X0804" and " 2052 " (0x804 in decimal, with spaces) both
// pick Chinese. An unreadable "abc" falls back on the locale: de_DE gives English, not Deutsch,
// and zh_CN gives Chinese. zh_HK and zh_SG give 0x404, ru_UA gives Russian, and "RU_ru" gives
// English. A nonzero id wins over the selection, and a file name replaces the index entry for that
// id.
INSTANTIATE_TEST_SUITE_P(
    Table, TranslatorChoiceTest,
    ::testing::Values(ChoiceCase{0, "", "de_DE", nullptr, 0x409, "English (United States)"},
                      ChoiceCase{-1, "", "de_DE", nullptr, 0x409, "English (United States)"},
                      ChoiceCase{0, "0X0804", "de_DE", nullptr, 0x804, "Chinese (PRC)"},
                      ChoiceCase{0, " 2052 ", "de_DE", nullptr, 0x804, "Chinese (PRC)"},
                      ChoiceCase{0, "0x407", "en_US", nullptr, 0x407, "Deutsch"},
                      ChoiceCase{0, "abc", "de_DE", nullptr, 0x409, "English (United States)"},
                      ChoiceCase{0, "abc", "zh_CN", nullptr, 0x804, "Chinese (PRC)"},
                      ChoiceCase{0, "", "zh_HK", nullptr, 0x404, "Taiwan"},
                      ChoiceCase{0, "", "zh_SG", nullptr, 0x404, "Taiwan"},
                      ChoiceCase{0, "", "ru_UA", nullptr, 0x419, "Russian"},
                      ChoiceCase{0, "", "RU_ru", nullptr, 0x409, "English (United States)"},
                      ChoiceCase{0x40e, "0x0804", "zh_CN", nullptr, 0x40e, "Magyar"},
                      ChoiceCase{0x40e, "", "de_DE", "Polski", 0x40e, "Polski"},
                      ChoiceCase{0x40e, "", "de_DE", "Polski.INI", 0x40e, "Polski upper"},
                      ChoiceCase{0x40e, "", "de_DE", "", 0x40e, "Magyar"},
                      // No entry for the id: the locale's fallback file.
                      ChoiceCase{0x415, "", "zh_CN", nullptr, 0x415, "Chinese (PRC)"},
                      ChoiceCase{0x415, "", "fr_FR", nullptr, 0x415, "English (United States)"},
                      ChoiceCase{0x409, "", "de_DE", "Missing", 0x409, ""}));

// Without any index, Load still succeeds, and de_DE gives the English file and id, like the table
// rows that have no usable selection.
TEST_F(TranslatorTest, NoIndexFallsBackOnTheLocale) {
    CTranslator t;
    t.SetLocaleName(QStringLiteral("de_DE"));
    ASSERT_TRUE(t.Load(0, base_.c_str(), nullptr));
    EXPECT_EQ(t.LanguageId(), 0x409);
    EXPECT_EQ(t.Translate("IDCS_NAME"), QStringLiteral("English (United States)"));
}

TEST_F(TranslatorTest, TextsComeBackExactly) {
    WriteIndex("");
    WriteFile(base_ / "language" / "Chosen.ini",
              "[text]\n"
              "IDCS_TOOL_NAME=\xE8\xAE\xBE\xE5\xA4\x87\xE5\xB7\xA5\xE5\x85\xB7\n"  // 设备工具
              "IDCS_HU=\xC3\x81rv\xC3\xADzt\xC5\xB1r\xC5\x91\n"                    // Árvíztűrő
              "IDCS_QUOTED=\"Hello, world\"\n"
              "IDCS_COMMA=Hello, world\n"
              "IDCS_EMPTY=\n"
              "GMT0BST,M3.5.0/1,M10.5.0=\"London\"\n"
              "NPT-5:45=\"Kathmandu\"\n"
              "[other]\nIDCS_ELSEWHERE=x\n");
    CTranslator t;
    // A new translator reports 1033 (0x409) before anything is loaded.
    EXPECT_EQ(t.LanguageId(), 1033);
    EXPECT_TRUE(t.Translate("IDCS_TOOL_NAME").isEmpty());  // before Load
    ASSERT_TRUE(t.Load(0x804, base_.c_str(), "Chosen"));
    EXPECT_EQ(t.Translate("IDCS_TOOL_NAME"), QString::fromUtf8("\u8bbe\u5907\u5de5\u5177"));
    EXPECT_EQ(t.Translate("IDCS_HU"), QString::fromUtf8("\u00c1rv\u00edzt\u0171r\u0151"));
    EXPECT_EQ(t.Translate("IDCS_QUOTED"), QStringLiteral("Hello, world"));
    // Unquoted, the INI reader takes the value for a list of two texts; the
    // text is the whole value again.
    EXPECT_EQ(t.Translate("IDCS_COMMA"), QStringLiteral("Hello, world"));
    // An empty value reads back as an empty string, the same as a missing key.
    EXPECT_EQ(t.Translate("IDCS_EMPTY"), QString());
    // Time-zone texts are keys too; a '/' in one is no subgroup.
    EXPECT_EQ(t.Translate("GMT0BST,M3.5.0/1,M10.5.0"), QStringLiteral("London"));
    EXPECT_EQ(t.Translate("NPT-5:45"), QStringLiteral("Kathmandu"));
    EXPECT_EQ(t.Translate("IDCS_ELSEWHERE"), QString());  // only group "text"
    EXPECT_EQ(t.Translate("IDCS_MISSING"), QString());    // never the key itself
    EXPECT_EQ(t.Translate(""), QString());
    EXPECT_EQ(t.Translate(nullptr), QString());
    // Unload drops the texts but keeps the language id that was loaded.
    t.Unload();
    EXPECT_EQ(t.Translate("IDCS_HU"), QString());
    EXPECT_EQ(t.LanguageId(), 0x804);
}

TEST_F(TranslatorTest, ResolvePathOrder) {
    CTranslator t;
    WriteIndex("");
    ASSERT_TRUE(t.Load(0x409, base_.c_str(), nullptr));
    // A null name gives an empty result, and an absolute path comes back as given.
    EXPECT_EQ(t.ResolvePath(nullptr), QString());
    EXPECT_EQ(t.ResolvePath("/abs/x.ini"), QStringLiteral("/abs/x.ini"));
    const QString inBase = QString::fromStdString((base_ / "language" / "Polski.ini").string());
    // A relative name is looked for under the base folder first; SetUp created the lowercase
    // Polski.ini there.
    EXPECT_EQ(t.ResolvePath("language/Polski.ini"), inBase);

    // Not under the base folder: the current folder, then the program's.
    const fs::path cwd = qyntest::FreshDir("translator-cwd");
    WriteFile(cwd / "only-here.txt", "x");
    const fs::path old = fs::current_path();
    fs::current_path(cwd);
    EXPECT_EQ(t.ResolvePath("only-here.txt"),
              QString::fromStdString((cwd / "only-here.txt").string()));
    const QString missing = t.ResolvePath("nowhere.txt");
    // The process-wide working folder is restored right after the last ResolvePath call, before
    // any check can report.
    fs::current_path(old);
    // A name found nowhere still yields a full path ending in that name, but one outside the
    // current folder.
    EXPECT_TRUE(missing.endsWith(QStringLiteral("/nowhere.txt")));
    EXPECT_FALSE(missing.startsWith(QString::fromStdString(cwd.string())));
}

// Eight threads each look up all 200 keys 50 times, 80000 calls in all, and count every answer
// that differs from the value written.
TEST_F(TranslatorTest, TranslateFromManyThreads) {
    std::string text = "[text]\n";
    for (int i = 0; i < 200; ++i) {
        // Each value is one fixed character followed by the key's number, so a text crossed
        // between keys is caught.
        text += "IDCS_" + std::to_string(i) + "=\xE6\x96\x87" + std::to_string(i) + "\n";
    }
    WriteFile(base_ / "language" / "Chosen.ini", text);
    CTranslator t;
    ASSERT_TRUE(t.Load(0x804, base_.c_str(), "Chosen"));
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int n = 0; n < 8; ++n) {
        threads.emplace_back([&] {
            for (int round = 0; round < 50; ++round) {
                for (int i = 0; i < 200; ++i) {
                    const std::string key = "IDCS_" + std::to_string(i);
                    if (t.Translate(key.c_str()) !=
                        QString::fromUtf8("\u6587") + QString::number(i)) {
                        ++wrong;
                    }
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(TranslatorInstance, IsOneObject) {
    // Instance hands out one shared object on every call, and here it reports 1033.
    EXPECT_EQ(&CTranslator::Instance(), &CTranslator::Instance());
    EXPECT_EQ(CTranslator::Instance().LanguageId(), 1033);
}

}  // namespace
