// The search under a flood from one address: bad signatures, foreign valid
// signatures (3,000 keys) and replays of a pinned device's NOTIFY. First the
// library alone, per flood: the datagrams a second its thread handles, the
// time until a device that comes up is listed (a ratio to the same without
// a flood), the longest gap of a thread that takes the library's events and
// parses each document, the time to close and the RSS growth. Then the
// whole window offscreen (the program's search manager and main window, as
// bench_window runs them) under the same floods: the GUI thread's longest
// gap, the time until the device is in the window's list, the time to close
// the window and the RSS growth. Baselines are measured in the same run,
// without a flood.
#include "findra/FindraSearchEngine.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "BenchEvents.h"
#include "BenchHome.h"
#include "BenchStats.h"
#include "app/window/Velmora_Tool.h"
#include "device/search/FindraManage.h"
#include "e2e/app/LoopbackWindowHooks.h"
#include "support/Dsp1Identity.h"
#include "support/ScriptedSearchDevice.h"

#include <arpa/inet.h>

#include <pugixml.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using qyn::test::Dsp1Identity;
using qyn::test::ScriptedSearchDevice;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double RssMb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

std::string Doc(const char* ip, const std::string& name) {
    return std::string("<multicastSearchResult><tcpIp><ipAddr><item><ip>") + ip +
           "</ip></item></ipAddr></tcpIp><productInfo><devName>" + name +
           "</devName></productInfo></multicastSearchResult>";
}

qyn::dsp1::Mac MacOf(uint32_t i, uint8_t top) {
    return {top,
            0,
            static_cast<uint8_t>(i >> 24),
            static_cast<uint8_t>(i >> 16),
            static_cast<uint8_t>(i >> 8),
            static_cast<uint8_t>(i)};
}

