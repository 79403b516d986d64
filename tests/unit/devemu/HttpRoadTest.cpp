// The device HTTP API of the emulator against libcurl, with Basic and Digest.
#include "devemu/DevEmuFixture.h"

#include <curl/curl.h>

#include <string>

namespace devemu_test {
namespace {

// status stays -1 when the transfer itself fails (no connection, timeout), so a test can tell "no
// answer" apart from any HTTP code.
struct Reply {
    long status = -1;
    std::string body;
};

// Write callback for libcurl: appends the s * n bytes to the std::string passed as WRITEDATA and
// returns that same count, which tells libcurl every byte was taken; returning less would end the
// transfer with an error.
size_t collect(char* p, size_t s, size_t n, void* u) {
    static_cast<std::string*>(u)->append(p, s * n);
    return s * n;
}

// Runs one blocking transfer on its own easy handle and frees the handle before returning. auth is
// a CURLAUTH_* mask and post, when given, turns the GET into a POST with that exact body. The
// timeout defaults to 5000 ms.
Reply request(const std::string& url, long auth, const std::string& user, const std::string& pass,
              const std::string* post = nullptr, long timeoutMs = 5000) {
    Reply r;
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // With a mask of several schemes, such as CURLAUTH_ANY, libcurl chooses the scheme from the
    // server's 401 challenge; with CURLAUTH_BASIC alone it sends the credentials with the first
    // request.
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, auth);
    curl_easy_setopt(c, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, pass.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeoutMs);
    // Keeps libcurl from using signals for its timeout, which is needed when the process runs
    // other threads, as the emulator fleet does.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    if (post) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, post->c_str());
        // The size is set explicitly so libcurl does not stop at the first zero byte. This lets
        // the image body with its trailing zero go out whole, and lets an empty string give a POST
        // of zero length.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(post->size()));
    }
    // An HTTP error such as 401 or 404 still counts as CURLE_OK, because FAILONERROR is not set,
    // so its code is reported. Only a transfer that did not complete leaves status at -1.
    if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_cleanup(c);
    return r;
}

class HttpRoadTest : public devemu::DevEmuFixture {
protected:
    std::string url(devemu::EmulatedDevice& d, const std::string& api) {
        return "http://" + d.config().ip + ":" + std::to_string(d.httpPort()) + "/" + api;
    }
};

// One row of the auth table: the scheme setting given to the device, the libcurl scheme mask the
// client uses, whether the device's own password is sent, and the HTTP status expected.
struct AuthCase {
    const char* deviceAuth;
    long clientAuth;
    bool rightPassword;
    long status;
};

class HttpAuth : public HttpRoadTest, public ::testing::WithParamInterface<AuthCase> {};

// Each case starts a one-device fleet with the row's auth setting and asks GetDeviceInfo as
// "admin". It then checks the status and, on 200, that the body holds device info. Finally it
// reads how the device logged the request in the fleet transcript.
TEST_P(HttpAuth, AnswersOnlyTheRightCredentials) {
    devemu::DeviceConfig c;
    c.httpAuth = GetParam().deviceAuth;
    auto& d = *startFleet({device(0, c)}).devices()[0];
    auto r = request(url(d, "GetDeviceInfo"), GetParam().clientAuth, "admin",
                     GetParam().rightPassword ? c.password : "nope");
    EXPECT_EQ(r.status, GetParam().status);
    if (r.status == 200) {
        EXPECT_NE(r.body.find("<deviceName>"), std::string::npos);
    }
    // The last transcript entry for this device's MAC is the request just made, since the fleet
    // was started for this test alone.
    auto last = fleet().transcript().entriesFor(d.mac()).back();
    EXPECT_EQ(last.request, "GET GetDeviceInfo");
    // The right password must be logged as "right", and a wrong one that was refused with 401 as
    // "wrong"; any other outcome expects no credential mark.
    EXPECT_EQ(last.credentials,
              GetParam().rightPassword ? "right" : (r.status == 401 ? "wrong" : ""));
}

