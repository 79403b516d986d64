// The search library against other senders on the same network: the real
// device plays on 127.1.0.5, a forger on 127.1.0.66 (its own identity, the
// real device's MAC). What the forger sends about the real device must
// change nothing the library holds about it, and no password is ever sealed
// to a key the real device's identity did not sign.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "SearchTestPeers.h"
#include "findra/FindraSearchApi.h"
#include "findra/FindraSearchEngine.h"
#include "log/Log.h"
#include "support/Dsp1Identity.h"
#include "support/ScriptedSearchDevice.h"

namespace {

using namespace std::chrono_literals;
using qyn::dsp1::Mac;
using qyn::dsp1::Message;
using qyn::search::CFindraSearchEngine;
using qyn::search::FindraSearchConfig;
using qyn::test::Count;
using qyn::test::Doc;
using qyn::test::Event;
using qyn::test::Events;
using qyn::test::kLoopbackGoneTimeout;
using qyn::test::Loopback;
using qyn::test::LoopbackConfig;
using qyn::test::ScriptedDevice;
using qyn::test::TestClock;

const char* const kForgerAddr = "127.1.0.66";
constexpr int kLogRepeatLimit = 20;  // the log's own default

using qyn::test::FloodMac;
using qyn::test::kMac;
using qyn::test::kMacText;
using qyn::test::kRealAddr;
using qyn::test::kSentinelMac;
using qyn::test::MacText;

class SearchTrust : public qyn::test::LoopbackSearch {
protected:
    ScriptedDevice forger_{kMac, kForgerAddr};
};

// A NOTIFY signed by another identity (from another address or from the
// pinned one, with its own key or the device's) neither shows its document
// nor moves the key a network setting is sealed to.
TEST_F(SearchTrust, ForgedNotifyIsIgnoredAndSetConfigIsSealedToThePinnedKey) {
    ASSERT_EQ(Pin(), FINDRA_EVENT_FOUND);
    ScriptedDevice samePlace(kMac, kRealAddr);  // the pinned address, its own identity
    struct Row {
        ScriptedDevice* from;
        const qyn::dsp1::Key* key;
        const char* what;
    };
    const Row rows[] = {{&forger_, &forger_.publicKey(), "another address and key"},
                        {&forger_, &real_.publicKey(), "another address, the device's key"},
                        {&samePlace, &samePlace.publicKey(), "the pinned address, another key"},
                        {&samePlace, &real_.publicKey(), "the pinned address, the device's key"}};
    for (const Row& r : rows) {
        const std::string name = std::string("forged: ") + r.what;
        r.from->Send(r.from->Notify(Doc(kForgerAddr, name.c_str()), r.key), Engine());
        Sentinel();
        EXPECT_EQ(Count(events_.Snapshot(), 3, kMacText, name), 0u) << r.what;
    }

    const std::string doc = "<searchSetIP password=\"secret\" ipAddr=\"127.1.0.9\"/>";
    ASSERT_EQ(engine_->SetConfig(kMac, doc), 1);
    Message m;
    sockaddr_in from{};
    ASSERT_TRUE(real_.ReceiveType(qyn::dsp1::kSetCfg, m, from));
    std::string opened;
    EXPECT_TRUE(qyn::dsp1::OpenSealed(m, real_.privateKey(), opened)) << "sealed to the forger";
    EXPECT_EQ(opened, doc);
    EXPECT_FALSE(qyn::dsp1::OpenSealed(m, forger_.privateKey(), opened));
    EXPECT_FALSE(qyn::dsp1::OpenSealed(m, samePlace.privateKey(), opened));
}

// A BYE signed by another identity, even from the pinned address, neither
// removes nor unpins the device; the device's own BYE reports it gone but
// keeps its identity pinned: no other identity answering a search later is
// taken for it, its own ACKs still count, and it comes back with its own
// identity from wherever it answers.
TEST_F(SearchTrust, NeitherASpoofedByeNorTheDevicesOwnUnpinsIt) {
    ASSERT_EQ(Pin(), FINDRA_EVENT_FOUND);
    ScriptedDevice samePlace(kMac, kRealAddr);
    samePlace.Send(samePlace.Bye(Doc(kRealAddr, "spoofed bye")), Engine());
    forger_.Send(forger_.Bye(Doc(kForgerAddr, "forged bye")), Engine());
    forger_.Send(forger_.Answer(lastProbeId_, Doc(kForgerAddr, "stranger")), Engine());
    Sentinel();
    auto ev = events_.Snapshot();
    EXPECT_EQ(Count(ev, FINDRA_EVENT_GONE), 0u) << "a spoofed BYE removed the device";
    EXPECT_EQ(Count(ev, FINDRA_EVENT_FOUND, "", "stranger") + Count(ev, 3, "", "stranger"), 0u);

    EXPECT_EQ(RestoreAckedBy(real_), 0) << "the device's own ACK was refused";

    real_.Send(real_.Bye(), Engine());
    ASSERT_TRUE(events_.WaitUntil(
        [](const std::vector<Event>& ev) { return Count(ev, FINDRA_EVENT_GONE, kMacText) == 1; }));
    // Gone, and still pinned: a stranger answering the next search is not it.
    Drain();
    engine_->Manual();
    Message m;
    sockaddr_in from{};
    ASSERT_TRUE(real_.ReceiveType(qyn::dsp1::kProbe, m, from));
    forger_.Send(forger_.Answer(m.header.requestId, Doc(kForgerAddr, "stranger after bye")),
                 Engine());
    Sentinel();
    EXPECT_EQ(Count(events_.Snapshot(), FINDRA_EVENT_FOUND, kMacText, "stranger"), 0u);

    // Back at another address with its own identity: found again, followed.
    ScriptedDevice moved(kMac, "127.1.0.7", real_.identity());
    EXPECT_EQ(AnswerPass(moved, "127.1.0.7", "moved"), FINDRA_EVENT_FOUND);
    ASSERT_EQ(engine_->SetConfig(kMac, "<searchSetIP password=\"x\"/>"), 1);
    ASSERT_TRUE(real_.ReceiveType(qyn::dsp1::kSetCfg, m, from));
    std::string opened;
    EXPECT_TRUE(qyn::dsp1::OpenSealed(m, moved.privateKey(), opened)) << "its new key";
    EXPECT_FALSE(qyn::dsp1::OpenSealed(m, forger_.privateKey(), opened));
}

// A device whose address the tool just changed is followed at its first
// NOTIFY from the new address, signed by its identity.
TEST_F(SearchTrust, AMovedDeviceIsListedAtItsNewAddressAtItsFirstSignedNotify) {
    ASSERT_EQ(Pin(), FINDRA_EVENT_FOUND);
    ASSERT_EQ(engine_->SetConfig(kMac, "<searchSetIP password=\"x\" ipAddr=\"127.1.0.7\"/>"), 1);
    Message m;
    sockaddr_in from{};
    ASSERT_TRUE(real_.ReceiveType(qyn::dsp1::kSetCfg, m, from));
    ScriptedDevice moved(kMac, "127.1.0.7", real_.identity());
    moved.Send(moved.Notify(Doc("127.1.0.7", "moved")), Engine());
    EXPECT_TRUE(events_.WaitUntil([](const std::vector<Event>& ev) {
        return Count(ev, FINDRA_EVENT_CHANGED, kMacText, "127.1.0.7") == 1;
    })) << "refused at its new address";
    EXPECT_EQ(RestoreAckedBy(moved), 0) << "its ACK from the new address was refused";
}

// The first ANSWER after the device was reported gone is a first sighting
// again (the upgrade service waits for it after a reboot).
TEST_F(SearchTrust, TheFirstAnswerAfterGoneIsFoundAgain) {
    for (const bool byBye : {true, false}) {
        SCOPED_TRACE(byBye ? "gone by BYE" : "gone by time-out");
        Start(Config());
        const size_t found = Count(events_.Snapshot(), FINDRA_EVENT_FOUND, kMacText);
        const size_t gone = Count(events_.Snapshot(), FINDRA_EVENT_GONE, kMacText);
        ASSERT_EQ(Pin(byBye ? "first-bye" : "first-timeout"), FINDRA_EVENT_FOUND);
        EXPECT_EQ(Pin(byBye ? "again-bye" : "again-timeout"), FINDRA_EVENT_CHANGED);
        if (byBye) {
            real_.Send(real_.Bye(), Engine());
        } else {
            // Silent past the gone time-out: the next pass end reports it.
            clock_.Advance(kLoopbackGoneTimeout + 1ms);
            SilentPass();
        }
        ASSERT_TRUE(events_.WaitUntil([&](const std::vector<Event>& ev) {
            return Count(ev, FINDRA_EVENT_GONE, kMacText) == gone + 1;
        }));
        EXPECT_EQ(Pin(byBye ? "back-bye" : "back-timeout"), FINDRA_EVENT_FOUND);
        EXPECT_EQ(Count(events_.Snapshot(), FINDRA_EVENT_FOUND, kMacText), found + 2);
    }
}

// A device gone (by its BYE or by silence) announces itself with a NOTIFY,
// as a device back from a restart does: it is found again at once, not only
// at the next search, and its next ANSWER is no second found. A NOTIFY
// signed before its BYE and replayed after it is not the device back.
TEST_F(SearchTrust, ANotifyFromAGoneDeviceFindsItAgainAtOnce) {
    for (const bool byBye : {true, false}) {
        SCOPED_TRACE(byBye ? "gone by BYE" : "gone by time-out");
        Start(Config());
        const size_t gone = Count(events_.Snapshot(), FINDRA_EVENT_GONE, kMacText);
        ASSERT_EQ(Pin(byBye ? "up-bye" : "up-timeout"), FINDRA_EVENT_FOUND);
        const auto before = real_.Notify(Doc(kRealAddr, byBye ? "old-bye" : "old-timeout"));
        if (byBye) {
            real_.Send(real_.Bye(), Engine());
        } else {
            clock_.Advance(kLoopbackGoneTimeout + 1ms);
            SilentPass();
        }
        ASSERT_TRUE(events_.WaitUntil([&](const std::vector<Event>& ev) {
            return Count(ev, FINDRA_EVENT_GONE, kMacText) == gone + 1;
        }));
        if (byBye) real_.Send(before, Engine());
        const std::string notified = byBye ? "notified-bye" : "notified-timeout";
        real_.Send(real_.Notify(Doc(kRealAddr, notified.c_str())), Engine());
        EXPECT_TRUE(events_.WaitUntil([&](const std::vector<Event>& ev) {
            return Count(ev, FINDRA_EVENT_FOUND, kMacText, notified) == 1;
        })) << "the NOTIFY of a device back did not find it";
        EXPECT_EQ(Count(events_.Snapshot(), FINDRA_EVENT_FOUND, kMacText, "old-"), 0u)
            << "a NOTIFY from before its BYE found it";
        EXPECT_EQ(Pin(byBye ? "back-bye" : "back-timeout"), FINDRA_EVENT_CHANGED) << "found twice";
        const std::string later = byBye ? "later-bye" : "later-timeout";
        real_.Send(real_.Notify(Doc(kRealAddr, later.c_str())), Engine());
        EXPECT_TRUE(events_.WaitUntil([&](const std::vector<Event>& ev) {
            return Count(ev, FINDRA_EVENT_CHANGED, kMacText, later) == 1;
        }));
    }
}

// An ANSWER counts only when it echoes one of our PROBEs, and those ids are
// not a counter that a forger could run ahead of.
TEST_F(SearchTrust, AnAnswerToNoProbeOfOursIsIgnoredAndProbeIdsAreRandom) {
    std::vector<uint32_t> ids;
    for (int pass = 0; pass < 4; ++pass) {
        engine_->Manual();
        Message m;
        sockaddr_in from{};
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(real_.ReceiveType(qyn::dsp1::kProbe, m, from));
            ids.push_back(m.header.requestId);
        }
    }
    const Mac other = {0x00, 0x1a, 0x2b, 0x00, 0x00, 0x01};
    ScriptedDevice unasked(other, kForgerAddr);
    const uint32_t guessed[] = {0, ids.back() + 1, ids.back() + 2};
    for (uint32_t id : guessed) {
        unasked.Send(unasked.Answer(id, Doc(kForgerAddr, "unasked")), Engine());
    }
    Sentinel();
    EXPECT_EQ(Count(events_.Snapshot(), FINDRA_EVENT_FOUND, "", "unasked"), 0u);
    std::set<uint32_t> distinct(ids.begin(), ids.end());
    EXPECT_EQ(distinct.size(), ids.size());
    int steps = 0;
    for (size_t i = 1; i < ids.size(); ++i) steps += ids[i] == ids[i - 1] + 1 ? 1 : 0;
    EXPECT_EQ(steps, 0) << "sequential request ids";
}

