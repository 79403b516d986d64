/*
 * Tests the search engine end to end over loopback against a scripted device that answers,
 * notifies, says bye and acknowledges on cue. The fixture starts a CFindraSearchEngine aimed at
 * the device's port and records every callback in an Events object. Each test drives search passes
 * with Manual(), plays device datagrams and checks the order of event kinds: 1 on a first answer,
 * 3 on a changed one, 2 when gone, and 10000 at each pass end. Request tests check that SetConfig,
 * RestoreDefault and Activate ask for the device's key, seal to it and wait for the matching ACK.
 * Later tests cover multicast per adapter setting, the C API before start and after quit, and the
 * parsing of destinations and the settings file.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "SearchTestPeers.h"
#include "findra/FindraSearchApi.h"
#include "findra/FindraSearchEngine.h"
#include "support/ScriptedSearchDevice.h"

namespace {

using namespace std::chrono_literals;
using qyn::dsp1::Mac;
using qyn::dsp1::Message;
using qyn::search::CFindraSearchEngine;
using qyn::search::FindraSearchConfig;
using qyn::test::Doc;
using qyn::test::Event;
using qyn::test::Events;
using qyn::test::Kinds;
using qyn::test::kLoopbackGoneTimeout;
using qyn::test::Loopback;
using qyn::test::LoopbackConfig;
using qyn::test::ScriptedDevice;
using qyn::test::TestClock;

// The same address in bytes, as the engine takes it, and in the text form that events carry in
// their mac field.
const Mac kMac = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
const char* const kMacText = "00:1A:2B:3C:4D:5E";

class FindraSearch : public ::testing::Test {
protected:
    void SetUp() override {
        // The engine reads time from clock_, so the gone time-out is reached by advancing the
        // clock rather than by sleeping.
        engine_ = std::make_unique<CFindraSearchEngine>(
            LoopbackConfig(device_.port(), "127.0.0.1", clock_));
        ASSERT_TRUE(engine_->Start(&Events::Callback, &events_, 96));
        // Engine() builds its address from this port, so the tests that send a Notify or Bye to
        // the engine depend on a bound, nonzero port.
        ASSERT_NE(engine_->LocalPort(), 0);
    }
    sockaddr_in Engine() const { return Loopback(engine_->LocalPort()); }
    // Lets the device become known (with or without its key) by answering a
    // search; the pass's second PROBE is taken off the device's queue.
    void Introduce(bool withKey = true) {
        Message m;
        sockaddr_in from{};
        engine_->Manual();
        ASSERT_TRUE(device_.ReceiveType(qyn::dsp1::kProbe, m, from));
        device_.Send(device_.Answer(m.header.requestId, Doc("127.1.0.1"), withKey), from);
        ASSERT_TRUE(device_.ReceiveType(qyn::dsp1::kProbe, m, from));
        // On a loaded machine the answer may be read after the pass end.
        ASSERT_TRUE(events_.WaitUntil([](const std::vector<Event>& ev) {
            // The wait is needed because the found event and the pass end arrive on the engine's
            // thread. The size check after it then proves that neither PROBE led to a third event.
            return qyn::test::Count(ev, 1, kMacText) == 1 && qyn::test::Count(ev, 10000) == 1;
        }));
        ASSERT_EQ(events_.Snapshot().size(), 2u);
    }
    // One PROBE for the MAC alone (a request's ask for its device's key),
    // which nobody answers here.
    void ExpectOneKeyProbe(const char* what) {
        Message m;
        sockaddr_in from{};
        ASSERT_TRUE(device_.Receive(m, from)) << what;
        EXPECT_EQ(m.header.type, qyn::dsp1::kProbe) << what;
        EXPECT_EQ(m.header.mac, kMac) << what;
    }
    // "Nothing else was sent", checked against a search asked for now: its
    // PROBE must be the next datagram the device gets.
    void ExpectNextIsASearchProbe(const char* what) {
        engine_->Manual();
        Message m;
        sockaddr_in from{};
        ASSERT_TRUE(device_.Receive(m, from)) << what;
        EXPECT_EQ(m.header.type, qyn::dsp1::kProbe) << what;
        EXPECT_EQ(m.header.mac, Mac{}) << what;
    }

    // The engine is declared last so it is destroyed first, before the device, clock and recorder
    // it uses from its thread.
    ScriptedDevice device_{kMac};
    TestClock clock_;
    Events events_;
    std::unique_ptr<CFindraSearchEngine> engine_;
};

TEST_F(FindraSearch, FoundChangedGoneAndPassEndInOrder) {
    Message m;
    sockaddr_in from{};
    // Pass one: the first answer from an unknown device gives found (1), followed by the pass end
    // (10000).
    engine_->Manual();
    ASSERT_TRUE(device_.ReceiveType(qyn::dsp1::kProbe, m, from));
    EXPECT_EQ(m.header.mac, Mac{}) << "a search PROBE is for every device";
    device_.Send(device_.Answer(m.header.requestId, Doc("127.1.0.1", "first")), from);
    EXPECT_EQ(Kinds(events_.WaitFor(2)), (std::vector<int>{1, 10000}));

    // Pass two answers with a different document, "second", so the same device is reported as
    // changed (3).
    engine_->Manual();
    ASSERT_TRUE(device_.ReceiveType(qyn::dsp1::kProbe, m, from));
    device_.Send(device_.Answer(m.header.requestId, Doc("127.1.0.1", "second")), from);
    EXPECT_EQ(Kinds(events_.WaitFor(4)), (std::vector<int>{1, 10000, 3, 10000}));

    // The device does not answer this pass, so its entry is reported gone (2) with the document
    // from its last answer.
    clock_.Advance(kLoopbackGoneTimeout + 1ms);  // past the gone time-out, device silent
    engine_->Manual();
    const auto ev = events_.WaitFor(6);
    EXPECT_EQ(Kinds(ev), (std::vector<int>{1, 10000, 3, 10000, 2, 10000}));
    ASSERT_EQ(ev.size(), 6u);
    EXPECT_EQ(ev[0].mac, kMacText);
    EXPECT_NE(ev[0].xml.find("first"), std::string::npos);
    EXPECT_NE(ev[4].xml.find("second"), std::string::npos) << "gone carries the last document";
    // A pass-end event names no device.
    EXPECT_EQ(ev[5].mac, "");
}

// Nobody answers either PROBE, so the only event is the pass end.
TEST_F(FindraSearch, EveryPassProbesTwice) {
    Message m;
    sockaddr_in from{};
    engine_->Manual();
    ASSERT_TRUE(device_.ReceiveType(qyn::dsp1::kProbe, m, from));
    ASSERT_TRUE(device_.ReceiveType(qyn::dsp1::kProbe, m, from));
    EXPECT_EQ(Kinds(events_.WaitFor(1)), (std::vector<int>{10000}));
}

TEST_F(FindraSearch, TheAnswerToTheSecondProbeOfAPassIsReportedOnlyWhenItChanged) {
    Message m;
    sockaddr_in from{};
    for (const char* second : {"same", "other"}) {
        engine_->Manual();
        ASSERT_TRUE(device_.ReceiveType(qyn::dsp1::kProbe, m, from));
        device_.Send(device_.Answer(m.header.requestId, Doc("127.1.0.1", "same")), from);
        ASSERT_TRUE(device_.ReceiveType(qyn::dsp1::kProbe, m, from));
        device_.Send(device_.Answer(m.header.requestId, Doc("127.1.0.1", second)), from);
        // The waits follow the counts: after pass one, 2 events (the same repeat is dropped).
        // After pass two, 5 events, 3 more than before: two changed reports and the pass end.
        events_.WaitFor(std::string(second) == "same" ? 2 : 5);
    }
    // Pass 1: found, its repeat dropped. Pass 2: again (3), then changed (3).
    EXPECT_EQ(Kinds(events_.Snapshot()), (std::vector<int>{1, 10000, 3, 3, 10000}));
}

TEST_F(FindraSearch, NotifyIsReportedAtOnceAndByeGivesGone) {
    // An unsolicited Notify gives a changed event (3) at once, with no pass and no pass end.
    device_.Send(device_.Notify(Doc("127.1.0.1", "changed")), Engine());
    auto ev = events_.WaitFor(1);
    ASSERT_EQ(Kinds(ev), (std::vector<int>{3}));
    EXPECT_NE(ev[0].xml.find("changed"), std::string::npos);

    // Bye reports the entry gone (2), and the event still carries the document from the Notify.
    device_.Send(device_.Bye(), Engine());
    ev = events_.WaitFor(2);
    ASSERT_EQ(Kinds(ev), (std::vector<int>{3, 2}));
    EXPECT_EQ(ev[1].mac, kMacText);
    EXPECT_NE(ev[1].xml.find("changed"), std::string::npos);
}

TEST_F(FindraSearch, ByeOfAnUnknownDeviceWithoutDocumentIsSilent) {
    device_.Send(device_.Bye(), Engine());
    // This Notify is a marker. Had the Bye produced an event, it would have come first and the
    // kinds would not be {3}.
    device_.Send(device_.Notify(Doc("127.1.0.1")), Engine());
    EXPECT_EQ(Kinds(events_.WaitFor(1)), (std::vector<int>{3}));
}

TEST_F(FindraSearch, MalformedDatagramsAreIgnored) {
    const auto good = device_.Notify(Doc("127.1.0.1"));
    auto bad = good;
    // Damages the first byte of the datagram.
    bad[0] = 'X';
    device_.Send(bad, Engine());
    bad = good;
    bad[20] ^= 0x01;  // body length
    device_.Send(bad, Engine());
    // A three-byte datagram, shorter than any header.
    device_.Send({1, 2, 3}, Engine());
    device_.Send(good, Engine());
    EXPECT_EQ(Kinds(events_.WaitFor(1)), (std::vector<int>{3}));
    // Nothing but the sentinel follows the good one.
    device_.Send(device_.Notify(Doc("127.1.0.1", "sentinel")), Engine());
    const auto ev = events_.WaitFor(2);
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_NE(ev[1].xml.find("sentinel"), std::string::npos);
}

TEST_F(FindraSearch, NoCallbackAfterQuitReturns) {
    // The flood goes on for a while after Quit returned: a thread left
    // behind would have datagrams to report.
    std::thread flood([&] {
        const auto n = device_.Notify(Doc("127.1.0.1"));
        // The flood thread keeps sending until 200 datagrams have gone out after Quit returned, so
        // any thread that outlived Quit would still have input to report.
        for (int afterQuit = 0; afterQuit < 200;) {
            device_.Send(n, Engine());
            if (events_.closed) ++afterQuit;
            std::this_thread::yield();
        }
    });
    events_.WaitFor(5);
    engine_->Quit();
    // Events counts callbacks that arrive after closed is set in afterClose. Setting it only after
    // Quit returns makes afterClose count exactly the calls made after Quit.
    events_.closed = true;
    flood.join();
    EXPECT_EQ(events_.afterClose.load(), 0);
    // A second Quit must also return without calling back, and Running stays false afterwards.
    engine_->Quit();  // again: harmless
    EXPECT_FALSE(engine_->Running());
}

// One key PROBE to the group (here the device's address as the only
// destination) and one to the entry's address.
TEST_F(FindraSearch, SetConfigWithoutKeyProbesOnceThenRefusesWithoutSending) {
    Introduce(/*withKey=*/false);
    // The device answered without its key and no key arrives during the wait, so SetConfig returns
    // 0 and seals nothing.
    EXPECT_EQ(engine_->SetConfig(kMac, "<searchSetIP password=\"x\"/>"), 0);
    for (int i = 0; i < 2; ++i) {
        Message m;
        sockaddr_in from{};
        // Each PROBE must arrive within 1000 ms.
        ASSERT_TRUE(device_.Receive(m, from, 1000));
        EXPECT_EQ(m.header.type, qyn::dsp1::kProbe);
        EXPECT_EQ(m.header.mac, kMac) << "the key PROBE names the device";
    }
    ExpectNextIsASearchProbe("nothing else was sent");
}

