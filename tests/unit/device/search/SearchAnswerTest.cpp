// The one reader of the search document feeds both device records: the
// registry's (parseSearchResult) and the search manager's
// (CFindraManage::ParseSearchResult). Each document of the table gives the
// same verdict and the same values in both.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "device/search/FindraManage.h"
#include "device/search/SearchResultParser.h"
#include "device/socket/StrictIpv4.h"
#include "log/Log.h"

namespace {

const char* const kMac = "00:1A:2B:3C:4D:5E";

// The parts of a search document the rows change; std::nullopt leaves the
// element out.
struct Parts {
    // The defaults build a document both parsers accept; each row changes only one part.
    std::optional<std::string> series = "QYN-IPC";
    std::optional<std::string> build = "77";
    std::optional<std::string> dataPort = "9100";
    std::optional<std::string> activated = "1";
    std::optional<std::string> dhcp = "true";
    bool productInfo = true;
    std::string before;  // text ahead of the root
    // padding goes inside the root just before its closing tag, and before goes ahead of the root.
    std::string padding;
};

std::string Element(const char* name, const std::optional<std::string>& value) {
    // std::nullopt drops the element entirely, which differs from an empty value: a missing series
    // is accepted but an empty one ("EmptySeries") is refused.
    return value ? "<" + std::string(name) + ">" + *value + "</" + name + ">" : "";
}

std::string Document(const Parts& p) {
    // The first ipAddr item supplies ip and mask, the second supplies ip2 and mask2.
    std::string x = p.before + "<multicastSearchResult><tcpIp><ipAddr><item><ip>192.168.1.20</ip>";
    x += "<mask>255.255.255.0</mask>" + Element("dhcpSwitch", p.dhcp);
    x += "</item><item><ip>169.254.3.4</ip><mask>255.255.0.0</mask></item></ipAddr></tcpIp>";
    x += "<port>" + Element("dataPort", p.dataPort) + "<httpPort>8080</httpPort></port>";
    if (p.productInfo) {
        x += "<productInfo>" + Element("productSeries", p.series);
        x += "<softwareVer>5.1.2</softwareVer><devName>Gate</devName>";
        x += "<softwareBulildDate>2026-01-02</softwareBulildDate><kernelVer>4.9</kernelVer>";
        x += "<hardwareVer>H1</hardwareVer>" + Element("deviceActivated", p.activated);
        x += "<passwordLevel>3</passwordLevel><productModel>VM-IPC2101</productModel>";
        x += Element("build", p.build) + "</productInfo>";
    }
    x += p.padding + "</multicastSearchResult>";
    return x;
}

// Pads the document to exactly `size` bytes with a comment inside the root.
std::string PaddedTo(std::size_t size) {
    const std::size_t bare = Document({}).size();
    Parts p;
    // The comment markers add 7 bytes, so size - bare - 7 fill bytes give exactly size. For
    // example, with bare 900 and size 1024 that is 117 'p's. size must be at least bare + 7.
    p.padding = "<!--" + std::string(size - bare - 7, 'p') + "-->";
    return Document(p);
}

// What both records hold in common, in the registry record's types.
struct Common {
    std::string name, ip, ip2, mask, mask2, softwareVer, softwareBuildDate, kernelVer, hardwareVer,
        productModel;
    uint16_t dataPort = 0, httpPort = 0;
    int32_t build = 0, passwordLevel = 0;
    uint8_t dhcp = 0, activated = 0;
    // The defaulted == compares every member, so one EXPECT_EQ checks all shared fields at once.
    bool operator==(const Common&) const = default;
};

Common Of(const qyn::DeviceInfo& d) {
    return {d.name,
            d.ip,
            d.ip2,
            d.mask,
            d.mask2,
            d.softwareVer,
            d.softwareBuildDate,
            d.kernelVer,
            d.hardwareVer,
            d.productModel,
            d.dataPort,
            d.httpPort,
            d.build,
            d.passwordLevel,
            d.dhcp,
            d.activated};
}

// As the search manager converts its record for the device operations.
Common Of(const _device_s_info_& s) {
    return {s.devName,
            s.ip,
            s.ip2,
            s.mask,
            s.mask2,
            s.softwareVer,
            s.softwareBuildDate,
            s.kernelVer,
            s.hardwareVer,
            s.productModel,
            static_cast<uint16_t>(s.dataPort),
            static_cast<uint16_t>(s.httpPort),
            s.build,
            s.passwordLevel,
            s.dhcp,
            s.activated};
}

struct Row {
    const char* name;
    std::string xml;
    bool accepted;
    // Expected search-record values for the Complete document. activated is 0 only when the
    // document says "1"; "0", "2" or no element give 1. dhcp is 1 only for the exact text "true".
    int32_t build = 77;
    int32_t dataPort = 9100;  // as the search manager's record holds it
    uint8_t activated = 0;
    uint8_t dhcp = 1;
};

std::string Doc(void (*change)(Parts&)) {
    Parts p;
    change(p);
    return Document(p);
}

// Build parses from leading blanks and a sign, stops at the first non-digit, and clamps to 32
// bits. A missing build gives -1 and "abc" gives 0. The series must be "QYN-IPC", "ONVIF" or
// absent. The root must come first. kMaxSearchDocument bytes are still accepted, one more are
// refused.
const Row kRows[] = {
    {"Complete", Document({}), true},
    {"BuildAbsent", Doc([](Parts& p) { p.build.reset(); }), true, -1},
    {"BuildNotANumber", Doc([](Parts& p) { p.build = "abc"; }), true, 0},
    {"BuildWithBlanksAndSign", Doc([](Parts& p) { p.build = " -7x"; }), true, -7},
    {"BuildAbove32Bits", Doc([](Parts& p) { p.build = "99999999999"; }), true, INT32_MAX},
    {"BuildBelow32Bits", Doc([](Parts& p) { p.build = "-99999999999"; }), true, INT32_MIN},
    {"PortAbove16Bits", Doc([](Parts& p) { p.dataPort = "70000"; }), true, 77, 70000},
    {"PortAbove32Bits", Doc([](Parts& p) { p.dataPort = "99999999999"; }), true, 77, INT32_MAX},
    {"NotActivated", Doc([](Parts& p) { p.activated = "0"; }), true, 77, 9100, 1},
    {"ActivatedOther", Doc([](Parts& p) { p.activated = "2"; }), true, 77, 9100, 1},
    {"ActivatedAbsent", Doc([](Parts& p) { p.activated.reset(); }), true, 77, 9100, 1},
    {"DhcpFalse", Doc([](Parts& p) { p.dhcp = "false"; }), true, 77, 9100, 0, 0},
    {"DhcpUpperCase", Doc([](Parts& p) { p.dhcp = "TRUE"; }), true, 77, 9100, 0, 0},
    {"OnvifSeries", Doc([](Parts& p) { p.series = "ONVIF"; }), true},
    {"SeriesAbsent", Doc([](Parts& p) { p.series.reset(); }), true},
    {"AtTheSizeCap", PaddedTo(qyn::kMaxSearchDocument), true},
    {"OtherMaker", Doc([](Parts& p) { p.series = "IPC"; }), false},
    {"LowerCaseMaker", Doc([](Parts& p) { p.series = "qyn-ipc"; }), false},
    {"EmptySeries", Doc([](Parts& p) { p.series = ""; }), false},
    {"RootNotFirst", Doc([](Parts& p) { p.before = "<other/>"; }), false},
    {"OtherRoot", "<searchSetIP/>", false},
    {"Unclosed", "<multicastSearchResult>", false},
    {"Empty", "", false},
    {"AboveTheSizeCap", PaddedTo(qyn::kMaxSearchDocument + 1), false},
};

class BothRecords : public ::testing::TestWithParam<Row> {};

TEST_P(BothRecords, AgreeOnVerdictAndValues) {
    const Row& row = GetParam();
    const auto registry = qyn::parseSearchResult(kMac, row.xml.c_str());
    _device_s_info_ search{};
    // Without this preset, the ActivatedAbsent and NotActivated rows could not expect 1 in the
    // search record, since the document then leaves the field alone.
    search.activated = 1;  // as the search manager starts a new device's record
    const bool parsed = CFindraManage::ParseSearchResult(row.xml.c_str(), search);
    // Both parsers must reach the expected verdict before any value is compared.
    ASSERT_EQ(static_cast<bool>(registry), row.accepted);
    ASSERT_EQ(parsed, row.accepted);
    if (!row.accepted) return;

    EXPECT_EQ(Of(*registry), Of(search));
    EXPECT_EQ(search.build, row.build);
    EXPECT_EQ(search.dataPort, row.dataPort);
    EXPECT_EQ(search.activated, row.activated);
    EXPECT_EQ(search.dhcp, row.dhcp);
    // For PortAbove32Bits the search record clamps to INT32_MAX while the registry keeps its low
    // 16 bits, 65535.
    EXPECT_EQ(registry->dataPort, static_cast<uint16_t>(row.dataPort)) << "low 16 bits";
    EXPECT_EQ(registry->mac, kMac);
    EXPECT_EQ(registry->httpPort, 8080);
    EXPECT_EQ(registry->passwordLevel, 3);
}

INSTANTIATE_TEST_SUITE_P(Documents, BothRecords, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The registry keeps "QYN-IPC" whole, while the fixed-size search record holds only "IPC".
TEST(SearchAnswer, SeriesIsWholeInTheRegistryAndCutInTheSearchList) {
    const auto a = qyn::readSearchAnswer(Document({}));
    ASSERT_TRUE(a);
    qyn::DeviceInfo info;
    _device_s_info_ record{};
    qyn::fillDeviceInfo(*a, info);
    qyn::fillDeviceSInfo(*a, record);
    EXPECT_EQ(info.productSeries, "QYN-IPC");
    EXPECT_STREQ(record.productSeries, "IPC");
}

// The fillers write only what the document contains; name and build stay "kept" and 5, and only
// dataPort is overwritten.
TEST(SearchAnswer, FillersKeepWhatTheDocumentLeavesOut) {
    const auto a = qyn::readSearchAnswer(
        "<multicastSearchResult><port><dataPort>9100</dataPort></port></multicastSearchResult>");
    ASSERT_TRUE(a);
    qyn::DeviceInfo info;
    info.name = "kept";
    info.build = 5;
    _device_s_info_ record{};
    // CopyField writes into the record's fixed char array.
    qyn::CopyField(record.devName, "kept");
    record.build = 5;
    qyn::fillDeviceInfo(*a, info);
    qyn::fillDeviceSInfo(*a, record);
    EXPECT_EQ(info.name, "kept");
    EXPECT_EQ(info.build, 5);
    EXPECT_EQ(info.dataPort, 9100);
    EXPECT_STREQ(record.devName, "kept");
    EXPECT_EQ(record.build, 5);
    EXPECT_EQ(record.dataPort, 9100);
}

// Where the document is silent, each record keeps its own default; only the
// unknown build is the same in both.
TEST(SearchAnswer, WithoutProductInfoEachRecordKeepsItsDefaults) {
    const std::string doc = Doc([](Parts& p) { p.productInfo = false; });
    const auto registry = qyn::parseSearchResult(kMac, doc.c_str());
    _device_s_info_ search{};
    search.activated = 1;
    ASSERT_TRUE(registry);
    ASSERT_TRUE(CFindraManage::ParseSearchResult(doc.c_str(), search));
    EXPECT_EQ(registry->build, -1);
    EXPECT_EQ(search.build, -1);
    EXPECT_EQ(registry->activated, 1);
    EXPECT_EQ(search.activated, 1);
    EXPECT_EQ(registry->passwordLevel, 1);
    EXPECT_EQ(search.passwordLevel, 0);
    EXPECT_EQ(registry->ip, "192.168.1.20");
    EXPECT_STREQ(search.ip, "192.168.1.20");
}

TEST(SearchAnswer, NulEndsTheText) {
    const std::string doc = Document({});
    // Parsing stops at the first NUL, so trailing junk after it is ignored. A leading NUL leaves
    // empty text and is refused, as is a null pointer.
    EXPECT_TRUE(qyn::readSearchAnswer(std::string_view(doc + '\0' + "<junk")));
    EXPECT_FALSE(qyn::readSearchAnswer(std::string_view(std::string(1, '\0') + doc)));
    EXPECT_FALSE(qyn::readSearchAnswer(static_cast<const char*>(nullptr)));
}

TEST(SearchAnswer, NewRecordsShareTheUnknownBuild) {
    EXPECT_EQ(qyn::DeviceInfo().build, -1);
    // Both record types start with build -1, the value an absent build element leaves.
    EXPECT_EQ(_device_s_info_{}.build, -1);
}

// Addresses a device gives in its search document: only strict dotted IPv4
// reaches either record; anything else comes out empty (the record's earlier
// address is not kept), before anything could connect to it.
struct AddressRow {
    const char* name;
    std::string text;
    bool strict;
};

const AddressRow kAddressRows[] = {
    {"Private", "192.168.1.20", true},
    {"Zero", "0.0.0.0", true},
    {"AllOnes", "255.255.255.255", true},
    {"Loopback", "127.1.0.1", true},
    {"SingleZeroFields", "10.0.0.1", true},
    {"Empty", "", false},
    {"HexField", "0x7f.0.0.1", false},
    {"HexShort", "0x7f.1", false},
    {"HexWhole", "0X7F000001", false},
    {"OctalLeadingZero", "010.0.0.1", false},
    {"LeadingZeroLast", "1.2.3.04", false},
    {"DoubleZero", "00.0.0.0", false},
    {"TwoFields", "127.1", false},
    {"ThreeFields", "127.0.1", false},
    {"OneNumber", "2130706433", false},
    {"FiveFields", "1.2.3.4.5", false},
    {"TrailingDot", "1.2.3.4.", false},
    {"LeadingDot", ".1.2.3.4", false},
    {"EmptyField", "1..3.4", false},
    {"FieldAbove255First", "256.1.1.1", false},
    {"FieldAbove255Last", "1.2.3.256", false},
    {"ThreeDigitsAbove", "1.2.3.999", false},
    {"PlusSign", "+1.2.3.4", false},
    {"MinusSign", "1.-2.3.4", false},
    {"LeadingBlank", " 1.2.3.4", false},
    {"TrailingBlank", "1.2.3.4 ", false},
    {"TrailingTab", "1.2.3.4\t", false},
    {"TrailingNewline", "1.2.3.4\n", false},
    {"TrailingLetter", "1.2.3.4x", false},
    {"TrailingWord", "1.2.3.4 junk", false},
    {"WithPort", "1.2.3.4:80", false},
    {"WithPrefix", "1.2.3.4/24", false},
    {"WithZone", "1.2.3.4%eth0", false},
    {"WithCommand", "1.2.3.4;rm", false},
    {"HostName", "localhost", false},
    {"DomainName", "cam.example", false},
    {"Ipv6", "::1", false},
    {"Ipv4Mapped", "::ffff:1.2.3.4", false},
    {"FullWidthDigit", "\xEF\xBC\x91.2.3.4", false},
    {"LongZeros", "0000000000001.2.3.4", false},
};

std::string AddressDocument(const std::string& ip, const std::string& ip2) {
    return "<multicastSearchResult><tcpIp><ipAddr><item><ip>" + ip +
           "</ip><mask>255.255.255.0</mask></item><item><ip>" + ip2 +
           "</ip><mask>255.255.0.0</mask></item></ipAddr></tcpIp><productInfo><devName>cam"
           "</devName></productInfo></multicastSearchResult>";
}

class DeviceAddresses : public ::testing::TestWithParam<AddressRow> {};

TEST_P(DeviceAddresses, OnlyStrictDottedIpv4ReachesTheRecords) {
    const AddressRow& row = GetParam();
    // A refused address is stored as an empty string, never as its text.
    const std::string stored = row.strict ? row.text : "";
    EXPECT_EQ(qyn::isStrictIpv4(row.text), row.strict);

    for (const bool first : {true, false}) {
        const std::string doc = first ? AddressDocument(row.text, "169.254.3.4")
                                      : AddressDocument("192.168.1.20", row.text);
        // Only the address under test changes; the other one must come through untouched.
        const std::string ip = first ? stored : "192.168.1.20";
        const std::string ip2 = first ? "169.254.3.4" : stored;
        SCOPED_TRACE(first ? "first address" : "second address");

        const auto answer = qyn::readSearchAnswer(doc);
        ASSERT_TRUE(answer) << "the document stays, only the address goes";
        EXPECT_EQ(answer->ip, ip);
        EXPECT_EQ(answer->ip2, ip2);

        // Records that held other addresses before: nothing of the refused
        // text, and not the old address either.
        const auto registry = qyn::parseSearchResult(kMac, doc.c_str());
        ASSERT_TRUE(registry);
        qyn::DeviceInfo info;
        info.ip = info.ip2 = "10.0.0.9";
        qyn::fillDeviceInfo(*answer, info);
        _device_s_info_ search{};
        qyn::CopyField(search.ip, "10.0.0.9");
        qyn::CopyField(search.ip2, "10.0.0.9");
        ASSERT_TRUE(CFindraManage::ParseSearchResult(doc.c_str(), search));
        // The registry record and the filled record must agree with the answer and with each
        // other.
        for (const qyn::DeviceInfo* d : {registry.get(), &info}) {
            EXPECT_EQ(d->ip, ip);
            EXPECT_EQ(d->ip2, ip2);
            EXPECT_EQ(d->name, "cam");
            EXPECT_EQ(d->mask, "255.255.255.0");
        }
        EXPECT_EQ(std::string(search.ip), ip);
        EXPECT_EQ(std::string(search.ip2), ip2);
        // mask2 still arrives even when the address beside it is refused.
        EXPECT_STREQ(search.mask2, "255.255.0.0");
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, DeviceAddresses, ::testing::ValuesIn(kAddressRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceAddress, NulInsideTheTextIsNotStrict) {
    EXPECT_FALSE(qyn::isStrictIpv4(std::string_view("1.2.3.4\0x", 9)));
    EXPECT_FALSE(
        qyn::isStrictIpv4(std::string_view("\0"
                                           "1.2.3.4",
                                           8)));
    EXPECT_TRUE(qyn::isStrictIpv4(std::string_view("1.2.3.4x", 7)));
}

// One readable line names the refused address, cut and with control
// characters replaced; an empty address is no fault and logs nothing.
TEST(DeviceAddress, RefusalIsLoggedBoundedAndEscaped) {
    namespace fs = std::filesystem;
    // The folder name carries the process id so concurrent runs do not share a log.
    const fs::path dir = fs::temp_directory_path() / ("qyn-sa-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    GetLogInstance()->SetLogFolder(dir.string());
    GetLogInstance()->SetLevel(1);
    // Not strict, holds a control byte, and runs 500 bytes long: each of these is checked in the
    // logged line.
    const std::string hostile = "0x7f.1\x01" + std::string(500, 'z');
    EXPECT_TRUE(qyn::readSearchAnswer(AddressDocument(hostile, "")));
    EXPECT_TRUE(qyn::readSearchAnswer(AddressDocument("", "")));
    // Written after both documents, the sentinel shows the file read below already holds anything
    // they logged.
    QYN_LOG(1, "sentinel after the documents");
    std::ifstream in(GetLogInstance()->CurrentFile());
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Logging is pointed away from the folder before it is removed.
    GetLogInstance()->SetLogFolder("");
    fs::remove_all(dir);
    ASSERT_NE(all.find("sentinel after the documents"), std::string::npos) << all;
    // The control byte must appear as '?' right after the start of the refused text.
    EXPECT_NE(all.find("search answer ip refused, not dotted IPv4: \"0x7f.1?zzz"),
              std::string::npos)
        << all;
    // No run of 100 'z's may remain, so the logged text is cut well short of its 500 bytes.
    EXPECT_EQ(all.find(std::string(100, 'z')), std::string::npos) << "cut";
    EXPECT_EQ(all.find('\x01'), std::string::npos) << "no control character";
    // The empty ip2 in both documents must produce no refusal line.
    EXPECT_EQ(all.find("ip2 refused"), std::string::npos) << "empty is no fault";
}

}  // namespace