// An ACK counts only when signed by the pinned identity (from any address,
// the pinned one too), for the request id and MAC outstanding: the
// activation waits for the device's own ACK.
TEST_F(SearchTrust, ForgedAckDoesNotCompleteAnActivation) {
    FindraSearchConfig c = Config();
    c.timings.activateAckWait = 3000ms;
    c.timings.resendEvery = 1000ms;
    Start(c);
    ASSERT_EQ(Pin(), FINDRA_EVENT_FOUND);
    ScriptedDevice samePlace(kMac, kRealAddr);
    std::set<uint32_t> seen;
    for (const bool deviceAcks : {true, false}) {
        SCOPED_TRACE(deviceAcks ? "the device acknowledges" : "only forged ACKs");
        std::atomic<bool> realAckSent{false};
        std::thread dev([&] {
            Message m;
            sockaddr_in from{};
            // Resent copies of the last row's request are skipped.
            do {
                if (!real_.ReceiveType(qyn::dsp1::kActivate, m, from, 5000)) return;
            } while (!seen.insert(m.header.requestId).second);
            const uint32_t id = m.header.requestId;
            const Mac otherMac = {0x00, 0x1a, 0x2b, 0x00, 0x00, 0x02};
            forger_.Send(forger_.Ack(id), Engine());
            samePlace.Send(samePlace.Ack(id), Engine());
            real_.Send(real_.Ack(id + 1), Engine());
            real_.Send(real_.Ack(id, 0, &otherMac), Engine());
            Sentinel();
            if (deviceAcks) {
                realAckSent = true;
                real_.Send(real_.Ack(id), Engine());
            }
        });
        const int rc = engine_->Activate("5.2.0", kRealAddr, 80, "First#2026", 0);
        const bool waited = realAckSent.load();
        dev.join();
        if (deviceAcks) {
            EXPECT_EQ(rc, FINDRA_ACTIVATE_OK);
            EXPECT_TRUE(waited) << "completed before the device's ACK";
        } else {
            EXPECT_EQ(rc, FINDRA_ERR_NO_ANSWER);
        }
    }
}

// What a stranger who saw a request can send as its ACK: the request's id
// and MAC, the device's public identity key, a result (0, or a refusal), a
// signature it cannot make, and for proof random bytes (variant 0), none
// (1), or the device's proof of an earlier request (2).
std::vector<uint8_t> ForgedAck(const ScriptedDevice& device, uint32_t id, int variant,
                               const qyn::test::Bytes& earlierProof) {
    static std::mt19937 random(0x68a);
    const auto noise = [](size_t n) {
        qyn::test::Bytes b(n);
        for (auto& x : b) x = static_cast<uint8_t>(random());
        return b;
    };
    qyn::test::Bytes body;
    qyn::test::AppendTlv(body, qyn::test::kTlvIdentity, device.identity().publicKey());
    if (variant % 3 == 0) qyn::test::AppendTlv(body, qyn::test::kTlvAckProof, noise(32));
    if (variant % 3 == 2) qyn::test::AppendTlv(body, qyn::test::kTlvAckProof, earlierProof);
    qyn::test::AppendTlv(body, qyn::test::kTlvSignature, noise(64));
    return qyn::test::Dsp1Datagram({.type = qyn::test::kDsp1Ack,
                                    .requestId = id,
                                    .mac = device.mac(),
                                    .result = variant % 2 == 0 ? 5 : 0},
                                   body);
}

// Whoever sees a request (a RESTORE goes to the group) knows its id and MAC,
// and may answer before the device does, from the device's own address or
// from elsewhere, with the device's public identity key, any result and the
// best proof it can make. None of it completes, fails or holds up the
// request: the device's own ACK completes it with the device's result, and
// every forged ACK, before or after it and however many, is dropped as a
// rejection.
TEST_F(SearchTrust, ForgedAcksFailNoRequest) {
    FindraSearchConfig c = Config();
    // Long waits, never reached when all goes well: a busy machine may be
    // slow to hand the device its request.
    c.timings.restoreAckWait = 10s;
    c.timings.activateAckWait = 10s;
    c.timings.resendEvery = 5s;
    Start(c);
    ASSERT_EQ(Pin(), FINDRA_EVENT_FOUND);
    ScriptedDevice samePlace(kMac, kRealAddr);  // the device's own address, forged
    enum Kind { kRestore, kActivate, kSetCfg };
    struct Row {
        const char* name;
        Kind kind;
        int atDevice;   // forged ACKs from the device's address
        int elsewhere;  // and from another
        bool after;     // the same again after the device's ACK
    };
    const Row rows[] = {
        {"RESTORE, 4 from the device's address first", kRestore, 4, 0, false},
        {"RESTORE, 4 from elsewhere first", kRestore, 0, 4, false},
        {"RESTORE, 2 and 2, before and after", kRestore, 2, 2, true},
        {"RESTORE, 64 from the device's address first", kRestore, 64, 0, false},
        {"ACTIVATE, 4 from the device's address first", kActivate, 4, 0, false},
        {"ACTIVATE, 4 from elsewhere first", kActivate, 0, 4, false},
        {"ACTIVATE, 2 and 2, before and after", kActivate, 2, 2, true},
        {"ACTIVATE, 64 from the device's address first", kActivate, 64, 0, false},
        {"SETCFG, 4 from the device's address first", kSetCfg, 4, 0, false},
        {"SETCFG, 4 from elsewhere first", kSetCfg, 0, 4, false},
        {"SETCFG, 2 and 2, before and after", kSetCfg, 2, 2, true},
        {"SETCFG, 64 from the device's address first", kSetCfg, 64, 0, false},
    };
    constexpr int kRounds = 3;
    std::set<uint32_t> seen;
    qyn::test::Bytes earlierProof(32, 0x5a);
    int requests = 0, failed = 0;
    for (const Row& row : rows) {
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(std::string(row.name) + ", round " + std::to_string(round));
            const uint64_t rejectedBefore = engine_->Stats().acksRejected;
            uint64_t forged = 0;
            std::atomic<bool> deviceAcked{false};
            std::thread dev([&] {
                const uint8_t type = row.kind == kRestore    ? qyn::dsp1::kRestore
                                     : row.kind == kActivate ? qyn::dsp1::kActivate
                                                             : qyn::dsp1::kSetCfg;
                Message m;
                sockaddr_in from{};
                // Resent copies of an earlier round's request are skipped.
                do {
                    if (!real_.ReceiveType(type, m, from, 20000)) return;
                } while (!seen.insert(m.header.requestId).second);
                const uint32_t id = m.header.requestId;
                const auto forge = [&] {
                    for (int i = 0; i < row.atDevice + row.elsewhere; ++i) {
                        ScriptedDevice& who = i < row.atDevice ? samePlace : forger_;
                        who.Send(ForgedAck(real_, id, i, earlierProof), Engine());
                        ++forged;
                    }
                };
                forge();
                const auto ack = real_.Ack(id, 0);
                EXPECT_TRUE(real_.Opened(id));
                earlierProof.assign(ack.end() - (6 + 64) - 32, ack.end() - (6 + 64));
                deviceAcked = true;
                real_.Send(ack, Engine());
                if (row.after) forge();
            });
            int rc = 0, expected = 0;
            switch (row.kind) {
                case kRestore:
                    rc = engine_->RestoreDefault(kMac);
                    expected = 0;
                    break;
                case kActivate:
                    rc = engine_->Activate("5.2.0", kRealAddr, 80, "First#2026", 0);
                    expected = FINDRA_ACTIVATE_OK;
                    break;
                case kSetCfg:
                    rc = engine_->SetConfig(kMac, "<searchSetIP password=\"x\"/>");
                    expected = 1;
                    break;
            }
            const bool completedAfterTheDevice = row.kind == kSetCfg || deviceAcked.load();
            dev.join();
            Sentinel();  // every forged ACK handled
            const uint64_t rejected = engine_->Stats().acksRejected - rejectedBefore;
            EXPECT_EQ(rc, expected);
            EXPECT_TRUE(completedAfterTheDevice) << "completed before the device's ACK";
            EXPECT_EQ(rejected, forged) << "a forged ACK was taken, or the device's was refused";
            ++requests;
            failed += rc != expected || !completedAfterTheDevice || rejected != forged ? 1 : 0;
        }
    }
    EXPECT_EQ(failed, 0) << failed << " of " << requests << " requests failed";
}