// A MAC with no entry is asked for with one PROBE; with no answer in the
// wait the request is refused and nothing else goes out.
TEST_F(FindraSearch, SetConfigUnknownDeviceIsRefused) {
    EXPECT_EQ(engine_->SetConfig(kMac, "<searchSetIP/>"), 0);
    ExpectOneKeyProbe("the unknown MAC was not asked for");
    ExpectNextIsASearchProbe("nothing else was sent");
}

TEST_F(FindraSearch, SetConfigIsSealedToTheDeviceKey) {
    Introduce();
    // The password holds an escaped ampersand. The seal carries the document byte for byte, so the
    // opened text must equal it exactly.
    const std::string doc = "<searchSetIP password=\"s&amp;cret\" ipAddr=\"127.1.0.9\"/>";
    // A return of 1 means the request was sealed and sent.
    EXPECT_EQ(engine_->SetConfig(kMac, doc), 1);
    Message m;
    sockaddr_in from{};
    ASSERT_TRUE(device_.ReceiveType(qyn::dsp1::kSetCfg, m, from));
    EXPECT_TRUE(m.hasSealed);
    // The document travels only sealed, never as plain XML.
    EXPECT_FALSE(m.hasXml);
    EXPECT_EQ(m.header.mac, kMac);
    std::string opened;
    ASSERT_TRUE(qyn::dsp1::OpenSealed(m, device_.privateKey(), opened));
    EXPECT_EQ(opened, doc);
}

