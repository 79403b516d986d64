/*
 * Tests DeviceApi against local HTTP peers. The fixture starts one scripted device per suite and
 * points the program log at a fresh folder for each test, so every test can read back just the
 * lines its own calls wrote. The tests show that a call tries the first address and then the
 * second, writing one log line per address tried. Addresses that are not strict dotted IPv4, and
 * empty API names, are refused without a request. Log lines name the API, status, address and MAC
 * but no credentials or request data, and other tests check the fixed request documents and the
 * settings they read.
 */
#include "device/http/DeviceApi.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device/http/DeviceXml.h"
#include "foundation/settings/IniFile.h"
#include "log/Log.h"
#include "support/HttpPeers.h"

namespace fs = std::filesystem;

namespace {

class DeviceApiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { device_ = new testpeers::PythonDevice(); }
    static void TearDownTestSuite() {
        delete device_;
        device_ = nullptr;
    }
    void SetUp() override {
        // The folder name carries the process id, so parallel test processes do not share a log
        // file; removing it first drops lines left from an earlier run.
        dir_ = fs::temp_directory_path() / ("qyn-deviceapi-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        GetLogInstance()->SetLogFolder(dir_.string());
        // Level 1 lets the success lines, written at L1, reach the file, as the per-status test
        // expects.
        GetLogInstance()->SetLevel(1);
    }
    void TearDown() override {
        GetLogInstance()->SetLogFolder("");
        fs::remove_all(dir_);
    }
    // Reads back the file the log writes to now; when that file does not exist the read yields no
    // lines, which the silent cases rely on.
    std::vector<std::string> Lines() {
        std::ifstream in(GetLogInstance()->CurrentFile());
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    // One-second bounds keep a refused first address from slowing the tests; the setters chain, as
    // setUser returns the object setPassword is called on.
    DeviceApi Api(const std::string& ip, const std::string& ip2) {
        DeviceApi api("AA:BB:CC:DD:EE:FF", ip, ip2, device_->port());
        HttpClient::Timings t;
        t.connectTimeoutMs = 1000;
        t.receiveTimeoutMs = 1000;
        api.setTimings(t);
        api.setUser("admin").setPassword("pw-Secret-77");
        return api;
    }
    static testpeers::PythonDevice* device_;
    fs::path dir_;
};
testpeers::PythonDevice* DeviceApiTest::device_ = nullptr;

TEST_F(DeviceApiTest, DeadFirstAddressThenLiveSecond) {
    // The fixture listens on 127.0.0.1 only, so 127.0.0.2 refuses.
    DeviceApi api = Api("127.0.0.2", "127.0.0.1");
    pugi::xml_document doc;
    EXPECT_EQ(api.GetDeviceInfo(doc), 200);
    EXPECT_STREQ(doc.child("config").child_value("api"), "GetDeviceInfo");
    const auto lines = Lines();
    // One line per address tried: the refused one with status -1, then the answering one.
    ASSERT_EQ(lines.size(), 2u);
    const std::string port = std::to_string(device_->port());
    EXPECT_NE(lines[0].find("get failed -1, api: GetDeviceInfo, httpStatus: -1, ip: 127.0.0.2:" +
                            port + ", mac: AA:BB:CC:DD:EE:FF"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("get succeed, api: GetDeviceInfo, httpStatus: 200, ip: 127.0.0.1:" +
                            port + ", mac: AA:BB:CC:DD:EE:FF"),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[0].find("DeviceApi::get"), std::string::npos) << lines[0];
}

TEST_F(DeviceApiTest, AddressLists) {
    struct Case {
        std::string ip, ip2;
        std::vector<std::string> list;
    } cases[] = {
        {"10.0.0.1", "", {"10.0.0.1"}},
        {"", "10.0.0.2", {"10.0.0.2"}},
        {"10.0.0.1", "10.0.0.2", {"10.0.0.1", "10.0.0.2"}},
        {"", "", {}},
    };
    // Empty addresses are dropped and the order is kept, so a lone second address becomes the only
    // entry and two empty ones give an empty list.
    for (const auto& c : cases) {
        DeviceApi api("m", c.ip, c.ip2, 80);
        EXPECT_EQ(api.addresses(), c.list);
    }
}

TEST_F(DeviceApiTest, NoAddressGivesMinusOneWithoutRequest) {
    DeviceApi api = Api("", "");
    pugi::xml_document doc;
    // No address means no attempt at all: not even a failure line is logged.
    EXPECT_EQ(api.GetDateAndTime(doc), -1);
    EXPECT_FALSE(doc.first_child());
    EXPECT_TRUE(Lines().empty());
}

// An address that is not strict dotted IPv4 is not contacted (libcurl
// would resolve "localhost" or read "0x7f.1" as 127.0.0.1): one refusal
// line, and the next address is tried.
TEST_F(DeviceApiTest, OnlyDottedAddressesAreContacted) {
    // A host name and hex, shortened, leading-zero and trailing-space forms are all refused; the
    // folder is reset for each form so the line count below starts from zero.
    for (const std::string bad : {"localhost", "0x7f.1", "127.1", "0177.0.0.1", "127.0.0.1 "}) {
        fs::remove_all(dir_);
        GetLogInstance()->SetLogFolder(dir_.string());
        DeviceApi alone = Api(bad, "");
        std::string answer = "kept";
        EXPECT_EQ(alone.get("GetDeviceInfo", &answer), -1) << bad;
        EXPECT_EQ(alone.post("SetImageConfig", "<x/>", &answer), -1) << bad;
        EXPECT_EQ(answer, "kept") << bad;
        DeviceApi then = Api(bad, "127.0.0.1");
        pugi::xml_document doc;
        EXPECT_EQ(then.GetDeviceInfo(doc), 200) << bad;
        const auto lines = Lines();
        // Two refusals from the first object, a third when the second object skips the bad first
        // address, and the success at 127.0.0.1.
        ASSERT_EQ(lines.size(), 4u) << bad;
        EXPECT_NE(lines[0].find("get refused, not a dotted address, api: GetDeviceInfo"),
                  std::string::npos)
            << lines[0];
        EXPECT_NE(lines[1].find("post refused, not a dotted address, api: SetImageConfig"),
                  std::string::npos)
            << lines[1];
        EXPECT_NE(lines[3].find("get succeed"), std::string::npos) << lines[3];
    }
}

TEST_F(DeviceApiTest, EmptyApiName) {
    DeviceApi api = Api("127.0.0.1", "");
    std::string answer = "kept";
    // An empty API name fails before any address is tried, and the answer string keeps its old
    // value.
    EXPECT_EQ(api.get("", &answer), -1);
    EXPECT_EQ(api.post("", "<x/>", &answer), -1);
    EXPECT_EQ(answer, "kept");
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("L2"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("invalid api"), std::string::npos);
}

TEST_F(DeviceApiTest, ErrorStatusStillLoadsTheAnswer) {
    DeviceApi api = Api("127.0.0.1", "");
    pugi::xml_document doc;
    // A 401 answer is still returned as the status, and its body is parsed into the document
    // rather than dropped.
    EXPECT_EQ(api.getXml("denied", doc), 401);
    EXPECT_STREQ(doc.child("config").child_value("error"), "denied");
}

// An answer is not a success: each line says what its status means, and to
// which device, and never what the credentials were.
TEST_F(DeviceApiTest, EachAnswerIsLoggedAsWhatItsStatusMeans) {
    const std::string where =
        "ip: 127.0.0.1:" + std::to_string(device_->port()) + ", mac: AA:BB:CC:DD:EE:FF";
    const struct {
        const char* api;
        int status;
        std::string line;  // level, then the line's text after the function
    } cases[] = {
        {"GetDeviceInfo", 200,
         "L1 * DeviceApi::get: get succeed, api: GetDeviceInfo, httpStatus: 200, " + where},
        {"denied", 401,
         "L2 * DeviceApi::get: get refused, log-in refused, api: denied, httpStatus: 401, " +
             where},
        {"moved", 302,
         "L2 * DeviceApi::get: get answered with an error, api: moved, httpStatus: 302, " + where},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir_);
        GetLogInstance()->SetLogFolder(dir_.string());
        DeviceApi api = Api("127.0.0.1", "");
        std::string answer;
        EXPECT_EQ(api.get(c.api, &answer), c.status) << c.api;
        const auto lines = Lines();
        ASSERT_EQ(lines.size(), 1u) << c.api;
        const std::string& l = lines[0];
        // For the first case the text is L1 * DeviceApi::get: ..., so level is L1 and substr(4)
        // starts at the space before the function name; the star stands for whatever the log
        // writes between level and function, which is not checked.
        const std::string level = c.line.substr(0, 2);
        const std::string text = c.line.substr(4);
        EXPECT_NE(l.find(" " + level + " "), std::string::npos) << l;
        // The line must end with the expected text, so nothing may follow the MAC.
        EXPECT_TRUE(l.size() >= text.size() &&
                    l.compare(l.size() - text.size(), text.size(), text) == 0)
            << l << "\n  wanted the end: " << text;
        EXPECT_EQ(l.find("pw-Secret-77"), std::string::npos) << l;
    }
}

TEST_F(DeviceApiTest, LoggingFlagSilencesPerAddressLines) {
    DeviceApi api = Api("127.0.0.2", "127.0.0.1");
    // With logging off the first address still fails and the second still answers, but neither
    // writes a line.
    api.setLogging(false);
    pugi::xml_document doc;
    EXPECT_EQ(api.GetLoadInfo(doc), 200);
    EXPECT_TRUE(Lines().empty());
}

TEST_F(DeviceApiTest, PostCarriesTheDocumentAndLogsNoSecrets) {
    DeviceApi api = Api("127.0.0.2", "127.0.0.1");
    pugi::xml_document request;
    request.append_child("config").append_child("answer").text() = "my-first-pet-rex";
    pugi::xml_document answer;
    // The fixture echoes a POST body.
    EXPECT_EQ(api.SetSecurityQuestion(request, answer), 200);
    EXPECT_STREQ(answer.child("config").child_value("answer"), "my-first-pet-rex");
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("post failed -1, api: SetSecurityQuestion"), std::string::npos);
    EXPECT_NE(lines[1].find("post succeed, api: SetSecurityQuestion, httpStatus: 200"),
              std::string::npos);
    EXPECT_NE(lines[1].find("DeviceApi::post"), std::string::npos) << lines[1];
    // The request's secret value, the password and the user name must appear in neither line.
    for (const auto& l : lines) {
        EXPECT_EQ(l.find("my-first-pet-rex"), std::string::npos) << l;
        EXPECT_EQ(l.find("pw-Secret-77"), std::string::npos) << l;
        EXPECT_EQ(l.find("admin"), std::string::npos) << l;
    }
}

TEST_F(DeviceApiTest, SyncTimeDocument) {
    // The whole request is fixed except the time passed in, which is wrapped in CDATA as given,
    // and the namespace and NTP server, which come from the settings functions.
    const std::string text = DeviceApi::BuildSyncTimeRequest("2026-03-29 02:30:00");
    EXPECT_EQ(text,
              std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n") +
                  "<config version=\"1.0\" xmlns=\"" + qyn::DeviceXmlNamespace() + "\">" +
                  "<types><synchronizeType><enum>manually</enum><enum>NTP</enum><enum>PC</enum>"
                  "</synchronizeType></types>"
                  "<time><synchronizeInfo>"
                  "<type type=\"synchronizeType\">PC</type>"
                  "<ntpServer type=\"string\" maxLen=\"127\"><![CDATA[" +
                  qyn::DefaultNtpServer() +
                  "]]></ntpServer>"
                  "<ntpSyncInterval type=\"uint32\" max=\"10080\" min=\"30\">1440</ntpSyncInterval>"
                  "<currentTime type=\"string\"><![CDATA[2026-03-29 02:30:00]]></currentTime>"
                  "</synchronizeInfo></time></config>");

    DeviceApi api = Api("127.0.0.1", "");
    pugi::xml_document answer;
    EXPECT_EQ(api.SyncTimeFromPc(answer), 200);
    EXPECT_STREQ(answer.child("config").child("time").child("synchronizeInfo").child_value("type"),
                 "PC");
}

TEST_F(DeviceApiTest, ImageModeDocuments) {
    // illuminationMode is nested in an illumination element while IRCutMode sits straight under
    // image, and both requests end with cfgFile set to normal.
    EXPECT_EQ(DeviceApi::BuildImageModeRequest("illuminationMode", "auto"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<config><image><illumination>"
              "<illuminationMode>auto</illuminationMode></illumination></image>"
              "<cfgFile>normal</cfgFile></config>");
    EXPECT_EQ(DeviceApi::BuildImageModeRequest("IRCutMode", "night"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<config><image>"
              "<IRCutMode>night</IRCutMode></image><cfgFile>normal</cfgFile></config>");
}

TEST_F(DeviceApiTest, CallerDeclarationIsNotDoubled) {
    pugi::xml_document doc;
    doc.load_string("<?xml version=\"1.0\"?><config><a>1</a></config>");
    // The document's own declaration is replaced, not kept beside the fixed one: the text starts
    // with a single UTF-8 declaration and CRLF.
    EXPECT_EQ(qyn::DeviceXmlText(doc),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<config><a>1</a></config>");
}

TEST(DeviceApiDigest, DigestDevice) {
    // A real digest server: the right password gives 200, and after setPassword the same object
    // sends the wrong one and gets 401.
    testpeers::Lighttpd server("digest");
    DeviceApi api("AA:BB:CC:DD:EE:FF", "127.0.0.1", "", server.port());
    api.setUser("admin").setPassword("secret");
    pugi::xml_document doc;
    EXPECT_EQ(api.GetDeviceInfo(doc), 200);
    EXPECT_STREQ(doc.child("config").child_value("scheme"), "root");
    api.setPassword("wrong");
    pugi::xml_document refused;
    EXPECT_EQ(api.GetDeviceInfo(refused), 401);
}

}  // namespace

namespace {

// Both values come from section Device of the program settings file, read at
// every use.
TEST(DeviceXmlSettings, NamespaceAndNtpServerFromTheProgramFile) {
    EXPECT_EQ(qyn::DeviceXmlNamespace(), "http://www.velmora.example/ver10");
    EXPECT_EQ(qyn::DefaultNtpServer(), "pool.ntp.org");
    // The settings file must not exist beforehand, so writing it cannot overwrite real settings;
    // the values asserted above are the ones used without it.
    const fs::path file(GetAppIni().Path());
    ASSERT_FALSE(fs::exists(file)) << file;
    {
        std::ofstream out(file);
        out << "[Device]\nXmlNamespace=urn:test/ver10\nNtpServer=ntp.test.example\n";
    }
    const std::string text = DeviceApi::BuildSyncTimeRequest("2026-01-01 00:00:00");
    // The request is built while the file exists and the file is removed before the checks, so the
    // last expectation shows the defaults return at the next read.
    fs::remove(file);
    EXPECT_NE(text.find("xmlns=\"urn:test/ver10\""), std::string::npos) << text;
    EXPECT_NE(text.find("<![CDATA[ntp.test.example]]>"), std::string::npos) << text;
    EXPECT_EQ(qyn::DeviceXmlNamespace(), "http://www.velmora.example/ver10");
}

}  // namespace