// The device's ACK reaches the library's socket in time, but the library's
// thread gets no core until past the request's deadline (held in a callback,
// as a busy machine holds it), and hundreds of datagrams came before the ACK:
// a stranger's bad datagrams, replays of the device's own NOTIFY from its
// address, or forged ACKs. The request completes with the device's result:
// a deadline is judged only after what is at the socket was read, and an
// ACK that matches a waiting request is proved as it is read, ahead of the
// queue. (Each row is behind more datagrams than one wake of the thread
// handles: with the ACK handled in its turn, each failed.)
TEST_F(SearchTrust, AnAckAtTheSocketCompletesItsRequestWhateverQueuedBeforeIt) {
    FindraSearchConfig c = Config();
    c.timings.resendEvery = 10s;
    Start(c);
    ASSERT_EQ(Pin(), FINDRA_EVENT_FOUND);
    ScriptedDevice samePlace(kMac, kRealAddr);  // the device's own address, forged
    constexpr int kBefore = 600;
    enum Before { kStrangersJunk, kOwnReplays, kForgedAcks };
    struct Row {
        const char* name;
        uint8_t type;  // RESTORE or ACTIVATE
        Before before;
    };
    const Row rows[] = {
        {"RESTORE behind a stranger's bad datagrams", qyn::dsp1::kRestore, kStrangersJunk},
        {"RESTORE behind replays of the device's NOTIFY", qyn::dsp1::kRestore, kOwnReplays},
        {"RESTORE behind forged ACKs from the device's address", qyn::dsp1::kRestore, kForgedAcks},
        {"ACTIVATE behind a stranger's bad datagrams", qyn::dsp1::kActivate, kStrangersJunk},
        {"ACTIVATE behind replays of the device's NOTIFY", qyn::dsp1::kActivate, kOwnReplays},
        {"ACTIVATE behind forged ACKs from the device's address", qyn::dsp1::kActivate,
         kForgedAcks},
    };
    const auto replayed = real_.Notify(Doc(kRealAddr, "real"));
    int stalls = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string stall = "stall-" + std::to_string(++stalls);
        events_.HoldAt(stall);
        const auto wait =
            row.type == qyn::dsp1::kRestore ? c.timings.restoreAckWait : c.timings.activateAckWait;
        bool held = false;
        std::thread dev([&] {
            Message m;
            sockaddr_in from{};
            if (!real_.ReceiveType(row.type, m, from, 20000)) {
                events_.Release();
                return;
            }
            const uint32_t id = m.header.requestId;
            // The thread is held after it sent the request: its deadline is
            // at most a wait past the moment it was held.
            sentinel_.Send(sentinel_.Notify(Doc("127.1.0.9", stall.c_str())), Engine());
            const auto since = events_.WaitHeld(20s);
            held = since.has_value();
            if (!held) {
                events_.Release();
                return;
            }
            const qyn::test::Bytes proof(32, 0x5a);
            for (int i = 0; i < kBefore; ++i) {
                switch (row.before) {
                    case kStrangersJunk:
                        forger_.Send(qyn::test::Bytes(40, static_cast<uint8_t>(i)), Engine());
                        break;
                    case kOwnReplays:
                        real_.Send(replayed, Engine());
                        break;
                    case kForgedAcks:
                        samePlace.Send(ForgedAck(real_, id, i, proof), Engine());
                        break;
                }
            }
            real_.Send(real_.Ack(id, 0), Engine());
            // Released once the deadline has passed: the thread looks at the
            // deadline first, with the ACK waiting at the socket.
            while (std::chrono::steady_clock::now() <= *since + wait + 1ms) {
                std::this_thread::sleep_until(*since + wait + 2ms);
            }
            events_.Release();
        });
        const int rc = row.type == qyn::dsp1::kRestore
                           ? engine_->RestoreDefault(kMac)
                           : engine_->Activate("5.2.0", kRealAddr, 80, "First#2026", 0);
        dev.join();
        EXPECT_TRUE(held) << "the library's thread was never held";
        EXPECT_EQ(rc, row.type == qyn::dsp1::kRestore ? 0 : FINDRA_ACTIVATE_OK);
        Sentinel();  // what queued before the ACK is handled before the next row
    }
}

// A key seen only in a NOTIFY is not pinned: a SETCFG first asks the device
// with a key PROBE and is sealed to the key its ANSWER brings.
TEST_F(SearchTrust, ANotifiedKeyIsNotTrustedUntilTheDeviceAnswersAProbe) {
    real_.Send(real_.Notify(Doc(kRealAddr, "notified")), Engine());
    ASSERT_TRUE(events_.WaitUntil([](const std::vector<Event>& ev) {
        return Count(ev, FINDRA_EVENT_CHANGED, kMacText, "notified") == 1;
    }));
    bool keyProbe = false;
    std::thread dev([&] {
        Message m;
        sockaddr_in from{};
        if (!real_.Receive(m, from)) return;
        keyProbe = m.header.type == qyn::dsp1::kProbe && m.header.mac == kMac;
        if (keyProbe) real_.Send(real_.Answer(m.header.requestId, Doc(kRealAddr)), from);
    });
    EXPECT_EQ(engine_->SetConfig(kMac, "<searchSetIP password=\"x\"/>"), 1);
    dev.join();
    EXPECT_TRUE(keyProbe) << "sealed to a key nobody confirmed";
    Message m;
    sockaddr_in from{};
    ASSERT_TRUE(real_.ReceiveType(qyn::dsp1::kSetCfg, m, from));
    std::string opened;
    EXPECT_TRUE(qyn::dsp1::OpenSealed(m, real_.privateKey(), opened));
}

// A RESTORE is sealed as every request: for a MAC listed only by its NOTIFY
// (no key anyone confirmed), it first asks the device with one key PROBE
// and is sealed to the key its ANSWER brings; with no answer in the wait it
// is refused, and nothing goes to the device.
TEST_F(SearchTrust, ARestoreForAnUnconfirmedKeyProbesFirst) {
    real_.Send(real_.Notify(Doc(kRealAddr, "notified")), Engine());
    ASSERT_TRUE(events_.WaitUntil([](const std::vector<Event>& ev) {
        return Count(ev, FINDRA_EVENT_CHANGED, kMacText, "notified") == 1;
    }));
    for (const bool answers : {false, true}) {
        SCOPED_TRACE(answers ? "the device answers the key PROBE" : "nobody answers");
        bool keyProbe = false, restoreOpened = false, restoreSent = false;
        std::thread dev([&] {
            Message m;
            sockaddr_in from{};
            if (!real_.Receive(m, from)) return;
            keyProbe = m.header.type == qyn::dsp1::kProbe && m.header.mac == kMac;
            if (!keyProbe || !answers) return;
            real_.Send(real_.Answer(m.header.requestId, Doc(kRealAddr)), from);
            if (!real_.ReceiveType(qyn::dsp1::kRestore, m, from)) return;
            restoreSent = true;
            std::string opened = "untouched";
            restoreOpened = qyn::dsp1::OpenSealed(m, real_.privateKey(), opened) && opened.empty();
            real_.Send(real_.Ack(m.header.requestId, 0), Engine());
        });
        const int rc = engine_->RestoreDefault(kMac);
        dev.join();
        EXPECT_TRUE(keyProbe) << "no key PROBE first";
        if (answers) {
            EXPECT_EQ(rc, 0);
            EXPECT_TRUE(restoreOpened) << "not sealed to the key the device's ANSWER brought";
        } else {
            EXPECT_EQ(rc, FINDRA_ERR_NO_KEY);
            Message m;
            sockaddr_in from{};
            EXPECT_FALSE(real_.ReceiveType(qyn::dsp1::kRestore, m, from, 300))
                << "a RESTORE went out without a key";
            EXPECT_FALSE(restoreSent);
        }
    }
}

