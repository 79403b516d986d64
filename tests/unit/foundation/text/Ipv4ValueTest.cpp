// The strict address reader, on the table that also seeds its fuzz target.
#include <QDir>
#include <QFile>
#include <QHostAddress>

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "foundation/text/Ipv4Value.h"
#include "fuzz/ipv4/Ipv4Cases.h"
#include "support/TestPaths.h"

namespace {

// Runs each row of ipv4cases::kCases, the same table that seeds the fuzz target, as its own test.
class Ipv4Value : public ::testing::TestWithParam<ipv4cases::Case> {};

TEST_P(Ipv4Value, ReadsOnlyFourDecimalParts) {
    const auto& c = GetParam();
    // Both the std::string_view and QStringView overloads must give the row's value for the same
    // text.
    EXPECT_EQ(qyn::ipv4Value(c.text), c.value) << '"' << c.text << '"';
    // The editors hand over QString texts; they read the same.
    const QString wide = QString::fromUtf8(c.text.data(), static_cast<qsizetype>(c.text.size()));
    EXPECT_EQ(qyn::ipv4Value(QStringView(wide)), c.value) << '"' << c.text << '"';
}

// Each instance is named after its row's name field.
INSTANTIATE_TEST_SUITE_P(Table, Ipv4Value, ::testing::ValuesIn(ipv4cases::kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The faults the reader mends: the system readers take octal and short forms.
TEST(Ipv4ValueMend, LeadingZerosAreDecimalWhereQHostAddressReadsOctal) {
    in_addr system{};
    // inet_aton reads "010" as octal 8, giving 0x08010101, and accepts the two-part "10.1".
    ASSERT_EQ(inet_aton("010.1.1.1", &system), 1);
    EXPECT_EQ(ntohl(system.s_addr), 0x08010101u);
    ASSERT_EQ(inet_aton("10.1", &system), 1);
    const QHostAddress octal(QStringLiteral("010.1.1.1"));
    // QHostAddress may reject the text; only when it parses is its reading checked to differ from
    // decimal.
    if (!octal.isNull()) {
        EXPECT_NE(octal.toIPv4Address(), 0x0a010101u);
    }
    // ipv4Value reads leading zeros as decimal, so 010 is 10 and the value is 0x0a010101, and it
    // refuses short forms.
    EXPECT_EQ(qyn::ipv4Value(std::string_view("010.1.1.1")), 0x0a010101u);
    EXPECT_FALSE(qyn::ipv4Value(std::string_view("10.1")));
}

TEST(Ipv4ValueMend, LongTextsAreRefusedWhole) {
    // A valid address followed by extra digits fails as a whole instead of being cut to its start,
    // and a non-ASCII digit is refused.
    EXPECT_FALSE(
        qyn::ipv4Value(QStringView(u"1.2.3.4"
                                   "00000000000000000000")));
    EXPECT_FALSE(qyn::ipv4Value(QStringView(u"1.2.3.\u0664")));  // Arabic-Indic four
}

TEST(Ipv4ValueSeeds, CorpusHoldsExactlyTheTable) {
    // The corpus folder must hold one file per row, named by the row and containing its text, and
    // no others.
    const QDir corpus(qyn::test::SourceQPath("/tests/fuzz/ipv4/corpus"));
    std::map<std::string, std::string> files;
    for (const QString& name : corpus.entryList(QDir::Files)) {
        QFile f(corpus.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        files[name.toStdString()] = f.readAll().toStdString();
    }
    std::map<std::string, std::string> table;
    for (const auto& c : ipv4cases::kCases) table[c.name] = std::string(c.text);
    EXPECT_EQ(files, table);
}

}  // namespace
