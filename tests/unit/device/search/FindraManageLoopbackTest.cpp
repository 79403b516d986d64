// The search manager over the real search library, against a device played
// on loopback.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/search/FindraManage.h"
#include "device/search/SearchLibraryOwner.h"
#include "findra/FindraSearchEngine.h"
#include "support/ScriptedSearchDevice.h"

namespace {

using namespace std::chrono_literals;
using qyn::dsp1::Message;
using qyn::test::ScriptedDevice;

// Search events come from the library's own threads, so every access to the list is under the
// mutex and each event wakes any waiter.
class Recorder : public CObserver<SEARCH_INFO> {
public:
    void Update(SEARCH_INFO m, CObservable<SEARCH_INFO>*) override {
        std::lock_guard<std::mutex> lock(mutex_);
        got_.push_back(m);
        cv_.notify_all();
    }
    // Blocks until at least n events have arrived or 20 seconds pass, then returns a copy of what
    // came; callers check the size themselves.
    std::vector<SEARCH_INFO> WaitFor(size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, 20s, [&] { return got_.size() >= n; });
        return got_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<SEARCH_INFO> got_;
};

// One round trip against the played device: a manual search sends a probe, the device answers and
// the manager reports the device found and then the end of the pass. Network settings then go out
// sealed, and a bye from the device is reported as gone.
TEST(FindraManageLoopback, SearchFindsTheDeviceAndNetworkSettingsTravelSealed) {
    ScriptedDevice device({0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e});
    qyn::search::FindraSearchConfig c;
    c.adapter = "no-such-adapter";  // unicast to the played device only
    // Port 0 lets the system pick a free port; SearchLocalPort reports the port actually bound.
    c.localPort = 0;
    // A multicast TTL of 0 keeps any multicast traffic on this host.
    c.multicastTtl = 0;
    c.devicePort = device.port();
    qyn::search::Destination d;
    // The loopback destination is what lets probes reach the played device.
    d.addr.s_addr = htonl(INADDR_LOOPBACK);
    d.port = device.port();
    c.extraDestinations.push_back(d);
    // Short timings make a pass end quickly: probes 20 ms apart and answers collected for 150 ms.
    c.timings.probeGap = 20ms;
    c.timings.collect = 150ms;
    // The override must be in place before Init reads the configuration, and it is cleared at the
    // end so later tests get the defaults.
    qyn::search::SetSearchConfigOverride(&c);

    FindraManageHooks hooks;
    // The interval comes from this hook rather than from any settings file.
    hooks.readInterval = [] { return 5; };
    CFindraManage manage(hooks);
    Recorder rec;
    manage.Attach(&rec);
    ASSERT_TRUE(manage.Init());
    manage.SearchManual();

    Message m;
    sockaddr_in from{};
    // The probe's request id and sender are kept so that the answer matches the request and goes
    // back to the manager's socket.
    ASSERT_TRUE(device.ReceiveType(qyn::dsp1::kProbe, m, from));
    device.Send(device.Answer(m.header.requestId,
                              "<multicastSearchResult><tcpIp><ipAddr><item><ip>127.1.0.1</ip>"
                              "</item></ipAddr><dns1>1.1.1.1</dns1></tcpIp><productInfo>"
                              "<productSeries>QYN-IPC</productSeries><devName>cam</devName>"
                              "</productInfo></multicastSearchResult>"),
                from);
    auto got = rec.WaitFor(2);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0].type, SEARCH_DEVICE_FOUND);
    EXPECT_STREQ(got[0].info->mac, "00:1A:2B:3C:4D:5E");
    // The series arrives as QYN-IPC and is stored as IPC.
    EXPECT_STREQ(got[0].info->productSeries, "IPC");
    EXPECT_EQ(got[1].type, SEARCH_PASS_END);

    // The password holds an ampersand so the sealed document shows whether attribute values are
    // escaped.
    ASSERT_EQ(manage.SetDeviceConfig("00:1A:2B:3C:4D:5E", "192.168.1.10", "255.255.255.0",
                                     "192.168.1.1", "secret&1", false),
              0);
    ASSERT_TRUE(device.ReceiveType(qyn::dsp1::kSetCfg, m, from));
    std::string doc;
    // The settings can only be read with the device's private key, and the ampersand arrives as
    // &amp;.
    ASSERT_TRUE(qyn::dsp1::OpenSealed(m, device.privateKey(), doc));
    EXPECT_NE(doc.find("<searchSetIP password=\"secret&amp;1\" serialNo=\"00:1A:2B:3C:4D:5E\""),
              std::string::npos)
        << doc;

    // The bye goes to the manager's own search port. The manager then reports the device gone, and
    // looking it up, here by the lowercase MAC, finds nothing.
    device.Send(device.Bye(), qyn::test::Loopback(qyn::search::SearchLocalPort()));
    got = rec.WaitFor(3);
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[2].type, SEARCH_DEVICE_GONE);
    EXPECT_FALSE(manage.GetDeviceByMac("00:1a:2b:3c:4d:5e"));

    manage.Detach(&rec);
    manage.Quit();
    // A second Quit after the first must do no harm.
    manage.Quit();
    qyn::search::SetSearchConfigOverride(nullptr);
}

// The library keeps the manager's address: a manager that dies while it holds
// the library stops it, so no search event can reach the dead object.
TEST(FindraManageLoopback, AManagerThatDiesStopsTheLibraryItHolds) {
    // No search traffic leaves the host; the test only needs the library to start and bind a port.
    qyn::search::FindraSearchConfig c;
    c.adapter = "no-such-adapter";  // joins no group, sends nowhere
    c.localPort = 0;
    c.multicastTtl = 0;
    qyn::search::SetSearchConfigOverride(&c);
    FindraManageHooks hooks;
    hooks.readInterval = [] { return 5; };
    auto manage = std::make_unique<CFindraManage>(hooks);
    ASSERT_TRUE(manage->Init());
    ASSERT_NE(qyn::search::SearchLocalPort(), 0u);
    manage.reset();
    // A local port of 0 shows the library was stopped when the manager was destroyed.
    EXPECT_EQ(qyn::search::SearchLocalPort(), 0u);
    qyn::search::SetSearchConfigOverride(nullptr);
}

// A library that cannot start (here a search group that is no group) is
// reported: Init answers false and the manager holds nothing.
TEST(FindraManageLoopback, InitReportsALibraryThatDoesNotStart) {
    qyn::search::FindraSearchConfig c;
    c.adapter = "no-such-adapter";
    c.localPort = 0;
    // A unicast address as the search group makes the library fail to start.
    c.group = "127.0.0.1";
    qyn::search::SetSearchConfigOverride(&c);
    FindraManageHooks hooks;
    hooks.readInterval = [] { return 5; };
    CFindraManage manage(hooks);
    EXPECT_FALSE(manage.Init());
    EXPECT_EQ(qyn::search::SearchLocalPort(), 0u);
    // A failed Init leaves the manager not holding the library, so it has nothing to stop later.
    EXPECT_FALSE(qyn::holdsSearchLibrary(&manage));
    // Restoring the default group shows that a failed Init does not block a retry.
    c.group = qyn::search::FindraSearchConfig{}.group;
    qyn::search::SetSearchConfigOverride(&c);
    EXPECT_TRUE(manage.Init()) << "a later Init starts it";
    EXPECT_TRUE(qyn::holdsSearchLibrary(&manage));
    manage.Quit();
    qyn::search::SetSearchConfigOverride(nullptr);
}

}  // namespace
