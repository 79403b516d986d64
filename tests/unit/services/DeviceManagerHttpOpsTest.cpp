// The further operations over HTTP: the firmware page's upload (exact bytes
// against the python peer, answer pages against the emulator), the
// MfcHttpRequest family's paths, the default-password user change, the
// authorization-scheme probe, and the text helpers.
#include <filesystem>
#include <fstream>

#include "AppSettingsFile.h"
#include "ServicesFixture.h"
#include "foundation/settings/IniFile.h"
#include "foundation/text/Utf8.h"
#include "support/HttpPeers.h"

namespace {

using devemu::Fault;
using devemu::FaultKind;
using devemu::Road;
using servicestest::AppSettingsFile;
using servicestest::ServicesTest;
using Bytes = std::vector<std::uint8_t>;

// Builds a 3000-byte package whose byte i is the low eight bits of i*31+7, so i=0 gives 7 and i=9
// gives 286-256=30; the values repeat every 256 bytes, so an exact comparison catches shifted or
// dropped bytes.
Bytes PackageBytes() {
    Bytes p(3000);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 31 + 7);
    // Index 100 would otherwise hold 3107 mod 256 = 35, so the zero is set here to check that the
    // upload neither stops at nor strips a NUL byte.
    p[100] = 0;  // a zero byte goes as it is
    return p;
}

// Fetches a page from a local HTTP server; any status other than 200 gives an empty string, so a
// failed fetch makes the size assertions below fail instead of comparing stale text.
std::string HttpGet(std::uint16_t port, const std::string& path) {
    HttpClient c("http", "127.0.0.1", port);
    std::string body;
    int status = -1;
    c.setWholeAnswer(true).get(path, &body, &status);
    return status == 200 ? body : std::string();
}

TEST(FirmwareUpload, MultipartRequestIsSentByteForByte) {
    qyn::test::PythonDevice peer;
    CDeviceManager manager;
    const Bytes package = PackageBytes();
    EXPECT_EQ(manager.postFirmware("127.0.0.1", peer.port(), "admin", "secret", package, "fw.bin"),
              RESULT_UPGRADE_OK);
    // The python peer keeps the last request it received, and /last returns those raw bytes so the
    // test can split them into head and body.
    const std::string seen = HttpGet(peer.port(), "/last");
    const std::string boundary = "-----------------------------67491722032265";
    // The expected body is one part named fileUpgrade that carries the package bytes unchanged,
    // closed by the boundary followed by "--".
    const std::string body = "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"fileUpgrade\"; "
                             "filename=\"fw.bin\"\r\nContent-Type: "
                             "application/x-gzip-compressed\r\n\r\n" +
                             std::string(package.begin(), package.end()) + "\r\n--" + boundary +
                             "--\r\n";
    // Guards the substr below, which would throw if the recorded request were shorter than the
    // expected body.
    ASSERT_GE(seen.size(), body.size());
    EXPECT_EQ(seen.substr(seen.size() - body.size()), body);
    const std::string head = seen.substr(0, seen.size() - body.size());
    // rfind with start position 0 matches only at the start, so this checks that the request line
    // comes first and says HTTP/1.0.
    EXPECT_EQ(head.rfind("POST /UpdateFirmware HTTP/1.0\r\n", 0), 0u) << head;
    // Content-Length must count the whole multipart body, boundaries included, and not just the
    // package.
    EXPECT_NE(head.find("Content-Length: " + std::to_string(body.size()) + "\r\n"),
              std::string::npos);
    // The page's own headers, in their order, after the client's.
    const std::string ordered =
        "Accept: text/html, application/xhtml+xml, */*\r\n"
        "Referer: http://127.0.0.1/Pages/ConfigMgr/SysMaintenance/upgrade.htm\r\n"
        "Accept-Language: zh-CN\r\n"
        "Content-Type: multipart/form-data; boundary = " +
        boundary +
        "\r\n"
        "Accept-Encoding: gzip, deflate\r\n"
        "Authorization: Basic YWRtaW46c2VjcmV0\r\n";
    // Searching for the block as one string checks both that these headers are present and that
    // they keep this relative order.
    EXPECT_NE(head.find(ordered), std::string::npos) << head;
    EXPECT_NE(head.find("User-Agent: Mozilla/5.0 (compatible; MSIE 9.0"), std::string::npos);
}