// Devices set to "any" are tried with both schemes and with right and wrong passwords; devices set
// to a single scheme are tried only with that scheme and the right password.
INSTANTIATE_TEST_SUITE_P(BasicAndDigest, HttpAuth,
                         ::testing::Values(AuthCase{"any", CURLAUTH_DIGEST, true, 200},
                                           AuthCase{"any", CURLAUTH_DIGEST, false, 401},
                                           AuthCase{"any", CURLAUTH_BASIC, true, 200},
                                           AuthCase{"any", CURLAUTH_BASIC, false, 401},
                                           AuthCase{"digest", CURLAUTH_DIGEST, true, 200},
                                           AuthCase{"basic", CURLAUTH_BASIC, true, 200}));

// Every read API must answer 200 with a "<config" body. Image, time and security-question writes
// are then each checked through what a later read or the device state shows. An unknown API name
// must get 404.
TEST_F(HttpRoadTest, EveryApiOfTheDeviceAnswers) {
    auto& d = *startFleet({device(0)}).devices()[0];
    const std::string pw = d.config().password;
    for (const char* api : {"GetDeviceInfo", "GetDateAndTime", "GetSecurityQuestion",
                            "GetSpecialProtocolProduct", "GetLoadInfo", "GetImageConfig"}) {
        auto r = request(url(d, api), CURLAUTH_ANY, "admin", pw);
        EXPECT_EQ(r.status, 200) << api;
        EXPECT_NE(r.body.find("<config"), std::string::npos) << api;
    }
    // An image read as POST without body, as the image road sends it.
    std::string empty;
    // Passing &empty makes request() send a POST with a body of zero length.
    EXPECT_EQ(request(url(d, "GetImageConfig"), CURLAUTH_BASIC, "admin", pw, &empty).status, 200);
    std::string img = "<?xml version=\"1.0\"?><config><image><bright>77</bright></image></config>";
    img.push_back('\0');  // sent with its terminating zero
    // The write is confirmed by reading the image settings back with a plain GET and finding the
    // brightness just set.
    EXPECT_EQ(request(url(d, "SetImageConfig"), CURLAUTH_BASIC, "admin", pw, &img).status, 200);
    EXPECT_NE(request(url(d, "GetImageConfig"), CURLAUTH_ANY, "admin", pw)
                  .body.find("<bright>77</bright>"),
              std::string::npos);
    std::string time =
        "<?xml version=\"1.0\"?><config><time><synchronizeInfo><type>PC</type><currentTime>"
        "<![CDATA[2030-01-02 03:04:05]]></currentTime></synchronizeInfo></time></config>";
    EXPECT_EQ(request(url(d, "SetDateAndTime"), CURLAUTH_DIGEST, "admin", pw, &time).status, 200);
    // The read-back compares only up to the tens digit of the minutes, so the device clock may
    // tick on after being set without failing the check.
    EXPECT_NE(request(url(d, "GetDateAndTime"), CURLAUTH_DIGEST, "admin", pw)
                  .body.find("2030-01-02 03:0"),
              std::string::npos);
    std::string answers =
        "<?xml "
        "version=\"1.0\"?><config><securityQuestion><question><item><questionID>2</questionID>"
        "<answer><![CDATA[blue]]></answer></item></question></securityQuestion></config>";
    EXPECT_EQ(request(url(d, "SetSecurityQuestion"), CURLAUTH_DIGEST, "admin", pw, &answers).status,
              200);
    // ASSERT rather than EXPECT, so the [0] below is read only when exactly one answer was stored.
    ASSERT_EQ(d.state().securityAnswers.size(), 1u);
    // The stored answer keeps the questionID sent in the XML, 2, as its first member.
    EXPECT_EQ(d.state().securityAnswers[0].first, 2);
    EXPECT_EQ(request(url(d, "NoSuchApi"), CURLAUTH_ANY, "admin", pw).status, 404);
}

// An unactivated device is asked with an empty password under any scheme and must refuse with 401.
TEST_F(HttpRoadTest, DeviceNotActivatedAnswersNobody) {
    devemu::DeviceConfig c;
    c.activated = false;
    auto& d = *startFleet({device(0, c)}).devices()[0];
    EXPECT_EQ(request(url(d, "GetDeviceInfo"), CURLAUTH_ANY, "admin", "").status, 401);
}

}  // namespace
}  // namespace devemu_test