TEST_F(FindraSearch, SetConfigGoesOutWhenTheKeyArrivesInTime) {
    Introduce(/*withKey=*/false);
    // Introduce left the engine without a key. This thread answers the key PROBE that SetConfig
    // sends, so the key arrives before the wait ends.
    std::thread answer([&] {
        Message m;
        sockaddr_in from{};
        if (device_.ReceiveType(qyn::dsp1::kProbe, m, from)) {
            device_.Send(device_.Answer(m.header.requestId, Doc("127.1.0.1")), from);
        }
    });
    EXPECT_EQ(engine_->SetConfig(kMac, "<searchSetIP password=\"x\"/>"), 1);
    answer.join();
    Message m;
    sockaddr_in from{};
    ASSERT_TRUE(device_.ReceiveType(qyn::dsp1::kSetCfg, m, from));
    std::string opened;
    EXPECT_TRUE(qyn::dsp1::OpenSealed(m, device_.privateKey(), opened));
}

// The device answers RESTORE as the row says; the library returns its result.
TEST_F(FindraSearch, RestoreWaitsForTheMatchingAck) {
    // Sealed to the listed device's key, as every request: an unknown MAC
    // that answers no PROBE gets nothing.
    EXPECT_EQ(engine_->RestoreDefault(kMac), FINDRA_ERR_ARGUMENT);
    ExpectOneKeyProbe("the unknown MAC was not asked for");
    Introduce();
    struct Row {
        bool answer;
        bool wrongId;
        int32_t code;
        int expect;
    };
    // Rows: an ACK with 0 gives 0, and an ACK with 17 passes 17 through. An ACK with the request
    // id plus one matches nothing, so the wait ends with no answer. Silence ends the same way,
    // after at least two RESTOREs.
    const Row rows[] = {{true, false, 0, 0},
                        {true, false, 17, 17},
                        {true, true, 0, FINDRA_ERR_NO_ANSWER},
                        {false, false, 0, FINDRA_ERR_NO_ANSWER}};
    for (const Row& r : rows) {
        std::atomic<int> restores{0};
        std::thread dev([&] {
            Message m;
            sockaddr_in from{};
            // Keeps reading until 600 ms pass with no RESTORE. This counts the resends, and the
            // thread ends once the engine stops sending.
            while (device_.ReceiveType(qyn::dsp1::kRestore, m, from, 600)) {
                ++restores;
                if (!r.answer) continue;
                const uint32_t id = r.wrongId ? m.header.requestId + 1 : m.header.requestId;
                device_.Send(device_.Ack(id, r.code), from);
            }
        });
        EXPECT_EQ(engine_->RestoreDefault(kMac), r.expect) << r.code << r.answer << r.wrongId;
        dev.join();
        if (!r.answer) {
            EXPECT_GE(restores.load(), 2) << "resent while waiting";
        }
    }
}

