// The search library's outstanding requests, alone: how an ACK, a wait over
// and a resend end or keep each kind, and what a finished request leaves.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <optional>
#include <string>
#include <vector>

#include "findra/Dsp1Seal.h"
#include "findra/FindraSearchApi.h"
#include "findra/OutstandingRequests.h"

namespace {

using namespace std::chrono_literals;
using qyn::search::OutstandingRequests;
using Request = OutstandingRequests::Request;
using Clock = OutstandingRequests::Clock;

const qyn::dsp1::Mac kMac{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const qyn::dsp1::Mac kOtherMac{0x00, 0x11, 0x22, 0x33, 0x44, 0x66};

// One request's end as its callback saw it: the results in call order.
struct Ends {
    std::vector<int> results;
    std::function<void(int)> callback() {
        return [this](int r) { results.push_back(r); };
    }
};

// What the seal of request `id` would have given: its ACK key.
qyn::dsp1::AckKey KeyOf(uint32_t id) {
    qyn::dsp1::AckKey k{};
    k.fill(0x5a);
    k[0] = static_cast<uint8_t>(id);
    return k;
}

Request WaitingForAck(Request::Kind kind, uint32_t id, Clock::time_point now, Ends& ends) {
    Request req;
    req.ackKey = KeyOf(id);
    req.kind = kind;
    req.mac = kMac;
    req.id = id;
    req.doc = "password=secret";
    req.datagram = {1, 2, 3, 4};
    req.done = ends.callback();
    OutstandingRequests::AwaitAck(req, now, 3000ms, 500ms);
    return req;
}

Request WaitingForKey(uint32_t probeId, Clock::time_point now, Ends& ends) {
    Request req;
    req.kind = Request::kActivate;
    req.mac = kMac;
    req.id = probeId + 1;
    req.keyProbeId = probeId;
    req.awaitingKey = true;
    req.deadline = now + 500ms;
    req.done = ends.callback();
    return req;
}

// An ACK proved with `key` (none: without T7).
qyn::dsp1::Message AckOf(uint32_t id, const qyn::dsp1::Mac& mac, int32_t result,
                         std::optional<qyn::dsp1::AckKey> key) {
    qyn::dsp1::Message m;
    m.header.type = qyn::dsp1::kAck;
    m.header.requestId = id;
    m.header.mac = mac;
    m.header.result = result;
    m.provedPart.resize(qyn::dsp1::kHeaderSize);
    qyn::dsp1::EncodeHeader(m.header, std::span<uint8_t, qyn::dsp1::kHeaderSize>(
                                          m.provedPart.data(), qyn::dsp1::kHeaderSize));
    if (key) {
        m.hasProof = true;
        m.proof = qyn::dsp1::ProveAck(m.provedPart, *key);
    }
    return m;
}

using Ack = OutstandingRequests::Ack;

// An ACK proved with its request's key completes the request with its id
// and MAC, once, with the result its kind gives, and names it; an ACK for
// another id or MAC, for a request still waiting for its key, or without
// the request's proof completes nothing, and the request waits on.
TEST(OutstandingRequests, AnAckCompletesItsRequestOnceWithItsKindsResult) {
    struct Row {
        const char* name;
        Request::Kind kind;
        int32_t deviceResult;
        int expected;
    };
    const Row rows[] = {
        {"activate accepted", Request::kActivate, 0, FINDRA_ACTIVATE_OK},
        {"activate refused", Request::kActivate, 7, FINDRA_ACTIVATE_REFUSED},
        {"restore accepted", Request::kRestore, 0, 0},
        {"restore refused", Request::kRestore, 5, 5},
    };
    const auto now = Clock::now();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OutstandingRequests requests;
        Ends ends, keyEnds;
        requests.Add(WaitingForAck(row.kind, 41, now, ends));
        requests.Add(WaitingForKey(41, now, keyEnds));
        EXPECT_TRUE(requests.AwaitsAck(41, kMac));
        EXPECT_FALSE(requests.AwaitsAck(42, kMac));
        EXPECT_FALSE(requests.AwaitsAck(41, kOtherMac));

        OutstandingRequests::Answered answered;
        EXPECT_EQ(requests.Acknowledge(AckOf(42, kMac, 0, KeyOf(42)), answered), Ack::kNoRequest);
        EXPECT_EQ(requests.Acknowledge(AckOf(41, kOtherMac, 0, KeyOf(41)), answered),
                  Ack::kNoRequest);
        EXPECT_TRUE(ends.results.empty()) << "an ACK for another request completed it";
        // Whoever saw the request knows its id and MAC, not its key.
        EXPECT_EQ(requests.Acknowledge(AckOf(41, kMac, 0, std::nullopt), answered), Ack::kUnproved);
        EXPECT_EQ(requests.Acknowledge(AckOf(41, kMac, 0, KeyOf(40)), answered), Ack::kUnproved);
        // The device's proof on an ACK whose result was changed.
        auto changed = AckOf(41, kMac, row.deviceResult + 1, std::nullopt);
        changed.hasProof = true;
        changed.proof = AckOf(41, kMac, row.deviceResult, KeyOf(41)).proof;
        EXPECT_EQ(requests.Acknowledge(changed, answered), Ack::kUnproved);
        EXPECT_TRUE(ends.results.empty()) << "an unproved ACK completed the request";

        EXPECT_EQ(requests.Acknowledge(AckOf(41, kMac, row.deviceResult, KeyOf(41)), answered),
                  Ack::kCompleted);
        EXPECT_EQ(answered.id, 41u);
        EXPECT_EQ(answered.mac, kMac);
        EXPECT_EQ(answered.ackKey, KeyOf(41));
        EXPECT_EQ(requests.Acknowledge(AckOf(41, kMac, row.deviceResult, KeyOf(41)), answered),
                  Ack::kNoRequest);
        EXPECT_EQ(ends.results, std::vector<int>{row.expected});
        EXPECT_FALSE(requests.AwaitsAck(41, kMac));
        EXPECT_TRUE(keyEnds.results.empty()) << "an ACK ended a request waiting for its key";
        EXPECT_EQ(requests.Size(), 1u);
    }
}

// Over time: before the deadline an ACK wait resends its datagram each
// period; at the deadline it ends with no answer, and a key wait goes to
// the caller's decision instead. Next names the earliest of these times.
TEST(OutstandingRequests, WaitsResendUntilTheirDeadlineAndThenEnd) {
    const auto start = Clock::now();
    OutstandingRequests requests;
    Ends ackEnds, keyEnds;
    requests.Add(WaitingForAck(Request::kActivate, 7, start, ackEnds));
    requests.Add(WaitingForKey(9, start, keyEnds));
    EXPECT_EQ(requests.Next(start + 10s), start + 500ms);

    std::vector<std::vector<uint8_t>> sent;
    std::vector<uint32_t> keyWaitsOver;
    const auto send = [&](const std::vector<uint8_t>& d) { sent.push_back(d); };
    const auto keyWaitOver = [&](Request& req) {
        keyWaitsOver.push_back(req.keyProbeId);
        OutstandingRequests::Finish(req, FINDRA_ERR_NO_KEY);
    };

    requests.Due(start + 499ms, 500ms, keyWaitOver, send);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(keyWaitsOver.empty());

    requests.Due(start + 500ms, 500ms, keyWaitOver, send);
    EXPECT_EQ(sent, (std::vector<std::vector<uint8_t>>{{1, 2, 3, 4}}));
    EXPECT_EQ(keyWaitsOver, std::vector<uint32_t>{9});
    EXPECT_EQ(keyEnds.results, std::vector<int>{FINDRA_ERR_NO_KEY});
    EXPECT_EQ(requests.Size(), 1u) << "a finished request stayed";
    EXPECT_EQ(requests.Next(start + 10s), start + 1000ms) << "the resend was not moved on";

    requests.Due(start + 2999ms, 500ms, keyWaitOver, send);
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_TRUE(ackEnds.results.empty());
    requests.Due(start + 3000ms, 500ms, keyWaitOver, send);
    EXPECT_EQ(ackEnds.results, std::vector<int>{FINDRA_ERR_NO_ANSWER});
    EXPECT_TRUE(requests.Empty());
    EXPECT_EQ(requests.Next(start + 10s), start + 10s);
}

// An ACK wait asks for its device's key once, at its first resend, before
// that resend goes: the answers to that PROBE (and only for its MAC) find
// the request until one is taken. A request the ask ended sends nothing.
TEST(OutstandingRequests, AnAckWaitAsksForTheKeyOnceAtItsFirstResend) {
    const auto start = Clock::now();
    OutstandingRequests requests;
    Ends ends, endedByAsk;
    requests.Add(WaitingForAck(Request::kRestore, 7, start, ends));
    std::vector<std::vector<uint8_t>> sent;
    std::vector<uint32_t> asked;
    const auto send = [&](const std::vector<uint8_t>& d) { sent.push_back(d); };
    const auto keyWaitOver = [](Request&) { ADD_FAILURE() << "no key wait here"; };
    const auto noAck = [&](Request& req) {
        asked.push_back(req.id);
        if (req.id == 8) {
            OutstandingRequests::Finish(req, FINDRA_ERR_NO_KEY);
            return;
        }
        req.keyProbeId = 70;
        req.datagram = {9, 9};  // sealed anew
    };
    EXPECT_FALSE(requests.AwaitsKeyAnswer(70, kMac));

    requests.Due(start + 500ms, 500ms, keyWaitOver, send, noAck);
    EXPECT_EQ(asked, std::vector<uint32_t>{7});
    EXPECT_EQ(sent, (std::vector<std::vector<uint8_t>>{{9, 9}})) << "not the new datagram";
    EXPECT_TRUE(requests.AwaitsKeyAnswer(70, kMac));
    EXPECT_FALSE(requests.AwaitsKeyAnswer(70, kOtherMac));
    ASSERT_NE(requests.KeyProbeOf(70, kMac), nullptr);
    EXPECT_EQ(requests.KeyProbeOf(70, kMac)->id, 7u);
    EXPECT_TRUE(requests.AwaitsAck(7, kMac)) << "asking for the key stopped the ACK wait";

    requests.Due(start + 1000ms, 500ms, keyWaitOver, send, noAck);
    EXPECT_EQ(asked.size(), 1u) << "asked again";
    EXPECT_EQ(sent.size(), 2u);

    requests.Add(WaitingForAck(Request::kActivate, 8, start, endedByAsk));
    requests.Due(start + 1500ms, 500ms, keyWaitOver, send, noAck);
    EXPECT_EQ(asked, (std::vector<uint32_t>{7, 8}));
    EXPECT_EQ(endedByAsk.results, std::vector<int>{FINDRA_ERR_NO_KEY});
    EXPECT_EQ(sent.size(), 3u) << "the ended request was sent";
    EXPECT_EQ(requests.Size(), 1u);
}

// A finished request keeps nothing it carried and tells its caller once;
// when the library stops, a SETCFG ends with 0 and the others with "not
// running".
TEST(OutstandingRequests, FinishingWipesWhatTheRequestCarriedAndTellsOnce) {
    Ends ends;
    Request req = WaitingForAck(Request::kRestore, 3, Clock::now(), ends);
    OutstandingRequests::Finish(req, 12);
    OutstandingRequests::Finish(req, 13);
    EXPECT_EQ(ends.results, std::vector<int>{12});
    EXPECT_TRUE(req.doc.empty());
    EXPECT_TRUE(req.datagram.empty());
    EXPECT_EQ(req.ackKey, qyn::dsp1::AckKey{}) << "the ACK key outlived its request";

    OutstandingRequests requests;
    Ends setCfg, restore, activate;
    Request a = WaitingForKey(20, Clock::now(), setCfg);
    a.kind = Request::kSetCfg;
    requests.Add(std::move(a));
    requests.Add(WaitingForAck(Request::kRestore, 21, Clock::now(), restore));
    requests.Add(WaitingForKey(22, Clock::now(), activate));
    requests.FinishAll();
    EXPECT_EQ(setCfg.results, std::vector<int>{0});
    EXPECT_EQ(restore.results, std::vector<int>{FINDRA_ERR_NOT_RUNNING});
    EXPECT_EQ(activate.results, std::vector<int>{FINDRA_ERR_NOT_RUNNING});
    EXPECT_TRUE(requests.Empty());
}

// The answers to a key PROBE: found by the probe's id and MAC only, one
// candidate per identity, at most kMaxCandidates; sealing ends the key wait
// with a datagram the device's private key opens.
TEST(OutstandingRequests, KeyAnswersNoteEachIdentityOnceAndSealingEndsTheWait) {
    const auto now = Clock::now();
    OutstandingRequests requests;
    Ends ends;
    requests.Add(WaitingForKey(30, now, ends));
    EXPECT_TRUE(requests.AwaitsKeyAnswer(30, kMac));
    EXPECT_FALSE(requests.AwaitsKeyAnswer(31, kMac));
    EXPECT_FALSE(requests.AwaitsKeyAnswer(30, kOtherMac));
    EXPECT_EQ(requests.KeyProbeOf(30, kOtherMac), nullptr);
    Request* req = requests.KeyProbeOf(30, kMac);
    ASSERT_NE(req, nullptr);

    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int round = 0; round < 2; ++round) {
        for (uint8_t i = 1; i <= OutstandingRequests::kMaxCandidates + 3; ++i) {
            qyn::dsp1::Message m;
            m.identity.fill(i);
            m.boot = i;
            OutstandingRequests::NoteCandidate(*req, m, from);
        }
    }
    ASSERT_EQ(req->candidates.size(), OutstandingRequests::kMaxCandidates);
    for (size_t k = 0; k < req->candidates.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(req->candidates[k].identity[0], k + 1);
        EXPECT_EQ(req->candidates[k].boot, k + 1);
    }

