// The search library under floods from many addresses at once (one LAN host
// can send from as many as it likes): the table filled by 64 addresses of
// pinned entries, and bad signatures or a replayed BYE from 100 and from
// more than 4,096 addresses. A listed device stays heard, its changes and
// its acknowledgements arrive, and a device that comes up is listed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "SearchTestPeers.h"
#include "support/Dsp1Identity.h"
#include "support/LoopbackSources.h"
#include "support/Sanitized.h"

namespace {

using namespace std::chrono_literals;
using qyn::dsp1::Mac;
using qyn::dsp1::Message;
using qyn::test::Count;
using qyn::test::Doc;
using qyn::test::Dsp1Identity;
using qyn::test::Event;
using qyn::test::FloodMac;
using qyn::test::kMac;
using qyn::test::kMacText;
using qyn::test::kRealAddr;
using qyn::test::LoopbackSources;
using qyn::test::MacText;
using qyn::test::ScriptedDevice;
using qyn::test::SignedDatagram;

const Mac kLateMac = {0x00, 0x1a, 0x2b, 0x00, 0x00, 0x77};

// Datagrams a second in the floods: 200 per address and second from 100
// addresses. An unoptimised build with a sanitizer parses datagrams several
// times slower, and in a full parallel run of such tests its thread gets a
// fraction of a core: there the flood is a tenth of that, so that the
// socket still holds what the thread has not read.
#ifdef QYN_TEST_SANITIZED
constexpr int kFloodRate = 2000;
#else
constexpr int kFloodRate = 20000;
#endif
const char* const kLateAddr = "127.1.0.7";

class SearchFlood : public qyn::test::LoopbackSearch {
protected:
    // Under a flood a listed device's datagram may wait for its slot, which
    // comes within listed / own pool seconds: fewer checks a second on a
    // machine that lends the library's thread a fraction of a core.
    SearchFlood() { eventLimit_ = 60s; }

    // What the kernel dropped at the library's socket since `before` (its
    // receive queue full: the thread fell behind the flood, however the
    // checks went), reported with every flood.
    // The library's own queue's drops are told beside them: what it chose
    // not to handle.
    uint64_t ReportDrops(const qyn::search::FindraSearchStats& before, uint64_t datagrams) {
        const auto now = engine_->Stats();
        const uint64_t drops = now.kernelDrops - before.kernelDrops;
        const uint64_t queueDrops = now.queueDrops - before.queueDrops;
        std::printf(
            "the kernel dropped %llu of %llu datagrams at the library's socket, the library's "
            "queue %llu\n",
            static_cast<unsigned long long>(drops), static_cast<unsigned long long>(datagrams),
            static_cast<unsigned long long>(queueDrops));
        RecordProperty("kernel_drops", std::to_string(drops));
        RecordProperty("queue_drops", std::to_string(queueDrops));
        return drops;
    }

    // A pass whose PROBE id the attacker sniffs.
    uint32_t SniffedProbe() {
        Drain();
        engine_->Manual();
        Message m;
        sockaddr_in from{};
        EXPECT_TRUE(real_.ReceiveType(qyn::dsp1::kProbe, m, from));
        return m.header.requestId;
    }
    // The MACs with a text in their document that are in the table now:
    // found (or changed) more often than reported gone.
    std::map<std::string, int> InTable(const std::string& text) {
        std::map<std::string, int> balance;
        for (const auto& e : events_.Snapshot()) {
            if (e.xml.find(text) == std::string::npos) continue;
            if (e.event == FINDRA_EVENT_FOUND) ++balance[e.mac];
            if (e.event == FINDRA_EVENT_GONE) --balance[e.mac];
        }
        std::erase_if(balance, [](const auto& kv) { return kv.second <= 0; });
        return balance;
    }