// The thread that takes the library's events, as the GUI thread does: a
// queue, one document parse per event, and a heartbeat every 5 ms. Its
// longest gap between two turns is the figure.
class EventThread {
public:
    EventThread() : thread_([this] { Run(); }) {}
    ~EventThread() {
        {
            std::lock_guard g(lock_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    static void Callback(const char* mac, int event, const char* xml, void* user) {
        auto* self = static_cast<EventThread*>(user);
        std::lock_guard g(self->lock_);
        self->queue_.push_back({mac, event, xml});
        self->cv_.notify_all();
    }
    // Waits until a found event for the MAC arrived; its time.
    std::optional<Clock::time_point> WaitFound(const std::string& mac, Clock::duration limit) {
        std::unique_lock g(lock_);
        if (!cv_.wait_for(g, limit, [&] { return foundAt_.count(mac) != 0; })) return std::nullopt;
        return foundAt_[mac];
    }
    double LongestGap() {
        std::lock_guard g(lock_);
        return longestGap_;
    }
    void ResetGap() {
        std::lock_guard g(lock_);
        longestGap_ = 0;
        last_ = Clock::now();
    }
    uint64_t Events() {
        std::lock_guard g(lock_);
        return events_;
    }

private:
    struct Item {
        std::string mac;
        int event;
        std::string xml;
    };
    void Run() {
        std::unique_lock g(lock_);
        last_ = Clock::now();
        while (!stop_) {
            cv_.wait_for(g, 5ms, [&] { return stop_ || !queue_.empty(); });
            std::deque<Item> batch;
            batch.swap(queue_);
            g.unlock();
            for (const Item& it : batch) {
                pugi::xml_document doc;
                doc.load_buffer(it.xml.data(), it.xml.size());
                const bool found = it.event == 1;
                if (found) {
                    std::lock_guard f(lock_);
                    foundAt_[it.mac] = Clock::now();
                }
            }
            g.lock();
            events_ += batch.size();
            const auto now = Clock::now();
            longestGap_ = std::max(longestGap_, Seconds(now - last_));
            last_ = now;
            if (!batch.empty()) cv_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable cv_;
    std::deque<Item> queue_;
    std::map<std::string, Clock::time_point> foundAt_;
    double longestGap_ = 0;
    Clock::time_point last_{};
    uint64_t events_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

// A device that answers PROBEs once it is up.
class Device {
public:
    Device(const qyn::dsp1::Mac& mac, const char* addr) : dev_(mac, addr), addr_(addr) {}
    ~Device() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    void Serve(sockaddr_in engine) {
        thread_ = std::thread([this, engine] {
            while (!stop_) {
                qyn::dsp1::Message m;
                sockaddr_in from{};
                if (!dev_.Receive(m, from, 20)) continue;
                if (up_ && m.header.type == qyn::dsp1::kProbe) {
                    dev_.Send(dev_.Answer(m.header.requestId, Doc(addr_, "device")), engine);
                }
            }
        });
    }
    void Up() { up_ = true; }
    ScriptedSearchDevice& dev() { return dev_; }
    std::string MacText() const {
        const auto& m = dev_.mac();
        char buf[18];
        std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3],
                      m[4], m[5]);
        return buf;
    }

private:
    ScriptedSearchDevice dev_;
    const char* addr_;
    std::atomic<bool> up_{false}, stop_{false};
    std::thread thread_;
};

// Each round floods for seconds: fewer rounds than the other benchmarks.
constexpr int kFloodRounds = 3;

enum class Flood { kNone, kBadSignatures, kForeignKeys, kReplays };

const char* Name(Flood f) {
    switch (f) {
        case Flood::kNone:
            return "no flood";
        case Flood::kBadSignatures:
            return "bad signatures";
        case Flood::kForeignKeys:
            return "foreign valid signatures, 3000 keys";
        default:
            return "replays of a pinned device's NOTIFY";
    }
}

// What one address sends in a flood, made before it starts (keys and
// datagrams count in no RSS figure), and the thread that sends it as fast as
// it can until stopped.
class FloodSender {
public:
    FloodSender(Flood kind, std::vector<uint8_t> replay, sockaddr_in to)
        : kind_(kind), replay_(std::move(replay)), to_(to) {
        if (kind == Flood::kForeignKeys) keys_.resize(3000);
        if (kind == Flood::kBadSignatures) {
            for (uint32_t i = 0; i < 1000; ++i) {
                const auto mac = MacOf(i, 0x02);
                auto d = from_.Notify(Doc("127.1.0.66", "bad"), nullptr, &mac);
                d.back() ^= 0x01;
                bad_.push_back(std::move(d));
            }
        }
    }
    ~FloodSender() { Stop(); }
    void Start() {
        if (kind_ != Flood::kNone) thread_ = std::thread([this] { Run(); });
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    uint64_t Sent() const { return sent_.load(); }

private:
    void Run() {
        for (uint32_t i = 0; !stop_; ++i) {
            switch (kind_) {
                case Flood::kNone:
                    return;
                case Flood::kBadSignatures:
                    from_.Send(bad_[i % bad_.size()], to_);
                    break;
                case Flood::kForeignKeys: {
                    qyn::test::Bytes body;
                    qyn::test::AppendTlv(body, qyn::test::kTlvXml, Doc("127.1.0.66", "foreign"));
                    qyn::test::AppendTlv(body, qyn::test::kTlvKey, from_.publicKey());
                    from_.Send(
                        keys_[i % keys_.size()].Sign(
                            {.type = qyn::test::kDsp1Notify, .mac = MacOf(i % 3000, 0x03)}, body),
                        to_);
                    break;
                }
                case Flood::kReplays:
                    from_.Send(replay_, to_);
                    break;
            }
            sent_.fetch_add(1, std::memory_order_relaxed);
        }
    }

    const Flood kind_;
    const std::vector<uint8_t> replay_;
    const sockaddr_in to_;
    ScriptedSearchDevice from_{MacOf(0, 0x02), "127.1.0.66"};
    std::vector<Dsp1Identity> keys_;
    std::vector<std::vector<uint8_t>> bad_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> sent_{0};
    std::thread thread_;
};

struct Figures {
    double handledPerSecond = 0;  // datagrams the search thread took
    double sentPerSecond = 0;
    double listedAfter = 0;  // s
    double longestGap = 0;   // s
    double close = 0;        // s
    double rssGrowth = 0;    // MB
    uint64_t events = 0;
};

std::optional<Figures> Run(Flood kind, int round) {
    const double rss0 = RssMb();
    // The pinned device whose NOTIFY is replayed, and the one that comes up.
    Device pinned(MacOf(static_cast<uint32_t>(round), 0x00), "127.1.0.5");
    Device late(MacOf(static_cast<uint32_t>(round), 0x01), "127.1.0.7");
    qyn::search::FindraSearchConfig c;
    c.adapter = "no-such-adapter";
    c.localPort = 0;
    c.multicastTtl = 0;
    for (Device* d : {&pinned, &late}) {
        qyn::search::Destination to;
        inet_pton(AF_INET, d == &pinned ? "127.1.0.5" : "127.1.0.7", &to.addr);
        to.port = d->dev().port();
        c.extraDestinations.push_back(to);
    }
    auto events = std::make_unique<EventThread>();
    auto engine = std::make_unique<qyn::search::CFindraSearchEngine>(c);
    if (!engine->Start(&EventThread::Callback, events.get(), 96)) return std::nullopt;
    const sockaddr_in to = qyn::test::Loopback(engine->LocalPort());
    pinned.Serve(to);
    late.Serve(to);
    pinned.Up();
    engine->Manual();
    if (!events->WaitFound(pinned.MacText(), 5s)) {
        std::fprintf(stderr, "the pinned device was not found\n");
        return std::nullopt;
    }
    const auto replay = pinned.dev().Notify(Doc("127.1.0.5", "replayed"));
    pinned.dev().Send(replay, to);

    // The flood, from one address, as fast as one thread sends.
    FloodSender flood(kind, replay, to);
    flood.Start();
    // Three seconds of flood, then the device comes up and a pass starts.
    events->ResetGap();
    const auto s0 = engine->Stats();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(3s);
    late.Up();
    const auto up = Clock::now();
    engine->Manual();
    const auto found = events->WaitFound(late.MacText(), 10s);
    std::this_thread::sleep_for(1s);
    const auto s1 = engine->Stats();
    const double window = Seconds(Clock::now() - t0);
    Figures f;
    f.handledPerSecond = static_cast<double>(s1.datagrams - s0.datagrams) / window;
    f.sentPerSecond = static_cast<double>(flood.Sent()) / window;
    f.listedAfter = found ? Seconds(*found - up) : 10.0;
    const auto q0 = Clock::now();
    engine->Quit();
    f.close = Seconds(Clock::now() - q0);
    flood.Stop();
    f.longestGap = events->LongestGap();
    f.events = events->Events();
    f.rssGrowth = RssMb() - rss0;
    engine.reset();
    events.reset();
    if (!found) std::fprintf(stderr, "%s: the device was not listed in 10 s\n", Name(kind));
    return f;
}

// The whole window under a flood: the program's search manager and main
// window on the GUI thread, a 5 ms heartbeat on it.
struct WindowFigures {
    double listedAfter = 0;  // s, until the device's row is in the window's list
    double longestGap = 0;   // s, of the heartbeat from the flood's start to the row
    double gapCpu = 0;       // s, the GUI thread's CPU time within that gap
    double close = 0;        // s, closing the window until its threads are joined
    double rssGrowth = 0;    // MB, from the flood's start to the row
};

// The calling thread's CPU time in seconds.
double ThreadCpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

class Heartbeat {
public:
    Heartbeat() {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const Clock::time_point now = Clock::now();
            const double cpu = ThreadCpu();
            if (running_ && Seconds(now - last_) > longest_) {
                longest_ = Seconds(now - last_);
                longestCpu_ = cpu - lastCpu_;
            }
            running_ = true;
            last_ = now;
            lastCpu_ = cpu;
        });
    }
    void Start() {
        running_ = false;
        longest_ = longestCpu_ = 0;
        timer_.start(5);
    }
    void Stop() { timer_.stop(); }
    double Longest() const { return longest_; }
    double LongestCpu() const { return longestCpu_; }

private:
    QTimer timer_;
    bool running_ = false;
    Clock::time_point last_{};
    double lastCpu_ = 0, longest_ = 0, longestCpu_ = 0;
};

std::optional<WindowFigures> RunWindow(Flood kind, int round) {
    using qynbench::processUntil;
    // The pinned device whose NOTIFY is replayed, and the one that comes up.
    Device pinned(MacOf(static_cast<uint32_t>(round), 0x10), "127.1.0.5");
    Device late(MacOf(static_cast<uint32_t>(round), 0x11), "127.1.0.7");
    qyn::search::FindraSearchConfig c;
    c.adapter = "no-such-adapter";
    c.localPort = 0;
    c.multicastTtl = 0;
    c.timings.goneTimeout = 600s;
    for (Device* d : {&pinned, &late}) {
        qyn::search::Destination to;
        inet_pton(AF_INET, d == &pinned ? "127.1.0.5" : "127.1.0.7", &to.addr);
        to.port = d->dev().port();
        c.extraDestinations.push_back(to);
    }
    FindraManageHooks mh;
    mh.readInterval = [] { return 0; };
    mh.writeInterval = [](int) {};
    auto manager = std::make_unique<CFindraManage>(mh);
    CFindraManage* m = manager.get();
    qyn::WindowHooks h =
        apptest::searchHooksOn(m, std::make_shared<qyn::search::FindraSearchConfig>(c));
    // A pass every few seconds, as a user leaves the tool running.
    h.autoSearchTime = [] { return 5; };
    apptest::idleUpgradeHooks(h);

    auto window = std::make_unique<Velmora_Tool>(h);
    window->show();
    const uint16_t port = qyn::search::SearchLocalPort();
    if (port == 0) {
        std::fprintf(stderr, "the window's search did not start\n");
        return std::nullopt;
    }
    const sockaddr_in to = qyn::test::Loopback(port);
    pinned.Serve(to);
    late.Serve(to);
    pinned.Up();
    auto listed = [&](const Device& d) {
        return window->findDeviceRow(QString::fromStdString(d.MacText())) != nullptr;
    };
    if (!processUntil([&] { return listed(pinned); }, 10s)) {
        std::fprintf(stderr, "the pinned device was not listed\n");
        return std::nullopt;
    }
    const auto replay = pinned.dev().Notify(Doc("127.1.0.5", "replayed"));
    pinned.dev().Send(replay, to);
    FloodSender flood(kind, replay, to);
    // The window settles before the flood.
    processUntil([] { return false; }, 500ms);

    Heartbeat heart;
    const double rss0 = RssMb();
    heart.Start();
    flood.Start();
    processUntil([] { return false; }, 3s);
    late.Up();
    const auto up = Clock::now();
    m->SearchManual();
    const bool found = processUntil([&] { return listed(late); }, 10s);
    WindowFigures f;
    f.listedAfter = found ? Seconds(Clock::now() - up) : 10.0;
    processUntil([] { return false; }, 1s);
    heart.Stop();
    f.longestGap = heart.Longest();
    f.gapCpu = heart.LongestCpu();
    f.rssGrowth = RssMb() - rss0;
    // Closed as the user closes it; the window's threads are joined when it goes.
    const auto q0 = Clock::now();
    window->close();
    window.reset();
    f.close = Seconds(Clock::now() - q0);
    flood.Stop();
    manager.reset();
    if (!found) std::fprintf(stderr, "%s: the device was not in the window in 10 s\n", Name(kind));
    return f;
}

}  // namespace

// The library alone under each flood.
int LibraryRounds() {
    std::printf("the search library alone\n");
    bench::Samples base[5];
    for (int r = 0; r < kFloodRounds; ++r) {
        const auto b = Run(Flood::kNone, 100 + r);
        if (!b) return 1;
        base[0].add(b->listedAfter);
        base[1].add(b->longestGap);
        base[2].add(b->close);
        base[3].add(b->rssGrowth);
    }
    int round = 0;
    for (Flood kind : {Flood::kBadSignatures, Flood::kForeignKeys, Flood::kReplays}) {
        bench::Samples handled, sentRate, listed, gap, close, rss, events;
        for (int r = 0; r < kFloodRounds; ++r) {
            const auto f = Run(kind, ++round);
            if (!f) return 1;
            handled.add(f->handledPerSecond);
            sentRate.add(f->sentPerSecond);
            listed.add(f->listedAfter);
            gap.add(f->longestGap);
            close.add(f->close);
            rss.add(f->rssGrowth);
            events.add(static_cast<double>(f->events));
        }
        std::printf(" flood from one address: %s\n", Name(kind));
        std::printf("  datagrams the search thread handles %s (sent %s) = %.2f x sent\n",
                    bench::Spread(handled, 1, "/s").c_str(),
                    bench::Spread(sentRate, 1, "/s").c_str(), bench::Ratio(handled, sentRate));
        std::printf(
            "  a device coming up listed after %s = %.1f x without flood (%s); goal: within one "
            "pass window (1.8 s) more\n",
            bench::Spread(listed, 1e3, "ms").c_str(), bench::Ratio(listed, base[0]),
            bench::Spread(base[0], 1e3, "ms").c_str());
        std::printf(
            "  event thread's longest gap %s = %.1f x without flood; goal: < 50 ms (events it "
            "took: %s)\n",
            bench::Spread(gap, 1e3, "ms").c_str(), bench::Ratio(gap, base[1]),
            bench::Spread(events, 1, "", "%.0f").c_str());
        std::printf("  time to close %s = %.1f x without flood; goal: < 1 s\n",
                    bench::Spread(close, 1e3, "ms").c_str(), bench::Ratio(close, base[2]));
        std::printf("  RSS growth %s (without flood %s); goal: < 20 MB\n",
                    bench::Spread(rss, 1, "MB").c_str(), bench::Spread(base[3], 1, "MB").c_str());
    }
    return 0;
}

// The whole window under each flood.
int WindowRounds() {
    std::printf("the whole window (search manager and main window, offscreen)\n");
    bench::Samples base[5];
    for (int r = 0; r < kFloodRounds; ++r) {
        const auto b = RunWindow(Flood::kNone, 200 + r);
        if (!b) return 1;
        base[0].add(b->listedAfter);
        base[1].add(b->longestGap);
        base[2].add(b->close);
        base[3].add(b->rssGrowth);
        base[4].add(b->gapCpu);
    }
    std::printf(" without flood: listed after %s, GUI gap %s (its CPU %s), close %s, RSS %s\n",
                bench::Spread(base[0], 1e3, "ms").c_str(),
                bench::Spread(base[1], 1e3, "ms").c_str(),
                bench::Spread(base[4], 1e3, "ms").c_str(),
                bench::Spread(base[2], 1e3, "ms").c_str(), bench::Spread(base[3], 1, "MB").c_str());
    int round = 300;
    for (Flood kind : {Flood::kBadSignatures, Flood::kForeignKeys, Flood::kReplays}) {
        bench::Samples listed, gap, gapCpu, close, rss;
        for (int r = 0; r < kFloodRounds; ++r) {
            const auto f = RunWindow(kind, ++round);
            if (!f) return 1;
            listed.add(f->listedAfter);
            gap.add(f->longestGap);
            gapCpu.add(f->gapCpu);
            close.add(f->close);
            rss.add(f->rssGrowth);
        }
        std::printf(" flood from one address: %s\n", Name(kind));
        std::printf(
            "  a device coming up in the window's list after %s = %.1f x without flood; goal: "
            "within one pass window (1.8 s) more\n",
            bench::Spread(listed, 1e3, "ms").c_str(), bench::Ratio(listed, base[0]));
        std::printf(
            "  the GUI thread's longest gap %s = %.1f x without flood; goal: < 50 ms (its CPU "
            "within it %s)\n",
            bench::Spread(gap, 1e3, "ms").c_str(), bench::Ratio(gap, base[1]),
            bench::Spread(gapCpu, 1e3, "ms").c_str());
        std::printf("  time to close the window %s = %.1f x without flood; goal: < 1 s\n",
                    bench::Spread(close, 1e3, "ms").c_str(), bench::Ratio(close, base[2]));
        std::printf("  RSS growth %s (without flood %s); goal: < 20 MB\n",
                    bench::Spread(rss, 1, "MB").c_str(), bench::Spread(base[3], 1, "MB").c_str());
    }
    return 0;
}

int main(int argc, char** argv) {
    // A private settings folder: the window's settings written here stay
    // out of the user's.
    const std::filesystem::path root = qynbench::usePrivateHome();
    if (root.empty()) return 1;
    QApplication app(argc, argv);
    std::printf(
        "bench_search_flood: every number is the median of %d rounds (min and max beside); the "
        "baseline of each figure is the same run without a flood\n",
        kFloodRounds);
    const int rc = LibraryRounds() == 0 && WindowRounds() == 0 ? 0 : 1;
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return rc;
}
