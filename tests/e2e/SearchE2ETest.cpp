// Search, network settings, factory reset and activation through the search
// library and the search manager's document code, against emulated devices.
#include "device/search/FindraManage.h"
#include "findra/FindraSearchApi.h"
#include "findra/FindraSearchEngine.h"

#include "devemu/DevEmuFixture.h"

#include <condition_variable>
#include <map>
#include <mutex>

namespace {

using namespace std::chrono_literals;

struct Event {
    std::string mac;
    int event = 0;
    std::string xml;
};

class Events {
public:
    static void Callback(const char* mac, int event, const char* xml, void* user) {
        auto* self = static_cast<Events*>(user);
        std::lock_guard g(self->m_lock);
        self->m_list.push_back({mac ? mac : "", event, xml ? xml : ""});
        self->m_cv.notify_all();
    }
    // Waits until the predicate holds over the events so far.
    bool waitFor(const std::function<bool(const std::vector<Event>&)>& pred,
                 std::chrono::milliseconds limit = 15s) {
        std::unique_lock g(m_lock);
        return m_cv.wait_for(g, limit, [&] { return pred(m_list); });
    }
    std::vector<Event> all() {
        std::lock_guard g(m_lock);
        return m_list;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<Event> m_list;
};

class SearchE2E : public devemu::DevEmuFixture {
protected:
    void startSearch() {
        qyn::search::FindraSearchConfig c;
        c.adapter = "127.0.0.1";  // the group on the loopback interface only
        c.localPort = 0;
        c.multicastTtl = 0;
        c.devicePort = fleet().groupPort();
        c.timings.probeGap = 50ms;
        c.timings.collect = 1000ms;
        c.timings.goneTimeout = 60s;
        qyn::search::SetSearchConfigOverride(&c);
        ASSERT_EQ(FINDRA_SEARCH_Initial(&Events::Callback, &m_events, 96), 0);
        qyn::search::SetSearchConfigOverride(nullptr);
        m_running = true;
    }
    void TearDown() override {
        if (m_running) FINDRA_SEARCH_Quit();
        devemu::DevEmuFixture::TearDown();
    }
    static size_t count(const std::vector<Event>& ev, int kind, const std::string& mac = "") {
        size_t n = 0;
        for (auto& e : ev)
            if (e.event == kind && (mac.empty() || strcasecmp(e.mac.c_str(), mac.c_str()) == 0))
                ++n;
        return n;
    }
    // Last document reported for a device with the given event.
    _device_s_info_ lastRecord(const std::string& mac, int kind) {
        _device_s_info_ r{};
        for (auto& e : m_events.all())
            if (e.event == kind && strcasecmp(e.mac.c_str(), mac.c_str()) == 0) {
                r = {};
                EXPECT_TRUE(CFindraManage::ParseSearchResult(e.xml.c_str(), r));
            }
        return r;
    }
    // Waits for a document of the given event from the device that shows the
    // wanted state: an ANSWER of the search pass may still come in after the
    // pass end on a loaded machine, carrying the state before the change.
    bool waitForRecord(const std::string& mac, int kind,
                       const std::function<bool(const _device_s_info_&)>& pred) {
        return m_events.waitFor([&](const std::vector<Event>& ev) {
            for (const auto& e : ev) {
                _device_s_info_ r{};
                if (e.event == kind && strcasecmp(e.mac.c_str(), mac.c_str()) == 0 &&
                    CFindraManage::ParseSearchResult(e.xml.c_str(), r) && pred(r))
                    return true;
            }
            return false;
        });
    }
    // One device found by a manual search.
    devemu::EmulatedDevice& findOne(const devemu::DeviceConfig& c = {}) {
        auto& d = *startFleet({device(0, c)}).devices()[0];
        startSearch();
        FINDRA_SEARCH_Manual();
        EXPECT_TRUE(m_events.waitFor([&](auto& ev) { return count(ev, 1, d.mac()) == 1; }));
        // The pass's second PROBE must not land after the request under test.
        EXPECT_TRUE(m_events.waitFor([&](auto& ev) { return count(ev, 10000) >= 1; }));
        return d;
    }