    qyn::dsp1::Key devicePrivate{}, devicePublic{};
    ASSERT_TRUE(qyn::dsp1::GenerateKeyPair(devicePrivate, devicePublic));
    req->doc = "<activateDevice password=\"x\"/>";
    ASSERT_TRUE(OutstandingRequests::Seal(*req, devicePublic));
    EXPECT_FALSE(req->awaitingKey);
    EXPECT_TRUE(req->candidates.empty());
    qyn::dsp1::Message sealed;
    ASSERT_EQ(qyn::dsp1::ParseDatagram(req->datagram, sealed), qyn::dsp1::kOk);
    EXPECT_EQ(sealed.header.type, qyn::dsp1::kActivate);
    EXPECT_EQ(sealed.header.requestId, 31u);
    std::string opened;
    qyn::dsp1::AckKey deviceAckKey{};
    ASSERT_TRUE(qyn::dsp1::OpenSealed(sealed, devicePrivate, opened, &deviceAckKey));
    EXPECT_EQ(opened, req->doc);
    EXPECT_EQ(deviceAckKey, req->ackKey) << "the device proves its ACK with another key";
    EXPECT_NE(req->ackKey, qyn::dsp1::AckKey{});
    EXPECT_TRUE(requests.AwaitsAck(31, kMac));
}

