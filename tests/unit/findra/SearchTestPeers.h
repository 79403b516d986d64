// What the search tests share: the callback recorder, a device document, a
// clock the test moves and an engine configuration that keeps all traffic on
// loopback unicast.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "findra/FindraSearchApi.h"
#include "findra/FindraSearchEngine.h"
#include "support/ScriptedSearchDevice.h"

namespace qyn::test {

inline std::string Doc(const char* ip, const char* name = "cam") {
    return std::string("<multicastSearchResult><tcpIp><ipAddr><item><ip>") + ip +
           "</ip></item></ipAddr></tcpIp><productInfo><devName>" + name +
           "</devName></productInfo></multicastSearchResult>";
}

struct Event {
    std::string mac;
    int event;
    std::string xml;
};

class Events {
public:
    static void Callback(const char* mac, int event, const char* xml, void* user) {
        auto* self = static_cast<Events*>(user);
        if (self->closed.load()) self->afterClose.fetch_add(1);
        std::unique_lock<std::mutex> lock(self->mutex_);
        self->list_.push_back({mac, event, xml});
        self->cv_.notify_all();
        if (!self->holdAt_.empty() &&
            std::string_view(xml).find(self->holdAt_) != std::string::npos) {
            self->holdAt_.clear();
            self->heldSince_ = std::chrono::steady_clock::now();
            self->cv_.notify_all();
            self->cv_.wait(lock, [&] { return self->released_; });
        }
    }
    // The library's thread is held in the callback of the next event whose
    // document names `text`, as a machine that lends it no core holds it,
    // until Release.
    void HoldAt(std::string text) {
        std::lock_guard<std::mutex> lock(mutex_);
        holdAt_ = std::move(text);
        heldSince_.reset();
        released_ = false;
    }
    // Since when the thread is held; nothing after the limit.
    std::optional<std::chrono::steady_clock::time_point> WaitHeld(
        std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, limit, [&] { return heldSince_.has_value(); });
        return heldSince_;
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }
    // Waits until at least n events arrived.
    std::vector<Event> WaitFor(size_t n,
                               std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, limit, [&] { return list_.size() >= n; });
        return list_;
    }
    // Waits until the events so far satisfy pred; false after the limit.
    bool WaitUntil(const std::function<bool(const std::vector<Event>&)>& pred,
                   std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return pred(list_); });
    }
    std::vector<Event> Snapshot() {
        std::lock_guard<std::mutex> lock(mutex_);
        return list_;
    }
    std::atomic<bool> closed{false};
    std::atomic<int> afterClose{0};

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Event> list_;
    std::string holdAt_;
    std::optional<std::chrono::steady_clock::time_point> heldSince_;
    bool released_ = true;
};

inline std::vector<int> Kinds(const std::vector<Event>& ev) {
    std::vector<int> out;
    for (const auto& e : ev) out.push_back(e.event);
    return out;
}

inline size_t Count(const std::vector<Event>& ev, int kind, const std::string& mac = "",
                    const std::string& text = "") {
    size_t n = 0;
    for (const auto& e : ev) {
        if (e.event == kind && (mac.empty() || e.mac == mac) &&
            (text.empty() || e.xml.find(text) != std::string::npos)) {
            ++n;
        }
    }
    return n;
}

// The engine's clock for a device's age. It moves only when the test says
// so: however slow the machine, nothing is reported gone by accident. Copies
// share one time.
class TestClock {
public:
    using Clock = std::chrono::steady_clock;
    Clock::time_point operator()() const {
        return Clock::time_point(Clock::duration(now_->load()));
    }
    void Advance(Clock::duration d) { now_->fetch_add(d.count()); }

private:
    std::shared_ptr<std::atomic<Clock::rep>> now_ = std::make_shared<std::atomic<Clock::rep>>(
        std::chrono::duration_cast<Clock::duration>(std::chrono::hours(1)).count());
};

inline constexpr std::chrono::milliseconds kLoopbackGoneTimeout{300};

// Unicast to the played device only: the adapter matches no interface, so
// nothing goes to a multicast group.
inline search::FindraSearchConfig LoopbackConfig(uint16_t devicePort,
                                                 const char* deviceAddr = "127.0.0.1",
                                                 TestClock clock = {}) {
    using namespace std::chrono_literals;
    search::FindraSearchConfig c;
    c.adapter = "no-such-adapter";
    c.localPort = 0;
    c.multicastTtl = 0;
    c.devicePort = devicePort;
    search::Destination d;
    inet_pton(AF_INET, deviceAddr, &d.addr);
    d.port = devicePort;
    c.extraDestinations.push_back(d);
    c.timings.probeGap = 20ms;
    c.timings.collect = 150ms;
    c.timings.keyProbeWait = 150ms;
    c.timings.restoreAckWait = 400ms;
    c.timings.activateAckWait = 400ms;
    c.timings.resendEvery = 100ms;
    c.timings.goneTimeout = kLoopbackGoneTimeout;
    // Every change at once: the tests' sentinels report one after another
    // for one MAC. The tests of the once-a-second rule set it themselves.
    c.timings.changedEventEvery = 0ms;
    c.timings.clock = clock;
    // A check is taken to cost a tenth of a millisecond, whatever this
    // machine measures: the budgets stay at their ceiling of 2,000 a second.
    c.timings.checkCost = 100us;
    return c;
}

inline const dsp1::Mac kMac = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
inline const char* const kMacText = "00:1A:2B:3C:4D:5E";
inline const dsp1::Mac kSentinelMac = {0x00, 0x1a, 0x2b, 0x00, 0x00, 0x99};
inline const char* const kRealAddr = "127.1.0.5";