    Events m_events;
    bool m_running = false;
};

TEST_F(SearchE2E, FindsFiftyDevicesWithAllTheirFields) {
    std::vector<devemu::DeviceConfig> cs;
    for (int i = 0; i < 50; ++i) {
        devemu::DeviceConfig c;
        c.softwareVer = "5.2.0." + std::to_string(i);
        c.build = 1000 + i;
        c.activated = i % 2 == 0;
        c.model = "IPC-M" + std::to_string(i % 3);
        cs.push_back(device(i, c));
    }
    auto& f = startFleet(cs);
    startSearch();
    FINDRA_SEARCH_Manual();
    // On a loaded machine some answers may come after the pass end: they are
    // still the devices' first answers.
    ASSERT_TRUE(
        m_events.waitFor([](auto& ev) { return count(ev, 1) >= 50 && count(ev, 10000) >= 1; }));
    auto ev = m_events.all();
    EXPECT_EQ(count(ev, 1), 50u);
    for (auto* d : f.devices()) {
        ASSERT_EQ(count(ev, 1, d->mac()), 1u) << d->mac();
        auto r = lastRecord(d->mac(), 1);
        const auto& c = d->config();
        EXPECT_STREQ(r.ip, c.ip.c_str());
        EXPECT_STREQ(r.ip2, c.ip2.c_str());
        EXPECT_STREQ(r.mask, c.mask.c_str());
        EXPECT_STREQ(r.route, c.gateway.c_str());
        EXPECT_STREQ(r.dns1, c.dns1.c_str());
        EXPECT_EQ(r.dataPort, d->dataPort());
        EXPECT_EQ(r.httpPort, d->httpPort());
        EXPECT_STREQ(r.softwareVer, c.softwareVer.c_str());
        EXPECT_STREQ(r.devName, c.name.c_str());
        EXPECT_STREQ(r.productSeries, "IPC");
        EXPECT_STREQ(r.productModel, c.model.c_str());
        EXPECT_STREQ(r.manufacturer, c.manufacturer.c_str());
        EXPECT_STREQ(r.kernelVer, c.kernelVer.c_str());
        EXPECT_STREQ(r.hardwareVer, c.hardwareVer.c_str());
        EXPECT_EQ(r.build, c.build);
        EXPECT_EQ(r.activated, c.activated ? 1 : 0);
    }
}

TEST_F(SearchE2E, NetworkChangeIsConfirmedByNotify) {
    auto& d = findOne();
    _device_s_info_ entry = lastRecord(d.mac(), 1);
    std::string doc =
        CFindraManage::BuildSearchSetIP(d.config().password.c_str(), d.mac().c_str(), false,
                                        "192.168.7.20", "255.255.255.0", "192.168.7.1", entry);
    auto mac = *devemu::dsp1::parseMac(d.mac());
    FINDRA_SET_CONFIG(mac.data(), doc.c_str());
    EXPECT_TRUE(waitForRecord(d.mac(), 3, [](const _device_s_info_& r) {
        return std::string_view(r.ip) == "192.168.7.20" &&
               std::string_view(r.mask) == "255.255.255.0" &&
               std::string_view(r.route) == "192.168.7.1";
    }));
    EXPECT_EQ(fleet().transcript().count(d.mac(), "SETCFG"), 1u);
    EXPECT_GE(fleet().transcript().count(d.mac(), "send NOTIFY"), 1u);
}

TEST_F(SearchE2E, NetworkChangeWithAWrongPasswordChangesNothing) {
    auto& d = findOne();
    _device_s_info_ entry = lastRecord(d.mac(), 1);
    std::string doc = CFindraManage::BuildSearchSetIP(
        "wrong", d.mac().c_str(), false, "192.168.7.20", "255.255.255.0", "192.168.7.1", entry);
    auto mac = *devemu::dsp1::parseMac(d.mac());
    FINDRA_SET_CONFIG(mac.data(), doc.c_str());
    ASSERT_TRUE(waitFor([&] { return fleet().transcript().count(d.mac(), "SETCFG") == 1; }));
    EXPECT_EQ(fleet().transcript().entriesFor(d.mac()).back().credentials, "wrong");
    EXPECT_EQ(d.state().ip, d.config().ip);
}

TEST_F(SearchE2E, FactoryResetGivesByeAndTheDeviceComesBackInFactoryState) {
    auto& d = findOne();
    auto mac = *devemu::dsp1::parseMac(d.mac());
    const std::size_t notifiesBefore = fleet().transcript().count(d.mac(), "send NOTIFY");
    EXPECT_EQ(FINDRA_SET_DevRestoreDefault(mac.data()), 1);
    ASSERT_TRUE(m_events.waitFor([&](auto& ev) { return count(ev, 2, d.mac()) == 1; }));
    // Back in factory state, waiting for its first password: its NOTIFY on
    // coming back does not count while it is gone; the next pass finds it.
    ASSERT_TRUE(waitFor(
        [&] { return fleet().transcript().count(d.mac(), "send NOTIFY") > notifiesBefore; }));
    FINDRA_SEARCH_Manual();
    EXPECT_TRUE(waitForRecord(d.mac(), 1, [](auto& r) { return r.activated == 0; }));
    EXPECT_FALSE(d.state().activated);
    EXPECT_EQ(fleet().transcript().count(d.mac(), "RESTORE"), 1u);
}

// The caller reads any low byte other than 0 as success: a refusal (or no
// answer) must reach it as 0, not as the device's code.
TEST_F(SearchE2E, RefusedFactoryResetIsNoSuccess) {
    auto& d = findOne();
    auto mac = *devemu::dsp1::parseMac(d.mac());
    d.faults().always(devemu::Road::Dsp1, {devemu::FaultKind::Refuse, 5});
    EXPECT_EQ(FINDRA_SET_DevRestoreDefault(mac.data()), 0);
    EXPECT_EQ(fleet().transcript().count(d.mac(), "RESTORE"), 1u);
    EXPECT_EQ(d.state().factoryResets, 0);
}

TEST_F(SearchE2E, ActivationTravelsSealedAndSetsTheFirstPassword) {
    devemu::DeviceConfig c;
    c.activated = false;
    auto& d = findOne(c);
    int rc = FINDRA_ActivateDevice(c.softwareVer.c_str(), d.config().ip.c_str(), d.httpPort(),
                                   "First#2026", 0);
    EXPECT_EQ(rc, FINDRA_ACTIVATE_OK);
    EXPECT_TRUE(d.state().activated);
    EXPECT_EQ(d.currentPassword(), "First#2026");
    EXPECT_EQ(fleet().transcript().count(d.mac(), "ACTIVATE"), 1u);
    EXPECT_TRUE(waitForRecord(d.mac(), 3, [](auto& r) { return r.activated == 1; }));
    // A second activation is refused by the device.
    EXPECT_EQ(
        FINDRA_ActivateDevice(c.softwareVer.c_str(), d.config().ip.c_str(), d.httpPort(), "x", 0),
        FINDRA_ACTIVATE_REFUSED);
}

// The library resends ACTIVATE until its ACK; a device that answers late
// sees the request more than once and must apply it once.
TEST_F(SearchE2E, ActivationAnsweredAfterItsResendIsAppliedOnce) {
    devemu::DeviceConfig c;
    c.activated = false;
    auto& d = findOne(c);
    const int next = d.faults().attempts(devemu::Road::Dsp1) + 1;
    d.faults().onAttempt(devemu::Road::Dsp1, next, {devemu::FaultKind::Delay, 1200, 0});
    EXPECT_EQ(FINDRA_ActivateDevice(c.softwareVer.c_str(), d.config().ip.c_str(), d.httpPort(),
                                    "First#2026", 0),
              FINDRA_ACTIVATE_OK);
    // The delayed first copy comes after the resend and is answered as a repeat.
    ASSERT_TRUE(
        waitFor([&] { return fleet().transcript().count(d.mac(), "repeated ACTIVATE") >= 1; }));
    EXPECT_EQ(fleet().transcript().count(d.mac(), "ACTIVATE"), 1u);
    EXPECT_EQ(d.currentPassword(), "First#2026");
    EXPECT_EQ(fleet().transcript().count(d.mac(), "send NOTIFY"), 1u);
}

// A camera just powered on, before any search lists it: its factory reset,
// by the MAC as typed, asks for it with one PROBE and goes on with the one
// identity that answers for that MAC.
TEST_F(SearchE2E, AFactoryResetReachesACameraNotYetListed) {
    auto& d = *startFleet({device(0)}).devices()[0];
    startSearch();
    const auto mac = *devemu::dsp1::parseMac(d.mac());
    EXPECT_EQ(FINDRA_SET_DevRestoreDefault(mac.data()), 1);
    // Found only later, by its NOTIFY when it is back from the reset.
    EXPECT_EQ(count(m_events.all(), 1, d.mac()), 0u) << "listed without a search";
    EXPECT_EQ(fleet().transcript().count(d.mac(), "PROBE"), 1u);
    EXPECT_EQ(fleet().transcript().count(d.mac(), "RESTORE"), 1u);
    EXPECT_TRUE(waitFor([&] { return d.state().factoryResets == 1; }));
}

// A camera restarts with a new key, its BYE and NOTIFY lost (a power cut):
// each request sealed to the key it had gets no ACK, asks once for the
// current key and is sealed again to it within its own wait.
TEST_F(SearchE2E, RequestsReachACameraThatRestartedWithANewKeyUnannounced) {
    devemu::FleetOptions options;
    options.timings.rebootDownMs = 100;
    devemu::DeviceConfig c;
    c.activated = false;
    auto& d = *startFleet({device(0, c)}, options).devices()[0];
    startSearch();
    FINDRA_SEARCH_Manual();
    ASSERT_TRUE(m_events.waitFor([&](auto& ev) { return count(ev, 1, d.mac()) == 1; }));
    ASSERT_TRUE(m_events.waitFor([&](auto& ev) { return count(ev, 10000) >= 1; }));
    const auto mac = *devemu::dsp1::parseMac(d.mac());
    const auto powerCycle = [&] {
        const auto key = d.publicKey();
        const size_t backs = fleet().transcript().count(d.mac(), "back up");
        const size_t said = fleet().transcript().count(d.mac(), "send ");
        d.powerCycle();
        ASSERT_TRUE(
            waitFor([&] { return fleet().transcript().count(d.mac(), "back up") > backs; }));
        ASSERT_NE(d.publicKey(), key);
        ASSERT_EQ(fleet().transcript().count(d.mac(), "send "), said) << "a BYE or NOTIFY";
    };
    powerCycle();
    const size_t activations = fleet().transcript().count(d.mac(), "ACTIVATE");
    EXPECT_EQ(FINDRA_ActivateDeviceByMac(mac.data(), c.softwareVer.c_str(), d.config().ip.c_str(),
                                         d.httpPort(), "First#2026", 0),
              FINDRA_ACTIVATE_OK);
    EXPECT_TRUE(d.state().activated);
    EXPECT_EQ(d.currentPassword(), "First#2026");
    EXPECT_GE(fleet().transcript().count(d.mac(), "ACTIVATE"), activations + 2)
        << "not first sealed to the old key";

    // Its NOTIFY after the activation carried the key of this start.
    ASSERT_TRUE(waitForRecord(d.mac(), 3, [](auto& r) { return r.activated == 1; }));
    powerCycle();
    EXPECT_EQ(FINDRA_SET_DevRestoreDefault(mac.data()), 1);
    EXPECT_TRUE(waitFor([&] { return d.state().factoryResets == 1; }));
}

}  // namespace
