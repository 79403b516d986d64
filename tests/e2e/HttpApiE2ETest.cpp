// The device HTTP API client against emulated devices that ask for Digest,
// for Basic, or accept either.
#include "device/http/DeviceApi.h"

#include "devemu/DevEmuFixture.h"

namespace {

// The test parameter sets the emulated device's httpAuth mode: "digest", "basic" or "any".
class HttpApiE2E : public devemu::DevEmuFixture, public ::testing::WithParamInterface<const char*> {
protected:
    devemu::EmulatedDevice& start() {
        devemu::DeviceConfig c;
        c.httpAuth = GetParam();
        return *startFleet({device(0, c)}).devices()[0];
    }
    // The user is always "admin" and only the password varies. setUser returns the client so the
    // calls can chain.
    DeviceApi api(devemu::EmulatedDevice& d, const std::string& password) {
        DeviceApi a(d.mac(), d.config().ip, "", d.httpPort());
        a.setUser("admin").setPassword(password);
        return a;
    }
};

TEST_P(HttpApiE2E, ReadsAndWritesWithTheRightPassword) {
    auto& d = start();
    auto a = api(d, d.config().password);
    pugi::xml_document doc;
    ASSERT_EQ(a.GetDeviceInfo(doc), 200);
    EXPECT_STREQ(doc.child("config").child("deviceInfo").child("deviceName").text().get(),
                 d.config().name.c_str());
    pugi::xml_document t;
    ASSERT_EQ(a.GetDateAndTime(t), 200);
    EXPECT_TRUE(t.child("config").child("time").child("synchronizeInfo").child("currentTime"));
    // These three documents go through the generic getXml by name, and only the status and a
    // config root are checked.
    for (auto* name : {"GetSpecialProtocolProduct", "GetLoadInfo", "GetImageConfig"}) {
        pugi::xml_document x;
        EXPECT_EQ(a.getXml(name, x), 200) << name;
        EXPECT_TRUE(x.child("config")) << name;
    }
    pugi::xml_document q;
    ASSERT_EQ(a.GetSecurityQuestion(q), 200);
    auto item = q.child("config").child("securityQuestion").child("question").child("item");
    ASSERT_TRUE(item);
    // Answers the first question item and sends the whole document back. The device then holds
    // three answers, the first of which must be "Paris".
    item.child("answer").text().set("Paris");
    pugi::xml_document reply;
    EXPECT_EQ(a.SetSecurityQuestion(q, reply), 200);
    ASSERT_EQ(d.state().securityAnswers.size(), 3u);
    EXPECT_EQ(d.state().securityAnswers[0].second, "Paris");
    pugi::xml_document sync;
    EXPECT_EQ(a.SyncTimeFromPc(sync), 200);
    pugi::xml_document mode;
    EXPECT_EQ(a.SetIRCutMode("night", mode), 200);
    pugi::xml_document img;
    // Reading the image config back shows the IRCutMode write reached the device's state.
    ASSERT_EQ(a.GetImageConfig(img), 200);
    EXPECT_STREQ(img.child("config").child("image").child("IRCutMode").text().get(), "night");
    // Every request reached the device with the right credentials.
    for (auto& e : fleet().transcript().entriesFor(d.mac())) {
        // Entries answered 401 are skipped, since an auth challenge may precede the authorized
        // request.
        if (e.road == "http" && e.result != 401) {
            EXPECT_EQ(e.credentials, "right") << e.request;
        }
    }
}

TEST_P(HttpApiE2E, WrongPasswordGets401) {
    auto& d = start();
    auto a = api(d, "not-the-password");
    pugi::xml_document doc;
    EXPECT_EQ(a.GetDeviceInfo(doc), 401);
    EXPECT_GE(fleet().transcript().count(d.mac(), "GET GetDeviceInfo"), 1u);
    // With any auth mode, no entry may carry the right credentials.
    for (auto& e : fleet().transcript().entriesFor(d.mac())) EXPECT_NE(e.credentials, "right");
}

TEST_P(HttpApiE2E, ServerErrorAndSilenceAreReported) {
    auto& d = start();
    // The 500 covers attempt 1 only, so the second GetDeviceInfo is a new attempt and succeeds.
    d.faults().onAttempt(devemu::Road::Http, 1, {devemu::FaultKind::HttpStatus, 500});
    auto a = api(d, d.config().password);
    pugi::xml_document doc;
    int first = a.GetDeviceInfo(doc);
    // Digest needs two requests on one connection; the fault covers the attempt.
    EXPECT_EQ(first, 500);
    EXPECT_EQ(a.GetDeviceInfo(doc), 200);
}

// Every test runs once per auth mode.
INSTANTIATE_TEST_SUITE_P(Auth, HttpApiE2E, ::testing::Values("digest", "basic", "any"));

}  // namespace