// The device restarts with a new key and says nothing (no BYE, its NOTIFY
// lost). The RESTORE sealed to its old key gets no ACK; at its first resend
// it asks once for the current key. A stranger's answer (its own identity)
// and a replay of the device's NOTIFY from before the restart change
// nothing; the device's fresh answer brings the new key, and the request is
// sealed again to it and completes within its wait.
TEST_F(SearchTrust, ARequestWithoutAckAsksOnceForTheKeyAndIsSealedToTheNewOne) {
    FindraSearchConfig c = Config();
    c.timings.restoreAckWait = 5s;  // a limit, never waited out when all goes well
    Start(c);
    ASSERT_EQ(Pin(), FINDRA_EVENT_FOUND);
    // The device's NOTIFY before the restart, taken: to replay with its key.
    const auto oldNotify = real_.Notify(qyn::test::Doc(kRealAddr, "before the restart"));
    real_.Send(oldNotify, Engine());
    ASSERT_TRUE(events_.WaitUntil([](const std::vector<Event>& ev) {
        return Count(ev, FINDRA_EVENT_CHANGED, kMacText, "before the restart") == 1;
    }));
    qyn::test::Dsp1Identity identity = real_.identity();
    identity.Reboot();
    ScriptedDevice restarted(kMac, kRealAddr, identity);  // the same identity, a new key

    int oldSealed = 0, newSealed = 0, forgerOpened = 0;
    std::set<uint32_t> keyProbes;  // by id: to the group and to the entry's address
    std::thread dev([&] {
        Message m;
        sockaddr_in from{};
        while (real_.Receive(m, from, 3000)) {
            std::string opened;
            if (m.header.type == qyn::dsp1::kRestore) {
                if (qyn::dsp1::OpenSealed(m, forger_.privateKey(), opened)) ++forgerOpened;
                if (qyn::dsp1::OpenSealed(m, real_.privateKey(), opened)) ++oldSealed;
                restarted.Hear(m);
                if (restarted.Opened(m.header.requestId)) {
                    ++newSealed;
                    restarted.Send(restarted.Ack(m.header.requestId, 0), Engine());
                    return;
                }
            } else if (m.header.type == qyn::dsp1::kProbe && m.header.mac == kMac) {
                const uint32_t id = m.header.requestId;
                keyProbes.insert(id);
                forger_.Send(forger_.Answer(id, qyn::test::Doc(kRealAddr, "stranger")), Engine());
                real_.Send(oldNotify, Engine());
                restarted.Send(restarted.Answer(id, qyn::test::Doc(kRealAddr, "restarted")),
                               Engine());
            }
        }
    });
    EXPECT_EQ(engine_->RestoreDefault(kMac), 0);
    dev.join();
    EXPECT_EQ(keyProbes.size(), 1u) << "not asked once";
    EXPECT_GE(oldSealed, 1) << "not first sealed to the key it had";
    EXPECT_EQ(newSealed, 1) << "not sealed to the new key";
    EXPECT_EQ(forgerOpened, 0) << "sealed to the stranger";
}

// One address floods the table with made-up MACs: it gets 64 entries, and
// the real device is still listed.
TEST_F(SearchTrust, OneAddressHoldsAtMost64DevicesAndTheRealOneIsStillListed) {
    const int kFlood = 4200;  // more than the whole table
    for (int i = 0; i < kFlood; ++i) {
        const Mac mac = FloodMac(i);
        forger_.Send(forger_.Notify(Doc(kForgerAddr, "flood"), nullptr, &mac), Engine());
        if (i % 100 == 99) Sentinel();  // paced: the socket drops none
    }
    Sentinel();
    std::set<std::string> taken;
    for (const auto& e : events_.Snapshot()) {
        if (e.xml.find("flood") != std::string::npos) taken.insert(e.mac);
    }
    EXPECT_EQ(taken.size(), 64u);
    EXPECT_EQ(Pin(), FINDRA_EVENT_FOUND);
}

// 10,000 made-up MACs from 200 addresses, sent again and again, fill the
// table with entries nobody pinned. A real device that answers a search late
// is listed at once, stays listed through the next rounds, and gets its
// password sealed to its own key: unpinned entries never keep out or push
// out a pinned one.
TEST_F(SearchTrust, ARefreshedFloodFromManyAddressesKeepsNoRealDeviceOut) {
    SentinelBack();  // pinned first, so that its NOTIFYs pass a full table
    constexpr int kSources = 200;
    constexpr int kMacsPerSource = 50;
    std::vector<std::unique_ptr<ScriptedDevice>> sources;
    for (int i = 0; i < kSources; ++i) {
        const std::string addr =
            "127.3." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        sources.push_back(std::make_unique<ScriptedDevice>(FloodMac(i), addr.c_str()));
    }
    const auto flood = [&](int round) {
        int sent = 0;
        for (int m = 0; m < kMacsPerSource; ++m) {
            for (int i = 0; i < kSources; ++i) {
                const Mac mac = FloodMac(i * kMacsPerSource + m);
                const std::string name = "flood-" + std::to_string(round);
                sources[i]->Send(sources[i]->Notify(Doc("127.3.0.1", name.c_str()), nullptr, &mac),
                                 Engine());
                if (++sent % 100 == 0) Sentinel();  // paced: the socket drops none
            }
        }
        Sentinel();
    };
    const auto listedNow = [&] {
        std::set<std::string> listed;
        for (const auto& e : events_.Snapshot()) {
            if (e.xml.find("flood-") != std::string::npos) listed.insert(e.mac);
        }
        return listed;
    };
    // Rounds until the shared checks (half of all) have listed the table
    // full, two at least (each round is as long as the machine takes to send
    // it, so the rounds needed are not known before).
    int round = 0;
    while (round < 2 || (listedNow().size() <= 4000 && round < 40)) flood(round++);
    const std::set<std::string> listed = listedNow();
    EXPECT_GT(listed.size(), 4000u);
    EXPECT_LE(listed.size(), 4096u) << "the table holds at most 4096 entries";

    EXPECT_EQ(Pin("late real"), FINDRA_EVENT_FOUND) << "the real device was kept out";
    flood(round);
    ASSERT_EQ(engine_->SetConfig(kMac, "<searchSetIP password=\"net\"/>"), 1);
    Message m;
    sockaddr_in from{};
    ASSERT_TRUE(real_.ReceiveType(qyn::dsp1::kSetCfg, m, from));
    std::string opened;
    EXPECT_TRUE(qyn::dsp1::OpenSealed(m, real_.privateKey(), opened)) << "its own key";
}

// The forger's entries are reported gone after the gone time-out, dropped
// one time-out later, and its slots free again only then.
TEST_F(SearchTrust, EntriesGoneLongerThanTheTimeOutAreDropped) {
    for (int i = 0; i <= 64; ++i) {
        const Mac mac = FloodMac(i);
        forger_.Send(forger_.Notify(Doc(kForgerAddr, "flood"), nullptr, &mac), Engine());
    }
    Sentinel();
    const std::string last = MacText(FloodMac(64));
    ASSERT_EQ(Count(events_.Snapshot(), 3, "", "flood"), 64u);
    ASSERT_EQ(Count(events_.Snapshot(), 3, last), 0u);
    bool admitted = false;
    for (const bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "gone for longer than the time-out" : "just gone");
        clock_.Advance(kLoopbackGoneTimeout + 1ms);
        SilentPass();
        // The sentinel went silent too: it answers a search, so that its
        // NOTIFYs count again.
        SentinelBack();
        const Mac late = FloodMac(64);
        forger_.Send(forger_.Notify(Doc(kForgerAddr, "late"), nullptr, &late), Engine());
        Sentinel();
        admitted = Count(events_.Snapshot(), 3, last) > 0;
        EXPECT_EQ(admitted, dropped) << "the gone entries hold their slots until dropped";
    }
    EXPECT_TRUE(admitted);
    const auto ev = events_.Snapshot();
    EXPECT_EQ(Count(ev, FINDRA_EVENT_GONE, "", "flood"), 64u) << "reported gone before dropped";
}

// The cases that read the log: a flood of bad datagrams writes one line per
// source and period with a count, not one line per datagram; a refused
// sealing says why.
class SearchRejectionLog : public SearchTrust {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("qyn-search-log-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        GetLogInstance()->SetLogFolder(dir_.string());
        // The cases read the search's own summing of rejections: the log's
        // limit of lines a second per source line, which the cases before
        // may have used up, must not hold a line back.
        GetLogInstance()->SetRepeatLimit(0);
        Start(LogConfig());
    }
    FindraSearchConfig LogConfig() const {
        FindraSearchConfig c = Config();
        c.timings.rejectLogEvery = 1h;  // the whole flood falls in one period
        // No case here waits for a request to go unanswered: a busy machine
        // may take its time to pass a device's ACK on.
        c.timings.restoreAckWait = 60s;
        c.timings.activateAckWait = 60s;
        return c;
    }
    void TearDown() override {
        GetLogInstance()->SetRepeatLimit(kLogRepeatLimit);
        GetLogInstance()->SetLogFolder("");
        std::filesystem::remove_all(dir_);
    }
    // Log lines about rejections from the forger's address, and the sum of
    // the counts they give.
    std::vector<std::string> ForgerLines(uint64_t& total) {
        std::vector<std::string> out;
        total = 0;
        std::ifstream in(GetLogInstance()->CurrentFile());
        const std::string tag = std::string(" from ") + kForgerAddr;
        for (std::string line; std::getline(in, line);) {
            if (line.find(tag) == std::string::npos) continue;
            out.push_back(line);
            const size_t at = line.find("rejected ");
            if (at != std::string::npos) total += std::stoull(line.substr(at + 9));
        }
        return out;
    }
    bool LogHas(const std::string& text) { return LogCount(text) > 0; }
    size_t LogCount(const std::string& text) {
        std::ifstream in(GetLogInstance()->CurrentFile());
        size_t n = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.find(text) != std::string::npos) ++n;
        }
        return n;
    }
    std::filesystem::path dir_;
};

