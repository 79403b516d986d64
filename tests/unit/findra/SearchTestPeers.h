// What the search tests share: the callback recorder, a device document, a
// clock the test moves and an engine configuration that keeps all traffic on
// loopback unicast.
#pragma once

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "findra/FindraSearchEngine.h"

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
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->list_.push_back({mac, event, xml});
        self->cv_.notify_all();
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
    return c;
}

}  // namespace qyn::test