TEST_F(FindraSearch, ActivateIsSealedAndFindsTheDeviceByAddress) {
    Introduce();
    std::string opened;
    std::thread dev([&] {
        Message m;
        sockaddr_in from{};
        if (device_.ReceiveType(qyn::dsp1::kActivate, m, from)) {
            EXPECT_TRUE(qyn::dsp1::OpenSealed(m, device_.privateKey(), opened));
            device_.Send(device_.Ack(m.header.requestId), from);
        }
    });
    // The password contains a quote and an ampersand, which must appear escaped in the sealed
    // document. The last argument, 1, becomes onvif="1".
    EXPECT_EQ(engine_->Activate("5.2.0", "127.1.0.1", 80, "Pa\"ss&1", 1), FINDRA_ACTIVATE_OK);
    dev.join();
    EXPECT_NE(opened.find("<activateDevice password=\"Pa&quot;ss&amp;1\""), std::string::npos)
        << opened;
    EXPECT_NE(opened.find("onvif=\"1\""), std::string::npos);
    // No known device has this address, so Activate refuses it as an argument error.
    EXPECT_EQ(engine_->Activate("5.2.0", "127.9.9.9", 80, "x", 0), FINDRA_ERR_ARGUMENT);
}

// The adapter chosen, and what the settings make of "all adapters".
struct AdapterCase {
    // The adapter address put into the config; an empty string names none.
    const char* adapter;
    // The config's list used when no adapter is chosen.
    const char* allAdapters;
    bool chooseAllAfterStart;  // SetNetworkAdapter("") once running
};