// Answers every key PROBE for the MAC that reaches `who` with its own
// identity, and notes whether a password-carrying request reached it.
class KeyProbeAnswerer {
public:
    explicit KeyProbeAnswerer(ScriptedDevice& who, sockaddr_in engine)
        : thread_([this, &who, engine] {
              while (!stop_) {
                  Message m;
                  sockaddr_in from{};
                  if (!who.Receive(m, from, 20)) continue;
                  if (m.header.type == qyn::dsp1::kProbe && m.header.mac == kMac) {
                      ++probes_;
                      who.Send(who.Answer(m.header.requestId, Doc(kForgerAddr, "key answer")),
                               engine);
                  }
                  if (m.header.type == qyn::dsp1::kSetCfg ||
                      m.header.type == qyn::dsp1::kActivate) {
                      ++sealed_;
                  }
              }
          }) {}
    ~KeyProbeAnswerer() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int probes() const { return probes_; }
    int sealed() const { return sealed_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> probes_{0}, sealed_{0};
    std::thread thread_;
};

// A stranger's NOTIFY comes before the real device's first ANSWER and makes
// an entry at the stranger's address. Sealing for it asks the group (where
// the real device hears) and that address: two identities answer for the
// MAC, so neither the network password nor the activation password goes
// out, and a warning says why. The real device is then listed with its own
// key at its first ANSWER.
TEST_F(SearchRejectionLog, ANotifyFirstStrangerGetsNoPasswordAndTwoIdentitiesRefuseSealing) {
    // Long enough for both answers on a loaded machine: with one of them
    // late, the other would be the only identity.
    FindraSearchConfig c = Config();
    c.timings.keyProbeWait = 2s;
    Start(c);
    forger_.Send(forger_.Notify(Doc(kRealAddr, "stranger first")), Engine());
    ASSERT_TRUE(events_.WaitUntil([](const std::vector<Event>& ev) {
        return Count(ev, FINDRA_EVENT_CHANGED, kMacText, "stranger first") == 1;
    }));
    {
        KeyProbeAnswerer stranger(forger_, Engine());
        KeyProbeAnswerer real(real_, Engine());
        EXPECT_EQ(engine_->SetConfig(kMac, "<searchSetIP password=\"net\"/>"), 0);
        EXPECT_EQ(engine_->Activate("5.2.0", kRealAddr, 80, "First#2026", 0), FINDRA_ERR_NO_KEY);
        Sentinel();
        stranger.Stop();
        real.Stop();
        EXPECT_GE(stranger.probes(), 1) << "the entry's address was not asked";
        EXPECT_GE(real.probes(), 1) << "the group was not asked";
        EXPECT_EQ(stranger.sealed() + real.sealed(), 0) << "a password went out";
    }
    EXPECT_TRUE(LogHas("2 identities answer for mac 00:1A:2B:3C:4D:5E, request refused"));

    EXPECT_EQ(Pin(), FINDRA_EVENT_FOUND);
    forger_.Send(forger_.Notify(Doc(kForgerAddr, "stranger again")), Engine());
    Sentinel();
    EXPECT_EQ(Count(events_.Snapshot(), 3, kMacText, "stranger again"), 0u);
    ASSERT_EQ(engine_->SetConfig(kMac, "<searchSetIP password=\"net\"/>"), 1);
    Message m;
    sockaddr_in from{};
    ASSERT_TRUE(real_.ReceiveType(qyn::dsp1::kSetCfg, m, from));
    std::string opened;
    EXPECT_TRUE(qyn::dsp1::OpenSealed(m, real_.privateKey(), opened));
    EXPECT_FALSE(qyn::dsp1::OpenSealed(m, forger_.privateKey(), opened));
}

TEST_F(SearchRejectionLog, ABadDatagramFloodLogsOneLinePerSourceAndPeriod) {
    const int kFlood = 100000;
    const std::vector<uint8_t> bad = {'D', 'S', 'P', '1', 9};
    for (int i = 0; i < kFlood; ++i) {
        forger_.Send(bad, Engine());
        if (i % 1000 == 999) Sentinel();  // paced: the socket drops none
    }
    Sentinel();
    uint64_t total = 0;
    EXPECT_EQ(ForgerLines(total).size(), 1u) << "the first rejection of the period";
    EXPECT_EQ(total, 1u);
    engine_->Quit();  // the rest of the period's count is written at shut-down
    const auto lines = ForgerLines(total);
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_EQ(total, static_cast<uint64_t>(kFlood));
}

// --- Identity that holds: pins, freshness, budgets, cost, events ---

// An ANSWER whose T4 is `identityKey` and whose signature is R = the
// identity point, S = 0: a plain Ed25519 check takes it for any message
// when the key is of small order.
std::vector<uint8_t> WeakKeyPresence(uint8_t type, uint32_t id, const Mac& mac,
                                     const std::string& xml, const qyn::dsp1::Key& identityKey) {
    qyn::test::Bytes body;
    qyn::test::AppendTlv(body, qyn::test::kTlvXml, xml);
    qyn::test::AppendTlv(body, qyn::test::kTlvKey, identityKey);
    const uint8_t pair[8] = {1, 0, 0, 0, 1, 0, 0, 0};
    qyn::test::AppendTlv(body, qyn::test::kTlvFreshness, pair);
    qyn::test::AppendTlv(body, qyn::test::kTlvIdentity, identityKey);
    std::array<uint8_t, 64> sig{};
    sig[0] = 1;  // R: the identity point; S: 0
    qyn::test::AppendTlv(body, qyn::test::kTlvSignature, sig);
    qyn::test::Dsp1Header h{.type = type, .requestId = id, .mac = mac};
    h.bodyLength = static_cast<uint32_t>(body.size());
    return qyn::test::Concat({qyn::test::EncodeDsp1Header(h), body});
}

// A flood of 5 x 4,096 made-up MACs, each ANSWER signed by the forger's
// key from one address, after the real device was pinned and then went
// away (BYE, dropped from the list). A stranger then claims its MAC: it is
// not taken for the device, and no password is sealed to it.
TEST_F(SearchTrust, APinFloodEvictsNoPinAndTheStrangerGetsNoPassword) {
    ASSERT_EQ(Pin(), FINDRA_EVENT_FOUND);
    real_.Send(real_.Bye(), Engine());
    ASSERT_TRUE(events_.WaitUntil(
        [](const std::vector<Event>& ev) { return Count(ev, FINDRA_EVENT_GONE, kMacText) == 1; }));
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // A pass whose PROBE id the forger sniffs.
        Drain();
        engine_->Manual();
        Message m;
        sockaddr_in from{};
        ASSERT_TRUE(real_.ReceiveType(qyn::dsp1::kProbe, m, from));
        for (int i = 0; i < 4096; ++i) {
            const Mac mac = FloodMac(round * 4096 + i);
            forger_.Send(qyn::test::SignedDatagram(
                             forger_.identity(), qyn::test::kDsp1Answer, m.header.requestId, mac,
                             Doc(kForgerAddr, "pin flood"), forger_.publicKey()),
                         Engine());
            if (i % 500 == 499) Sentinel();  // paced: the socket drops none
        }
        Sentinel();
        // Gone, then dropped: their pins alone remain.
        for (int step = 0; step < 2; ++step) {
            clock_.Advance(kLoopbackGoneTimeout + 1ms);
            SilentPass();
        }
        SentinelBack();
    }
    Drain();
    engine_->Manual();
    Message m;
    sockaddr_in from{};
    ASSERT_TRUE(real_.ReceiveType(qyn::dsp1::kProbe, m, from));
    forger_.Send(forger_.Answer(m.header.requestId, Doc(kForgerAddr, "stranger claims")), Engine());
    Sentinel();
    EXPECT_EQ(Count(events_.Snapshot(), FINDRA_EVENT_FOUND, kMacText, "stranger claims"), 0u)
        << "the real device's pin was evicted";
    {
        KeyProbeAnswerer stranger(forger_, Engine());
        // Only what the stranger answers is under test here.
        (void)engine_->SetConfig(kMac, "<searchSetIP password=\"net\"/>");
        stranger.Stop();
        EXPECT_EQ(stranger.sealed(), 0) << "a password was sent to the stranger's address";
    }
    // SetConfig returns once its datagram is out: one sent is queued here.
    while (real_.ReceiveType(qyn::dsp1::kSetCfg, m, from, 50)) {
        std::string opened;
        EXPECT_FALSE(qyn::dsp1::OpenSealed(m, forger_.privateKey(), opened))
            << "a password was sealed to the stranger";
    }
    // The real device comes back with its own identity and is followed.
    EXPECT_EQ(AnswerPass(real_, kRealAddr, "real back"), FINDRA_EVENT_FOUND);
}

// One address, one key: 4,100 ANSWERs to a sniffed PROBE id, sent again.
// The address gets 64 entries, pinned ones counted; a real device that
// comes later is listed in the next pass; changed documents reach the
// program at most once per device and second.
TEST_F(SearchTrust, OneKeyFromOneAddressLocksNoDeviceOut) {
    FindraSearchConfig c = Config();
    c.timings.changedEventEvery = 1000ms;
    Start(c);
    Drain();
    engine_->Manual();
    Message m;
    sockaddr_in from{};
    ASSERT_TRUE(real_.ReceiveType(qyn::dsp1::kProbe, m, from));
    const auto started = std::chrono::steady_clock::now();
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 4100; ++i) {
            const Mac mac = FloodMac(i);
            forger_.Send(qyn::test::SignedDatagram(
                             forger_.identity(), qyn::test::kDsp1Answer, m.header.requestId, mac,
                             Doc(kForgerAddr, ("lock " + std::to_string(round)).c_str()),
                             forger_.publicKey()),
                         Engine());
        }
        // Unpaced: datagrams the socket drops make no difference, the
        // address's budget is spent by the first ones. Each sentinel waits
        // for the once-a-second rule.
        Sentinel();
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
            .count();
    std::map<std::string, int> perMac;
    for (const auto& e : events_.Snapshot()) {
        if (e.xml.find("lock ") != std::string::npos) ++perMac[e.mac];
    }
    EXPECT_EQ(perMac.size(), 64u) << "one address holds at most 64 entries, pinned or not";
    for (const auto& [mac, n] : perMac) {
        // The found event, then at most one changed event a second.
        EXPECT_LE(n, 2 + seconds) << mac;
    }
    EXPECT_EQ(Pin("late real"), FINDRA_EVENT_FOUND) << "the real device was kept out";
}

