// The one reader of the search document feeds both device records: the
// registry's (parseSearchResult) and the search manager's
// (CFindraManage::ParseSearchResult). Each document of the table gives the
// same verdict and the same values in both.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "device/search/FindraManage.h"
#include "device/search/SearchResultParser.h"

namespace {

const char* const kMac = "00:1A:2B:3C:4D:5E";

// The parts of a search document the rows change; std::nullopt leaves the
// element out.
struct Parts {
    std::optional<std::string> series = "QYN-IPC";
    std::optional<std::string> build = "77";
    std::optional<std::string> dataPort = "9100";
    std::optional<std::string> activated = "1";
    std::optional<std::string> dhcp = "true";
    bool productInfo = true;
    std::string before;  // text ahead of the root
    std::string padding;
};

std::string Element(const char* name, const std::optional<std::string>& value) {
    return value ? "<" + std::string(name) + ">" + *value + "</" + name + ">" : "";
}

std::string Document(const Parts& p) {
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
    search.activated = 1;  // as the search manager starts a new device's record
    const bool parsed = CFindraManage::ParseSearchResult(row.xml.c_str(), search);
    ASSERT_EQ(static_cast<bool>(registry), row.accepted);
    ASSERT_EQ(parsed, row.accepted);
    if (!row.accepted) return;

    EXPECT_EQ(Of(*registry), Of(search));
    EXPECT_EQ(search.build, row.build);
    EXPECT_EQ(search.dataPort, row.dataPort);
    EXPECT_EQ(search.activated, row.activated);
    EXPECT_EQ(search.dhcp, row.dhcp);
    EXPECT_EQ(registry->dataPort, static_cast<uint16_t>(row.dataPort)) << "low 16 bits";
    EXPECT_EQ(registry->mac, kMac);
    EXPECT_EQ(registry->httpPort, 8080);
    EXPECT_EQ(registry->passwordLevel, 3);
}

INSTANTIATE_TEST_SUITE_P(Documents, BothRecords, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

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

TEST(SearchAnswer, FillersKeepWhatTheDocumentLeavesOut) {
    const auto a = qyn::readSearchAnswer(
        "<multicastSearchResult><port><dataPort>9100</dataPort></port></multicastSearchResult>");
    ASSERT_TRUE(a);
    qyn::DeviceInfo info;
    info.name = "kept";
    info.build = 5;
    _device_s_info_ record{};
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
    EXPECT_TRUE(qyn::readSearchAnswer(std::string_view(doc + '\0' + "<junk")));
    EXPECT_FALSE(qyn::readSearchAnswer(std::string_view(std::string(1, '\0') + doc)));
    EXPECT_FALSE(qyn::readSearchAnswer(static_cast<const char*>(nullptr)));
}

TEST(SearchAnswer, NewRecordsShareTheUnknownBuild) {
    EXPECT_EQ(qyn::DeviceInfo().build, -1);
    EXPECT_EQ(_device_s_info_{}.build, -1);
}

}  // namespace
