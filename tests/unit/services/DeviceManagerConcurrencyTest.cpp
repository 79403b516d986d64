// Many operations at once from several threads, failures included: nothing
// is left open or running afterwards, and the log holds no secret.
#include <atomic>
#include <thread>

#include "ServicesFixture.h"
#include "foundation/text/Base64.h"

namespace {

using servicestest::Holdings;
using servicestest::ServicesTest;
using servicestest::UnboundAddress;

// Distinct marker strings let the log search at the end find any of them, raw or Base64-encoded.
constexpr char kPassword[] = "Conc#Secret#91";
constexpr char kBodyMarker[] = "BodyMarker#5521";
constexpr char kIntegrate[] = "Integrate#Secret#7";
constexpr char kAnswer[] = "Answer#Quiet#33";

// Base64 of s; a failed encoding fails the test through EXPECT_TRUE.
std::string Base64Text(const std::string& s) {
    std::string out;
    EXPECT_TRUE(Base64Encode(s, out, true));
    return out;
}

TEST_F(ServicesTest, TwoHundredMixedOperationsLeaveNothingBehind) {
    devemu::DeviceConfig base;
    base.password = kPassword;
    devemu::DeviceConfig failing = base;
    auto& fleet = startFleet({device(0, base), device(1, failing)});
    auto& good = *fleet.devices()[0];
    auto& bad = *fleet.devices()[1];
    // Both roads of the bad device always answer status 500, so every operation on it fails.
    bad.faults().always(devemu::Road::Binary, {devemu::FaultKind::TunnelStatus, 500, 0});
    bad.faults().always(devemu::Road::Http, {devemu::FaultKind::HttpStatus, 500, 0});

    // Always uses the right password and the device's own addresses; case 5 relies on this.
    auto job = [](devemu::EmulatedDevice& d) {
        CONFIG_INFO j;
        qyn::setField(j.mac, d.mac());
        qyn::setField(j.ip, d.config().ip);
        qyn::setField(j.ip2, d.config().ip2);
        j.httpPort = d.httpPort();
        qyn::setField(j.user, d.config().user);
        qyn::setField(j.password, kPassword);
        return j;
    };
    auto security = [](devemu::EmulatedDevice& d) {
        auto info = std::make_shared<qyn::DeviceInfo>(d.mac().c_str());
        info->ip = d.config().ip;
        info->ip2 = d.config().ip2;
        info->httpPort = d.httpPort();
        return info;
    };
    const std::string securityRequest =
        std::string(
            "<config><securityQuestion><question><item><questionID>1</questionID>"
            "<answer><![CDATA[") +
        kAnswer + "]]></answer></item></question></securityQuestion></config>";
    const std::string body = std::string("<config><stream><name><![CDATA[") + kBodyMarker +
                             "]]></name></stream></config>";

    // One operation by number; the count of messages it notifies.
    std::atomic<int> notified{0};
    // The number n picks the device and the faults. For n=5: 5%3==2 selects bad, 5%11==5 makes it
    // unreachable and 5%8==5 runs GetDateAndTime. That call uses job(d), which carries bad's own
    // addresses, so it fails because the device is bad.
    auto run = [&](int n) {
        devemu::EmulatedDevice& d = n % 3 == 2 ? bad : good;
        const bool wrong = n % 7 == 3;
        const bool unreachable = n % 11 == 5;
        // What cannot succeed whatever the timing; the rest may time out on a busy machine.
        const bool mustFail = &d == &bad || wrong || unreachable;
        DEVICE_TASK_INFO t = Task(d, d.config().ip2, wrong ? "Wrong#Pass#1" : kPassword);
        if (unreachable) {
            qyn::setField(t.ip, UnboundAddress());
            qyn::setField(t.ip2, "0.0.0.0");
        }
        // Cases 0 to 3 report through a message and are counted in notified. Cases 4 to 7 return a
        // value, checked only where failure is certain.
        switch (n % 8) {
            case 0:
                manager_->GetDeviceConfig(std::move(t));
                ++notified;
                break;
            case 1:
                t.body = TaskBody::FromText(body);
                manager_->SetVideoStreamConfig(std::move(t));
                ++notified;
                break;
            case 2:
                t.body = TaskBody::FromText(kIntegrate);
                manager_->ModifyIntegrateUser(t);
                ++notified;
                break;
            case 3:
                t.body = TaskBody::FromText(
                    "<config><image><brightness>40</brightness></image></config>");
                manager_->SetImageConfig(std::move(t));
                ++notified;
                break;
            case 4: {
                pugi::xml_document doc;
                const bool read = manager_->GetDeviceInfo(t, doc);
                if (mustFail) {
                    EXPECT_FALSE(read) << n;
                }
                break;
            }
            case 5: {
                std::string time;
                const bool read = manager_->GetDateAndTime(job(d), time);
                if (&d == &bad) {
                    EXPECT_FALSE(read) << n;  // the job has the right password
                }
                break;
            }
            case 6: {
                pugi::xml_document doc;
                // security(d) uses the device's own addresses, so only a bad device or a wrong
                // password guarantees a status other than 200.
                const int status = manager_->SetSecurityQuestion(security(d), d.config().user,
                                                                 wrong ? "Wrong#Pass#1" : kPassword,
                                                                 securityRequest, doc);
                if (&d == &bad || wrong) {
                    EXPECT_NE(status, 200) << n;
                }
                break;
            }
            case 7: {
                std::string answer;
                std::uint32_t length = 0;
                const bool read = manager_->GetSpecialProtocolProduct(t, answer, length);
                if (mustFail) {
                    EXPECT_FALSE(read) << n;
                }
                break;
            }
        }
    };

    // Once settled, the process holds what it held before, and the stand-in
    // GUI thread, which starts with the first message and stays.
    const Holdings before = Settled();
    // Settled counts must match the baseline, plus the one GUI thread started by the first
    // message.
    auto nothingLeft = [&] {
        const Holdings now = Settled();
        EXPECT_TRUE(now.fds.size() == before.fds.size() &&
                    now.threads.size() == before.threads.size() + 1)
            << now.DifferenceFrom(before);
    };
    // n=0 runs GetDeviceConfig on the good device. Its message starts the GUI thread, so the check
    // after it fixes the baseline.
    run(0);
    ASSERT_TRUE(sink_.waitFor(1));
    nothingLeft();
    if (HasFailure()) return;

    // Eight workers draw the numbers 1 to 200 from next, so each operation runs once. The jthreads
    // join when the block ends.
    constexpr int kThreads = 8;
    constexpr int kOperations = 200;
    std::atomic<int> next{1};
    {
        std::vector<std::jthread> workers;
        for (int i = 0; i < kThreads; ++i) {
            workers.emplace_back([&] {
                for (int n = next++; n <= kOperations; n = next++) run(n);
            });
        }
    }
    // Waits for one message per counted operation, then checks that no extra message arrived.
    ASSERT_TRUE(sink_.waitFor(static_cast<std::size_t>(notified.load())));
    EXPECT_EQ(sink_.received().size(), static_cast<std::size_t>(notified.load()));
    // Failures happened and were reported.
    int failures = 0;
    // Results other than 3 and 4 are counted; the bad device handles some of the message-reporting
    // cases, so the count must be above zero.
    for (auto& r : sink_.received()) failures += r.message.result() != 3 && r.message.result() != 4;
    EXPECT_GT(failures, 0);

    nothingLeft();

    const std::string log = LogText();
    // The log must hold a line from this run before its absence of secrets means anything.
    ASSERT_NE(log.find("get info"), std::string::npos);  // the log was written meanwhile
    // The user:password pair is searched for in Base64 as well as the password alone.
    const std::string credentials = good.config().user + ":" + kPassword;
    for (const std::string& secret :
         {std::string(kPassword), Base64Text(kPassword), Base64Text(credentials),
          std::string(kBodyMarker), std::string(kIntegrate), Base64Text(kIntegrate),
          std::string(kAnswer)}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

}  // namespace