// A changed document reaches the program at most once a second per
// device, and the latest one is not lost: it comes at the period's end.
TEST_F(SearchTrust, ChangedDocumentsReachTheProgramOnceASecondAndTheLastOneArrives) {
    FindraSearchConfig c = Config();
    c.timings.changedEventEvery = 1000ms;
    Start(c);
    ASSERT_EQ(Pin(), FINDRA_EVENT_FOUND);
    const auto started = std::chrono::steady_clock::now();
    // Fewer than the 200 signature checks a source gets in a second.
    for (int i = 0; i < 150; ++i) {
        real_.Send(real_.Notify(Doc(kRealAddr, ("change " + std::to_string(i)).c_str())), Engine());
        if (i % 50 == 49) Sentinel();
    }
    ASSERT_TRUE(events_.WaitUntil([](const std::vector<Event>& ev) {
        return Count(ev, FINDRA_EVENT_CHANGED, kMacText, "change 149") == 1;
    })) << "the latest document never arrived";
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
            .count();
    EXPECT_LE(Count(events_.Snapshot(), FINDRA_EVENT_CHANGED, kMacText, "change "),
              static_cast<size_t>(2 + seconds));
}

// Captured datagrams sent again, from the device's address and from
// another one: a BYE, and a previous boot's NOTIFY and ANSWER. None gives
// an event or moves the device's address or key.
TEST_F(SearchTrust, ReplayedByeNotifyAndAnswerChangeNothing) {
    ASSERT_EQ(Pin("boot one"), FINDRA_EVENT_FOUND);
    const std::vector<uint8_t> oldAnswer =
        real_.Answer(lastProbeId_, Doc(kRealAddr, "replayed answer"));
    const std::vector<uint8_t> oldNotify = real_.Notify(Doc(kRealAddr, "replayed notify"));
    const std::vector<uint8_t> oldBye = real_.Bye(Doc(kRealAddr, "replayed bye"));
    real_.Send(oldAnswer, Engine());
    ASSERT_TRUE(events_.WaitUntil([](const std::vector<Event>& ev) {
        return Count(ev, FINDRA_EVENT_CHANGED, kMacText, "replayed answer") == 1;
    }));
    real_.Send(oldNotify, Engine());
    ASSERT_TRUE(events_.WaitUntil([](const std::vector<Event>& ev) {
        return Count(ev, FINDRA_EVENT_CHANGED, kMacText, "replayed notify") == 1;
    }));
    real_.Send(oldBye, Engine());
    ASSERT_TRUE(events_.WaitUntil(
        [](const std::vector<Event>& ev) { return Count(ev, FINDRA_EVENT_GONE, kMacText) == 1; }));
    // The device restarts: next boot number, a fresh key, another address.
    qyn::test::Dsp1Identity restarted = real_.identity();
    restarted.Reboot();
    ScriptedDevice moved(kMac, "127.1.0.7", restarted);
    ASSERT_EQ(AnswerPass(moved, "127.1.0.7", "boot two"), FINDRA_EVENT_FOUND);
    const size_t before = events_.Snapshot().size();

    ScriptedDevice samePlace(kMac, kRealAddr);
    for (ScriptedDevice* via : {&samePlace, &forger_}) {
        for (int i = 0; i < 3; ++i) {
            via->Send(oldBye, Engine());
            via->Send(oldNotify, Engine());
            via->Send(oldAnswer, Engine());
        }
    }
    Sentinel();
    const auto ev = events_.Snapshot();
    size_t aboutTheDevice = 0;
    for (size_t i = before; i < ev.size(); ++i) aboutTheDevice += ev[i].mac == kMacText ? 1 : 0;
    EXPECT_EQ(aboutTheDevice, 0u) << "a replay gave an event";
    ASSERT_EQ(engine_->SetConfig(kMac, "<searchSetIP password=\"net\"/>"), 1);
    Message m;
    sockaddr_in from{};
    ASSERT_TRUE(real_.ReceiveType(qyn::dsp1::kSetCfg, m, from));
    std::string opened;
    EXPECT_TRUE(qyn::dsp1::OpenSealed(m, moved.privateKey(), opened)) << "rolled back";
    EXPECT_FALSE(qyn::dsp1::OpenSealed(m, real_.privateKey(), opened));
    // Still followed at its new address: its own next NOTIFY is taken.
    moved.Send(moved.Notify(Doc("127.1.0.7", "boot two later")), Engine());
    EXPECT_TRUE(events_.WaitUntil([](const std::vector<Event>& ev) {
        return Count(ev, FINDRA_EVENT_CHANGED, kMacText, "boot two later") == 1;
    }));
}

// Identity keys that verify anything (the identity point, canonical or
// not, and the order-2 point with its sign bit) are refused: neither a
// NOTIFY nor an ANSWER with one is listed or pinned.
TEST_F(SearchTrust, KeysOfSmallOrderAreRefused) {
    qyn::dsp1::Key identityPoint{}, nonCanonical{}, zeroSign{}, orderTwoSign{};
    identityPoint[0] = 1;
    nonCanonical.fill(0xff);
    nonCanonical[0] = 0xee;  // 2^255 - 19 + 1
    nonCanonical[31] = 0x7f;
    zeroSign[0] = 1;
    zeroSign[31] = 0x80;
    orderTwoSign.fill(0xff);
    orderTwoSign[0] = 0xec;
    const std::pair<const char*, qyn::dsp1::Key> keys[] = {{"identity point", identityPoint},
                                                           {"non-canonical", nonCanonical},
                                                           {"x = 0 with sign", zeroSign},
                                                           {"order 2 with sign", orderTwoSign}};
    Drain();
    engine_->Manual();
    Message m;
    sockaddr_in from{};
    ASSERT_TRUE(real_.ReceiveType(qyn::dsp1::kProbe, m, from));
    int i = 0;
    for (const auto& [what, key] : keys) {
        const Mac mac = FloodMac(++i);
        forger_.Send(WeakKeyPresence(qyn::test::kDsp1Notify, 0, mac, Doc(kForgerAddr, what), key),
                     Engine());
        forger_.Send(WeakKeyPresence(qyn::test::kDsp1Answer, m.header.requestId, kMac,
                                     Doc(kForgerAddr, what), key),
                     Engine());
    }
    Sentinel();
    for (const auto& [what, key] : keys) {
        EXPECT_EQ(Count(events_.Snapshot(), FINDRA_EVENT_FOUND, "", what) +
                      Count(events_.Snapshot(), FINDRA_EVENT_CHANGED, "", what),
                  0u)
            << what;
    }
    EXPECT_EQ(Pin(), FINDRA_EVENT_FOUND) << "a forged key took the device's MAC";
}

// Datagrams that cheap checks tell apart are dropped before their
// signature is checked: an ANSWER to no PROBE of ours, another identity
// for a pinned MAC, a replay, a new MAC from an address at its budget, an
// ACK to no request, a key of small order. A flood of bad signatures from
// one address gets at most 200 checks a second and keeps no device out.
TEST_F(SearchTrust, CheapChecksComeBeforeTheSignature) {
    ASSERT_EQ(Pin(), FINDRA_EVENT_FOUND);
    const std::vector<uint8_t> replay = real_.Notify(Doc(kRealAddr, "taken once"));
    real_.Send(replay, Engine());
    for (int i = 0; i < 64; ++i) {
        const Mac mac = FloodMac(i);
        forger_.Send(forger_.Notify(Doc(kForgerAddr, "budget"), nullptr, &mac), Engine());
    }
    Sentinel();
    qyn::dsp1::Key identityPoint{};
    identityPoint[0] = 1;
    const Mac over = FloodMac(1000);
    const std::pair<const char*, std::vector<uint8_t>> rows[] = {
        {"answer to no probe", forger_.Answer(lastProbeId_ + 1, Doc(kForgerAddr, "x"))},
        {"another identity", forger_.Notify(Doc(kForgerAddr, "x"))},
        {"replay", replay},
        {"over the budget", forger_.Notify(Doc(kForgerAddr, "x"), nullptr, &over)},
        {"ack to no request", forger_.Ack(12345)},
        {"small-order key",
         WeakKeyPresence(qyn::test::kDsp1Notify, 0, over, Doc(kForgerAddr, "x"), identityPoint)},
    };
    for (const auto& [what, datagram] : rows) {
        SCOPED_TRACE(what);
        const uint64_t checks = engine_->Stats().signatureChecks;
        for (int i = 0; i < 50; ++i) forger_.Send(datagram, Engine());
        Sentinel();
        // The sentinel's own NOTIFYs are checked: one, or a few resent.
        EXPECT_LE(engine_->Stats().signatureChecks - checks, 3u);
    }

    // Bad signatures from one address, as fast as it can send.
    std::vector<uint8_t> bad = forger_.Notify(Doc(kForgerAddr, "bad"), nullptr, &over);
    bad.back() ^= 0x01;
    ScriptedDevice flooder(FloodMac(2000), "127.1.0.67");
    const auto before = engine_->Stats();
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 5000; ++i) flooder.Send(bad, Engine());
    Sentinel();
    const auto after = engine_->Stats();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
            .count();
    EXPECT_LE(after.signatureChecks - before.signatureChecks, 200u * (seconds + 1) + 20u);
    EXPECT_EQ(Pin("after the flood"), FINDRA_EVENT_CHANGED) << "the real device was kept out";
}