// The rows give the rule: only a title directly under html/head is read, and only statusCode
// "failed" fails. Any other value, an empty value or no attribute passes. A missing title, a title
// under body, another root element or an empty page fails. A leading CRLF and a comment before
// html are tolerated.
TEST(FirmwareUpload, AnswerPageTable) {
    const struct {
        const char* page;
        int result;
    } rows[] = {
        {"<html><head><title statusCode=\"success\">x</title></head></html>", RESULT_UPGRADE_OK},
        {"<html><head><title statusCode=\"failed\">x</title></head></html>", RESULT_UPDATE_FAIL},
        {"<html><head><title statusCode=\"busy\">x</title></head></html>", RESULT_UPGRADE_OK},
        {"<html><head><title statusCode=\"\">x</title></head></html>", RESULT_UPGRADE_OK},
        {"<html><head><title>x</title></head></html>", RESULT_UPGRADE_OK},
        {"\r\n<!-- page -->\n<html><head><title statusCode=\"failed\"/></head></html>",
         RESULT_UPDATE_FAIL},
        {"<html><head></head><body/></html>", RESULT_UPDATE_FAIL},
        {"<html><body><title statusCode=\"success\"/></body></html>", RESULT_UPDATE_FAIL},
        {"<page><head><title statusCode=\"success\"/></head></page>", RESULT_UPDATE_FAIL},
        {"", RESULT_UPDATE_FAIL},
    };
    // Streaming r.page names the failing row in the message.
    for (const auto& r : rows)
        EXPECT_EQ(CDeviceManager::FirmwareAnswerResult(r.page), r.result) << r.page;
}

// statusCode is what the emulator's answer page carries, with nullopt used by the NoTitle row;
// result is what the sink's message must report.
struct StatusCase {
    const char* name;
    std::optional<std::string> statusCode;
    int result;
};

class UploadStatus : public ServicesTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(UploadStatus, EmulatorKeepsThePackageAndItsPageDecides) {
    devemu::DeviceConfig cfg;
    cfg.uploadStatusCode = GetParam().statusCode;
    auto& d = startOne(cfg);
    const Bytes package = PackageBytes();
    DEVICE_TASK_INFO t = Task(d, "");
    t.body = TaskBody(package);
    // The upload runs asynchronously and reports through the sink, so the test waits for one
    // message before it reads device state.
    manager_->UploadFirmwareHttp(std::move(t), "camera.gz");
    ASSERT_TRUE(sink_.waitFor(1));
    EXPECT_EQ(sink_.last().message.type, CFG_TYPE_UPGRADE);
    EXPECT_EQ(sink_.last().message.result(), GetParam().result);
    // The emulator keeps the bytes and file name it received, so the multipart framing is also
    // checked from the receiving side.
    const auto state = d.state();
    EXPECT_EQ(state.uploads, 1);  // the empty second address is not contacted
    EXPECT_EQ(state.uploadedFirmware, package);
    EXPECT_EQ(state.uploadedFileName, "camera.gz");
    // Exactly one POST UpdateFirmware shows there is no retry, even on the rows where the page
    // reports failure.
    EXPECT_EQ(fleet().transcript().count(d.mac(), "POST UpdateFirmware"), 1u);
}

// The lambda names each instance after its row's name field.
INSTANTIATE_TEST_SUITE_P(
    Table, UploadStatus,
    ::testing::Values(StatusCase{"Success", std::string("success"), RESULT_UPGRADE_OK},
                      StatusCase{"Failed", std::string("failed"), RESULT_UPDATE_FAIL},
                      StatusCase{"Other", std::string("pending"), RESULT_UPGRADE_OK},
                      StatusCase{"Empty", std::string(), RESULT_UPGRADE_OK},
                      StatusCase{"NoTitle", std::nullopt, RESULT_UPDATE_FAIL}),
    [](const auto& info) { return std::string(info.param.name); });

// The second address is unbound, yet the upload still reaches the device through the first
// address, and the single upload shows nothing was stored twice.
TEST_F(ServicesTest, UploadTriesTheFirstAddressAfterTheSecond) {
    auto& d = startOne();
    DEVICE_TASK_INFO t = Task(d, servicestest::UnboundAddress());
    t.body = TaskBody(PackageBytes());
    manager_->UploadFirmwareHttp(std::move(t), "camera.gz");
    ASSERT_TRUE(sink_.waitFor(1));
    EXPECT_EQ(sink_.last().message.result(), RESULT_UPGRADE_OK);
    EXPECT_EQ(d.state().uploads, 1);
}