    LoopbackSources sources_;
    ScriptedDevice late_{kLateMac, kLateAddr};
};

// 64 addresses, 64 MACs each, every one answering our PROBEs with a good
// signature: the table of 4,096 is full of pinned entries, each address
// within its budget. A device that comes up later is still listed: it takes
// the place of the fullest address's entry heard least recently.
TEST_F(SearchFlood, SixtyFourAddressesOfPinnedEntriesLockNoDeviceOut) {
    SentinelBack();  // listed and pinned before the table fills
    constexpr int kAddresses = 64, kPerAddress = 64;
    Dsp1Identity attacker;
    const std::string doc = Doc("127.4.0.1", "lock-out");
    for (int round = 0; round < 40; ++round) {  // the checks a second bound each round
        const auto listed = InTable("lock-out");
        if (listed.size() + 1 >= 4096) break;
        SCOPED_TRACE(round);
        const uint32_t id = SniffedProbe();
        int sent = 0;
        for (int i = 0; i < kAddresses * kPerAddress; ++i) {
            const Mac mac = FloodMac(i);
            if (listed.count(MacText(mac)) != 0) continue;
            sources_.SendFrom(LoopbackSources::Address(static_cast<uint32_t>(i / kPerAddress)),
                              SignedDatagram(attacker, qyn::test::kDsp1Answer, id, mac, doc,
                                             attacker.publicKey()),
                              Engine());
            if (++sent % 500 == 0) Sentinel();  // paced: the socket drops none
        }
        Sentinel();
    }
    const auto listed = InTable("lock-out");
    ASSERT_GE(listed.size() + 1, 4096u) << "the flood did not fill the table";
    EXPECT_LE(listed.size() + 1, 4096u) << "the table holds at most 4,096 entries";

    EXPECT_EQ(Pin("late real"), FINDRA_EVENT_FOUND) << "the full table kept the device out";
    EXPECT_EQ(Count(events_.Snapshot(), FINDRA_EVENT_GONE, MacText(qyn::test::kSentinelMac)), 0u)
        << "a listed device at an address of its own was pushed out";
    EXPECT_LE(InTable("lock-out").size() + 2, 4096u);
    // Pinned by its answer: a network setting is sealed to its key.
    ASSERT_EQ(engine_->SetConfig(kMac, "<searchSetIP password=\"net\"/>"), 1);
    Message m;
    sockaddr_in from{};
    ASSERT_TRUE(real_.ReceiveType(qyn::dsp1::kSetCfg, m, from));
    std::string opened;
    EXPECT_TRUE(qyn::dsp1::OpenSealed(m, real_.privateKey(), opened));
}

// A fleet on a LAN answers a search within a few milliseconds, each device
// from an address of its own: every one of them is listed at the pass it
// answered, however many answer at once; but for those that the checks'
// share of the thread's wall time refused, on a machine that lends the
// library's thread so little that the checks of that second held it most
// of their share (seen beside parallel floods and two busy loops per core:
// 83 checks held it 275 ms, so 218 answers went unchecked). Those answer
// the next passes, as devices answer every search, and are listed then.
TEST_F(SearchFlood, AFleetThatAnswersAtOnceIsListedAtThatPass) {
    SentinelBack();
    constexpr uint32_t kDevices = 300;
    const std::vector<Dsp1Identity> devices(kDevices);
    // The answers to a pass of the devices not listed yet.
    const auto answer = [&](uint32_t id) {
        const std::map<std::string, int> listed = InTable("fleet");
        std::vector<std::pair<in_addr_t, std::vector<uint8_t>>> answers;
        for (uint32_t i = 0; i < kDevices; ++i) {
            const Mac mac = FloodMac(static_cast<int>(i));
            if (listed.count(MacText(mac)) != 0) continue;
            const in_addr_t at = LoopbackSources::Address(i, 5);
            answers.emplace_back(at, SignedDatagram(devices[i], qyn::test::kDsp1Answer, id, mac,
                                                    Doc(LoopbackSources::Text(at).c_str(), "fleet"),
                                                    devices[i].publicKey()));
        }
        // Made first, then sent at once.
        for (const auto& [at, d] : answers) ASSERT_TRUE(sources_.SendFrom(at, d, Engine()));
        Sentinel();
    };
    const auto before = engine_->Stats();
    answer(SniffedProbe());
    const auto after = engine_->Stats();
    const size_t atThatPass = InTable("fleet").size();
    const uint64_t wall = after.signatureWallNanos - before.signatureWallNanos;
    const std::string meanwhile =
        std::to_string(after.checksRefused - before.checksRefused) + " refused unchecked, " +
        std::to_string(after.signatureChecks - before.signatureChecks) +
        " checks holding the thread " + std::to_string(wall / 1000) + " us, " +
        std::to_string(after.kernelDrops - before.kernelDrops) + " dropped by the kernel";
    std::printf("%zu of %u listed at that pass; meanwhile %s\n", atThatPass, kDevices,
                meanwhile.c_str());
    if (atThatPass < kDevices) {
        // Refused for the wall share alone: on a machine that lends the
        // thread enough, 300 checks hold it far less than this.
        EXPECT_GE(wall, static_cast<uint64_t>(qyn::search::DatagramAdmission::kWallShareNanos / 4))
            << "answers went unchecked while the checks had room: " << meanwhile;
        for (int pass = 0; pass < 40 && InTable("fleet").size() < kDevices; ++pass) {
            answer(SniffedProbe());
        }
    }
    EXPECT_EQ(InTable("fleet").size(), kDevices) << "devices that answered were not listed";
}

// The library's thread held inside a signature check: a suspend, a paused
// virtual machine, a busy machine that did not run it. The fault: the
// expected wall time of a check moved by an eighth of the whole hold, past
// every budget; no check was taken again, so no device that came up was
// listed and no change shown for the rest of the session. Held 3 s, the
// library lists a device that comes up and shows a listed device's change
// within two passes.
class SearchHeld : public SearchFlood {};

TEST_F(SearchHeld, AfterACheckHeldThreeSecondsANewDeviceIsListedAndAChangeShows) {
    std::atomic<bool> hold{false};
    std::atomic<bool> held{false};
    qyn::search::FindraSearchConfig config = Config();
    config.timings.inCheck = [&] {
        if (hold.exchange(false)) {
            std::this_thread::sleep_for(3s);  // the hold under test, not a wait for anything
            held = true;
        }
    };
    Start(config);
    ASSERT_EQ(Pin("before"), FINDRA_EVENT_FOUND);
    // The device's next datagram is checked while the thread is held.
    hold = true;
    real_.Send(real_.Notify(Doc(kRealAddr, "held")), Engine());
    ASSERT_TRUE(events_.WaitUntil(
        [](const std::vector<Event>& ev) {
            return Count(ev, FINDRA_EVENT_CHANGED, kMacText, "held") > 0;
        },
        10s));
    ASSERT_TRUE(held) << "no check was held";
    // Then a change of the listed device, and a device that comes up and
    // answers each pass.
    real_.Send(real_.Notify(Doc(kRealAddr, "changed")), Engine());
    bool listed = false;
    bool changed = false;
    for (int pass = 1; pass <= 2 && !(listed && changed); ++pass) {
        SCOPED_TRACE(pass);
        const size_t ends = Count(events_.Snapshot(), FINDRA_EVENT_PASS_END);
        const uint32_t id = SniffedProbe();
        late_.Send(late_.Answer(id, Doc(kLateAddr, "late")), Engine());
        ASSERT_TRUE(events_.WaitUntil(
            [&](const std::vector<Event>& ev) { return Count(ev, FINDRA_EVENT_PASS_END) > ends; }));
        const std::vector<Event> ev = events_.Snapshot();
        listed = Count(ev, FINDRA_EVENT_FOUND, MacText(kLateMac), "late") > 0;
        changed = Count(ev, FINDRA_EVENT_CHANGED, kMacText, "changed") > 0;
    }
    const auto stats = engine_->Stats();
    EXPECT_TRUE(listed) << "the device that came up was not listed within two passes ("
                        << stats.checksRefused << " datagrams refused unchecked)";
    EXPECT_TRUE(changed) << "the listed device's change did not show within two passes";
}

enum class Kind { kBadSignatures, kReplayedBye };

struct FloodCase {
    const char* name;
    Kind kind;
    uint32_t addresses;
};

// What the flood sends, made before it starts, and the thread that sends it
// from its addresses in turn, kFloodRate datagrams a second.
class Flood {
public:
    Flood(const FloodCase& c, const Dsp1Identity& device, sockaddr_in to)
        : addresses_(c.addresses), to_(to) {
        Dsp1Identity attacker;
        if (c.kind == Kind::kReplayedBye) {
            datagrams_.push_back(SignedDatagram(attacker, qyn::test::kDsp1Bye, 0, FloodMac(9999),
                                                Doc("127.4.0.1", "bye"), attacker.publicKey()));
            return;
        }
        // Usable keys, fresh pairs, bad signatures: for made-up MACs, and for
        // the listed device with its own pinned key from other addresses.
        for (int i = 0; i < 200; ++i) {
            auto d = i % 2 == 0 ? SignedDatagram(attacker, qyn::test::kDsp1Notify, 0, FloodMac(i),
                                                 Doc("127.4.0.1", "bad"), attacker.publicKey())
                                : SignedDatagram(device, qyn::test::kDsp1Notify, 0, kMac,
                                                 Doc("127.4.0.1", "bad"), device.publicKey());
            d.back() ^= 0x01;
            datagrams_.push_back(std::move(d));
        }
    }
    ~Flood() { Stop(); }
    void Start() {
        thread_ = std::thread([this] {
            auto next = std::chrono::steady_clock::now();
            for (uint32_t i = 0; !stop_;) {
                for (int n = 0; n < kFloodRate / 200; ++n, ++i) {
                    sources_.SendFrom(LoopbackSources::Address(i % addresses_),
                                      datagrams_[i % datagrams_.size()], to_);
                }
                sent_ += kFloodRate / 200;
                next += 5ms;  // the flood's rate, not a wait for anything
                std::this_thread::sleep_until(next);
            }
        });
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    uint64_t Sent() const { return sent_.load(); }

private:
    const uint32_t addresses_;
    const sockaddr_in to_;
    LoopbackSources sources_;
    std::vector<std::vector<uint8_t>> datagrams_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> sent_{0};
    std::thread thread_;
};

class SearchManyAddresses : public SearchFlood, public ::testing::WithParamInterface<FloodCase> {};

// Through the flood: the listed device's change arrives, its answer to a
// search is heard, a device that comes up is listed at the pass it answers,
// a factory reset of the listed device is acknowledged, and nothing reports
// the listed device gone. A replayed BYE for a MAC never listed costs no
// signature check.
TEST_P(SearchManyAddresses, AListedDeviceStaysHeardAndANewOneIsListed) {
    const FloodCase& c = GetParam();
    ASSERT_EQ(Pin("before"), FINDRA_EVENT_FOUND);
    SentinelBack();
    Flood flood(c, real_.identity(), Engine());
    const auto before = engine_->Stats();
    const auto started = std::chrono::steady_clock::now();
    flood.Start();
    // Once a second's worth of the flood has reached the library.
    ASSERT_TRUE(qyn::test::WaitFor(
        [&] { return engine_->Stats().datagrams - before.datagrams >= kFloodRate; }, 60000));

    real_.Send(real_.Notify(Doc(kRealAddr, "changed under flood")), Engine());
    EXPECT_TRUE(events_.WaitUntil(
        [](const std::vector<Event>& ev) {
            return Count(ev, FINDRA_EVENT_CHANGED, kMacText, "changed under flood") == 1;
        },
        eventLimit_))
        << "the listed device's change was lost";
    EXPECT_EQ(Pin("answer under flood"), FINDRA_EVENT_CHANGED) << "its answer was not heard";
    EXPECT_EQ(AnswerPass(late_, kLateAddr, "late", MacText(kLateMac)), FINDRA_EVENT_FOUND)
        << "the device that came up was not listed";
    EXPECT_EQ(RestoreAckedBy(real_), 0) << "the factory reset was not acknowledged";
    Sentinel();
    const auto during = engine_->Stats();
    flood.Stop();
    const uint64_t drops = ReportDrops(before, flood.Sent());
    if (HasFailure()) {
        ADD_FAILURE() << "the kernel dropped " << drops
                      << " datagrams at the library's socket meanwhile";
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
            .count();

    EXPECT_EQ(Count(events_.Snapshot(), FINDRA_EVENT_GONE, kMacText), 0u);
    EXPECT_EQ(Count(events_.Snapshot(), FINDRA_EVENT_CHANGED, "", "bad") +
                  Count(events_.Snapshot(), FINDRA_EVENT_FOUND, "", "bad"),
              0u);
    const uint64_t checks = during.signatureChecks - before.signatureChecks;
    // The devices' own datagrams: the sentinels, the change, two answers
    // and the ACK (a few resent).
    const uint64_t own = 40;
    if (c.kind == Kind::kReplayedBye) {
        EXPECT_LE(checks, own) << "BYEs for no entry were checked";
        EXPECT_GE(during.rejected - before.rejected, static_cast<uint64_t>(kFloodRate));
    } else {
        // Never more than the budget in all, and a source whose signature
        // failed pauses for 4 s at least.
        EXPECT_LE(checks, 2000u * static_cast<uint64_t>(seconds + 1));
        EXPECT_LE(checks, c.addresses * static_cast<uint64_t>(1 + seconds / 4) + own);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Floods, SearchManyAddresses,
    ::testing::Values(FloodCase{"BadSignaturesFrom100", Kind::kBadSignatures, 100},
                      FloodCase{"BadSignaturesFrom5000", Kind::kBadSignatures, 5000},
                      FloodCase{"ReplayedByeFrom100", Kind::kReplayedBye, 100},
                      FloodCase{"ReplayedByeFrom5000", Kind::kReplayedBye, 5000}),
    [](const ::testing::TestParamInfo<FloodCase>& info) { return info.param.name; });

// Addresses that each hold one listed, pinned entry (as real devices do)
// and replay one NOTIFY of that entry, as fast as the flood goes: with a bad
// signature, or a good one (stale after its first copy). Their own checks
// come out of the own pool, each entry its fair part: the real device,
// sending within its own part, has all its changes arrive and its answers
// heard, a device that comes up is listed, and nothing reports the real
// device gone.
struct OwnShareCase {
    const char* name;
    uint32_t addresses;
    bool badSignature;
};

// A listed device's fair part of the own pool as the device itself can
// know it: the pool (1,000 checks a second, the checks' cost being fixed at
// a tenth of a millisecond) shared by at most `listed` MACs, one check to
// start with, 8 saved at most (on a machine that lends the library's thread
// a fraction of a core the pool is smaller, and what the device sends past
// its part waits for its slot). Take() returns when the part has a check for
// the next datagram: the device's own pace, like the flood's rate, not a
// wait for anything the library does.
class FairPart {
public:
    explicit FairPart(size_t listed) : perSecond_(1000.0 / static_cast<double>(listed)) {}
    void Take() {
        Fill();
        if (credit_ < 1) {
            std::this_thread::sleep_for(
                std::chrono::duration<double>((1 - credit_) / perSecond_ + 0.001));
            Fill();
        }
        credit_ -= 1;
    }

private:
    void Fill() {
        const auto now = std::chrono::steady_clock::now();
        credit_ =
            std::min(8.0, credit_ + std::chrono::duration<double>(now - at_).count() * perSecond_);
        at_ = now;
    }
    const double perSecond_;
    double credit_ = 1;
    std::chrono::steady_clock::time_point at_ = std::chrono::steady_clock::now();
};

class SearchOwnShare : public SearchFlood, public ::testing::WithParamInterface<OwnShareCase> {
protected:
    // Lists one pinned entry per address, each answering our search.
    void ListOnePerAddress(const std::vector<Dsp1Identity>& ids) {
        for (int round = 0; round < 20; ++round) {
            const auto listed = InTable("own-share");
            if (listed.size() >= ids.size()) return;
            const uint32_t id = SniffedProbe();
            int sent = 0;
            for (uint32_t i = 0; i < ids.size(); ++i) {
                const Mac mac = FloodMac(static_cast<int>(i));
                if (listed.count(MacText(mac)) != 0) continue;
                const in_addr_t at = LoopbackSources::Address(i, 6);
                sources_.SendFrom(
                    at,
                    SignedDatagram(ids[i], qyn::test::kDsp1Answer, id, mac,
                                   Doc(LoopbackSources::Text(at).c_str(), "own-share"),
                                   ids[i].publicKey()),
                    Engine());
                if (++sent % 200 == 0) Sentinel();  // paced: the socket drops none
            }
            Sentinel();
        }
    }
};

TEST_P(SearchOwnShare, TheRealDevicesChangesAllArriveAndItIsNeverGone) {
    const OwnShareCase& c = GetParam();
    ASSERT_EQ(Pin("before"), FINDRA_EVENT_FOUND);
    // Listed with the sentinel, the entries and the device that comes up.
    FairPart own(c.addresses + 3);
    SentinelBack();
    const std::vector<Dsp1Identity> ids(c.addresses);
    ListOnePerAddress(ids);
    ASSERT_EQ(InTable("own-share").size(), c.addresses) << "the entries were not listed";

    std::vector<std::vector<uint8_t>> replays;
    for (uint32_t i = 0; i < c.addresses; ++i) {
        const in_addr_t at = LoopbackSources::Address(i, 6);
        auto d =
            SignedDatagram(ids[i], qyn::test::kDsp1Notify, 0, FloodMac(static_cast<int>(i)),
                           Doc(LoopbackSources::Text(at).c_str(), "replayed"), ids[i].publicKey());
        if (c.badSignature) d.back() ^= 0x01;
        replays.push_back(std::move(d));
    }
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> sent{0};
    const sockaddr_in to = Engine();
    std::thread flood([&] {
        LoopbackSources from;
        auto next = std::chrono::steady_clock::now();
        for (uint32_t i = 0; !stop;) {
            for (int n = 0; n < kFloodRate / 200; ++n, ++i) {
                const uint32_t k = i % c.addresses;
                from.SendFrom(LoopbackSources::Address(k, 6), replays[k], to);
            }
            sent += kFloodRate / 200;
            next += 5ms;  // the flood's rate, not a wait for anything
            std::this_thread::sleep_until(next);
        }
    });
    const auto before = engine_->Stats();
    // Once a second's worth of the flood has reached the library.
    EXPECT_TRUE(qyn::test::WaitFor(
        [&] { return engine_->Stats().datagrams - before.datagrams >= kFloodRate; }, 60000));
    int arrived = 0;
    for (int k = 1; k <= 6; ++k) {
        const std::string name = "change " + std::to_string(k);
        own.Take();
        real_.Send(real_.Notify(Doc(kRealAddr, name.c_str())), Engine());
        arrived += events_.WaitUntil(
            [&](const std::vector<Event>& ev) {
                return Count(ev, FINDRA_EVENT_CHANGED, kMacText, name) == 1;
            },
            eventLimit_);
        own.Take();
        EXPECT_EQ(Pin("answer " + std::to_string(k)), FINDRA_EVENT_CHANGED)
            << "its answer was not heard";
    }
    EXPECT_EQ(arrived, 6) << "the real device's changes were lost";
    EXPECT_EQ(AnswerPass(late_, kLateAddr, "late", MacText(kLateMac)), FINDRA_EVENT_FOUND)
        << "the device that came up was not listed";
    stop = true;
    flood.join();
    const uint64_t drops = ReportDrops(before, sent.load());
    if (HasFailure()) {
        ADD_FAILURE() << "the kernel dropped " << drops
                      << " datagrams at the library's socket meanwhile";
    }
    EXPECT_EQ(Count(events_.Snapshot(), FINDRA_EVENT_GONE, kMacText), 0u);
    // A good NOTIFY is taken once, its copies never; a bad one never.
    const size_t taken = Count(events_.Snapshot(), FINDRA_EVENT_CHANGED, "", "replayed");
    if (c.badSignature) {
        EXPECT_EQ(taken, 0u) << "a badly signed NOTIFY was taken";
    } else {
        EXPECT_LE(taken, c.addresses) << "a replayed NOTIFY was taken again";
    }
}

INSTANTIATE_TEST_SUITE_P(Floods, SearchOwnShare,
                         ::testing::Values(OwnShareCase{"BadNotifyFrom100", 100, true},
                                           OwnShareCase{"BadNotifyFrom300", 300, true},
                                           OwnShareCase{"BadNotifyFrom1000", 1000, true},
                                           OwnShareCase{"ReplayedNotifyFrom1000", 1000, false}),
                         [](const ::testing::TestParamInfo<OwnShareCase>& info) {
                             return info.param.name;
                         });

// More identities than the table holds, each at an address of its own,
// answer every search: newcomers push entries out at every pass. A device
// listed before them and heard in every pass is never the one pushed out
// (nor the sentinel, listed first too).
TEST_F(SearchFlood, ChurnWithOneEntryPerAddressNeverPushesOutTheEarlyListedDevice) {
    qyn::search::FindraSearchConfig config = Config();
    config.maxDevices = 64;  // a small table: 100 identities churn through it
    Start(config);
    SentinelBack();
    ASSERT_EQ(Pin("early"), FINDRA_EVENT_FOUND);
    constexpr uint32_t kIdentities = 100;
    const std::vector<Dsp1Identity> ids(kIdentities);
    for (int pass = 0; pass < 8; ++pass) {
        SCOPED_TRACE(pass);
        const uint32_t id = SniffedProbe();
        // The early devices answer first; every identity after them.
        const std::string name = "early " + std::to_string(pass);
        real_.Send(real_.Answer(id, Doc(kRealAddr, name.c_str())), Engine());
        Sentinel();
        for (uint32_t i = 0; i < kIdentities; ++i) {
            const in_addr_t at = LoopbackSources::Address(i, 7);
            sources_.SendFrom(
                at,
                SignedDatagram(ids[i], qyn::test::kDsp1Answer, id, FloodMac(static_cast<int>(i)),
                               Doc(LoopbackSources::Text(at).c_str(), "churn"), ids[i].publicKey()),
                Engine());
        }
        Sentinel();
        ASSERT_GE(Count(events_.Snapshot(), FINDRA_EVENT_GONE, "", "churn"), 1u)
            << "no churn: the identities fit in the table";
    }
    EXPECT_EQ(Count(events_.Snapshot(), FINDRA_EVENT_GONE, kMacText), 0u)
        << "the device listed first was pushed out";
    EXPECT_EQ(Count(events_.Snapshot(), FINDRA_EVENT_FOUND, kMacText), 1u);
    EXPECT_EQ(Count(events_.Snapshot(), FINDRA_EVENT_GONE, MacText(qyn::test::kSentinelMac)), 0u);
}

// The fault: the documents' bytes full of pinned identities, one per
// address, with 9,000-byte documents; the listed device alone at its
// address held the most bytes (9,500), and its growth was refused while a
// newcomer as large got room: its change never arrived. A growing document
// pushes out others' by the takeover rule, never its own.
TEST_F(SearchFlood, AListedDeviceHoldingTheMostBytesGrowsItsDocument) {
    const std::string first = "first-" + std::string(9'300, 'r');
    const std::string grown = "grown-" + std::string(9'400, 'g');
    const std::vector<Dsp1Identity> ids(5);
    std::vector<std::string> docs;
    for (uint32_t i = 0; i < ids.size(); ++i) {
        const in_addr_t at = LoopbackSources::Address(i, 9);
        docs.push_back(
            Doc(LoopbackSources::Text(at).c_str(), ("pinned-" + std::string(8'800, 'p')).c_str()));
    }
    const size_t before = Doc(kRealAddr, first.c_str()).size() + ids.size() * docs[0].size();
    qyn::search::FindraSearchConfig config = Config();
    // The documents all fit; the grown one does not.
    config.maxDocumentBytes = before + (grown.size() - first.size()) / 2;
    Start(config);
    ASSERT_EQ(Pin(first), FINDRA_EVENT_FOUND);
    const uint32_t id = SniffedProbe();
    for (uint32_t i = 0; i < ids.size(); ++i) {
        sources_.SendFrom(
            LoopbackSources::Address(i, 9),
            SignedDatagram(ids[i], qyn::test::kDsp1Answer, id, FloodMac(static_cast<int>(i)),
                           docs[i], ids[i].publicKey()),
            Engine());
    }
    ASSERT_TRUE(events_.WaitUntil([](const std::vector<Event>& ev) {
        return Count(ev, FINDRA_EVENT_FOUND, "", "pinned-") == 5;
    })) << "the identities were not listed";

    real_.Send(real_.Notify(Doc(kRealAddr, grown.c_str())), Engine());
    EXPECT_TRUE(events_.WaitUntil([&](const std::vector<Event>& ev) {
        return Count(ev, FINDRA_EVENT_CHANGED, kMacText, "grown-") == 1;
    })) << "the listed device's grown document was refused";
    EXPECT_EQ(Count(events_.Snapshot(), FINDRA_EVENT_GONE, "", "pinned-"), 1u)
        << "one other document makes room";
    EXPECT_EQ(Count(events_.Snapshot(), FINDRA_EVENT_GONE, kMacText), 0u);
}

// The checks a second follow what a check costs: taken to cost 2 ms, a
// quarter of a core is 125 checks a second. A flood of bad signatures from
// 5,000 addresses gets no more than that, and the listed device's change still
// arrives (its own half is kept for it).
TEST_F(SearchFlood, ChecksASecondFollowTheCostOfACheck) {
    qyn::search::FindraSearchConfig config = Config();
    config.timings.checkCost = 2ms;
    Start(config);
    ASSERT_EQ(Pin("before"), FINDRA_EVENT_FOUND);
    SentinelBack();
    Flood flood(FloodCase{"costly", Kind::kBadSignatures, 5000}, real_.identity(), Engine());
    const auto before = engine_->Stats();
    const auto started = std::chrono::steady_clock::now();
    flood.Start();
    ASSERT_TRUE(qyn::test::WaitFor(
        [&] { return engine_->Stats().datagrams - before.datagrams >= kFloodRate; }, 60000));
    real_.Send(real_.Notify(Doc(kRealAddr, "changed at a high cost")), Engine());
    EXPECT_TRUE(events_.WaitUntil(
        [](const std::vector<Event>& ev) {
            return Count(ev, FINDRA_EVENT_CHANGED, kMacText, "changed at a high cost") == 1;
        },
        eventLimit_))
        << "the listed device's change was lost";
    // Four seconds' worth of the flood: the checks of the first second,
    // before their cost is known, are the ceiling's shared half at most.
    ASSERT_TRUE(qyn::test::WaitFor(
        [&] { return engine_->Stats().datagrams - before.datagrams >= 4 * kFloodRate; }, 60000));
    const auto during = engine_->Stats();
    flood.Stop();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
            .count();
    EXPECT_LE(during.signatureChecks - before.signatureChecks,
              1000u + 125u * static_cast<uint64_t>(seconds + 1))
        << "the checks did not follow their cost";
}

// A listed device whose datagrams find no check: its own checks and its
// address's shared ones paused by two badly signed copies of its NOTIFY
// from its own address (a forger's, say). Liveness never waits on the
// budget, and our own requests are answered from a reserve of their own.
class SearchUnchecked : public SearchFlood {
protected:
    void SetUp() override {
        SearchFlood::SetUp();
        ASSERT_EQ(Pin("before"), FINDRA_EVENT_FOUND);
        const auto before = engine_->Stats();
        for (int i = 0; i < 2; ++i) {
            auto bad = real_.Notify(Doc(kRealAddr, "forged"));
            bad.back() ^= 0x01;
            real_.Send(bad, Engine());
        }
        // Both checked and failed: the pauses last 4 s from here.
        ASSERT_TRUE(qyn::test::WaitFor(
            [&] { return engine_->Stats().signatureChecks - before.signatureChecks >= 2; }, 5000));
    }
    // Datagrams dropped unchecked so far.
    uint64_t Refused() { return engine_->Stats().checksRefused; }
};

// Its answer goes unchecked, long after the gone time-out: it keeps the
// device heard, so the pass's end does not report it gone, and it changes
// nothing (its document stays).
TEST_F(SearchUnchecked, AnAnswerDroppedUncheckedKeepsTheDeviceHeard) {
    const uint64_t refused = Refused();
    clock_.Advance(2 * qyn::test::kLoopbackGoneTimeout);
    const size_t ends = Count(events_.Snapshot(), FINDRA_EVENT_PASS_END);
    Drain();
    engine_->Manual();
    Message m;
    sockaddr_in from{};
    ASSERT_TRUE(real_.ReceiveType(qyn::dsp1::kProbe, m, from));
    real_.Send(real_.Answer(m.header.requestId, Doc(kRealAddr, "unchecked answer")), Engine());
    ASSERT_TRUE(events_.WaitUntil(
        [&](const std::vector<Event>& ev) { return Count(ev, FINDRA_EVENT_PASS_END) > ends; }));
    ASSERT_GT(Refused(), refused) << "the answer was checked: the machine outlasted the pause";
    EXPECT_EQ(Count(events_.Snapshot(), FINDRA_EVENT_GONE, kMacText), 0u)
        << "a device that answered was reported gone";
    EXPECT_EQ(Count(events_.Snapshot(), FINDRA_EVENT_FOUND, kMacText, "unchecked answer") +
                  Count(events_.Snapshot(), FINDRA_EVENT_CHANGED, kMacText, "unchecked answer"),
              0u)
        << "an unchecked answer changed the document";
    // Another identity from its address keeps nothing heard.
    Dsp1Identity stranger;
    clock_.Advance(2 * qyn::test::kLoopbackGoneTimeout);
    real_.Send(SignedDatagram(stranger, qyn::test::kDsp1Notify, 0, kMac, Doc(kRealAddr, "stranger"),
                              stranger.publicKey()),
               Engine());
    SilentPass();
    EXPECT_EQ(Count(events_.Snapshot(), FINDRA_EVENT_GONE, kMacText), 1u)
        << "another identity kept the device heard";
}

// The ACK to our factory reset comes while every pool refuses the device's
// datagrams: it is checked from the reserve, and the reset succeeds.
TEST_F(SearchUnchecked, OurRequestsAckIsCheckedWhateverThePoolsSay) {
    const uint64_t refused = Refused();
    real_.Send(real_.Notify(Doc(kRealAddr, "refused")), Engine());
    ASSERT_TRUE(qyn::test::WaitFor([&] { return Refused() > refused; }, 5000))
        << "the device's datagrams were still checked";
    EXPECT_EQ(RestoreAckedBy(real_), 0) << "the factory reset's ACK was not checked";
    // A forged ACK to no request of ours is no request's: never checked.
    const auto before = engine_->Stats();
    late_.Send(late_.Ack(12345, 0, &kMac), Engine());
    real_.Send(real_.Ack(12345, 0), Engine());
    Sentinel();
    EXPECT_LE(engine_->Stats().signatureChecks - before.signatureChecks, 2u)
        << "only the sentinel's";
}

// A listed device's NOTIFYs past its part and its address's shared checks
// of the second: the latest waits for the device's turn and is checked in
// a later second as if it came then, though nothing else comes (the
// library's own timer); before, it was dropped and the change lost until
// the device spoke again.
TEST_F(SearchFlood, AnOwnDatagramPastTheChecksWaitsForItsTurn) {
    // A check taken to cost 4 ms from the start: about 62 checks a second in
    // all, far fewer than the burst.
    qyn::search::FindraSearchConfig config = Config();
    config.timings.checkCost = 4ms;
    Start(config);
    ASSERT_EQ(Pin("before"), FINDRA_EVENT_FOUND);
    // Signed before any is sent (signing is slow under a sanitizer), so the
    // burst reaches the engine within a second.
    std::vector<std::vector<uint8_t>> burst;
    for (int i = 0; i < 400; ++i) burst.push_back(real_.Notify(Doc(kRealAddr, "burst")));
    burst.push_back(real_.Notify(Doc(kRealAddr, "latest")));
    const auto before = engine_->Stats();
    // Sent in runs the engine has received before the next goes, so that a
    // slow engine (a sanitizer's) loses none of them in its socket's buffer.
    constexpr size_t kRun = 50;
    for (size_t i = 0; i < burst.size(); i += kRun) {
        const size_t end = std::min(burst.size(), i + kRun);
        for (size_t j = i; j < end; ++j) real_.Send(burst[j], Engine());
        ASSERT_TRUE(qyn::test::WaitFor(
            [&] { return engine_->Stats().datagrams - before.datagrams >= end; }, 5000))
            << "the engine did not receive the burst";
    }
    const uint64_t refused = before.checksRefused;
    ASSERT_TRUE(events_.WaitUntil([](const std::vector<Event>& ev) {
        return Count(ev, FINDRA_EVENT_CHANGED, kMacText, "latest") == 1;
    })) << "the change that waited for its turn never arrived";
    // About 62 checks a second from the first one on: the burst outran them.
    EXPECT_GT(engine_->Stats().checksRefused, refused) << "every NOTIFY was checked at once";
    EXPECT_EQ(Count(events_.Snapshot(), FINDRA_EVENT_GONE, kMacText), 0u);
}

// A BYE for a MAC with no entry, or for a device already gone, could change
// nothing: it is dropped before its signature is checked, and counted.
TEST_F(SearchFlood, AByeThatCouldChangeNothingIsDroppedBeforeItsSignature) {
    ASSERT_EQ(Pin(), FINDRA_EVENT_FOUND);
    real_.Send(real_.Bye(), Engine());
    ASSERT_TRUE(events_.WaitUntil(
        [](const std::vector<Event>& ev) { return Count(ev, FINDRA_EVENT_GONE, kMacText) == 1; }));
    Sentinel();
    Dsp1Identity stranger;
    const auto before = engine_->Stats();
    for (int i = 0; i < 50; ++i) {
        late_.Send(
            SignedDatagram(stranger, qyn::test::kDsp1Bye, 0, FloodMac(i), "", stranger.publicKey()),
            Engine());
        real_.Send(real_.Bye(), Engine());
    }
    Sentinel();
    const auto after = engine_->Stats();
    EXPECT_LE(after.signatureChecks - before.signatureChecks, 3u) << "only the sentinel's";
    EXPECT_GE(after.rejected - before.rejected, 100u);
    EXPECT_EQ(Count(events_.Snapshot(), FINDRA_EVENT_GONE, kMacText), 1u);
}

}  // namespace