// The log names the true reason a datagram went unchecked. The fault: a
// device paused by two badly signed copies of its NOTIFY from its address
// (a forger's) had its next datagrams logged as "signature checks of this
// second spent", though a check was left; now the line says its checks are
// paused, and a stranger's address paused for its bad signature says so.
TEST_F(SearchRejectionLog, AnUncheckedDatagramIsLoggedWithItsTrueReason) {
    ASSERT_EQ(Pin(), FINDRA_EVENT_FOUND);
    const auto before = engine_->Stats();
    for (int i = 0; i < 2; ++i) {
        auto bad = real_.Notify(Doc(kRealAddr, "forged"));
        bad.back() ^= 0x01;
        real_.Send(bad, Engine());
    }
    ScriptedDevice stranger(FloodMac(7), "127.1.0.66");
    auto bad = stranger.Notify(Doc("127.1.0.66", "stranger"));
    bad.back() ^= 0x01;
    stranger.Send(bad, Engine());
    // Checked and failed: the pauses last 4 s from here.
    ASSERT_TRUE(qyn::test::WaitFor(
        [&] { return engine_->Stats().signatureChecks - before.signatureChecks >= 3; }, 5000));
    real_.Send(real_.Notify(Doc(kRealAddr, "paused")), Engine());
    stranger.Send(stranger.Notify(Doc("127.1.0.66", "paused")), Engine());
    ASSERT_TRUE(qyn::test::WaitFor(
        [&] { return engine_->Stats().checksRefused - before.checksRefused >= 2; }, 5000))
        << "the machine outlasted the pause";
    engine_->Quit();  // the period's counts are written
    EXPECT_TRUE(
        LogHas(std::string("from ") + kRealAddr +
               ", last: checks of this device paused after a bad signature, mac: " + kMacText));
    EXPECT_TRUE(
        LogHas("from 127.1.0.66, last: checks from this address paused after a bad signature"));
    EXPECT_FALSE(LogHas("signature checks of this second spent"));
}

// With the pin map full, a new MAC is listed but not pinned, and sealing
// for it refuses without sending; pins held stay.
TEST_F(SearchRejectionLog, AFullPinMapListsButDoesNotPinAndSealingRefuses) {
    FindraSearchConfig c = Config();
    c.maxPins = 1;
    Start(c);
    SentinelBack();  // the one pin
    EXPECT_EQ(Pin(), FINDRA_EVENT_FOUND) << "listed";
    EXPECT_EQ(engine_->SetConfig(kMac, "<searchSetIP password=\"net\"/>"), 0);
    EXPECT_EQ(engine_->Activate("5.2.0", kRealAddr, 80, "First#2026", 0), FINDRA_ERR_NO_KEY);
    Message m;
    sockaddr_in from{};
    while (real_.Receive(m, from, 50)) {
        EXPECT_NE(m.header.type, qyn::dsp1::kSetCfg);
        EXPECT_NE(m.header.type, qyn::dsp1::kActivate);
    }
    EXPECT_TRUE(LogHas("pin map full"));
    // The pinned sentinel is still held to its identity.
    ScriptedDevice stranger(kSentinelMac, kForgerAddr);
    stranger.Send(stranger.Notify(Doc(kForgerAddr, "sentinel stranger")), Engine());
    Sentinel();
    EXPECT_EQ(Count(events_.Snapshot(), 3, "", "sentinel stranger"), 0u);
}

// With the pin map full and the table full of pinned entries, a new device
// that answers a search is listed unpinned: it takes a slot by the takeover
// rule, the pins stay (the pushed-out MAC's identity still holds), nothing
// is sealed to it, and the line says why.
TEST_F(SearchRejectionLog, AFullPinMapAndTableListTheNewDeviceUnpinned) {
    FindraSearchConfig c = Config();
    c.maxPins = 8;
    c.maxDevices = 8;
    Start(c);
    SentinelBack();  // pin 1
    std::vector<std::unique_ptr<ScriptedDevice>> others;
    for (int i = 0; i < 7; ++i) {
        const std::string addr = "127.3.2." + std::to_string(i + 1);
        others.push_back(std::make_unique<ScriptedDevice>(FloodMac(i), addr.c_str()));
    }
    Drain();
    engine_->Manual();
    Message probe;
    sockaddr_in from{};
    ASSERT_TRUE(real_.ReceiveType(qyn::dsp1::kProbe, probe, from));
    for (auto& o : others) {
        o->Send(o->Answer(probe.header.requestId, Doc("127.3.2.1", "pinned other")), Engine());
    }
    Sentinel();  // heard in the same pass, listed before them
    ASSERT_EQ(Count(events_.Snapshot(), FINDRA_EVENT_FOUND, "", "pinned other"), 7u);

    EXPECT_EQ(Pin("unpinned real"), FINDRA_EVENT_FOUND) << "the new device was refused";
    EXPECT_TRUE(LogHas("pin map full, listed but not pinned"));
    EXPECT_FALSE(LogHas("device table full"));
    EXPECT_EQ(Count(events_.Snapshot(), FINDRA_EVENT_GONE, "", "pinned other"), 1u)
        << "one entry makes room";
    EXPECT_EQ(Count(events_.Snapshot(), FINDRA_EVENT_GONE, MacText(qyn::test::kSentinelMac)), 0u);
    // Never sealed to.
    EXPECT_EQ(engine_->SetConfig(kMac, "<searchSetIP password=\"net\"/>"), 0);
    while (real_.Receive(probe, from, 50)) EXPECT_NE(probe.header.type, qyn::dsp1::kSetCfg);
    EXPECT_TRUE(LogHas("pin map full, device not trusted"));
    // The pushed-out MAC's pin stays: another identity answering for it is
    // not listed.
    std::string pushedOut;
    for (const auto& e : events_.Snapshot()) {
        if (e.event == FINDRA_EVENT_GONE && e.xml.find("pinned other") != std::string::npos) {
            pushedOut = e.mac;
        }
    }
    for (int i = 0; i < 7; ++i) {
        if (MacText(FloodMac(i)) != pushedOut) continue;
        const Mac mac = FloodMac(i);
        ScriptedDevice stranger(mac, "127.3.2.50");
        Drain();
        engine_->Manual();
        ASSERT_TRUE(real_.ReceiveType(qyn::dsp1::kProbe, probe, from));
        stranger.Send(stranger.Answer(probe.header.requestId, Doc("127.3.2.50", "stranger")),
                      Engine());
        Sentinel();
        EXPECT_EQ(Count(events_.Snapshot(), FINDRA_EVENT_FOUND, "", "stranger"), 0u)
            << "the pin of the pushed-out MAC was lost";
    }
    EXPECT_FALSE(pushedOut.empty());
}

// The documents the table holds are bounded in all (32 MiB), and bytes
// find room as slots do. Badly many made-up MACs' NOTIFYs from 11 addresses
// fill them: past the bound a new unpinned NOTIFY is refused with a line
// saying so. The listed device whose document grows, and a new device that
// answers our search, push out unpinned documents: the change arrives, the
// device is listed, and nothing reports the listed device gone.
TEST_F(SearchRejectionLog, TheTablesDocumentsHoldAtMost32MiBAndMakeRoomForDevices) {
    const std::string small = "real-initial-doc";
    ASSERT_EQ(Pin(small), FINDRA_EVENT_FOUND);
    SentinelBack();
    const std::string pad(58 * 1024, 'x');
    const std::string big = Doc("127.3.3.1", ("docs-" + pad).c_str());
    constexpr int kSenders = 11, kPerSender = 60;
    std::vector<std::unique_ptr<ScriptedDevice>> senders;
    for (int i = 0; i < kSenders; ++i) {
        const std::string addr = "127.3.3." + std::to_string(i + 1);
        senders.push_back(std::make_unique<ScriptedDevice>(FloodMac(5000 + i), addr.c_str()));
    }
    const auto listedMacs = [&] {
        std::set<std::string> macs;
        for (const auto& e : events_.Snapshot()) {
            // A NOTIFY lists an unpinned MAC with a changed-document event;
            // one pushed out is reported gone.
            if (e.xml.find("docs-") == std::string::npos) continue;
            if (e.event == FINDRA_EVENT_GONE) {
                macs.erase(e.mac);
            } else {
                macs.insert(e.mac);
            }
        }
        return macs;
    };
    const auto listedDocs = [&] { return listedMacs().size(); };
    const size_t limit = size_t{32} << 20;
    // Until the documents reach the bound: each round sends the flood MACs
    // not listed yet. The shared checks take a while, far longer on a busy
    // machine, so the rounds go on while they list anything.
    const auto fill = [&] {
        for (int idle = 0; idle < 20 && (listedDocs() + 2) * big.size() <= limit;) {
            const std::set<std::string> before = listedMacs();
            int sent = 0;
            for (int m = 0; m < kPerSender; ++m) {
                for (int i = 0; i < kSenders; ++i) {
                    const Mac mac = FloodMac(10000 + i * kPerSender + m);
                    if (before.count(MacText(mac)) != 0) continue;
                    senders[i]->Send(senders[i]->Notify(big, nullptr, &mac), Engine());
                    if (++sent % 110 == 0) Sentinel();  // paced: the socket drops none
                }
            }
            Sentinel();
            idle = listedDocs() > before.size() ? 0 : idle + 1;
        }
    };
    fill();
    EXPECT_LE(listedDocs() * big.size(), limit) << "the documents' bound was passed";
    EXPECT_GT((listedDocs() + 2) * big.size(), limit) << "the flood did not reach the bound";
    // A new MAC's document past the bound is refused with a line saying so:
    // sent from addresses not heard before, whose first rejection is written
    // at once, until one of them had its check (a busy machine may spend the
    // checks of many seconds first). Flood entries that went gone meanwhile
    // make room: the table is filled again.
    for (int i = 0; i < 1000 && !LogHas("device documents at their bound, not listed"); ++i) {
        fill();
        const std::string addr =
            "127.3." + std::to_string(4 + i / 250) + "." + std::to_string(i % 250 + 1);
        ScriptedDevice fresh(FloodMac(20000 + i), addr.c_str());
        fresh.Send(fresh.Notify(big), Engine());
        Sentinel();
    }
    EXPECT_TRUE(LogHas("device documents at their bound, not listed"));

    // The listed device's document grows past the bound: an unpinned
    // document goes, the change arrives.
    real_.Send(real_.Notify(Doc(kRealAddr, ("real-grown-" + pad).c_str())), Engine());
    EXPECT_TRUE(events_.WaitUntil([](const std::vector<Event>& ev) {
        return Count(ev, FINDRA_EVENT_CHANGED, kMacText, "real-grown") == 1;
    })) << "the listed device's grown document was refused";
    // A device that comes up and answers our search is listed.
    const Mac lateMac = {0x00, 0x1a, 0x2b, 0x00, 0x00, 0x78};
    ScriptedDevice late(lateMac, "127.1.0.8");
    EXPECT_EQ(AnswerPass(late, "127.1.0.8", ("late-" + pad).c_str(), MacText(lateMac)),
              FINDRA_EVENT_FOUND)
        << "the documents' bound kept a new device out";
    EXPECT_GE(Count(events_.Snapshot(), FINDRA_EVENT_GONE, "", "docs-"), 2u)
        << "no document was pushed out";
    EXPECT_LE((listedDocs() + 2) * big.size(), limit + big.size());
    real_.Send(real_.Notify(Doc(kRealAddr, "real-changed-doc")), Engine());
    EXPECT_TRUE(events_.WaitUntil([](const std::vector<Event>& ev) {
        return Count(ev, FINDRA_EVENT_CHANGED, kMacText, "real-changed-doc") == 1;
    }));
    EXPECT_EQ(Count(events_.Snapshot(), FINDRA_EVENT_GONE, kMacText), 0u);
}

