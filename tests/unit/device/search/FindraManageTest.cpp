/*
 * Drives the search manager through its hooks, which stand in for the clock, the messages sent to
 * devices, page opening, TCP probes and the stored search interval. A fixture records what each
 * hook receives, and an observer collects the events the manager emits. Search reports enter
 * through HandleDataParse with a MAC, an event number and an XML document: in these tests 1 is
 * found, 2 gone, 3 changed and 10000 the end of a pass, while other numbers are only logged. The
 * static helpers for parsing, validation, URLs and names are checked against tables.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "device/search/FindraManage.h"
#include "log/Log.h"

namespace {

namespace fs = std::filesystem;

// The MAC in the upper-case form in which the manager stores it.
const char* const kMac = "00:1A:2B:3C:4D:5E";

// Wraps product elements, and an optional tcpIp block placed before them, in the search answer
// root.
std::string Doc(const std::string& product, const std::string& tcp = "") {
    return "<multicastSearchResult>" + tcp + "<productInfo>" + product +
           "</productInfo></multicastSearchResult>";
}
// An answer whose series passes the filter, so the manager accepts it.
const std::string kPlain = Doc("<devName>cam</devName><productSeries>QYN-IPC</productSeries>");

// HandleDataParse is called directly on the test thread here, so the list needs no lock.
class Recorder : public CObserver<SEARCH_INFO> {
public:
    void Update(SEARCH_INFO m, CObservable<SEARCH_INFO>*) override { got.push_back(m); }
    std::vector<SEARCH_INFO> got;
};

class FindraManageTest : public ::testing::Test {
protected:
    FindraManageTest() {
        FindraManageHooks h;
        // The clock reads now_, so a test moves time simply by changing now_.
        h.nowSeconds = [this] { return now_; };
        // Keeps the six MAC bytes and the exact document the manager would send to the device.
        h.setConfig = [this](const unsigned char* mac, const char* xml) {
            sentMac_.assign(mac, mac + 6);
            sentXml_ = xml;
        };
        h.restoreDefault = [this](const unsigned char* mac) {
            sentMac_.assign(mac, mac + 6);
            // A distinctive return value shows that RestoreDefault passes the hook's answer
            // straight through.
            return 42;
        };
        h.openUrl = [this](const std::string& url) {
            urls_.push_back(url);
            return true;
        };
        // Records each probed address; whether the first address answers is set by firstAnswers_.
        h.probe = [this](uint32_t addr, uint16_t, int) {
            probed_.push_back(addr);
            return firstAnswers_;
        };
        // The constructor reads the interval through this hook, which is why 7 shows up before any
        // StartAutoSearch.
        h.readInterval = [] { return 7; };
        // Records every interval the manager saves, so a test can see that stopping saves nothing.
        h.writeInterval = [this](int s) { written_.push_back(s); };
        manage_ = std::make_unique<CFindraManage>(h);
        manage_->Attach(&rec_);
    }
    // The observer is detached before the fixture's members, the recorder among them, are
    // destroyed.
    ~FindraManageTest() override { manage_->Detach(&rec_); }

    // Pre-sets activated to 1 so a document without deviceActivated leaves it visible, and checks
    // that the parse result matches ok.
    std::shared_ptr<_device_s_info_> Parse(const std::string& xml, bool ok = true) {
        auto r = std::make_shared<_device_s_info_>();
        r->activated = 1;
        EXPECT_EQ(CFindraManage::ParseSearchResult(xml.c_str(), *r), ok) << xml;
        return r;
    }

    // Starts well above zero so that tests can move the clock backwards.
    int64_t now_ = 1'000'000;
    std::vector<uint8_t> sentMac_;
    std::string sentXml_;
    std::vector<std::string> urls_;
    std::vector<uint32_t> probed_;
    std::vector<int> written_;
    bool firstAnswers_ = false;
    Recorder rec_;
    std::unique_ptr<CFindraManage> manage_;
};

// A new manager has auto search on, so reports are accepted before StartAutoSearch is ever called.
TEST_F(FindraManageTest, ConstructionReadsTheIntervalAndStartsWithAutoSearchOn) {
    EXPECT_EQ(manage_->GetAutoSearchTime(), 7);
    EXPECT_TRUE(manage_->AutoSearch());
    manage_->HandleDataParse(kMac, 1, kPlain.c_str());
    EXPECT_EQ(rec_.got.size(), 1u) << "accepted before the first StartAutoSearch";
}

// An interval of 0 turns auto search off and, with no manual search since start-up, drops reports.
// A non-zero interval is saved through the hook, turns auto search on again and makes reports
// welcome even 100 seconds later.
TEST_F(FindraManageTest, WithAutoSearchOffReportsNeedAManualSearchUntilAutoSearchStartsAgain) {
    manage_->StartAutoSearch(0);
    EXPECT_FALSE(manage_->AutoSearch());
    manage_->HandleDataParse(kMac, 10000, "");
    EXPECT_TRUE(rec_.got.empty()) << "no manual search since start-up";

    manage_->StartAutoSearch(3);
    EXPECT_EQ(written_, (std::vector<int>{3}));
    EXPECT_EQ(manage_->GetAutoSearchTime(), 3);
    now_ += 100;
    manage_->HandleDataParse(kMac, 10000, "");
    EXPECT_EQ(rec_.got.size(), 1u);
}

// With auto search off, a report is accepted up to five seconds after the
// last manual search.
struct ManualWindowRow {
    // Seconds added to the clock after the manual search; a negative value puts the report before
    // it.
    int64_t after;
    bool accepted;
};

class ManualWindow : public FindraManageTest,
                     public ::testing::WithParamInterface<ManualWindowRow> {};

// The window is inclusive: reports at -3, 0 and 5 seconds are accepted, at 6 seconds dropped.
TEST_P(ManualWindow, ReportsAreAcceptedFiveSecondsAfterAManualSearch) {
    manage_->StartAutoSearch(0);
    manage_->SearchManual();
    now_ += GetParam().after;
    manage_->HandleDataParse(kMac, 10000, "");
    EXPECT_EQ(rec_.got.size(), GetParam().accepted ? 1u : 0u) << GetParam().after;
}

INSTANTIATE_TEST_SUITE_P(SecondsAfter, ManualWindow,
                         ::testing::Values(ManualWindowRow{-3, true}, ManualWindowRow{0, true},
                                           ManualWindowRow{5, true}, ManualWindowRow{6, false}));

// Traces how one device's record evolves: a changed event with unchanged data is silent, a found
// event is always reported, new data replaces the record instead of editing it, and fields missing
// from a later answer keep their stored values.
TEST_F(FindraManageTest, FoundChangedAndUnchangedAnswers) {
    manage_->HandleDataParse(kMac, 1, kPlain.c_str());
    manage_->HandleDataParse(kMac, 3, kPlain.c_str());  // unchanged: no event
    ASSERT_EQ(rec_.got.size(), 1u);
    EXPECT_EQ(rec_.got[0].type, SEARCH_DEVICE_FOUND);
    // Kept to show that a found event with identical data reuses the very same record object.
    const auto stored = manage_->GetDeviceByMac(kMac);

    // Found again (back after gone) with the very same document: still found,
    // and the stored record stays.
    manage_->HandleDataParse(kMac, 1, kPlain.c_str());
    ASSERT_EQ(rec_.got.size(), 2u);
    EXPECT_EQ(rec_.got[1].type, SEARCH_DEVICE_FOUND) << "event 1 with unchanged data";
    EXPECT_EQ(rec_.got[1].info, stored);
    EXPECT_EQ(manage_->GetDeviceByMac(kMac), stored);
    EXPECT_EQ(manage_->DeviceCount(), 1u);

    // This reference keeps the old record alive, so the test can see it is left untouched.
    const auto before = manage_->GetDeviceByMac(kMac);
    manage_->HandleDataParse(
        kMac, 3, Doc("<devName>renamed</devName><productSeries>QYN-IPC</productSeries>").c_str());
    ASSERT_EQ(rec_.got.size(), 3u);
    EXPECT_EQ(rec_.got[2].type, SEARCH_DEVICE_CHANGED);
    EXPECT_STREQ(rec_.got[2].info->devName, "renamed");
    EXPECT_STREQ(before->devName, "cam") << "a stored record is replaced, never changed";
    EXPECT_EQ(manage_->DeviceCount(), 1u);

    // Merged: a document that only carries ports keeps the name.
    manage_->HandleDataParse(
        kMac, 1,
        "<multicastSearchResult><port><dataPort>9100</dataPort></port></multicastSearchResult>");
    ASSERT_EQ(rec_.got.size(), 4u);
    EXPECT_EQ(rec_.got[3].type, SEARCH_DEVICE_FOUND) << "event 1 with changed data";
    EXPECT_STREQ(rec_.got[3].info->devName, "renamed");
    EXPECT_EQ(rec_.got[3].info->dataPort, 9100);
}

// A changed event for a device not yet known adds it and is still reported as changed.
TEST_F(FindraManageTest, FirstSeenWithChangedIsAddedAndReportedChanged) {
    manage_->HandleDataParse(kMac, 3, kPlain.c_str());
    ASSERT_EQ(rec_.got.size(), 1u);
    EXPECT_EQ(rec_.got[0].type, SEARCH_DEVICE_CHANGED);
    EXPECT_TRUE(manage_->GetDeviceByMac(kMac));
}

// Lookups ignore case, but SetDeviceConfig needs the MAC exactly as stored and answers -1 for the
// lowercase form.
TEST_F(FindraManageTest, LowerCaseMacIsStoredUpperAndFoundEitherWay) {
    manage_->HandleDataParse("00:1a:2b:3c:4d:5e", 1, kPlain.c_str());
    ASSERT_EQ(rec_.got.size(), 1u);
    EXPECT_STREQ(rec_.got[0].info->mac, kMac);
    EXPECT_TRUE(manage_->GetDeviceByMac(kMac));
    EXPECT_TRUE(manage_->GetDeviceByMac("00:1a:2b:3c:4d:5e"));
    EXPECT_EQ(manage_->SetDeviceConfig("00:1a:2b:3c:4d:5e", "192.168.1.10", "255.255.255.0",
                                       "192.168.1.1", "p", false),
              -1)
        << "network settings look the MAC up exactly";
}

// A gone event for an unknown device is still reported with the parsed record; after a found
// event, a gone event removes the entry, giving three events in all.
TEST_F(FindraManageTest, GoneIsSentAlsoForAnUnknownDeviceAndRemovesTheEntry) {
    manage_->HandleDataParse(kMac, 2, kPlain.c_str());
    ASSERT_EQ(rec_.got.size(), 1u);
    EXPECT_EQ(rec_.got[0].type, SEARCH_DEVICE_GONE);
    EXPECT_STREQ(rec_.got[0].info->devName, "cam");
    manage_->HandleDataParse(kMac, 1, kPlain.c_str());
    manage_->HandleDataParse(kMac, 2, kPlain.c_str());
    EXPECT_FALSE(manage_->GetDeviceByMac(kMac));
    EXPECT_EQ(rec_.got.size(), 3u);
}

// The end of a pass carries no record and adds no entry; an unknown event number emits nothing and
// only writes a log line naming the number.
TEST_F(FindraManageTest, PassEndHasNoRecordAndUnknownEventsOnlyLog) {
    // A folder unique to this process, cleared first so the log holds only this test's lines.
    const fs::path dir = fs::temp_directory_path() / ("qyn-fm7-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    GetLogInstance()->SetLogFolder(dir.string());
    GetLogInstance()->SetLevel(1);
    manage_->HandleDataParse("", 10000, "");
    manage_->HandleDataParse(kMac, 7, kPlain.c_str());
    // The log is read before the folder is reset and removed.
    std::ifstream in(GetLogInstance()->CurrentFile());
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    GetLogInstance()->SetLogFolder("");
    fs::remove_all(dir);
    ASSERT_EQ(rec_.got.size(), 1u);
    EXPECT_EQ(rec_.got[0].type, SEARCH_PASS_END);
    EXPECT_FALSE(rec_.got[0].info);
    EXPECT_EQ(manage_->DeviceCount(), 0u);
    EXPECT_NE(all.find("invalid opt 7"), std::string::npos) << all;
}

// A document the parser refuses emits nothing and stores nothing, and the logged copy of it is
// escaped and cut short.
TEST_F(FindraManageTest, RefusedDocumentsLogABoundedEscapedLineAndChangeNothing) {
    const fs::path dir = fs::temp_directory_path() / ("qyn-fm-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    GetLogInstance()->SetLogFolder(dir.string());
    GetLogInstance()->SetLevel(1);
    // A refused series followed by a newline, a control byte and 2000 letters, to show escaping
    // and the cap on the logged line.
    const std::string bad =
        Doc("<productSeries>IPC</productSeries>") + "\n\x01" + std::string(2000, 'z');
    manage_->HandleDataParse(kMac, 1, bad.c_str());
    // A different root is refused too and is logged as it stands.
    manage_->HandleDataParse(kMac, 1, "<other/>");
    EXPECT_TRUE(rec_.got.empty());
    EXPECT_EQ(manage_->DeviceCount(), 0u);
    std::ifstream in(GetLogInstance()->CurrentFile());
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    GetLogInstance()->SetLogFolder("");
    fs::remove_all(dir);
    EXPECT_NE(all.find("parse xml failed, xml:"), std::string::npos);
    EXPECT_NE(all.find("\\n\\x01zzz"), std::string::npos) << "control characters escaped";
    // A run of 600 letters cannot appear, since the logged line holds at most 512 characters.
    EXPECT_EQ(all.find(std::string(600, 'z')), std::string::npos) << "at most 512 characters";
    EXPECT_NE(all.find("<other/>"), std::string::npos);
}

// Series containing QYN, or ONVIF, are accepted. An accepted QYN series loses its first four
// characters, so XQYN-DVR becomes -DVR and QYN alone becomes empty, while ONVIF is kept whole;
// plain IPC, lower case and empty are refused.
TEST_F(FindraManageTest, SeriesFilterAndCut) {
    struct Row {
        const char* series;
        bool accepted;
        const char* stored;
    };
    const Row rows[] = {{"IPC", false, ""},         {"QYN-IPC", true, "IPC"},
                        {"XQYN-DVR", true, "-DVR"}, {"ONVIF", true, "ONVIF"},
                        {"qyn-ipc", false, ""},     {"", false, ""},
                        {"QYN", true, ""}};
    for (const Row& r : rows) {
        auto rec =
            Parse(Doc(std::string("<productSeries>") + r.series + "</productSeries>"), r.accepted);
        if (r.accepted) {
            EXPECT_STREQ(rec->productSeries, r.stored) << r.series;
        }
    }
    // Leaving the series out entirely is accepted.
    Parse(Doc("<devName>x</devName>"));  // no series: accepted
}

// deviceActivated 1 gives activated 0; any other value, or none, gives 1. dhcpSwitch must be
// exactly true or false, otherwise the preset 5 stays. build is read like atoi, and is -1 for a
// productInfo without build and unchanged without productInfo.
TEST_F(FindraManageTest, DeviceActivatedDhcpAndBuildTables) {
    const std::pair<const char*, int> activated[] = {{"<deviceActivated>1</deviceActivated>", 0},
                                                     {"<deviceActivated>0</deviceActivated>", 1},
                                                     {"<deviceActivated>2</deviceActivated>", 1},
                                                     {"", 1}};
    for (const auto& [el, want] : activated) {
        EXPECT_EQ(Parse(Doc(el))->activated, want) << el;
    }
    const std::pair<const char*, int> dhcp[] = {{"true", 1}, {"false", 0}, {"TRUE", 5},
                                                {"True", 5}, {"1", 5},     {"", 5}};
    for (const auto& [text, want] : dhcp) {
        auto r = std::make_shared<_device_s_info_>();
        r->dhcp = 5;
        const std::string xml =
            std::string("<multicastSearchResult><tcpIp><ipAddr><item><dhcpSwitch>") + text +
            "</dhcpSwitch></item></ipAddr></tcpIp></multicastSearchResult>";
        ASSERT_TRUE(CFindraManage::ParseSearchResult(xml.c_str(), *r));
        EXPECT_EQ(r->dhcp, want) << text;
    }
    EXPECT_EQ(Parse(Doc("<build>42</build>"))->build, 42);
    // A leading space and a sign are accepted and reading stops at the first non-digit, so " -7x"
    // gives -7.
    EXPECT_EQ(Parse(Doc("<build> -7x</build>"))->build, -7);
    EXPECT_EQ(Parse(Doc("<build>abc</build>"))->build, 0);
    EXPECT_EQ(Parse(Doc(""))->build, -1) << "productInfo without build";
    auto r = std::make_shared<_device_s_info_>();
    r->build = 9;
    ASSERT_TRUE(CFindraManage::ParseSearchResult("<multicastSearchResult/>", *r));
    EXPECT_EQ(r->build, 9) << "no productInfo: unchanged";
}

// The first ipAddr item fills ip, mask, route and dhcp, the second fills ip2 and mask2. Of two
// spellings, softwareBulildDate and Manufacturery are the ones read, and the series QYN-NVR is
// stored as NVR.
TEST_F(FindraManageTest, EveryElementLandsInItsField) {
    const std::string xml =
        "<?xml version=\"1.0\"?><multicastSearchResult><httpType>1</httpType>"
        "<port><httpPort>8080</httpPort><dataPort>9010</dataPort></port>"
        "<tcpIp><dns2>8.8.4.4</dns2><ipAddr><item><ip>10.0.0.5</ip><mask>255.0.0.0</mask>"
        "<route>10.0.0.1</route><dhcpSwitch>true</dhcpSwitch></item><item><ip>192.168.0.5</ip>"
        "<mask>255.255.255.0</mask></item></ipAddr><dns1>8.8.8.8</dns1>"
        "<encryptType>AES</encryptType></tcpIp><productInfo>"
        "<bootTime>b</bootTime><runningTime>r</runningTime><softwareVer>5.2.1</softwareVer>"
        "<devName>Front door camera with a long name</devName><hardwareVer>h1</hardwareVer>"
        "<softwareBulildDate>20240101</softwareBulildDate><softwareBuildDate>x</softwareBuildDate>"
        "<kernelVer>k</kernelVer><deviceActivated>1</deviceActivated>"
        "<passwordLevel>3</passwordLevel><productSeries>QYN-NVR</productSeries>"
        "<productModel>M1</productModel><Manufacturery>DI_RURU</Manufacturery>"
        "<Manufacturer>no</Manufacturer><build>12</build></productInfo></multicastSearchResult>";
    auto r = Parse(xml);
    EXPECT_STREQ(r->ip, "10.0.0.5");
    EXPECT_STREQ(r->mask, "255.0.0.0");
    EXPECT_STREQ(r->route, "10.0.0.1");
    EXPECT_EQ(r->dhcp, 1);
    EXPECT_STREQ(r->ip2, "192.168.0.5");
    EXPECT_STREQ(r->mask2, "255.255.255.0");
    EXPECT_STREQ(r->dns1, "8.8.8.8");
    EXPECT_STREQ(r->dns2, "8.8.4.4");
    EXPECT_STREQ(r->encryptType, "AES");
    EXPECT_EQ(r->dataPort, 9010);
    EXPECT_EQ(r->httpPort, 8080);
    EXPECT_EQ(r->httpType, 1);
    EXPECT_STREQ(r->bootTime, "b");
    EXPECT_STREQ(r->runningTime, "r");
    EXPECT_STREQ(r->softwareVer, "5.2.1");
    EXPECT_STREQ(r->devName, "Front door camera with a long n") << "cut to 31";
    EXPECT_STREQ(r->hardwareVer, "h1");
    EXPECT_STREQ(r->softwareBuildDate, "20240101");
    EXPECT_STREQ(r->kernelVer, "k");
    EXPECT_EQ(r->activated, 0);
    EXPECT_EQ(r->passwordLevel, 3);
    EXPECT_STREQ(r->productSeries, "NVR");
    EXPECT_STREQ(r->productModel, "M1");
    EXPECT_STREQ(r->manufacturer, "DI_RURU");
    EXPECT_EQ(r->build, 12);
}

// Checks the record defaults, the copy from the fixed-size search struct into DeviceInfo, and
// comparison of the raw struct.
TEST(DeviceRecords, DefaultsCopyAndComparison) {
    const qyn::DeviceInfo d;
    EXPECT_EQ(d.dataPort, 9008);
    EXPECT_EQ(d.httpPort, 80);
    EXPECT_EQ(d.build, -1);
    EXPECT_EQ(d.passwordLevel, 1);
    EXPECT_EQ(d.dhcp, 0);
    EXPECT_EQ(d.activated, 0);
    EXPECT_EQ(qyn::DeviceInfo(nullptr).mac, "");
    EXPECT_EQ(qyn::DeviceInfo(kMac).mac, kMac);
    EXPECT_FALSE(d.differs(d));

    _device_s_info_ s{};
    s.dataPort = 70000;
    s.httpPort = 8080;
    s.build = 5;
    qyn::CopyField(s.productSeries, "IPC");
    qyn::CopyField(s.productModel, "Model-X");
    qyn::CopyField(s.devName, "cam");
    qyn::DeviceInfo info;
    CFindraManage::CopyToDeviceInfo(s, info);
    // 70000 - 65536 = 4464.
    EXPECT_EQ(info.dataPort, 4464) << "low 16 bits";
    EXPECT_EQ(info.httpPort, 8080);
    EXPECT_EQ(info.productModel, "IPC");
    EXPECT_EQ(info.productSeries, "");
    EXPECT_EQ(info.name, "cam");
    EXPECT_EQ(info.build, 5);
    EXPECT_TRUE(info.differs(d));

    // The structs compare byte for byte over whole arrays, not as C strings.
    _device_s_info_ a{}, b{};
    EXPECT_TRUE(a == b);
    b.mac[63] = 'x';  // past any terminator: still compared
    EXPECT_FALSE(a == b);
    char field[16];
    // A 19-character source in a 16-byte field keeps 15 characters plus the terminator.
    qyn::CopyField(field, "0123456789abcdefXYZ");
    EXPECT_STREQ(field, "0123456789abcde");
}

TEST_F(FindraManageTest, ValidateNetParamsTable) {
    struct Row {
        const char *ip, *mask, *gw;
        int code;
    };
    const Row rows[] = {
        {"192.168.1.255", "255.255.255.0", "192.168.1.1", 1},
        {"192.168.1.10", "255.255.255.255", "192.168.1.1", 1},
        {"not-an-ip", "255.255.255.0", "192.168.1.1", 1},
        {"192.168.1.0", "255.255.255.0", "192.168.1.1", 2},
        {"192.168.1.10", "255.255.255.0", "192.168.1.255", 7},
        {"192.168.1.10", "255.255.255.0", "0.0.0.0", 8},
        {"192.168.1.10", "255.255.255.0", "192.168.1.0", 8},
        {"127.0.0.2", "255.0.0.0", "127.0.0.1", 3},
        {"230.1.1.1", "255.0.0.0", "230.1.1.2", 4},
        {"0.1.1.1", "255.0.0.0", "0.1.1.2", 4},
        {"10.1.1.10", "255.0.255.0", "10.1.1.1", 5},
        {"10.1.1.10", "0.0.0.0", "10.1.1.1", 5},
        {"192.168.1.10", "255.255.255.0", "192.168.2.1", 6},
        {"192.168.1.10", "255.255.255.0", "192.168.1.1", 0},
        {"10.1.1.10", "255.0.0.0", "10.200.0.1", 0},
    };
    for (const Row& r : rows) {
        // Starts at a value no row expects, so every row shows the code was written.
        int code = -9;
        const bool ok = CFindraManage::ValidateNetParams(inet_addr(r.ip), inet_addr(r.mask),
                                                         inet_addr(r.gw), code);
        EXPECT_EQ(code, r.code) << r.ip << " " << r.mask << " " << r.gw;
        EXPECT_EQ(ok, r.code == 0);
    }
}

// The device must be known: dns1, dns2 and encryptType come from its stored record, with entities
// decoded on parse and escaped again on send. The document has a fixed attribute order after a
// CRLF-terminated declaration. A refused setting returns its validation code and sends nothing,
// and an unknown MAC gives -1.
TEST_F(FindraManageTest, SetDeviceConfigSendsTheExactDocumentOnlyWhenValid) {
    const std::string tcp =
        "<tcpIp><dns1>1.1.1.1</dns1><dns2>a\"b</dns2><encryptType>x&lt;y</encryptType></tcpIp>";
    manage_->HandleDataParse(kMac, 1, Doc("", tcp).c_str());
    EXPECT_EQ(manage_->SetDeviceConfig(kMac, "192.168.1.10", "255.255.255.0", "192.168.1.1",
                                       "p\"w&d<>", false),
              0);
    // The MAC text is turned into its six bytes before it reaches the hook.
    EXPECT_EQ(sentMac_, (std::vector<uint8_t>{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
    EXPECT_EQ(sentXml_,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
              "<searchSetIP password=\"p&quot;w&amp;d&lt;&gt;\" serialNo=\"00:1A:2B:3C:4D:5E\" "
              "dhcpSwitch=\"false\" ipAddr=\"192.168.1.10\" maskAddr=\"255.255.255.0\" "
              "route=\"192.168.1.1\" dns1=\"1.1.1.1\" dns2=\"a&quot;b\" "
              "encryptType=\"x&lt;y\"/>");

    sentXml_.clear();
    EXPECT_EQ(manage_->SetDeviceConfig(kMac, "192.168.1.10", "255.255.255.0", "0.0.0.0", "p", true),
              8)
        << "gateway 0.0.0.0 refused even with DHCP";
    EXPECT_EQ(
        manage_->SetDeviceConfig(kMac, "192.168.1.10", "255.255.255.0", "192.168.2.1", "p", false),
        6);
    EXPECT_TRUE(sentXml_.empty()) << "nothing sent when refused";
    EXPECT_EQ(manage_->SetDeviceConfig("00:00:00:00:00:01", "192.168.1.10", "255.255.255.0",
                                       "192.168.1.1", "p", false),
              -1);
}

// The hex pairs are read directly, in either case, with missing bytes as zero, so a short MAC that
// was never seen still reaches the hook.
TEST_F(FindraManageTest, RestoreDefaultReadsTheMacWithoutLookingItUp) {
    EXPECT_EQ(manage_->RestoreDefault("0a:1B:2c"), 42);
    EXPECT_EQ(sentMac_, (std::vector<uint8_t>{0x0A, 0x1B, 0x2C, 0, 0, 0}));
}

// Only strict dotted IPv4 and ports 1 to 65535 give a URL. Type 1 gives https with the port always
// written, while http leaves out port 80.
TEST_F(FindraManageTest, BrowserUrlTable) {
    struct Row {
        const char* ip;
        int port;
        int type;
        const char* url;
    };
    const Row rows[] = {
        {"192.168.1.10", 80, 0, "http://192.168.1.10"},
        {"192.168.1.10", 8080, 0, "http://192.168.1.10:8080"},
        {"192.168.1.10", 443, 1, "https://192.168.1.10:443"},
        {"192.168.1.10", 80, 1, "https://192.168.1.10:80"},
        {"192.168.1.10", 0, 0, ""},
        {"192.168.1.10", 65536, 0, ""},
        {"192.168.1.10", 65535, 0, "http://192.168.1.10:65535"},
        {"192.168.1.10\" & calc", 80, 0, ""},
        {"host.example", 80, 0, ""},
        {"1.2.3", 80, 0, ""},
        {"", 80, 0, ""},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(CFindraManage::BrowserUrl(r.ip, r.port, r.type), r.url) << r.ip << r.port;
    }
}

// The first address is probed; if it answers the page opens there, otherwise on the second. A
// second address that is not an address yields no page and false.
TEST_F(FindraManageTest, OpenBrowserChoosesTheAddressThatAnswers) {
    firstAnswers_ = true;
    EXPECT_TRUE(manage_->OpenBrowser("10.0.0.5", "192.168.0.5", 9008, 80, 0));
    firstAnswers_ = false;
    EXPECT_TRUE(manage_->OpenBrowser("10.0.0.5", "192.168.0.5", 9008, 443, 1));
    EXPECT_FALSE(manage_->OpenBrowser("10.0.0.5", "bad;rm", 9008, 80, 0)) << "no page";
    EXPECT_EQ(urls_, (std::vector<std::string>{"http://10.0.0.5", "https://192.168.0.5:443"}));
    EXPECT_EQ(probed_.front(), inet_addr("10.0.0.5"));

    // An unknown MAC has no record and so no page.
    EXPECT_FALSE(manage_->OpenDefultBrowser(kMac));
    manage_->HandleDataParse(
        kMac, 1,
        "<multicastSearchResult><httpType>1</httpType><tcpIp><ipAddr><item><ip>10.0.0.5</ip>"
        "</item><item><ip>192.168.0.5</ip></item></ipAddr></tcpIp><port><httpPort>8080"
        "</httpPort></port></multicastSearchResult>");
    EXPECT_TRUE(manage_->OpenDefultBrowser(kMac));
    // The probe fails here, so the stored second address and httpPort are used, and the stored
    // httpType 1 still gives plain http.
    EXPECT_EQ(urls_.back(), "http://192.168.0.5:8080") << "no HTTPS form";
}

// With no openUrl hook, pages go to the opener set with SetWebPageOpener, which is shared by every
// manager. It is cleared again here so other tests start with none.
TEST_F(FindraManageTest, WithoutAnOpenUrlHookPagesGoToTheInstalledOpener) {
    FindraManageHooks h;
    h.nowSeconds = [this] { return now_; };
    h.probe = [](uint32_t, uint16_t, int) { return false; };
    h.readInterval = [] { return 5; };
    h.writeInterval = [](int) {};
    CFindraManage manage(h);
    manage.HandleDataParse(kMac, 1,
                           "<multicastSearchResult><tcpIp><ipAddr><item><ip>10.0.0.5</ip></item>"
                           "<item><ip>192.168.0.5</ip></item></ipAddr></tcpIp><port><httpPort>"
                           "8080</httpPort></port></multicastSearchResult>");
    EXPECT_FALSE(manage.OpenDefultBrowser(kMac)) << "no opener installed yet";

    std::vector<std::string> opened;
    CFindraManage::SetWebPageOpener([&opened](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    EXPECT_TRUE(manage.OpenDefultBrowser(kMac));
    CFindraManage::SetWebPageOpener(nullptr);
    EXPECT_FALSE(manage.OpenDefultBrowser(kMac));
    EXPECT_EQ(opened, (std::vector<std::string>{"http://192.168.0.5:8080"}));
    EXPECT_TRUE(urls_.empty()) << "the fixture's manager is not involved";
}

// A page the opener cannot open is reported as not opened, on either road.
TEST_F(FindraManageTest, APageThatDoesNotOpenAnswersFalse) {
    // Every probe fails and the opener refuses every URL, so both calls fall through to the second
    // address and report false.
    FindraManageHooks h;
    h.probe = [](uint32_t, uint16_t, int) { return false; };
    h.readInterval = [] { return 5; };
    h.writeInterval = [](int) {};
    std::vector<std::string> tried;
    h.openUrl = [&tried](const std::string& url) {
        tried.push_back(url);
        return false;
    };
    CFindraManage manage(h);
    EXPECT_FALSE(manage.OpenBrowser("10.0.0.5", "192.168.0.5", 9008, 80, 0));
    manage.HandleDataParse(kMac, 1,
                           "<multicastSearchResult><tcpIp><ipAddr><item><ip>10.0.0.5</ip></item>"
                           "<item><ip>192.168.0.6</ip></item></ipAddr></tcpIp><port><httpPort>"
                           "8080</httpPort></port></multicastSearchResult>");
    EXPECT_FALSE(manage.OpenDefultBrowser(kMac));
    // Each call tried exactly one URL: the second address with the default port, then the stored
    // second address with its httpPort.
    EXPECT_EQ(tried, (std::vector<std::string>{"http://192.168.0.5", "http://192.168.0.6:8080"}));
}

// A first address that is not strict dotted IPv4 is never probed (inet_addr
// would read "0x7f.1" as 127.0.0.1): the page opens on the second address.
TEST_F(FindraManageTest, OpenBrowserProbesOnlyAStrictFirstAddress) {
    // The probe would answer, so an empty probed_ shows the first address was skipped rather than
    // probed and refused.
    firstAnswers_ = true;
    for (const char* first : {"0x7f.1", "010.0.0.5", "127.1", "10.0.0.5 x", "10.0.0.5\n", "cam"}) {
        probed_.clear();
        urls_.clear();
        EXPECT_TRUE(manage_->OpenBrowser(first, "192.168.0.5", 9008, 80, 0));
        EXPECT_TRUE(probed_.empty()) << first;
        EXPECT_EQ(urls_, (std::vector<std::string>{"http://192.168.0.5"})) << first;
    }
    probed_.clear();
    urls_.clear();
    // A null first address and a loose second one leave no usable address: false, with no probe
    // and no page.
    EXPECT_FALSE(manage_->OpenBrowser(nullptr, "0x7f.1", 9008, 80, 0));
    EXPECT_TRUE(probed_.empty());
    EXPECT_TRUE(urls_.empty()) << "neither address usable: no page";
}

// A listening socket on a port the system picked answers the probe; once it is closed the same
// port is refused and the probe fails.
TEST(FindraManageProbe, ProbeTcpPortOverLoopback) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const uint16_t port = ntohs(a.sin_port);
    EXPECT_TRUE(CFindraManage::ProbeTcpPort(htonl(INADDR_LOOPBACK), port, 200));
    ::close(fd);
    EXPECT_FALSE(CFindraManage::ProbeTcpPort(htonl(INADDR_LOOPBACK), port, 200));
}

TEST(FindraManageNet, GetLocalNetInfoReadsAdaptersRoutesAndResolver) {
    const fs::path dir = fs::temp_directory_path() / ("qyn-net-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // A route table that gives every interface the same default gateway.
    std::ofstream route(dir / "route");
    route << "Iface\tDestination\tGateway\tFlags\n";
    for (const auto& e : fs::directory_iterator("/sys/class/net")) {
        route << e.path().filename().string() << "\t00000000\t0102A8C0\t0003\n";
    }
    route.close();
    std::ofstream(dir / "resolv")
        << "# c\nnameserver ::1\nnameserver 9.9.9.9\nnameserver 1.1.1.1\n";
    FindraManageHooks h;
    h.routeFile = (dir / "route").string();
    h.resolvFile = (dir / "resolv").string();
    h.readInterval = [] { return 5; };
    CFindraManage m(h);
    std::string ip = "keep", mask = "keep", gw = "keep", dns = "keep";
    m.GetLocalNetInfo(ip, mask, gw, dns);
    fs::remove_all(dir);
    if (ip == "keep") GTEST_SKIP() << "no adapter besides loopback";
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, ip.c_str(), &a), 1) << ip;
    EXPECT_EQ(inet_pton(AF_INET, mask.c_str(), &a), 1) << mask;
    EXPECT_EQ(gw, "192.168.2.1");
    EXPECT_EQ(dns, "9.9.9.9");
}

// Indexes 0 to 6 have names; outside that range the string is left as it was.
TEST(FindraManageNames, DeviceTypeName) {
    const char* names[] = {"DVR", "DVS", "IP Camera", "NVR", "MDVR", "Decoder", "Storage"};
    for (int i = 0; i < 7; ++i) {
        std::string s;
        CFindraManage::DeviceTypeName(i, s);
        EXPECT_EQ(s, names[i]);
    }
    std::string s = "same";
    CFindraManage::DeviceTypeName(7, s);
    CFindraManage::DeviceTypeName(-1, s);
    EXPECT_EQ(s, "same");
}

}  // namespace

namespace {

// With no interval hooks, the real settings are used: the per-user file under XDG_CONFIG_HOME and
// the program's own ini beside the executable. The program's value is the default, a non-zero
// StartAutoSearch saves to the per-user file, and the next manager reads that saved value first.
TEST(FindraManageSettings, IntervalComesFromBothSettingsFilesAndIsWrittenBack) {
    const fs::path home = fs::temp_directory_path() / ("qyn-fmini-" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    const std::string appIni = fs::read_symlink("/proc/self/exe").string() + ".ini";
    std::ofstream(appIni) << "[CONFIG]\nAutoSearchTime=9\n";

    FindraManageHooks h;
    // Only the device-send hook is stubbed, so the manager's default settings readers and writers
    // run.
    h.setConfig = [](const unsigned char*, const char*) {};
    {
        CFindraManage m(h);
        EXPECT_EQ(m.GetAutoSearchTime(), 9) << "the program file's value as default";
        m.StartAutoSearch(4);
        m.StartAutoSearch(0);  // stopping writes nothing
        EXPECT_EQ(m.GetAutoSearchTime(), 4);
    }
    {
        CFindraManage m(h);
        EXPECT_EQ(m.GetAutoSearchTime(), 4) << "the per-user value wins";
    }
    fs::remove(appIni);
    fs::remove_all(home);
}

}  // namespace
