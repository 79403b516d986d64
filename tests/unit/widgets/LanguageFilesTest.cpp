// The language files: every key the code uses has a text in each file, read
// through the translator as the program reads it.
#include <QFile>
#include <QStringDecoder>

#include <gtest/gtest.h>

#include <map>

#include "WidgetTestUtil.h"
#include "foundation/settings/Translator.h"
#include "support/LanguageKeys.h"
#include "support/TestEnv.h"
#include "support/TestPaths.h"

namespace {

// Both the raw-text test and the language loads below read the same source files under this
// folder.
const QString kLanguageDir = qyn::test::SourceQPath("/resources/language/");

// Pairs the id passed to loadProgramLanguage with the file that id is expected to load, so a test
// can read a file raw and then compare it with the translator's reading.
struct LanguageFile {
    int id;
    const char* file;
};

// The first id is also the one the index picks when no id is given, as TheIndexChoosesHungarian
// checks.
const LanguageFile kFiles[] = {
    {0x040e, "hungarian_rl58.ini"},
    {0x0409, "English (United States).ini"},
};

// The [text] entries of a language file as written, quotes taken off; a
// line that is no quoted entry is reported in *bad.
std::map<QString, QString> rawEntries(const QString& path, QStringList* bad) {
    // Problems are added to *bad rather than stopping the read, so one call reports every bad line
    // of a file together.
    std::map<QString, QString> entries;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        bad->append(QStringLiteral("cannot open ") + path);
        return entries;
    }
    // The strict decoder sets hasError once any byte sequence is not valid UTF-8, so a single
    // stray byte anywhere in the file gets reported.
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(file.readAll());
    if (utf8.hasError()) bad->append(QStringLiteral("not UTF-8"));
    QString group;
    // Splitting on '\n' alone is enough, because trimmed() also removes a '\r' left at the end of
    // a line.
    for (QString line : text.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';'))) continue;
        if (line.startsWith(QLatin1Char('['))) {
            group = line;
            // A group other than [text] is reported, but its entries still go into the same map
            // and are compared like the rest.
            if (group != QLatin1String("[text]")) bad->append(QStringLiteral("group ") + group);
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        const QString value = eq < 0 ? QString() : line.mid(eq + 1).trimmed();
        // An entry needs a non-empty key (eq > 0) and a value of at least two characters that
        // starts and ends with '"' and holds no inner quote. So K="" is kept as an empty text,
        // while K="a"b" and K=abc are reported.
        if (eq <= 0 || value.size() < 2 || !value.startsWith(QLatin1Char('"')) ||
            !value.endsWith(QLatin1Char('"')) || value.mid(1, value.size() - 2).contains('"')) {
            bad->append(QStringLiteral("not a quoted entry: ") + line);
            continue;
        }
        // If a key appears twice, the later entry overwrites the earlier one.
        entries[line.left(eq).trimmed()] = value.mid(1, value.size() - 2);
    }
    return entries;
}

TEST(LanguageFiles, TheIndexChoosesHungarian) {
    // Id 0 leaves the choice to the language index, which must land on the Hungarian id and its
    // text.
    qyntest::loadProgramLanguage(0);  // no id: the index's choice
    EXPECT_EQ(CTranslator::Instance().LanguageId(), 0x040e);
    EXPECT_EQ(CTranslator::Instance().Translate("IDCS_YES"), QStringLiteral("Igen"));
    qyntest::loadProgramLanguage(0x0409);
    EXPECT_EQ(CTranslator::Instance().Translate("IDCS_YES"), QStringLiteral("Yes"));
}

