// Image settings over HTTP, the device HTTP API reads, the security
// questions and the activation, against emulated devices and the python peer.
#include <pugixml.hpp>

#include <cstring>

#include "ServicesFixture.h"
#include "device/search/DeviceInfo.h"
#include "findra/FindraSearchApi.h"
#include "findra/FindraSearchEngine.h"
#include "support/HttpPeers.h"

namespace {

using devemu::FaultKind;
using devemu::Road;
using servicestest::ServicesTest;
using servicestest::UnboundAddress;

// Asks for brightness, WDR, sharpen and denoise changes; the tests check which of these sections
// reach the device's stored document.
const char kImageRequest[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<config version=\"1.0\"><image>"
    "<brightness>55</brightness><WDR><switch>true</switch></WDR>"
    "<sharpen><level>7</level></sharpen><denoise><level>3</level></denoise></image></config>";

// The image document the emulator currently holds, which a successful SetImageConfig replaces.
std::string Stored(devemu::EmulatedDevice& d) {
    return d.state().documents["GetImageConfig"];
}

// Where the authorised requests came in (a challenge before is not counted).
std::vector<std::string> HttpArrivals(devemu::Fleet& f, const std::string& mac,
                                      const std::string& what) {
    std::vector<std::string> out;
    // Keeps arrival order and counts only HTTP entries whose request text matches exactly and
    // whose credentials were right, so an unauthorised challenge request is skipped.
    for (auto& e : f.transcript().entriesFor(mac))
        if (e.road == "http" && e.request == what && e.credentials == "right")
            out.push_back(e.arrival);
    return out;
}

// answer is served as the camera's GetImageConfig document, and the flags say whether each section
// must appear in what gets written.
struct SectionCase {
    const char* answer;  // the camera's current image settings
    bool wdr, sharpen, denoise;
};
class ImageSections : public ServicesTest, public ::testing::WithParamInterface<SectionCase> {};

// Brightness is always written, but WDR, sharpen and denoise are written only when the camera's
// answer has them; the first row shows that a self-closing WDR element does not count while an
// open-and-close pair does.
TEST_P(ImageSections, OnlyTheCamerasSectionsAreWritten) {
    const SectionCase c = GetParam();
    devemu::DeviceConfig base;
    base.documents["GetImageConfig"] = c.answer;
    auto& d = startOne(base);
    // The second address is the device's listening ip2, so the read arrives at "second" with no
    // fallback to the first.
    DEVICE_TASK_INFO task = Task(d, d.config().ip2);
    task.body = TaskBody::FromText(kImageRequest);
    manager_->SetImageConfig(std::move(task));
    ASSERT_TRUE(sink_.waitFor(1));
    EXPECT_EQ(sink_.last().message.type, CFG_TYPE_SET);
    EXPECT_EQ(sink_.last().message.result(), 4);
    const std::string stored = Stored(d);
    EXPECT_NE(stored.find("<brightness>55</brightness>"), std::string::npos);
    EXPECT_EQ(stored.find("<WDR>") != std::string::npos, c.wdr);
    EXPECT_EQ(stored.find("<sharpen>") != std::string::npos, c.sharpen);
    EXPECT_EQ(stored.find("<denoise>") != std::string::npos, c.denoise);
    EXPECT_EQ(HttpArrivals(fleet(), d.mac(), "POST GetImageConfig"),
              std::vector<std::string>{"second"});
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ImageSections,
    ::testing::Values(
        SectionCase{"<config><image><WDR/><sharpen></sharpen><denoise></denoise></image></config>",
                    false, true, true},
        SectionCase{"<config><image><WDR></WDR><sharpen></sharpen><denoise></denoise></image>"
                    "</config>",
                    true, true, true},
        SectionCase{"<config><image><brightness>1</brightness></image></config>", false, false,
                    false}));

// With every HTTP request answered 401, the read is tried on the second address and then the
// first, and no write is attempted.
TEST_F(ServicesTest, ImageReadRefusedOnBothAddressesWritesNothing) {
    auto& d = startOne();
    d.faults().always(Road::Http, {FaultKind::HttpStatus, 401, 0});
    DEVICE_TASK_INFO task = Task(d, d.config().ip2);
    task.body = TaskBody::FromText(kImageRequest);
    manager_->SetImageConfig(std::move(task));
    ASSERT_TRUE(sink_.waitFor(1));
    EXPECT_EQ(sink_.last().message.result(), 12);
    EXPECT_EQ(HttpArrivals(fleet(), d.mac(), "POST GetImageConfig"),
              (std::vector<std::string>{"second", "first"}));
    EXPECT_TRUE(HttpArrivals(fleet(), d.mac(), "POST SetImageConfig").empty());
}

// The unbound second address is passed over in favour of the first for both the read and the
// write.
TEST_F(ServicesTest, ImageWithSecondAddressDownGoesToTheFirst) {
    auto& d = startOne();
    DEVICE_TASK_INFO task = Task(d, UnboundAddress());
    task.body = TaskBody::FromText(kImageRequest);
    manager_->SetImageConfig(std::move(task));
    ASSERT_TRUE(sink_.waitFor(1));
    EXPECT_EQ(sink_.last().message.result(), 4);
    EXPECT_EQ(HttpArrivals(fleet(), d.mac(), "POST GetImageConfig"),
              std::vector<std::string>{"first"});
    EXPECT_EQ(HttpArrivals(fleet(), d.mac(), "POST SetImageConfig"),
              std::vector<std::string>{"first"});
}

// The body never closes its image element, so it fails to parse, no write is sent, and exactly one
// log line records it.
TEST_F(ServicesTest, ImageBodyThatDoesNotParseIsNotSent) {
    auto& d = startOne();
    DEVICE_TASK_INFO task = Task(d, d.config().ip2);
    task.body = TaskBody::FromText("<config><image><WDR></image>");
    manager_->SetImageConfig(std::move(task));
    ASSERT_TRUE(sink_.waitFor(1));
    EXPECT_EQ(sink_.last().message.result(), 13);
    EXPECT_TRUE(HttpArrivals(fleet(), d.mac(), "POST SetImageConfig").empty());
    EXPECT_EQ(LogCount(3, "image document does not parse"), 1);
}

// One python peer serves the whole suite: it is created before the first test and deleted after
// the last, through the static pointer defined below.
class ImageRequestBytes : public ServicesTest {
protected:
    static void SetUpTestSuite() { peer_ = new testpeers::PythonDevice(); }
    static void TearDownTestSuite() {
        delete peer_;
        peer_ = nullptr;
    }
    static testpeers::PythonDevice* peer_;
};
testpeers::PythonDevice* ImageRequestBytes::peer_ = nullptr;

// The body ends in a zero byte that must arrive as the last byte, and the request must carry no
// Content-Type header.
TEST_F(ImageRequestBytes, RequestLineAgentBasicNoContentTypeFinalZero) {
    const std::string user(31, 'u'), password(31, 'p');
    const std::string body = std::string("<config/>") + '\0';
    std::string echo;
    int status = 0;
    ASSERT_EQ(manager_->HttpPostExchange(
                  "127.0.0.1", peer_->port(), user, password, "/echo",
                  std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()), &echo,
                  &status),
              0);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(echo.rfind("POST /echo HTTP/1.0\r\n", 0), 0u) << echo;
    EXPECT_NE(echo.find(std::string("User-Agent: ") + CDeviceManager::kImageAgent + "\r\n"),
              std::string::npos);
    const std::size_t auth = echo.find("Authorization: Basic ");
    ASSERT_NE(auth, std::string::npos);
    const std::size_t end = echo.find("\r\n", auth);
    // Each credential is 31 characters, so "user:password" is 63 bytes; Basic encoding turns every
    // 3 bytes into 4 characters, and 63/3*4 = 84.
    EXPECT_EQ(end - auth - std::strlen("Authorization: Basic "), 84u);
    EXPECT_EQ(echo.find("Content-Type"), std::string::npos);
    ASSERT_GE(echo.size(), body.size());
    EXPECT_EQ(echo.substr(echo.size() - body.size()), body);  // the zero is the last byte
}

TEST_F(ImageRequestBytes, StallPastTheTimeOutFailsTheRead) {
    std::string answer;
    std::uint32_t length = 0;
    EXPECT_EQ(
        manager_->HttpPostRead("127.0.0.1", peer_->port(), "u", "p", "/stall", answer, length), 12);
    EXPECT_EQ(manager_->HttpPostRead("0.0.0.0", peer_->port(), "u", "p", "/echo", answer, length),
              12);
    EXPECT_EQ(manager_->HttpPostRead("127.0.0.1", peer_->port(), "u", "p", "/nul", answer, length),
              3);
    EXPECT_EQ(answer, std::string("abc\0def", 7));  // whole
    // Length is the 7 answer bytes plus one.
    EXPECT_EQ(length, 8u);
}

// ---- device HTTP API ----

enum class Second { Empty, Zero, Unbound, Listening };
class AddressChoice : public ServicesTest, public ::testing::WithParamInterface<Second> {};

TEST_P(AddressChoice, ArrivesWhereChosen) {
    auto& d = startOne();
    std::string ip2;
    switch (GetParam()) {
        case Second::Empty:
            break;
        case Second::Zero:
            ip2 = "0.0.0.0";
            break;
        case Second::Unbound:
            ip2 = UnboundAddress();
            break;
        case Second::Listening:
            ip2 = d.config().ip2;
            break;
    }
    DEVICE_TASK_INFO task = Task(d, ip2);
    EXPECT_EQ(manager_->pickTaskAddress(task),
              GetParam() == Second::Listening ? d.config().ip2 : d.config().ip);
    pugi::xml_document doc;
    ASSERT_TRUE(manager_->GetDeviceInfo(task, doc));
    EXPECT_EQ(CDeviceManager::ParseDeviceName(doc), d.config().name);
    // Confirms the request arrived at the address pickTaskAddress returned.
    EXPECT_EQ(HttpArrivals(fleet(), d.mac(), "GET GetDeviceInfo"),
              std::vector<std::string>{GetParam() == Second::Listening ? "second" : "first"});
}

INSTANTIATE_TEST_SUITE_P(Seconds, AddressChoice,
                         ::testing::Values(Second::Empty, Second::Zero, Second::Unbound,
                                           Second::Listening));

// A device-info document without a name field parses to an empty name.
TEST_F(ServicesTest, NameAndTimePaths) {
    devemu::DeviceConfig base;
    base.documents["GetDeviceInfo"] = "<config><deviceInfo><model>x</model></deviceInfo></config>";
    auto& d = startOne(base);
    DEVICE_TASK_INFO task = Task(d, d.config().ip2);
    pugi::xml_document doc;
    ASSERT_TRUE(manager_->GetDeviceInfo(task, doc));
    EXPECT_EQ(CDeviceManager::ParseDeviceName(doc), "");

    // The time read takes a CONFIG_INFO job rather than a task, so the job's fields are copied
    // from the emulator's config.
    CONFIG_INFO job;
    qyn::setField(job.mac, d.mac());
    qyn::setField(job.ip, d.config().ip);
    qyn::setField(job.ip2, d.config().ip2);
    job.httpPort = d.httpPort();
    qyn::setField(job.user, d.config().user);
    qyn::setField(job.password, d.config().password);
    std::string time = "unchanged";
    ASSERT_TRUE(manager_->GetDateAndTime(job, time));
    // A successful read fills time with a 19-character string and writes no GetDateAndTime line at
    // either log level checked below.
    EXPECT_EQ(time.size(), 19u);
    const int before = LogCount(1, "GetDateAndTime") + LogCount(2, "GetDateAndTime");
    EXPECT_EQ(before, 0);
}

// A time document without synchronize info counts as a failed read and leaves time untouched; a
// wrong password also fails.
TEST_F(ServicesTest, TimeWithoutSynchronizeInfoIsAFailedRead) {
    devemu::DeviceConfig base;
    base.documents["GetDateAndTime"] = "<config><time><timeZone>8</timeZone></time></config>";
    auto& d = startOne(base);
    CONFIG_INFO job;
    qyn::setField(job.mac, d.mac());
    qyn::setField(job.ip, d.config().ip);
    job.httpPort = d.httpPort();
    qyn::setField(job.user, d.config().user);
    qyn::setField(job.password, d.config().password);
    std::string time = "unchanged";
    EXPECT_FALSE(manager_->GetDateAndTime(job, time));
    EXPECT_EQ(time, "unchanged");
    qyn::setField(job.password, "wrong");
    EXPECT_FALSE(manager_->GetDateAndTime(job, time));
    // A line written after the reads: none of theirs came before it.
    QYN_LOG(1, "sentinel");
    // Logging a known line first proves the log is being captured, so the zero count below shows
    // the failed reads wrote no GetDateAndTime line.
    ASSERT_EQ(LogCount(1, "sentinel"), 1);
    EXPECT_EQ(LogCount(1, "GetDateAndTime") + LogCount(2, "GetDateAndTime"), 0);
}

// Both calls return the HTTP status: 200 on success, 401 for a wrong password, and -1 when no
// device info is given. The answer sent in CDATA reaches the device as plain text through the
// second address and never appears in the log.
TEST_F(ServicesTest, SecurityQuestionsRoundTrip) {
    auto& d = startOne();
    auto info = std::make_shared<qyn::DeviceInfo>(d.mac().c_str());
    info->ip = d.config().ip;
    info->ip2 = d.config().ip2;
    info->httpPort = d.httpPort();
    pugi::xml_document questions;
    EXPECT_EQ(manager_->GetSecurityQuestion(info, d.config().user, d.config().password, questions),
              200);
    EXPECT_TRUE(questions.child("config"));
    const std::string request =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<config><securityQuestion><question>"
        "<item><questionID>2</questionID><answer><![CDATA[Blue#Whale]]></answer></item>"
        "</question></securityQuestion></config>";
    pugi::xml_document answer;
    EXPECT_EQ(
        manager_->SetSecurityQuestion(info, d.config().user, d.config().password, request, answer),
        200);
    ASSERT_EQ(d.state().securityAnswers.size(), 1u);
    EXPECT_EQ(d.state().securityAnswers[0].second, "Blue#Whale");
    EXPECT_EQ(HttpArrivals(fleet(), d.mac(), "POST SetSecurityQuestion"),
              std::vector<std::string>{"second"});
    EXPECT_EQ(manager_->GetSecurityQuestion(info, d.config().user, "wrong", questions), 401);
    EXPECT_EQ(manager_->GetSecurityQuestion(nullptr, "u", "p", questions), -1);
    EXPECT_EQ(LogText().find("Blue#Whale"), std::string::npos);
}

// ---- activation through the search library ----

class Activation : public ServicesTest {
protected:
    // Starts one emulated device and runs one manual search pass over loopback, waiting up to 20
    // seconds for it to end. The config override is set only around FINDRA_SEARCH_Initial, and
    // running_ makes TearDown call FINDRA_SEARCH_Quit. The returned DeviceInfo is filled from the
    // emulator's config, not from search results.
    std::shared_ptr<qyn::DeviceInfo> FindDevice(const devemu::DeviceConfig& c) {
        auto& d = startOne(c);
        qyn::search::FindraSearchConfig sc;
        sc.adapter = "127.0.0.1";
        sc.localPort = 0;
        sc.multicastTtl = 0;
        sc.devicePort = fleet().groupPort();
        sc.timings.probeGap = std::chrono::milliseconds(50);
        sc.timings.collect = std::chrono::milliseconds(1000);
        sc.timings.goneTimeout = std::chrono::seconds(60);
        qyn::search::SetSearchConfigOverride(&sc);
        // this is passed as user data and comes back as the last argument of OnEvent.
        EXPECT_EQ(FINDRA_SEARCH_Initial(&Activation::OnEvent, this, 96), 0);
        qyn::search::SetSearchConfigOverride(nullptr);
        running_ = true;
        FINDRA_SEARCH_Manual();
        EXPECT_TRUE(waitFor([&] { return passEnded_.load(); }, std::chrono::seconds(20)));
        auto info = std::make_shared<qyn::DeviceInfo>(d.mac().c_str());
        info->ip = d.config().ip;
        info->ip2 = d.config().ip2;
        info->httpPort = d.httpPort();
        info->softwareVer = d.config().softwareVer;
        return info;
    }
    // Quits the search library before the base fixture tears down.
    void TearDown() override {
        if (running_) FINDRA_SEARCH_Quit();
        ServicesTest::TearDown();
    }
    // Sets passEnded_ when the library reports the end of a pass; the flag is atomic because
    // waitFor polls it from the test body.
    static void OnEvent(const char*, int event, const char*, void* user) {
        if (event == FINDRA_EVENT_PASS_END) static_cast<Activation*>(user)->passEnded_ = true;
    }
    bool running_ = false;
    std::atomic<bool> passEnded_{false};
};

// Activating an inactive device returns 4 and sends one CFG_TYPE_ACTIVATE message with the MAC and
// an empty IP. The new password takes effect on the device and is never written to the log.
TEST_F(Activation, InactiveDeviceIsActivatedAndTheMessageHasNoAddress) {
    devemu::DeviceConfig c;
    c.activated = false;
    auto info = FindDevice(c);
    auto& d = *fleet().devices()[0];
    EXPECT_EQ(manager_->activateDevice(info, "First#Pass#2026", false), 4);
    ASSERT_TRUE(sink_.waitFor(1));
    const auto m = sink_.last().message;
    EXPECT_EQ(m.type, CFG_TYPE_ACTIVATE);
    EXPECT_EQ(m.result(), 4);
    EXPECT_STREQ(m.mac, d.mac().c_str());
    EXPECT_STREQ(m.ip, "");
    EXPECT_EQ(d.currentPassword(), "First#Pass#2026");
    EXPECT_EQ(LogCount(1, "activate device, onvif: 0, mac: " + d.mac()), 1);
    // Under the manager's known source and the method's name.
    EXPECT_EQ(
        LogCountFrom(1, "DeviceManager",
                     "CDeviceManager::activateDevice: activate device, onvif: 0, mac: " + d.mac()),
        1);
    // Already active: the library's code as it is.
    EXPECT_EQ(manager_->activateDevice(info, "Other#Pass#2026", true), FINDRA_ACTIVATE_REFUSED);
    // The second call passed true, and its log line reports onvif: 1.
    EXPECT_EQ(LogCount(1, "activate device, onvif: 1"), 1);
    EXPECT_EQ(LogText().find("First#Pass#2026"), std::string::npos);
}

}  // namespace