// The order matters: PathResultAndFailure treats every value up to Users as a read that fills the
// answer, so a new read belongs before SetVideo.
enum class Call { StreamCaps, VideoConfig, Users, SetVideo, SetImage, ModifyUser };

// ok is the expected result from a reachable device; failed is the expected result when every
// request gets HTTP 500 and when the address reaches no device.
struct PathCase {
    const char* name;
    Call call;
    const char* path;
    int ok, failed;
};

class MfcPaths : public ServicesTest, public ::testing::WithParamInterface<PathCase> {
protected:
    // Runs the row's call against address with the device's port and credentials. The set calls
    // send back the device's own current document, and ModifyUser sends an empty body. -100 is
    // returned only for a Call value that no case handles.
    int Run(devemu::EmulatedDevice& d, const std::string& address, std::string& answer) {
        const auto port = d.httpPort();
        const std::string user = d.config().user, pw = d.config().password;
        std::uint32_t length = 0;
        // The document is read before the switch for every row, but only SetVideo sends it.
        const std::string doc = d.state().documents["GetVideoStreamConfig"];
        const Bytes body(doc.begin(), doc.end());
        switch (GetParam().call) {
            case Call::StreamCaps:
                return manager_->MfcGetStreamCaps(address, port, user, pw, answer, length);
            case Call::VideoConfig:
                return manager_->MfcGetVideoStreamConfig(address, port, user, pw, answer, length);
            case Call::Users:
                return manager_->MfcGetUsers(address, port, user, pw, answer, length);
            case Call::SetVideo:
                return manager_->MfcSetVideoStreamConfig(address, port, user, pw, body);
            case Call::SetImage: {
                const std::string image = d.state().documents["GetImageConfig"];
                return manager_->MfcSetImageConfig(address, port, user, pw,
                                                   Bytes(image.begin(), image.end()));
            }
            case Call::ModifyUser:
                return manager_->MfcModifyUser(address, port, user, pw, {});
        }
        return -100;
    }
};