TEST(LanguageFiles, EveryUsedKeyHasATextInEveryFile) {
    // These keys come from scanning the sources, so this test covers every key the code actually
    // uses.
    const QStringList keys = qyntest::usedLanguageKeys();
    // The message box's keys at least; the scan finds them in the sources.
    for (const char* key :
         {"IDCS_WARNING", "IDCS_INCOMPLETE_INFO", "IDCS_OK", "IDCS_YES", "IDCS_NO"}) {
        // Checking for these keys first guards against a scan that finds nothing, which would make
        // the loop below pass without checking anything.
        EXPECT_TRUE(keys.contains(QLatin1String(key))) << key;
    }
    for (const LanguageFile& f : kFiles) {
        qyntest::loadProgramLanguage(f.id);
        for (const QString& key : keys) {
            // An empty translation counts as a missing text.
            EXPECT_FALSE(CTranslator::Instance().Translate(key.toUtf8().constData()).isEmpty())
                << "key " << key.toStdString() << " has no text in " << f.file;
        }
    }
}

TEST(LanguageFiles, UTF8QuotedValuesInGroupTextReadBackWhole) {
    for (const LanguageFile& f : kFiles) {
        QStringList bad;
        const auto entries = rawEntries(kLanguageDir + QLatin1String(f.file), &bad);
        EXPECT_TRUE(bad.isEmpty()) << f.file << ": " << bad.join(QLatin1Char('\n')).toStdString();
        qyntest::loadProgramLanguage(f.id);
        int special = 0;
        // Every raw value must match what the translator returns for the same key, so no quoting
        // or escaping changes a text on its way through the translator.
        for (const auto& [key, value] : entries) {
            EXPECT_EQ(CTranslator::Instance().Translate(key.toUtf8().constData()), value)
                << key.toStdString() << " in " << f.file;
            // The count is per entry and character, so one text holding a comma and both letters
            // adds 3.
            for (const QChar c : {QChar(','), QChar(0x0151), QChar(0x0171)}) {
                if (value.contains(c)) ++special;
            }
        }
        // The Hungarian file must really contain such texts, or the comparison above would not
        // exercise commas or these letters.
        if (f.id == 0x040e) {
            EXPECT_GE(special, 3) << "texts with a comma, \u0151 or \u0171";
        }
    }
}

TEST(LanguageFiles, UnquotedCommaReadsBackWhole) {
    const auto dir = qyntest::FreshDir("unquoted");
    std::filesystem::create_directories(dir / "language");
    QFile file(QString::fromStdString((dir / "language" / "x.ini").string()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // IDCS_A and IDCS_B are written without quotes and contain commas. The expectations below show
    // how the translator reads them: "a,b,c" comes back as "a, b, c", while "Kérjük, várjon"
    // already has a blank after its comma and comes back as written.
    file.write("[text]\nIDCS_A=Kérjük, várjon\nIDCS_B=a,b,c\nIDCS_C=\"x, y\"\n");
    file.close();
    // This uses its own translator instance, so loading the scratch file leaves the program's
    // shared instance unchanged.
    CTranslator t;
    // The file sits in a language folder under dir, and Load is given dir itself.
    ASSERT_TRUE(t.Load(0x040e, dir.c_str(), "x.ini"));
    EXPECT_EQ(t.Translate("IDCS_A"), QString::fromUtf8("Kérjük, várjon"));
    EXPECT_EQ(t.Translate("IDCS_B"), QStringLiteral("a, b, c"));
    EXPECT_EQ(t.Translate("IDCS_C"), QStringLiteral("x, y"));
}

TEST(LanguageFiles, KeyIdentityLanguageShowsEachKeyAsItsText) {
    const auto dir = qyntest::FreshDir("identity");
    // The extra key shows that keys outside the source scan are also written to the identity file.
    ASSERT_TRUE(qyntest::loadKeyIdentityLanguage(dir, {QStringLiteral("IDCS_EXTRA")}));
    for (const QString& key : qyntest::usedLanguageKeys()) {
        EXPECT_EQ(CTranslator::Instance().Translate(key.toUtf8().constData()), key);
    }
    EXPECT_EQ(CTranslator::Instance().Translate("IDCS_EXTRA"), QStringLiteral("IDCS_EXTRA"));
}

}  // namespace