// Every kind is sealed, a RESTORE with its challenge alone; each seal draws
// a fresh challenge, so two requests' ACK keys differ even to one device key.
TEST(OutstandingRequests, EveryKindIsSealedWithAFreshChallenge) {
    qyn::dsp1::Key devicePrivate{}, devicePublic{};
    ASSERT_TRUE(qyn::dsp1::GenerateKeyPair(devicePrivate, devicePublic));
    struct Row {
        Request::Kind kind;
        uint8_t type;
        const char* doc;
    };
    const Row rows[] = {{Request::kSetCfg, qyn::dsp1::kSetCfg, "<searchSetIP/>"},
                        {Request::kRestore, qyn::dsp1::kRestore, ""},
                        {Request::kActivate, qyn::dsp1::kActivate, "<activateDevice/>"}};
    std::vector<qyn::dsp1::AckKey> keys;
    for (const Row& row : rows) {
        for (int copy = 0; copy < 2; ++copy) {
            SCOPED_TRACE(static_cast<int>(row.type));
            Request req;
            req.kind = row.kind;
            req.mac = kMac;
            req.id = 50;
            req.doc = row.doc;
            ASSERT_TRUE(OutstandingRequests::Seal(req, devicePublic));
            qyn::dsp1::Message m;
            ASSERT_EQ(qyn::dsp1::ParseDatagram(req.datagram, m), qyn::dsp1::kOk);
            EXPECT_EQ(m.header.type, row.type);
            EXPECT_TRUE(m.hasSealed);
            std::string opened = "untouched";
            qyn::dsp1::AckKey key{};
            ASSERT_TRUE(qyn::dsp1::OpenSealed(m, devicePrivate, opened, &key));
            EXPECT_EQ(opened, row.doc);
            EXPECT_EQ(key, req.ackKey);
            for (const auto& other : keys) EXPECT_NE(key, other);
            keys.push_back(key);
        }
    }
}

// The ACTIVATE document names every field once, the password as given and
// ONVIF as 1 or 0.
TEST(OutstandingRequests, TheActivationDocumentCarriesEachField) {
    const std::string doc =
        OutstandingRequests::ActivationDocument("V2.1", "192.0.2.7", 8080, "a&b\"c", 5);
    EXPECT_EQ(doc,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<activateDevice "
              "password=\"a&amp;b&quot;c\" softwareVer=\"V2.1\" ipAddr=\"192.0.2.7\" "
              "httpPort=\"8080\" onvif=\"1\"/>");
    EXPECT_NE(
        OutstandingRequests::ActivationDocument("V", "192.0.2.7", 80, "p", 0).find("onvif=\"0\""),
        std::string::npos);
}

}  // namespace