TEST_P(MfcPaths, PathResultAndFailure) {
    auto& d = startOne();
    std::string answer;
    EXPECT_EQ(Run(d, d.config().ip, answer), GetParam().ok);
    // Dropping the leading slash turns "/GetStreamCaps" into "GetStreamCaps", the form used both
    // in transcript entries and as the key of the device's documents.
    const std::string api = std::string(GetParam().path).substr(1);
    EXPECT_EQ(fleet().transcript().count(d.mac(), "POST " + api), 1u);
    // Every HTTP request must have carried the configured credentials, so an attempt made with
    // wrong ones would show up here.
    for (const auto& e : fleet().transcript().entriesFor(d.mac())) {
        if (e.road == "http") {
            EXPECT_EQ(e.credentials, "right") << e.request;
        }
    }
    if (GetParam().call <= Call::Users) {
        EXPECT_EQ(answer, d.state().documents[api]);
    }
    // From here on, every HTTP request gets status 500, so each call must return the row's failure
    // code.
    d.faults().always(Road::Http, Fault{FaultKind::HttpStatus, 500, 0});
    EXPECT_EQ(Run(d, d.config().ip, answer), GetParam().failed);
    // Addresses that reach no device are not contacted.
    const std::size_t before = fleet().transcript().entriesFor(d.mac()).size();
    EXPECT_EQ(Run(d, "0.0.0.0", answer), GetParam().failed);
    EXPECT_EQ(Run(d, "", answer), GetParam().failed);
    EXPECT_EQ(fleet().transcript().entriesFor(d.mac()).size(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MfcPaths,
    ::testing::Values(
        PathCase{"GetStreamCaps", Call::StreamCaps, "/GetStreamCaps", RESULT_GET_OK,
                 RESULT_GET_FAIL},
        PathCase{"GetVideoStreamConfig", Call::VideoConfig, "/GetVideoStreamConfig", RESULT_GET_OK,
                 RESULT_GET_FAIL},
        PathCase{"GetUsers", Call::Users, "/GetUsers", RESULT_SET_OK, RESULT_SET_FAIL},
        PathCase{"SetVideoStreamConfig", Call::SetVideo, "/SetVideoStreamConfig", RESULT_SET_OK,
                 RESULT_SET_FAIL},
        PathCase{"SetImageConfig", Call::SetImage, "/SetImageConfig", RESULT_SET_OK,
                 RESULT_SET_FAIL},
        PathCase{"ModifyUser", Call::ModifyUser, "/ModifyUser", RESULT_SET_OK, RESULT_SET_FAIL}),
    [](const auto& info) { return std::string(info.param.name); });

// The settings file exists only inside this block, so leaving the block removes
// DefaultDevicePassword before the second call.
TEST_F(ServicesTest, ModifyUserDefaultSendsTheSettingsPassword) {
    auto& d = startOne();
    {
        AppSettingsFile settings("[CONFIG]\nDefaultDevicePassword=" + d.config().password + "\n");
        EXPECT_EQ(manager_->ModifyUserDefault(Task(d, d.config().ip)), RESULT_SET_OK);
    }
    EXPECT_EQ(d.state().modifyUserCalls, 1);
    // Without the setting: the edition's built-in password, which this
    // device does not have.
    EXPECT_EQ(manager_->ModifyUserDefault(Task(d, d.config().ip)), RESULT_SET_FAIL);
    // The device counts only accepted ModifyUser calls, so the refused second call leaves the
    // count at 1.
    EXPECT_EQ(d.state().modifyUserCalls, 1);
    // Collects the credentials of each ModifyUser POST in order: the first call used the device's
    // password and the second used a different one.
    std::vector<std::string> creds;
    for (const auto& e : fleet().transcript().entriesFor(d.mac())) {
        if (e.request == "POST ModifyUser") creds.push_back(e.credentials);
    }
    EXPECT_EQ(creds, (std::vector<std::string>{"right", "wrong"}));
}

// The emulator serves a custom document, and the parsed result is checked down to the item's text;
// the empty second address leaves the first address in use.
TEST_F(ServicesTest, SpecialProductOverHttp) {
    devemu::DeviceConfig cfg;
    cfg.documents["GetSpecialProtocolProduct"] =
        "<config><specialProduct><item>none</item></specialProduct></config>";
    auto& d = startOne(cfg);
    pugi::xml_document doc;
    EXPECT_TRUE(manager_->GetSpecialProtocolProductHttp(Task(d, ""), doc));
    EXPECT_STREQ(doc.child("config").child("specialProduct").child("item").text().get(), "none");
}

// kind is the path suffix that selects which challenge the peer sends.
struct SchemeCase {
    const char* kind;
    int result;
    const char* authorization;  // what the second request carried
};

class AuthProbe : public ::testing::TestWithParam<SchemeCase> {};

// The peer answers /challenge/<kind> with a challenge, and the answer then holds the Authorization
// header of the retried request, where "none" means it carried none; length is one more than the
// answer's size, counting a terminating zero.
TEST_P(AuthProbe, SchemeFromTheChallengeLines) {
    qyn::test::PythonDevice peer;
    CDeviceManager manager;
    std::string answer;
    std::uint32_t length = 0;
    EXPECT_EQ(manager.PostWithAuthProbe("127.0.0.1", peer.port(), "admin", "secret",
                                        L"/challenge/" + qyn::Utf8ToWide(GetParam().kind), answer,
                                        length),
              GetParam().result);
    EXPECT_EQ(answer, GetParam().authorization);
    EXPECT_EQ(length, answer.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AuthProbe,
    ::testing::Values(SchemeCase{"token", RESULT_GET_OK, "none"},
                      SchemeCase{"digest", RESULT_GET_OK, "none"},
                      SchemeCase{"basic", RESULT_GET_OK, "Basic YWRtaW46c2VjcmV0"},
                      SchemeCase{"early", RESULT_GET_OK, "Basic YWRtaW46c2VjcmV0"},
                      SchemeCase{"short", RESULT_GET_OK, "Basic YWRtaW46c2VjcmV0"}),
    [](const auto& info) { return std::string(info.param.kind); });

// A denied request keeps the peer's error document as the answer, while a port with nothing
// listening leaves the answer empty; both return RESULT_GET_FAIL.
TEST(AuthProbe, DeniedKeepsTheAnswerAndNothingAnsweredFails) {
    qyn::test::PythonDevice peer;
    CDeviceManager manager;
    std::string answer;
    std::uint32_t length = 0;
    EXPECT_EQ(
        manager.PostWithAuthProbe("127.0.0.1", peer.port(), "a", "b", L"/denied", answer, length),
        RESULT_GET_FAIL);
    EXPECT_EQ(answer, "<config><error>denied</error></config>");
    answer.clear();
    EXPECT_EQ(manager.PostWithAuthProbe("127.0.0.1", qyn::test::RefusedPort(), "a", "b", L"/x",
                                        answer, length),
              RESULT_GET_FAIL);
    EXPECT_TRUE(answer.empty());
}

// The rows give the rule: only the value after the colon on a line whose name ends in Authenticate
// counts. Digest there beats Token, even when it appears only inside a Basic realm. Token gives
// Token. Anything else, including no such line or empty text, falls back to Basic. Bare LF line
// ends are accepted.
TEST(AuthScheme, HeaderLineTable) {
    using S = CDeviceManager::AuthScheme;
    const struct {
        const char* headers;
        S scheme;
    } rows[] = {
        {"HTTP/1.1 401 x\r\nWWW-Authenticate: Token a\r\n\r\n", S::Token},
        {"HTTP/1.1 401 x\r\nWWW-Authenticate: Digest a\r\nWWW-Authenticate: Token\r\n", S::Digest},
        {"HTTP/1.1 401 x\r\nWWW-Authenticate: Basic realm=\"Digest\"\r\n", S::Digest},
        {"HTTP/1.1 401 x\r\nWWW-Authenticate: Basic a\r\n", S::Basic},
        {"HTTP/1.1 401 x\r\nDigest-Authenticate: x\r\n", S::Basic},
        {"HTTP/1.1 401 x\r\nAuthenticate:\r\n", S::Basic},
        {"Authenticate:Tok\nAuthenticate:  Token\n", S::Token},
        {"X-Token: Token\r\nX-Digest: Digest digest\r\n", S::Basic},
        {"", S::Basic},
    };
    for (const auto& r : rows)
        EXPECT_EQ(CDeviceManager::SchemeOfHeaders(r.headers), r.scheme) << r.headers;
}

// Any character in delimiters splits the text. Empty pieces from leading, trailing or repeated
// delimiters are dropped, an empty delimiter set leaves the text whole, and a CR before an LF
// stays in its piece.
TEST(TextHelpers, SplitByAnyTable) {
    using V = std::vector<std::string>;
    const struct {
        const char* text;
        const char* delimiters;
        V pieces;
    } rows[] = {
        {"a\nb\nc", "\n", V{"a", "b", "c"}},
        {"\n\na\n\nb\n", "\n", V{"a", "b"}},
        {"a,b;c", ",;", V{"a", "b", "c"}},
        {"", "\n", V{}},
        {"\n", "\n", V{}},
        {"abc", "", V{"abc"}},
        {"x\r\ny", "\n", V{"x\r", "y"}},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(CDeviceManager::splitByAny(r.text, r.delimiters), r.pieces) << r.text;
    }
}

// Valid one-, two- and three-byte sequences pass, as does an empty block. A stray continuation
// byte, a four-byte lead, a lead followed by a non-continuation byte, or two leads in a row fails.
// A sequence cut off by the end of the block still passes.
TEST(TextHelpers, IsUtf8Table) {
    const struct {
        Bytes bytes;
        bool utf8;
    } rows[] = {
        {{}, true},
        {{'a', 'b'}, true},
        {{0xC3, 0xA9}, true},
        {{0xE6, 0x97, 0xA5}, true},
        {{0x80}, false},
        {{0xBF, 'a'}, false},
        {{0xF0, 0x9F, 0x98, 0x80}, false},  // four-byte leads are refused
        {{0xC3, 'a'}, false},
        {{0xE6, 0x97, 0x41}, false},
        {{'a', 0xC3}, true},  // cut off by the end of the block
        {{0xE6, 0x97}, true},
        {{0xC3, 0xC3}, false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(CDeviceManager::IsUtf8(r.bytes), r.utf8) << testing::PrintToString(r.bytes);
    }
}

// Both conversions leave valid UTF-8 unchanged, while an invalid byte such as 0xFF comes out as
// the three-byte UTF-8 replacement character.
TEST(TextHelpers, CodePagesAreUtf8) {
    const std::string text = "k\xC3\xA9p \xE6\x97\xA5";
    EXPECT_EQ(CDeviceManager::AnsiToUtf8(text), text);
    EXPECT_EQ(CDeviceManager::Utf8ToAnsi(text), text);
    EXPECT_EQ(CDeviceManager::Utf8ToAnsi("a\xFF"), "a\xEF\xBF\xBD");
}

}  // namespace