inline dsp1::Mac FloodMac(int i) {
    return {0x02,
            0x00,
            0x00,
            static_cast<uint8_t>(i >> 16),
            static_cast<uint8_t>(i >> 8),
            static_cast<uint8_t>(i)};
}

// A device datagram signed by `who` for `mac`, with a fresh pair: T1 when
// the document is not empty, then T2 (but in a BYE).
inline std::vector<uint8_t> SignedDatagram(const Dsp1Identity& who, uint8_t type, uint32_t id,
                                           const dsp1::Mac& mac, const std::string& xml,
                                           const Dsp1Identity::Raw& key) {
    Bytes body;
    if (!xml.empty()) AppendTlv(body, kTlvXml, xml);
    if (type != kDsp1Bye) AppendTlv(body, kTlvKey, key);
    return who.Sign({.type = type, .requestId = id, .mac = mac}, body);
}

inline std::string MacText(const dsp1::Mac& m) {
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4],
                  m[5]);
    return buf;
}

// A library on loopback, the device it probes (`real_`, whose socket gets
// every PROBE) and a sentinel device whose NOTIFY tells that what was sent
// before it has been handled.
class LoopbackSearch : public ::testing::Test {
protected:
    void SetUp() override { Start(Config()); }
    search::FindraSearchConfig Config() const {
        return LoopbackConfig(real_.port(), kRealAddr, clock_);
    }
    void Start(search::FindraSearchConfig c) {
        if (engine_) engine_->Quit();
        engine_ = std::make_unique<search::CFindraSearchEngine>(std::move(c));
        ASSERT_TRUE(engine_->Start(&Events::Callback, &events_, 96));
    }
    sockaddr_in Engine() const { return Loopback(engine_->LocalPort()); }

    // Takes stale PROBEs off the real device's queue.
    void Drain() {
        dsp1::Message m;
        sockaddr_in from{};
        while (real_.Receive(m, from, 1)) {
        }
    }
    // One search pass that `who` answers (the PROBEs reach the real device's
    // socket; `who` answers with the id it carries). Waits for the event
    // that reports the answer and gives its kind.
    int AnswerPass(ScriptedDevice& who, const char* addr, const std::string& name,
                   const std::string& mac = kMacText) {
        Drain();
        engine_->Manual();
        dsp1::Message m;
        sockaddr_in from{};
        EXPECT_TRUE(real_.ReceiveType(qyn::dsp1::kProbe, m, from));
        who.Send(who.Answer(m.header.requestId, Doc(addr, name.c_str())), Engine());
        int kind = 0;
        EXPECT_TRUE(events_.WaitUntil(
            [&](const std::vector<Event>& ev) {
                for (const auto& e : ev) {
                    if (e.mac == mac && e.xml.find(name) != std::string::npos) kind = e.event;
                }
                return kind != 0;
            },
            eventLimit_))
            << name;
        lastProbeId_ = m.header.requestId;
        return kind;
    }
    int Pin(const std::string& name = "real") { return AnswerPass(real_, kRealAddr, name); }
    // One search pass that nobody answers, until its end is reported.
    void SilentPass() {
        const size_t ends = Count(events_.Snapshot(), FINDRA_EVENT_PASS_END);
        engine_->Manual();
        ASSERT_TRUE(events_.WaitUntil(
            [&](const std::vector<Event>& ev) { return Count(ev, FINDRA_EVENT_PASS_END) > ends; }));
    }

    // A NOTIFY from a third device after the datagrams under test: once its
    // event is in, everything sent before it has been handled. Sent again
    // if a flood made the socket drop it.
    void Sentinel() {
        const std::string name = "sentinel-" + std::to_string(++sentinels_);
        const auto notify = sentinel_.Notify(Doc("127.1.0.9", name.c_str()));
        for (int i = 0; i < 20; ++i) {
            sentinel_.Send(notify, Engine());
            if (events_.WaitUntil(
                    [&](const std::vector<Event>& ev) {
                        return Count(ev, 3, MacText(kSentinelMac), name) > 0;
                    },
                    std::chrono::milliseconds(500))) {
                return;
            }
        }
        ADD_FAILURE() << "sentinel never arrived";
    }

    // A factory reset whose RESTORE (sent to the real device's address) `who`
    // hears and acknowledges; the library's result.
    int RestoreAckedBy(ScriptedDevice& who) {
        std::thread dev([&] {
            dsp1::Message m;
            sockaddr_in from{};
            if (real_.ReceiveType(qyn::dsp1::kRestore, m, from)) {
                who.Hear(m);
                who.Send(who.Ack(m.header.requestId, 0), Engine());
            }
        });
        const int rc = engine_->RestoreDefault(kMac);
        dev.join();
        return rc;
    }

    // The sentinel answers a search: pinned (again), its NOTIFYs count.
    void SentinelBack() {
        const std::string name = "sentinel-back-" + std::to_string(++sentinels_);
        EXPECT_EQ(AnswerPass(sentinel_, "127.1.0.9", name, MacText(kSentinelMac)),
                  FINDRA_EVENT_FOUND);
    }

    ScriptedDevice real_{kMac, kRealAddr};
    ScriptedDevice sentinel_{kSentinelMac, "127.1.0.9"};
    TestClock clock_;
    Events events_;
    std::unique_ptr<search::CFindraSearchEngine> engine_;
    uint32_t lastProbeId_ = 0;
    int sentinels_ = 0;
    // How long an expected event may take before the test fails (a limit,
    // never a wait: the event ends the wait).
    std::chrono::milliseconds eventLimit_{std::chrono::seconds(5)};
};

}  // namespace qyn::test