// A device may acknowledge a request twice (over a lossy LAN), and a
// SETCFG's ACK is not waited for: each such ACK of the device is expected,
// neither logged as a stranger's nor counted as a rejection, for RESTORE,
// ACTIVATE and SETCFG alike; an ACK nothing asked for still is one.
TEST_F(SearchRejectionLog, ASecondAckOfAnyCompletedRequestIsQuiet) {
    ASSERT_EQ(Pin(), FINDRA_EVENT_FOUND);
    struct Row {
        const char* name;
        uint8_t type;
        std::function<int()> request;
        int expected;
    };
    const Row rows[] = {
        {"RESTORE", qyn::dsp1::kRestore, [&] { return engine_->RestoreDefault(kMac); }, 0},
        {"ACTIVATE", qyn::dsp1::kActivate,
         [&] { return engine_->Activate("5.2.0", kRealAddr, 80, "First#2026", 0); },
         FINDRA_ACTIVATE_OK},
        {"SETCFG", qyn::dsp1::kSetCfg,
         [&] { return engine_->SetConfig(kMac, "<searchSetIP password=\"net\"/>"); }, 1},
    };
    uint32_t id = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const uint64_t rejected = engine_->Stats().rejected;
        std::thread dev([&] {
            Message m;
            sockaddr_in from{};
            if (real_.ReceiveType(row.type, m, from)) {
                id = m.header.requestId;
                real_.Send(real_.Ack(id, 0), Engine());
                real_.Send(real_.Ack(id, 0), Engine());
            }
        });
        EXPECT_EQ(row.request(), row.expected);
        dev.join();
        Sentinel();
        EXPECT_FALSE(LogHas("ACK to no request of ours"));
        EXPECT_FALSE(LogHas("ACK without its request's proof"));
        EXPECT_EQ(engine_->Stats().rejected, rejected);
    }
    const uint64_t rejected = engine_->Stats().rejected;
    real_.Send(real_.Ack(id + 1, 0), Engine());
    Sentinel();
    EXPECT_EQ(engine_->Stats().rejected, rejected + 1);
    // Its line is written at once unless an earlier rejection (such as an
    // answer refused unchecked on a busy machine) opened the hour-long period.
    if (rejected == 0) {
        EXPECT_TRUE(LogHas("ACK to no request of ours"));
    }
}

// A device restarted with a lower boot number than the one taken (its
// stored count was lost): its datagrams are dropped as replays, and the log
// says once a minute what happened and what to do, not only "not newer".
// A forged one says nothing.
TEST_F(SearchRejectionLog, ABootNumberThatWentBackIsSaidOnceAMinute) {
    qyn::test::Dsp1Identity earlier = real_.identity();  // shares its count
    earlier.Reboot();
    ScriptedDevice restarted(kMac, kRealAddr, earlier);
    ASSERT_EQ(AnswerPass(restarted, kRealAddr, "boot two"), FINDRA_EVENT_FOUND);
    qyn::test::Bytes body;
    qyn::test::AppendTlv(body, qyn::test::kTlvXml, Doc(kRealAddr, "boot one again"));
    qyn::test::AppendTlv(body, qyn::test::kTlvKey, real_.publicKey());
    std::vector<uint8_t> forged =
        earlier.Sign({.type = qyn::test::kDsp1Notify, .mac = kMac}, body, 0, 7);
    forged.back() ^= 0x01;
    forger_.Send(forged, Engine());
    Sentinel();
    EXPECT_FALSE(LogHas("boot number")) << "a forged datagram was taken for the device";
    for (uint32_t sequence = 1; sequence <= 5; ++sequence) {
        real_.Send(earlier.Sign({.type = qyn::test::kDsp1Notify, .mac = kMac}, body, 1, sequence),
                   Engine());
    }
    Sentinel();
    EXPECT_EQ(Count(events_.Snapshot(), FINDRA_EVENT_CHANGED, kMacText, "boot one again"), 0u);
    EXPECT_EQ(LogCount("boot number went back (the device lost its count, or its datagrams are "
                       "replayed), 1 after 2"),
              1u);
    EXPECT_EQ(LogCount("to follow a device that really restarted, restart the tool"), 1u);
}

// A second pinned identity claims the real device's address: in its
// document (from its own address) or as its source (another socket on the
// real device's address, as a box of new cameras shares one factory
// address), with a MAC that sorts before or after the real one. The entry
// that takes an address alone never chooses between them: it refuses, says
// which two MACs claim the address, and sends nothing. The activation by
// MAC is sealed to the real device's key alone, and what the stranger sends
// as its ACK (for its own MAC or the real one) gives the tool no result: the
// one reported is the real device's.
TEST_F(SearchRejectionLog, AnAddressTwoDevicesClaimNamesNoneAndTheMacNamesTheDevice) {
    struct Row {
        const char* name;
        Mac strangerMac;
        bool claimsSource;  // else it names the address in its document
    };
    const Row rows[] = {
        {"lower MAC, document address", {0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, false},
        {"higher MAC, document address", {0xfe, 0xff, 0xff, 0xff, 0xff, 0xff}, false},
        {"lower MAC, source address", {0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, true},
        {"higher MAC, source address", {0xfe, 0xff, 0xff, 0xff, 0xff, 0xff}, true},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Start(LogConfig());  // a new session: nothing pinned
        const std::string tag = std::to_string(++n);
        ScriptedDevice stranger(row.strangerMac, row.claimsSource ? kRealAddr : kForgerAddr);
        ASSERT_EQ(Pin("real " + tag), FINDRA_EVENT_FOUND);
        const char* docAddr = row.claimsSource ? "127.1.0.77" : kRealAddr;
        ASSERT_EQ(AnswerPass(stranger, docAddr, "stranger " + tag, MacText(row.strangerMac)),
                  FINDRA_EVENT_FOUND);

        EXPECT_EQ(engine_->Activate("5.2.0", kRealAddr, 80, "NewPass#1", 0), FINDRA_ERR_ARGUMENT);
        const std::string first = MacText(std::min(kMac, row.strangerMac));
        const std::string second = MacText(std::max(kMac, row.strangerMac));
        EXPECT_TRUE(LogHas("devices " + first + " and " + second + " both claim address " +
                           kRealAddr + ", request refused"));
        // Nothing went out: the real device's next datagram is a search's.
        Drain();
        engine_->Manual();
        Message m;
        sockaddr_in from{};
        ASSERT_TRUE(real_.Receive(m, from));
        EXPECT_EQ(m.header.type, qyn::dsp1::kProbe);
        EXPECT_EQ(m.header.mac, Mac{});

        bool realOpened = false, strangerOpened = false;
        std::thread dev([&] {
            Message a;
            sockaddr_in at{};
            if (!real_.ReceiveType(qyn::dsp1::kActivate, a, at)) return;
            std::string opened;
            realOpened = qyn::dsp1::OpenSealed(a, real_.privateKey(), opened) &&
                         opened.find("password=\"NewPass#1\"") != std::string::npos;
            strangerOpened = qyn::dsp1::OpenSealed(a, stranger.privateKey(), opened);
            // The stranger saw the request: its ACKs go first.
            stranger.Hear(a);
            stranger.Send(stranger.Ack(a.header.requestId, 0), Engine());
            stranger.Send(stranger.Ack(a.header.requestId, 0, &kMac), Engine());
            real_.Send(real_.Ack(a.header.requestId, 5), Engine());
        });
        EXPECT_EQ(engine_->Activate(kMac, "5.2.0", kRealAddr, 80, "NewPass#1", 0),
                  FINDRA_ACTIVATE_REFUSED)
            << "the result is not the real device's";
        dev.join();
        EXPECT_TRUE(realOpened) << "not sealed to the real device's key";
        EXPECT_FALSE(strangerOpened) << "the password was sealed to the stranger";
    }
}

}  // namespace