class FindraSearchMulticast : public ::testing::TestWithParam<AdapterCase> {};

TEST_P(FindraSearchMulticast, ProbeReachesTheGroupOnLoopback) {
    // The device joins the group on the loopback interface only.
    ScriptedDevice device(kMac, "0.0.0.0");
    ip_mreq mreq{};
    inet_pton(AF_INET, "239.255.77.70", &mreq.imr_multiaddr);
    mreq.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
    // Without group membership on loopback the test cannot observe the multicast PROBE, so it is
    // skipped rather than failed.
    if (::setsockopt(device.fd(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) {
        GTEST_SKIP() << "no multicast on loopback here";
    }
    FindraSearchConfig c = LoopbackConfig(device.port());
    // With no extra destinations, the device can only get the PROBE through the group.
    c.extraDestinations.clear();
    c.adapter = GetParam().adapter;
    c.allAdapters = GetParam().allAdapters;
    Events events;
    CFindraSearchEngine engine(c);
    ASSERT_TRUE(engine.Start(&Events::Callback, &events, 96));
    // Posted to the library thread before the pass, so it applies to it.
    if (GetParam().chooseAllAfterStart) engine.SetNetworkAdapter("");
    engine.Manual();
    Message m;
    sockaddr_in from{};
    ASSERT_TRUE(device.ReceiveType(qyn::dsp1::kProbe, m, from));
    device.Send(device.Answer(m.header.requestId, Doc("127.1.0.1")), from);
    EXPECT_EQ(Kinds(events.WaitFor(2)), (std::vector<int>{1, 10000}));
}

// The three cases: a direct adapter address; no adapter with allAdapters listing loopback; and an
// adapter that does not exist, replaced by "all adapters" after start.
INSTANTIATE_TEST_SUITE_P(Adapters, FindraSearchMulticast,
                         ::testing::Values(AdapterCase{"127.0.0.1", "", false},
                                           AdapterCase{"", "127.0.0.1", false},
                                           AdapterCase{"no-such-adapter", "127.0.0.1", true}));

TEST(FindraSearchApi, CallsBeforeInitialAndAfterQuitAreHarmless) {
    const unsigned char mac[6] = {0, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    // Before FINDRA_SEARCH_Initial, Quit returns 0 and a restore request returns 0 instead of a
    // success code.
    EXPECT_EQ(FINDRA_SEARCH_Quit(), 0);
    EXPECT_EQ(FINDRA_SET_DevRestoreDefault(mac), 0) << "not running: no success";

    ScriptedDevice device(kMac);
    FindraSearchConfig c = LoopbackConfig(device.port());
    // The override makes the API start with c. It is cleared at the end so it does not reach later
    // tests.
    qyn::search::SetSearchConfigOverride(&c);
    Events events;
    ASSERT_EQ(FINDRA_SEARCH_Initial(&Events::Callback, &events, 96), 0);
    ASSERT_NE(qyn::search::SearchLocalPort(), 0);
    // Auto mode sends the PROBE without a Manual call.
    FINDRA_SEARCH_StartAuto(1);
    Message m;
    sockaddr_in from{};
    ASSERT_TRUE(device.ReceiveType(qyn::dsp1::kProbe, m, from));
    device.Send(device.Answer(m.header.requestId, Doc("127.1.0.1")), from);
    const auto ev = events.WaitFor(2);
    ASSERT_GE(ev.size(), 2u);
    EXPECT_EQ(ev[0].event, 1);
    FINDRA_SEARCH_StopAuto();
    EXPECT_EQ(FINDRA_SEARCH_Quit(), 0);
    events.closed = true;
    // After Quit, every entry point still returns: StopAuto and Quit return 0, SetConfig returns
    // 0, Activate returns not running, and the local port reads 0.
    EXPECT_EQ(FINDRA_SEARCH_StopAuto(), 0);
    EXPECT_EQ(FINDRA_SEARCH_Quit(), 0);
    EXPECT_EQ(FINDRA_SET_CONFIG(mac, "<x/>"), 0);
    EXPECT_EQ(FINDRA_ActivateDevice("1", "127.0.0.1", 80, "p", 0), FINDRA_ERR_NOT_RUNNING);
    EXPECT_EQ(qyn::search::SearchLocalPort(), 0);
    EXPECT_EQ(events.afterClose.load(), 0);
    qyn::search::SetSearchConfigOverride(nullptr);
}

}  // namespace

namespace {

TEST(FindraSearchSettings, DestinationsList) {
    const auto d = qyn::search::ParseDestinations(
        "127.0.0.1, 127.1.2.3:2000;bad,127.0.0.9:0,127.0.0.8:70000,10.0.0.1:,,host:5", 19750);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(d[0].port, 19750);
    EXPECT_EQ(d[1].addr.s_addr, inet_addr("127.1.2.3"));
    EXPECT_EQ(d[1].port, 2000);
    EXPECT_TRUE(qyn::search::ParseDestinations("", 1).empty());
    std::string many;
    for (int i = 0; i < 100; ++i) many += "127.0.0.1,";
    // 100 valid entries are cut to 64.
    EXPECT_EQ(qyn::search::ParseDestinations(many, 1).size(), 64u);
}

}  // namespace

namespace {

TEST(FindraSearchSettings, SectionSearchOfTheProgramSettingsFile) {
    // The program settings file sits beside the program.
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string ini = exe + ".ini";
    {
        std::ofstream out(ini);
        // The section is read as "[search]" in lower case. Destinations without a port take
        // DevicePort (2000). The Adapter value lands in allAdapters while adapter stays empty, and
        // a TTL of 0 is kept.
        out << "[CONFIG]\nAutoSearchTime=3\n[search]\ngroup=239.1.2.3\nDevicePort=2000\n"
               "LocalPort=0\nDestinations=127.0.0.1,127.0.0.2:3000\nGoneTimeoutSec=40\n"
               "Adapter=127.0.0.1\nMulticastTtl=0\n";
    }
    auto c = qyn::search::LoadSearchConfig();
    EXPECT_EQ(c.group, "239.1.2.3");
    EXPECT_EQ(c.devicePort, 2000);
    EXPECT_EQ(c.localPort, 0);
    ASSERT_EQ(c.extraDestinations.size(), 2u);
    EXPECT_EQ(c.extraDestinations[0].port, 2000) << "the device port by default";
    EXPECT_EQ(c.extraDestinations[1].port, 3000);
    EXPECT_EQ(c.goneTimeoutSec, 40);
    EXPECT_EQ(c.adapter, "");
    EXPECT_EQ(c.allAdapters, "127.0.0.1");
    EXPECT_EQ(c.multicastTtl, 0);

    {
        std::ofstream out(ini);
        out << "[Search]\nGroup=10.0.0.1\nDevicePort=70000\nLocalPort=-1\nMulticastTtl=256\n";
    }
    c = qyn::search::LoadSearchConfig();
    EXPECT_EQ(c.group, "239.255.77.70") << "not a multicast group";
    EXPECT_EQ(c.devicePort, 19750);
    EXPECT_EQ(c.localPort, 19751);
    EXPECT_TRUE(c.extraDestinations.empty());
    EXPECT_EQ(c.goneTimeoutSec, 0);
    EXPECT_EQ(c.allAdapters, "") << "every multicast-capable adapter";
    EXPECT_EQ(c.multicastTtl, 1);
    // Removes the file so no later run reads these settings.
    std::filesystem::remove(ini);
}

}  // namespace
