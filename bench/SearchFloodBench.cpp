// The search under floods. From one address: bad signatures, foreign valid
// signatures (3,000 keys) and replays of a pinned device's NOTIFY. From many
// (one LAN host sends from as many addresses as it likes): the table filled
// by 64 addresses of 64 entries each, answering the PROBEs the attacker
// sniffs; bad signatures and one replayed BYE from 100 and from 6,000
// addresses. First the library alone, per flood: the datagrams a second its
// thread handles and its share of a core, the time until a device that
// comes up is listed (a ratio to the same without a flood), the longest gap
// of a thread that takes the library's events and parses each document, the
// time to close and the RSS growth. Then the whole window offscreen (the
// program's search manager and main window, as bench_window runs them)
// under the same floods: the GUI thread's longest gap, the time until the
// device is in the window's list, the search thread's share of a core, the
// time to close the window and the RSS growth. Then the floods aimed at the
// admission (a listed device's own checks spent by 1,000 addresses, the
// table churned by 6,000 identities) and the documents' memory under 60 KiB
// documents, at library level; the GUI thread's share and gap under the
// lock-out, the churn and the own-share flood through the whole window.
// Last, the whole window under every flood aimed at the admission (the own
// share, the churn, 4,000 listed identities answering every pass, the
// documents' bytes filled from 10 addresses) with a listed device that
// changes once a pass and is asked to restore its defaults every 10 s: the
// RestoreDefaults that failed, the longest it went unreported, its change
// delay, the kernel's drops at the library's socket, the checks' largest
// share of a core in a second, the GUI thread's share and longest gap; and
// the same on a busy machine (the bench on 4 cores, two busy loops per core
// beside it). Baselines are measured in the same run, without a flood. An
// argument runs one part by its name.
#include "findra/FindraSearchEngine.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "BenchEvents.h"
#include "BenchHome.h"
#include "BenchStats.h"
#include "app/window/Velmora_Tool.h"
#include "device/search/FindraManage.h"
#include "e2e/app/LoopbackWindowHooks.h"
#include "support/Dsp1Identity.h"
#include "support/LoopbackSources.h"
#include "support/ScriptedSearchDevice.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <pugixml.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using qyn::test::Dsp1Identity;
using qyn::test::LoopbackSources;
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
    // The MACs in the library's table: found more often than gone.
    int64_t Listed() {
        std::lock_guard g(lock_);
        return listed_;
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
                if (it.event != 1 && it.event != 2) continue;
                std::lock_guard f(lock_);
                if (it.event == 1) {
                    foundAt_[it.mac] = Clock::now();
                    ++listed_;
                } else {
                    --listed_;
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
    int64_t listed_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

// A device that answers PROBEs and acknowledges RESTOREs once it is up. The
// PROBEs' ids it receives are what an attacker on the same LAN sniffs.
// Numbered, its document names its latest change and the passes it heard
// ("change 3 pass 17"), so that each of its answers is news to the library.
class Device {
public:
    Device(const qyn::dsp1::Mac& mac, const char* addr) : dev_(mac, addr), addr_(addr) {}
    const char* Address() const { return addr_; }
    ~Device() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    void Serve(sockaddr_in engine) {
        thread_ = std::thread([this, engine] {
            uint32_t lastProbe = 0;
            while (!stop_) {
                qyn::dsp1::Message m;
                sockaddr_in from{};
                if (!dev_.Receive(m, from, 20)) continue;
                if (m.header.type == qyn::dsp1::kRestore && m.header.mac == dev_.mac() && up_) {
                    dev_.Send(dev_.Ack(m.header.requestId), engine);
                    continue;
                }
                if (m.header.type != qyn::dsp1::kProbe) continue;
                probeId_ = m.header.requestId;
                if (m.header.requestId != lastProbe) {
                    lastProbe = m.header.requestId;
                    ++passes_;
                }
                if (up_) dev_.Send(dev_.Answer(m.header.requestId, Document()), engine);
            }
        });
    }
    void Up() { up_ = true; }
    void Number() { numbered_ = true; }
    // The document of the device as it answers now.
    std::string Document() const {
        if (!numbered_) return Doc(addr_, "device");
        return Doc(addr_, "change " + std::to_string(change_.load()) + " pass " +
                              std::to_string(passes_.load()));
    }
    // A change of the device: its document names it from now on; the
    // NOTIFY that tells it.
    std::vector<uint8_t> Change(uint32_t change) {
        change_ = change;
        return dev_.Notify(Document());
    }
    ScriptedSearchDevice& dev() { return dev_; }
    const std::atomic<uint32_t>& ProbeId() const { return probeId_; }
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
    std::atomic<bool> up_{false}, stop_{false}, numbered_{false};
    std::atomic<uint32_t> probeId_{0}, passes_{0}, change_{0};
    std::thread thread_;
};

// A search of loopback alone, sent also to each device given at its address.
qyn::search::FindraSearchConfig LoopbackSearch(std::initializer_list<Device*> devices = {}) {
    qyn::search::FindraSearchConfig c;
    c.adapter = "no-such-adapter";
    c.localPort = 0;
    c.multicastTtl = 0;
    for (Device* d : devices) {
        qyn::search::Destination dest;
        inet_pton(AF_INET, d->Address(), &dest.addr);
        dest.port = d->dev().port();
        c.extraDestinations.push_back(dest);
    }
    return c;
}

// Each round floods for seconds: fewer rounds than the other benchmarks.
constexpr int kFloodRounds = 3;

enum class Payload { kNone, kBadSignatures, kForeignKeys, kReplays, kLockOut, kReplayedBye };

struct FloodKind {
    const char* name;
    Payload payload;
    uint32_t addresses;  // 1: the one flood address 127.1.0.66
    int rate;            // datagrams a second in all; 0: as fast as one thread sends
};

constexpr FloodKind kNoFlood{"no flood", Payload::kNone, 1, 0};
// The many-address floods send at the rate of the tests' floods: 200 a
// second from each of 100 addresses.
constexpr int kManyRate = 20000;
constexpr FloodKind kFloods[] = {
    // From one address, as fast as one thread sends.
    {"bad signatures", Payload::kBadSignatures, 1, 0},
    {"foreign valid signatures, 3000 keys", Payload::kForeignKeys, 1, 0},
    {"replays of a pinned device's NOTIFY", Payload::kReplays, 1, 0},
    // From many: one LAN host sends from as many addresses as it likes.
    {"64 MACs each answering every sniffed PROBE, re-signed (the table filled)", Payload::kLockOut,
     64, kManyRate},
    {"bad signatures", Payload::kBadSignatures, 100, kManyRate},
    {"bad signatures", Payload::kBadSignatures, 6000, kManyRate},
    {"one BYE for a MAC never listed, replayed", Payload::kReplayedBye, 100, kManyRate},
    {"one BYE for a MAC never listed, replayed", Payload::kReplayedBye, 6000, kManyRate},
};

constexpr int kTableSize = 4096;
constexpr uint32_t kLockOutPerAddress = 64;
constexpr uint32_t kCheckedOfAPass = 900;
// Passes a round spends filling the table at most; the flood answers each.
constexpr int kFillPasses = 12;
constexpr auto kFillPassEvery = 2s;  // a pass takes 1.8 s

std::string Title(const FloodKind& kind) {
    if (kind.addresses == 1) return std::string("flood from one address: ") + kind.name;
    return "flood from " + std::to_string(kind.addresses) + " addresses, " +
           std::to_string(kind.rate) + " datagrams a second in all: " + kind.name;
}
std::string FloodName(const FloodKind& kind) {
    return Title(kind);
}

// The goal for the device that comes up: one pass window more than without
// a flood from one address, within two pass windows from many.
const char* ListedGoal(const FloodKind& kind) {
    return kind.addresses == 1 ? "within one pass window (1.8 s) more"
                               : "within two pass windows (3.6 s)";
}

std::vector<uint8_t> Signed(const Dsp1Identity& who, uint8_t type, uint32_t id,
                            const qyn::dsp1::Mac& mac, const std::string& xml) {
    qyn::test::Bytes body;
    if (!xml.empty()) qyn::test::AppendTlv(body, qyn::test::kTlvXml, xml);
    if (type != qyn::test::kDsp1Bye)
        qyn::test::AppendTlv(body, qyn::test::kTlvKey, who.publicKey());
    return who.Sign({.type = type, .requestId = id, .mac = mac}, body);
}

// What a flood sends, made before it starts where it can (keys and
// datagrams), and the thread that sends it from its addresses in turn,
// paced to the kind's rate or as fast as it can, until stopped. The
// table-filling flood signs its answers anew for each PROBE id the pinned
// device receives.
class FloodSender {
public:
    FloodSender(const FloodKind& kind, Device& pinned, std::vector<uint8_t> replay, sockaddr_in to)
        : kind_(kind), to_(to), probeId_(pinned.ProbeId()) {
        switch (kind.payload) {
            case Payload::kNone:
                break;
            case Payload::kBadSignatures:
                // Usable keys, bad signatures: for made-up MACs, and for the
                // pinned device with its own key.
                for (uint32_t i = 0; i < 1000; ++i) {
                    auto d = i % 2 == 0 ? Signed(attacker_, qyn::test::kDsp1Notify, 0,
                                                 MacOf(i, 0x02), Doc("127.1.0.66", "bad"))
                                        : pinned.dev().Notify(Doc("127.1.0.66", "bad"));
                    d.back() ^= 0x01;
                    datagrams_.push_back(std::move(d));
                }
                break;
            case Payload::kForeignKeys:
                keys_.resize(3000);
                break;
            case Payload::kReplays:
                datagrams_.push_back(std::move(replay));
                break;
            case Payload::kLockOut:
                datagrams_.resize(kind.addresses * kLockOutPerAddress);
                break;
            case Payload::kReplayedBye:
                datagrams_.push_back(Signed(attacker_, qyn::test::kDsp1Bye, 0, MacOf(9999, 0x05),
                                            Doc("127.4.0.1", "bye")));
                break;
        }
    }
    ~FloodSender() { Stop(); }
    void Start() {
        if (kind_.payload != Payload::kNone) thread_ = std::thread([this] { Run(); });
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    uint64_t Sent() const { return sent_.load(); }

private:
    in_addr_t Address(uint32_t i) const {
        return kind_.addresses == 1 ? inet_addr("127.1.0.66")
                                    : LoopbackSources::Address(i % kind_.addresses);
    }
    // One datagram; at a rate, slots of 5 ms hold their share.
    void Send(in_addr_t from, const std::vector<uint8_t>& d) {
        sources_.SendFrom(from, d, to_);
        sent_.fetch_add(1, std::memory_order_relaxed);
        if (kind_.rate > 0 && ++inSlot_ >= kind_.rate / 200) {
            inSlot_ = 0;
            next_ += 5ms;
            std::this_thread::sleep_until(next_);
        }
    }
    // Every MAC's answer to the pass's PROBE id, from its address (64 MACs
    // to an address), each a fresh signature. Once many devices are listed
    // the library checks about 1,000 new answers a second (half its checks
    // are kept for the listed ones): each pass starts where the last one's
    // checks ran out, so that the table fills.
    void AnswerPass(uint32_t id) {
        const auto n = static_cast<uint32_t>(datagrams_.size());
        for (uint32_t m = 0; m < n; ++m) {
            datagrams_[m] = Signed(attacker_, qyn::test::kDsp1Answer, id, MacOf(m, 0x04),
                                   Doc("127.4.0.1", "fill"));
        }
        next_ = Clock::now();
        for (uint32_t k = 0; k < n && !stop_; ++k) {
            const uint32_t m = (start_ + k) % n;
            Send(LoopbackSources::Address(m / kLockOutPerAddress), datagrams_[m]);
        }
        start_ = (start_ + kCheckedOfAPass) % n;
    }
    void Run() {
        next_ = Clock::now();
        uint32_t answered = 0;
        for (uint32_t i = 0; !stop_; ++i) {
            switch (kind_.payload) {
                case Payload::kNone:
                    return;
                case Payload::kLockOut:
                    if (const uint32_t id = probeId_.load(); id != answered) {
                        answered = id;
                        AnswerPass(id);
                    } else {
                        std::this_thread::sleep_for(1ms);
                    }
                    break;
                case Payload::kForeignKeys:
                    Send(Address(i), Signed(keys_[i % keys_.size()], qyn::test::kDsp1Notify, 0,
                                            MacOf(i % 3000, 0x03), Doc("127.1.0.66", "foreign")));
                    break;
                default:
                    Send(Address(i), datagrams_[i % datagrams_.size()]);
                    break;
            }
        }
    }

    const FloodKind kind_;
    const sockaddr_in to_;
    const std::atomic<uint32_t>& probeId_;
    LoopbackSources sources_;
    Dsp1Identity attacker_;
    std::vector<Dsp1Identity> keys_;
    std::vector<std::vector<uint8_t>> datagrams_;
    Clock::time_point next_{};
    int inSlot_ = 0;
    uint32_t start_ = 0;  // the MAC a pass's answers start with
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> sent_{0};
    std::thread thread_;
};

// Passes until the table is full (the flood's entries and the pinned
// device's) or kFillPasses passed; the table-filling flood answers each.
// The entries listed then.
template <typename Pass, typename Listed, typename Wait>
int64_t FillTable(const FloodKind& kind, Pass pass, Listed listed, Wait wait) {
    if (kind.payload != Payload::kLockOut) return 0;
    for (int n = 0; n < kFillPasses && listed() < kTableSize; ++n) {
        pass();
        wait(kFillPassEvery);
    }
    return listed();
}

struct Figures {
    double handledPerSecond = 0;  // datagrams the search thread took
    double sentPerSecond = 0;
    double listedAfter = 0;  // s
    double longestGap = 0;   // s
    double close = 0;        // s
    double rssGrowth = 0;    // MB
    uint64_t events = 0;
    double share = 0;  // of one core, the search thread's CPU time over the flood's
    double checksPerSecond = 0;
    double refusedPerSecond = 0;  // dropped unchecked: a budget spent
    double rejectedPerSecond = 0;
    int64_t listedBefore = 0;  // entries in the table when the device came up, gone ones too
    double kernelDrops = 0;    // datagrams the kernel dropped at the library's socket
};

std::optional<Figures> Run(const FloodKind& kind, int round) {
    const double rss0 = RssMb();
    // The pinned device whose NOTIFY is replayed, and the one that comes up.
    Device pinned(MacOf(static_cast<uint32_t>(round), 0x00), "127.1.0.5");
    Device late(MacOf(static_cast<uint32_t>(round), 0x01), "127.1.0.7");
    qyn::search::FindraSearchConfig c = LoopbackSearch({&pinned, &late});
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

    FloodSender flood(kind, pinned, replay, to);
    flood.Start();
    // The table filled (that flood only), three seconds of flood, then the
    // device comes up and a pass starts.
    events->ResetGap();
    const auto s0 = engine->Stats();
    const auto t0 = Clock::now();
    Figures f;
    f.listedBefore = FillTable(
        kind, [&] { engine->Manual(); },
        [&] { return static_cast<int64_t>(engine->Stats().entries); },
        [](Clock::duration d) { std::this_thread::sleep_for(d); });
    std::this_thread::sleep_for(3s);
    late.Up();
    const auto up = Clock::now();
    engine->Manual();
    const auto found = events->WaitFound(late.MacText(), 10s);
    std::this_thread::sleep_for(1s);
    const auto s1 = engine->Stats();
    const double window = Seconds(Clock::now() - t0);
    auto perSecond = [&](uint64_t n) { return static_cast<double>(n) / window; };
    f.handledPerSecond = perSecond(s1.datagrams - s0.datagrams);
    f.sentPerSecond = perSecond(flood.Sent());
    f.share = perSecond(s1.threadNanos - s0.threadNanos) / 1e9;
    f.checksPerSecond = perSecond(s1.signatureChecks - s0.signatureChecks);
    f.refusedPerSecond = perSecond(s1.checksRefused - s0.checksRefused);
    f.rejectedPerSecond = perSecond(s1.rejected - s0.rejected);
    f.kernelDrops = static_cast<double>(s1.kernelDrops - s0.kernelDrops);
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
    if (!found)
        std::fprintf(stderr, "%s: the device was not listed in 10 s\n", Title(kind).c_str());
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
    double share = 0;        // of one core, the search thread's, from the flood's start to the row
    int64_t listedBefore = 0;  // devices the manager held when the device came up
};

// The calling thread's CPU time in seconds.
double ThreadCpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The search manager's events arrive on the library's thread: the first one
// tells which thread that is, whose CPU time is then read from here. The
// devices the manager holds are counted too.
// The tool's window on a search manager of its own with the given settings,
// a pass every few seconds as a user leaves the tool running, and an
// observer beside the window's; closed as the user closes it, the window's
// threads joined when it goes, the manager after the flood that fed it.
// With a held engine the manager is fed by a library engine the bench holds
// (the manager's callback, its calls made beside the manager's own) instead
// of the process-wide one, so that the engine's counters can be read.
struct SearchWindow {
    SearchWindow(const qyn::search::FindraSearchConfig& c, CObserver<SEARCH_INFO>* observer,
                 bool heldEngine = false)
        : observer(observer) {
        FindraManageHooks mh;
        mh.readInterval = [] { return 0; };
        mh.writeInterval = [](int) {};
        manager = std::make_unique<CFindraManage>(mh);
        manager->Attach(observer);
        qyn::WindowHooks h = apptest::searchHooksOn(
            manager.get(), std::make_shared<qyn::search::FindraSearchConfig>(c));
        h.autoSearchTime = [] { return 5; };
        if (heldEngine) {
            engine = std::make_shared<qyn::search::CFindraSearchEngine>(c);
            CFindraManage* m = manager.get();
            std::shared_ptr<qyn::search::CFindraSearchEngine> e = engine;
            h.initSearch = [e, m] {
                if (!e->Start(&CFindraManage::SearchCallback, m, 96)) {
                    std::fprintf(stderr, "the held search engine did not start\n");
                }
            };
            h.startAutoSearch = [e, m](int s) {
                m->StartAutoSearch(s);
                if (s > 0) {
                    e->StartAuto(s);
                } else {
                    e->StopAuto();
                }
            };
            h.searchManual = [e, m] {
                m->SearchManual();
                e->Manual();
            };
            h.quitSearch = [e, m] {
                m->Quit();
                e->Quit();
            };
            h.setNetworkAdapter = [e, m, adapter = c.adapter](const std::string&) {
                m->SetNetworkAdapter(adapter.c_str());
                e->SetNetworkAdapter(adapter);
            };
        }
        apptest::idleUpgradeHooks(h);
        searchManual = h.searchManual;
        window = std::make_unique<Velmora_Tool>(h);
        window->show();
        const uint16_t port = engine ? engine->LocalPort() : qyn::search::SearchLocalPort();
        if (port == 0) std::fprintf(stderr, "the window's search did not start\n");
        to = qyn::test::Loopback(port);
    }
    ~SearchWindow() {
        CloseWindow();
        if (engine) engine->Quit();
        manager->Detach(observer);
    }
    bool started() const { return to.sin_port != 0; }
    // A pass as the window's search button starts it.
    void Manual() { searchManual(); }
    void CloseWindow() {
        if (!window) return;
        window->close();
        window.reset();
    }

    CObserver<SEARCH_INFO>* observer;
    std::unique_ptr<CFindraManage> manager;
    std::shared_ptr<qyn::search::CFindraSearchEngine> engine;  // held engines only
    std::function<void()> searchManual;
    std::unique_ptr<Velmora_Tool> window;
    sockaddr_in to{};
};

class SearchThreadWatch : public CObserver<SEARCH_INFO> {
public:
    void Update(SEARCH_INFO message, CObservable<SEARCH_INFO>*) override {
        if (!known_.load(std::memory_order_acquire)) {
            if (pthread_getcpuclockid(pthread_self(), &clock_) == 0) {
                known_.store(true, std::memory_order_release);
            }
        }
        if (message.type == SEARCH_DEVICE_FOUND) ++listed_;
        if (message.type == SEARCH_DEVICE_GONE) --listed_;
    }
    // The library thread's CPU time in seconds, 0 before its first event.
    double Cpu() const {
        timespec ts{};
        if (!known_.load(std::memory_order_acquire) || clock_gettime(clock_, &ts) != 0) return 0;
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    }
    int64_t Listed() const { return listed_.load(); }

private:
    std::atomic<bool> known_{false};
    clockid_t clock_{};
    std::atomic<int64_t> listed_{0};
};

// The calling thread's time in seconds spent runnable but waiting for a
// CPU (the scheduler's count); 0 where the kernel does not tell.
double ThreadRunQueueWait() {
    static thread_local const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    char buf[128] = {};
    if (fd < 0 || ::pread(fd, buf, sizeof buf - 1, 0) <= 0) return 0;
    unsigned long long run = 0, wait = 0;
    return std::sscanf(buf, "%llu %llu", &run, &wait) == 2 ? static_cast<double>(wait) / 1e9 : 0;
}

// A 5 ms heartbeat on the GUI thread: its longest gap, and within that gap
// the thread's CPU time and its time waiting for a CPU (the rest it slept:
// it waited on something).
class Heartbeat {
public:
    Heartbeat() {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const Clock::time_point now = Clock::now();
            const double cpu = ThreadCpu();
            const double wait = ThreadRunQueueWait();
            if (running_ && Seconds(now - last_) > longest_) {
                longest_ = Seconds(now - last_);
                longestCpu_ = cpu - lastCpu_;
                longestWait_ = wait - lastWait_;
            }
            running_ = true;
            last_ = now;
            lastCpu_ = cpu;
            lastWait_ = wait;
        });
    }
    void Start() {
        running_ = false;
        longest_ = longestCpu_ = longestWait_ = 0;
        timer_.start(5);
    }
    void Stop() { timer_.stop(); }
    double Longest() const { return longest_; }
    double LongestCpu() const { return longestCpu_; }
    double LongestWait() const { return longestWait_; }

private:
    QTimer timer_;
    bool running_ = false;
    Clock::time_point last_{};
    double lastCpu_ = 0, lastWait_ = 0, longest_ = 0, longestCpu_ = 0, longestWait_ = 0;
};

std::optional<WindowFigures> RunWindow(const FloodKind& kind, int round) {
    using qynbench::processUntil;
    // The pinned device whose NOTIFY is replayed, and the one that comes up.
    Device pinned(MacOf(static_cast<uint32_t>(round), 0x10), "127.1.0.5");
    Device late(MacOf(static_cast<uint32_t>(round), 0x11), "127.1.0.7");
    qyn::search::FindraSearchConfig c = LoopbackSearch({&pinned, &late});
    c.timings.goneTimeout = 600s;
    SearchThreadWatch watch;
    SearchWindow sw(c, &watch);
    if (!sw.started()) return std::nullopt;
    CFindraManage* m = sw.manager.get();
    auto& window = sw.window;
    const sockaddr_in to = sw.to;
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
    FloodSender flood(kind, pinned, replay, to);
    // The window settles before the flood.
    processUntil([] { return false; }, 500ms);

    Heartbeat heart;
    const double rss0 = RssMb();
    heart.Start();
    const double cpu0 = watch.Cpu();
    const auto t0 = Clock::now();
    flood.Start();
    WindowFigures f;
    f.listedBefore = FillTable(
        kind, [&] { m->SearchManual(); }, [&] { return watch.Listed(); },
        [](Clock::duration d) {
            processUntil([] { return false; },
                         std::chrono::duration_cast<std::chrono::milliseconds>(d));
        });
    processUntil([] { return false; }, 3s);
    late.Up();
    const auto up = Clock::now();
    m->SearchManual();
    const bool found = processUntil([&] { return listed(late); }, 10s);
    f.listedAfter = found ? Seconds(Clock::now() - up) : 10.0;
    processUntil([] { return false; }, 1s);
    heart.Stop();
    f.share = (watch.Cpu() - cpu0) / Seconds(Clock::now() - t0);
    f.longestGap = heart.Longest();
    f.gapCpu = heart.LongestCpu();
    f.rssGrowth = RssMb() - rss0;
    // Closed as the user closes it; the window's threads are joined when it goes.
    const auto q0 = Clock::now();
    sw.CloseWindow();
    f.close = Seconds(Clock::now() - q0);
    flood.Stop();
    if (!found) {
        std::fprintf(stderr, "%s: the device was not in the window in 10 s\n", Title(kind).c_str());
    }
    return f;
}

// A figure's rounds.
struct LibrarySamples {
    bench::Samples handled, sent, listed, gap, close, rss, events, share, checks, refused, rejected,
        listedBefore, drops;
    void add(const Figures& f) {
        drops.add(f.kernelDrops);
        handled.add(f.handledPerSecond);
        sent.add(f.sentPerSecond);
        listed.add(f.listedAfter);
        gap.add(f.longestGap);
        close.add(f.close);
        rss.add(f.rssGrowth);
        events.add(static_cast<double>(f.events));
        share.add(f.share);
        checks.add(f.checksPerSecond);
        refused.add(f.refusedPerSecond);
        rejected.add(f.rejectedPerSecond);
        listedBefore.add(static_cast<double>(f.listedBefore));
    }
};

struct WindowSamples {
    bench::Samples listed, gap, gapCpu, close, rss, share, listedBefore;
    void add(const WindowFigures& f) {
        listed.add(f.listedAfter);
        gap.add(f.longestGap);
        gapCpu.add(f.gapCpu);
        close.add(f.close);
        rss.add(f.rssGrowth);
        share.add(f.share);
        listedBefore.add(static_cast<double>(f.listedBefore));
    }
};

// The rounds of one flood (or of none), each numbered on from `round` (the
// devices' MACs differ per round); none when a round could not be measured.
template <typename Samples, typename Kind, typename RunOne>
std::optional<Samples> Rounds(const Kind& kind, int& round, RunOne run, int rounds = kFloodRounds) {
    Samples s;
    for (int r = 0; r < rounds; ++r) {
        const auto f = run(kind, ++round);
        if (!f) return std::nullopt;
        s.add(*f);
    }
    return s;
}

// Floods whose name holds these words, all when empty (a second argument).
std::string onlyFloods;

// The rounds of each flood in turn, each printed beside the rounds without
// one; false when a round could not be measured.
template <typename Samples, typename Kinds, typename RunOne, typename Print>
bool EachFlood(const Kinds& kinds, const Samples& base, int& round, RunOne run, Print print,
               int rounds = kFloodRounds) {
    for (const auto& kind : kinds) {
        if (std::string(FloodName(kind)).find(onlyFloods) == std::string::npos) continue;
        const auto s = Rounds<Samples>(kind, round, run, rounds);
        if (!s) return false;
        print(kind, *s, base);
        std::fflush(stdout);
    }
    return true;
}

void PrintShare(const bench::Samples& share, const bench::Samples& base) {
    std::printf(
        "  the search thread's share of a core %s = %.1f x without flood (%s); goal: < 0.50\n",
        bench::Spread(share, 1, "", "%.3f").c_str(), bench::Ratio(share, base),
        bench::Spread(base, 1, "", "%.3f").c_str());
}

void PrintFilled(const FloodKind& kind, const bench::Samples& listedBefore, const char* what) {
    if (kind.payload != Payload::kLockOut) return;
    std::printf("  %s when the device came up %s; the table holds %d\n", what,
                bench::Spread(listedBefore, 1, "", "%.0f").c_str(), kTableSize);
}

void PrintLibrary(const FloodKind& kind, const LibrarySamples& s, const LibrarySamples& base) {
    std::printf(" %s\n", Title(kind).c_str());
    std::printf("  datagrams the search thread handles %s (sent %s) = %.2f x sent\n",
                bench::Spread(s.handled, 1, "/s").c_str(), bench::Spread(s.sent, 1, "/s").c_str(),
                bench::Ratio(s.handled, s.sent));
    std::printf("  the kernel's drops at the library's socket %s (without flood %s); goal: 0\n",
                bench::Spread(s.drops, 1, "", "%.0f").c_str(),
                bench::Spread(base.drops, 1, "", "%.0f").c_str());
    PrintFilled(kind, s.listedBefore, "entries in the table (on line or gone, not yet dropped)");
    std::printf("  a device coming up listed after %s = %.1f x without flood (%s); goal: %s\n",
                bench::Spread(s.listed, 1e3, "ms").c_str(), bench::Ratio(s.listed, base.listed),
                bench::Spread(base.listed, 1e3, "ms").c_str(), ListedGoal(kind));
    std::printf(
        "  event thread's longest gap %s = %.1f x without flood; goal: < 50 ms (events it "
        "took: %s)\n",
        bench::Spread(s.gap, 1e3, "ms").c_str(), bench::Ratio(s.gap, base.gap),
        bench::Spread(s.events, 1, "", "%.0f").c_str());
    std::printf("  time to close %s = %.1f x without flood; goal: < 1 s\n",
                bench::Spread(s.close, 1e3, "ms").c_str(), bench::Ratio(s.close, base.close));
    std::printf("  RSS growth %s (without flood %s); goal: < 20 MB\n",
                bench::Spread(s.rss, 1, "MB").c_str(), bench::Spread(base.rss, 1, "MB").c_str());
    PrintShare(s.share, base.share);
    std::printf("  a second: signatures checked %s, dropped unchecked %s, rejected %s\n",
                bench::Spread(s.checks, 1, "", "%.0f").c_str(),
                bench::Spread(s.refused, 1, "", "%.0f").c_str(),
                bench::Spread(s.rejected, 1, "", "%.0f").c_str());
}

void PrintWindow(const FloodKind& kind, const WindowSamples& s, const WindowSamples& base) {
    std::printf(" %s\n", Title(kind).c_str());
    PrintFilled(kind, s.listedBefore, "devices on line in the window's search manager");
    std::printf(
        "  a device coming up in the window's list after %s = %.1f x without flood; goal: %s\n",
        bench::Spread(s.listed, 1e3, "ms").c_str(), bench::Ratio(s.listed, base.listed),
        ListedGoal(kind));
    std::printf(
        "  the GUI thread's longest gap %s = %.1f x without flood; goal: < 50 ms (its CPU "
        "within it %s)\n",
        bench::Spread(s.gap, 1e3, "ms").c_str(), bench::Ratio(s.gap, base.gap),
        bench::Spread(s.gapCpu, 1e3, "ms").c_str());
    std::printf("  time to close the window %s = %.1f x without flood; goal: < 1 s\n",
                bench::Spread(s.close, 1e3, "ms").c_str(), bench::Ratio(s.close, base.close));
    std::printf("  RSS growth %s (without flood %s); goal: < 20 MB\n",
                bench::Spread(s.rss, 1, "MB").c_str(), bench::Spread(base.rss, 1, "MB").c_str());
    PrintShare(s.share, base.share);
}

// ---- The GUI thread's own load: share of a core and longest gap ----

// The GUI thread measured as it runs, not polled: its event loop sleeps
// between events, so its CPU time is its own work.
constexpr int kGuiRounds = 3;
constexpr auto kGuiMeasured = 12s;           // of flood or churn, a pass every 2 s
constexpr uint32_t kChurnIdentities = 6000;  // more than the table holds
constexpr FloodKind kGuiLockOut{"the table filled", Payload::kLockOut, 64, kManyRate};

// Runs the GUI thread's events until done() or the limit, sleeping while
// none come (a 20 ms tick wakes it to look); true when done.
bool LoopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QTimer tick;
    tick.start(20);
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Waits for a PROBE id other than the one answered and makes it the one
// answered; false when stop came first.
bool NextProbe(const std::atomic<uint32_t>& probeId, uint32_t& answered,
               const std::atomic<bool>& stop) {
    while (!stop) {
        const uint32_t id = probeId.load();
        if (id != answered) {
            answered = id;
            return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// 6,000 addresses with a valid identity each, one MAC an address as real
// devices have, answering every PROBE id the pinned device hears with a
// document new at each pass: the table is too small for them, so the
// takeover rule pushes entries out and lets them back at every pass, and
// their documents change.
class ChurnSender {
public:
    ChurnSender(const Device& pinned, sockaddr_in to)
        : to_(to), probeId_(pinned.ProbeId()), keys_(kChurnIdentities) {}
    ~ChurnSender() { Stop(); }
    void Start() {
        thread_ = std::thread([this] { Run(); });
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    void Run() {
        uint32_t answered = 0;
        int pass = 0;
        while (NextProbe(probeId_, answered, stop_)) {
            const uint32_t id = answered;
            const std::string doc = Doc("127.5.0.1", "churn " + std::to_string(++pass));
            auto next = Clock::now();
            int inSlot = 0;
            for (uint32_t m = 0; m < kChurnIdentities && !stop_; ++m) {
                sources_.SendFrom(LoopbackSources::Address(m, 5),
                                  Signed(keys_[m], qyn::test::kDsp1Answer, id, MacOf(m, 0x07), doc),
                                  to_);
                // Paced as the many-address floods are.
                if (++inSlot >= kManyRate / 200) {
                    inSlot = 0;
                    next += 5ms;
                    std::this_thread::sleep_until(next);
                }
            }
        }
    }

    const sockaddr_in to_;
    const std::atomic<uint32_t>& probeId_;
    LoopbackSources sources_;
    std::vector<Dsp1Identity> keys_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The search manager's events that reach the window, counted.
class EventCount : public CObserver<SEARCH_INFO> {
public:
    void Update(SEARCH_INFO message, CObservable<SEARCH_INFO>*) override {
        if (message.type != SEARCH_PASS_END) ++events_;
    }
    uint64_t Events() const { return events_.load(); }

private:
    std::atomic<uint64_t> events_{0};
};

enum class GuiLoad { kNone, kLockOut, kChurn };

struct GuiFigures {
    double share = 0;             // of one core, the GUI thread's, over the measured time
    double longestGap = 0;        // s, of a 5 ms heartbeat on the GUI thread
    double gapCpu = 0;            // s, the GUI thread's CPU time within that gap
    double gapWait = 0;           // s, its time waiting for a CPU within that gap
    double batchesPerSecond = 0;  // row batches the window applied
    double eventsPerSecond = 0;   // search events the window took (found, gone, changed)
    double rows = 0;              // the list's rows at the end
};

const char* GuiTitle(GuiLoad load) {
    switch (load) {
        case GuiLoad::kNone:
            return "no flood";
        case GuiLoad::kLockOut:
            return "64 addresses of 64 MACs each answering every sniffed PROBE (the table filled)";
        case GuiLoad::kChurn:
            return "6000 addresses, one valid identity each answering every sniffed PROBE (more "
                   "than the table holds: entries pushed out and back at every pass)";
    }
    return "";
}
const char* FloodName(GuiLoad load) {
    return GuiTitle(load);
}

std::optional<GuiFigures> RunGui(GuiLoad load, int round) {
    Device pinned(MacOf(static_cast<uint32_t>(round), 0x20), "127.1.0.5");
    qyn::search::FindraSearchConfig c = LoopbackSearch({&pinned});
    c.timings.goneTimeout = 600s;
    EventCount count;
    SearchWindow sw(c, &count);
    if (!sw.started()) return std::nullopt;
    CFindraManage* m = sw.manager.get();
    auto& window = sw.window;
    const sockaddr_in to = sw.to;
    pinned.Serve(to);
    pinned.Up();
    if (!LoopUntil(
            [&] {
                return window->findDeviceRow(QString::fromStdString(pinned.MacText())) != nullptr;
            },
            10s)) {
        std::fprintf(stderr,
                     "the pinned device was not listed (search events %llu, PROBEs heard: %s)\n",
                     static_cast<unsigned long long>(count.Events()),
                     pinned.ProbeId().load() != 0 ? "yes" : "none");
        return std::nullopt;
    }
    std::unique_ptr<FloodSender> lockOut;
    std::unique_ptr<ChurnSender> churn;
    if (load == GuiLoad::kLockOut) {
        lockOut = std::make_unique<FloodSender>(kGuiLockOut, pinned, std::vector<uint8_t>{}, to);
    } else if (load == GuiLoad::kChurn) {
        churn = std::make_unique<ChurnSender>(pinned, to);
    }
    LoopUntil([] { return false; }, 500ms);

    Heartbeat heart;
    heart.Start();
    const int batches0 = window->searchRowBatches();
    const uint64_t events0 = count.Events();
    const double cpu0 = ThreadCpu();
    const auto t0 = Clock::now();
    if (lockOut) lockOut->Start();
    if (churn) churn->Start();
    while (Clock::now() - t0 < kGuiMeasured) {
        m->SearchManual();
        LoopUntil([] { return false; },
                  std::chrono::duration_cast<std::chrono::milliseconds>(kFillPassEvery));
    }
    GuiFigures f;
    const double seconds = Seconds(Clock::now() - t0);
    f.share = (ThreadCpu() - cpu0) / seconds;
    heart.Stop();
    f.longestGap = heart.Longest();
    f.gapCpu = heart.LongestCpu();
    f.gapWait = heart.LongestWait();
    f.batchesPerSecond = (window->searchRowBatches() - batches0) / seconds;
    f.eventsPerSecond = static_cast<double>(count.Events() - events0) / seconds;
    f.rows = window->totalRows();
    sw.CloseWindow();
    if (lockOut) lockOut->Stop();
    if (churn) churn->Stop();
    return f;
}

struct GuiSamples {
    bench::Samples share, gap, gapCpu, gapWait, batches, events, rows;
    void add(const GuiFigures& f) {
        share.add(f.share);
        gap.add(f.longestGap);
        gapCpu.add(f.gapCpu);
        gapWait.add(f.gapWait);
        batches.add(f.batchesPerSecond);
        events.add(f.eventsPerSecond);
        rows.add(f.rows);
    }
};

void PrintGui(GuiLoad load, const GuiSamples& s, const GuiSamples& base) {
    std::printf(" %s\n", GuiTitle(load));
    std::printf(
        "  search events the window took %s, row batches it applied %s, rows at the end %s\n",
        bench::Spread(s.events, 1, "/s", "%.0f").c_str(),
        bench::Spread(s.batches, 1, "/s", "%.1f").c_str(),
        bench::Spread(s.rows, 1, "", "%.0f").c_str());
    std::printf("  the GUI thread's share of a core %s = %.1f x without flood; goal: < 0.25\n",
                bench::Spread(s.share, 1, "", "%.3f").c_str(), bench::Ratio(s.share, base.share));
    std::printf(
        "  the GUI thread's longest gap %s = %.1f x without flood; goal: < 50 ms (its CPU within "
        "it %s = %.1f x without flood; waiting for a CPU %s)\n",
        bench::Spread(s.gap, 1e3, "ms").c_str(), bench::Ratio(s.gap, base.gap),
        bench::Spread(s.gapCpu, 1e3, "ms").c_str(), bench::Ratio(s.gapCpu, base.gapCpu),
        bench::Spread(s.gapWait, 1e3, "ms").c_str());
}

// The GUI thread of the whole window under the lock-out and the churn, its
// event loop left to sleep between events.
int GuiRounds() {
    std::printf("the GUI thread of the whole window, a pass every 2 s for %lld s (%d rounds)\n",
                static_cast<long long>(kGuiMeasured.count()), kGuiRounds);
    int round = 400;
    const auto base = Rounds<GuiSamples>(GuiLoad::kNone, round, RunGui, kGuiRounds);
    if (!base) return 1;
    std::printf(
        " without flood: the GUI thread's share of a core %s, longest gap %s (its CPU %s, "
        "waiting for a CPU %s)\n",
        bench::Spread(base->share, 1, "", "%.3f").c_str(),
        bench::Spread(base->gap, 1e3, "ms").c_str(), bench::Spread(base->gapCpu, 1e3, "ms").c_str(),
        bench::Spread(base->gapWait, 1e3, "ms").c_str());
    const GuiLoad loads[] = {GuiLoad::kLockOut, GuiLoad::kChurn};
    return EachFlood(loads, *base, round, RunGui, PrintGui, kGuiRounds) ? 0 : 1;
}

// ---- the library under floods aimed at the admission: the own share and
// the churn. A listed device's own checks against 1,000 addresses that each
// hold one listed entry and replay one badly signed NOTIFY of it; the table
// churned by 6,000 valid identities from addresses of their own, answering
// every pass. Per flood: the checks' share of a core (their own CPU time),
// the listed device's changes that arrived and its gone events, and the
// passes until a device that comes up is listed.

// What the library reports about the devices the flood must not disturb.
class AdmissionRecorder {
public:
    static void Callback(const char* mac, int event, const char* xml, void* user) {
        auto* self = static_cast<AdmissionRecorder*>(user);
        std::lock_guard g(self->lock_);
        if (event == 10000) {
            ++self->passEnds_;
        } else if (event == 1) {
            ++self->found_[mac];
        } else if (event == 2) {
            ++self->gone_[mac];
        } else if (event == 3) {
            const char* name = std::strstr(xml, "<devName>");
            if (name != nullptr) {
                name += 9;
                const char* end = std::strstr(name, "</devName>");
                if (end != nullptr) self->changed_[mac].insert(std::string(name, end));
            }
        }
        self->cv_.notify_all();
    }
    template <typename Pred>
    bool WaitUntil(Pred pred, Clock::duration limit) {
        std::unique_lock g(lock_);
        return cv_.wait_for(g, limit, [&] { return pred(); });
    }
    uint64_t PassEnds() {
        std::lock_guard g(lock_);
        return passEnds_;
    }
    // Without the lock: for WaitUntil's predicates.
    uint64_t PassEndsLocked() const { return passEnds_; }
    int Found(const std::string& mac) {
        std::lock_guard g(lock_);
        return found_.count(mac) != 0 ? found_[mac] : 0;
    }
    bool FoundLocked(const std::string& mac) const { return found_.count(mac) != 0; }
    int Gone(const std::string& mac) {
        std::lock_guard g(lock_);
        return gone_.count(mac) != 0 ? gone_[mac] : 0;
    }
    bool ChangedLocked(const std::string& mac, const std::string& name) const {
        auto it = changed_.find(mac);
        return it != changed_.end() && it->second.count(name) != 0;
    }
    size_t FoundMacs() {
        std::lock_guard g(lock_);
        return found_.size();
    }
    uint64_t FoundAndGone() {
        std::lock_guard g(lock_);
        uint64_t n = 0;
        for (const auto& [m, k] : found_) n += static_cast<uint64_t>(k);
        for (const auto& [m, k] : gone_) n += static_cast<uint64_t>(k);
        return n;
    }

private:
    std::mutex lock_;
    std::condition_variable cv_;
    uint64_t passEnds_ = 0;
    std::map<std::string, int> found_, gone_;
    std::map<std::string, std::set<std::string>> changed_;
};

// An engine of the bench's own on loopback that searches the given devices
// (each served, the first brought up) and has found the first; none when it
// did not start or the device was not found. `to` is the engine's address.
std::unique_ptr<qyn::search::CFindraSearchEngine> StartWithListed(
    std::initializer_list<Device*> devices, AdmissionRecorder& rec, sockaddr_in& to) {
    auto engine = std::make_unique<qyn::search::CFindraSearchEngine>(LoopbackSearch(devices));
    if (!engine->Start(&AdmissionRecorder::Callback, &rec, 96)) return nullptr;
    to = qyn::test::Loopback(engine->LocalPort());
    for (Device* d : devices) d->Serve(to);
    Device& listed = **devices.begin();
    listed.Up();
    engine->Manual();
    if (!rec.WaitUntil([&] { return rec.FoundLocked(listed.MacText()); }, 5s)) {
        std::fprintf(stderr, "the pinned device was not found\n");
        return nullptr;
    }
    return engine;
}

enum class AdmissionFlood { kNone, kOwnShare, kChurn };

struct AdmissionKind {
    const char* name;
    AdmissionFlood flood;
    uint32_t identities;  // one address each
};

const char* FloodName(const AdmissionKind& kind) {
    return kind.name;
}

constexpr AdmissionKind kAdmissionBase{"no flood", AdmissionFlood::kNone, 0};
constexpr AdmissionKind kAdmissionFloods[] = {
    {"1000 addresses, one listed entry each, replaying one badly signed NOTIFY of it",
     AdmissionFlood::kOwnShare, 1000},
    {"6000 valid identities, one address each, answering every pass (the table churns)",
     AdmissionFlood::kChurn, 6000},
};
constexpr int kAdmissionPasses = 10;  // under the flood, one every 2 s
constexpr int kLateUpAtPass = 3;

struct AdmissionFigures {
    double checksShare = 0;     // of one core: the checks' own CPU time over the flood
    double threadShare = 0;     // of one core: the search thread's
    double changesArrived = 0;  // of the listed device's changes, one a pass
    double goneOfListed = 0;    // gone events for the listed device
    double passesToList = 0;    // until the device that came up was listed
    double churnPerSecond = 0;  // found and gone events of the flood's identities
    double checksPerSecond = 0;
};

// Sends each identity's datagrams from its own address (127.<base>.x.y),
// kManyRate a second unless told (slots of 5 ms).
class PacedSender {
public:
    explicit PacedSender(sockaddr_in to, int rate = kManyRate, uint8_t base = 8)
        : to_(to), perSlot_(std::max(1, rate / 200)), base_(base) {}
    void operator()(uint32_t identity, const std::vector<uint8_t>& d) {
        sources_.SendFrom(LoopbackSources::Address(identity, base_), d, to_);
        if (++inSlot_ >= perSlot_) {
            inSlot_ = 0;
            next_ += 5ms;
            std::this_thread::sleep_until(next_);
        }
    }

private:
    sockaddr_in to_;
    int perSlot_;
    uint8_t base_;
    LoopbackSources sources_;
    Clock::time_point next_ = Clock::now();
    int inSlot_ = 0;
};

// Each identity's NOTIFY of its entry (MAC i of macTop), its signature made
// bad, as the own-share floods replay it.
std::vector<std::vector<uint8_t>> BadlySignedNotifies(const std::vector<Dsp1Identity>& ids,
                                                      uint8_t macTop, const char* ip) {
    std::vector<std::vector<uint8_t>> out;
    for (uint32_t i = 0; i < ids.size(); ++i) {
        auto d = Signed(ids[i], qyn::test::kDsp1Notify, 0, MacOf(i, macTop), Doc(ip, "replayed"));
        d.back() ^= 0x01;
        out.push_back(std::move(d));
    }
    return out;
}

// Sends datagram i from identity i's address, over and over until stop.
std::thread Replaying(sockaddr_in to, std::vector<std::vector<uint8_t>> datagrams,
                      const std::atomic<bool>& stop) {
    return std::thread([to, datagrams = std::move(datagrams), &stop] {
        PacedSender send(to);
        for (size_t i = 0; !stop; ++i) {
            send(static_cast<uint32_t>(i % datagrams.size()), datagrams[i % datagrams.size()]);
        }
    });
}

// Lists one entry per identity, each answering a search from its address.
void ListIdentities(qyn::search::CFindraSearchEngine& engine, AdmissionRecorder& rec,
                    Device& pinned, const std::vector<Dsp1Identity>& ids, PacedSender send) {
    for (int pass = 0; pass < 12 && rec.FoundMacs() < ids.size() + 1; ++pass) {
        const uint32_t before = pinned.ProbeId().load();
        const uint64_t ends = rec.PassEnds();
        engine.Manual();
        const auto limit = Clock::now() + 2s;
        while (pinned.ProbeId().load() == before && Clock::now() < limit) {
            std::this_thread::sleep_for(1ms);  // the device's thread takes the PROBE
        }
        const uint32_t id = pinned.ProbeId().load();
        for (uint32_t i = 0; i < ids.size(); ++i) {
            const auto mac = MacOf(i, 0x06);
            send(i, Signed(ids[i], qyn::test::kDsp1Answer, id, mac, Doc("127.6.0.1", "listed")));
        }
        rec.WaitUntil([&] { return rec.PassEndsLocked() > ends; }, 5s);
    }
}

std::optional<AdmissionFigures> RunAdmission(const AdmissionKind& kind, int round) {
    Device pinned(MacOf(static_cast<uint32_t>(round), 0x20), "127.1.0.5");
    Device late(MacOf(static_cast<uint32_t>(round), 0x21), "127.1.0.7");
    AdmissionRecorder rec;
    sockaddr_in to{};
    const auto engine = StartWithListed({&pinned, &late}, rec, to);
    if (!engine) return std::nullopt;
    const std::vector<Dsp1Identity> ids(kind.identities);
    std::atomic<bool> stop{false};
    std::thread flood;
    if (kind.flood == AdmissionFlood::kOwnShare) {
        ListIdentities(*engine, rec, pinned, ids, PacedSender(to));
        flood = Replaying(to, BadlySignedNotifies(ids, 0x06, "127.6.0.1"), stop);
    } else if (kind.flood == AdmissionFlood::kChurn) {
        flood = std::thread([&] {
            PacedSender send(to);
            uint32_t answered = 0;
            while (NextProbe(pinned.ProbeId(), answered, stop)) {
                const uint32_t id = answered;
                for (uint32_t i = 0; i < ids.size() && !stop; ++i) {
                    send(i, Signed(ids[i], qyn::test::kDsp1Answer, id, MacOf(i, 0x07),
                                   Doc("127.8.0.1", "churn")));
                }
            }
        });
    }
    const uint64_t churn0 = rec.FoundAndGone();
    const int found0 = rec.Found(pinned.MacText());
    const auto s0 = engine->Stats();
    const auto t0 = Clock::now();
    int arrived = 0, listedAt = 0;
    for (int pass = 1; pass <= kAdmissionPasses; ++pass) {
        const uint64_t ends = rec.PassEnds();
        if (pass == kLateUpAtPass) late.Up();
        engine->Manual();
        rec.WaitUntil([&] { return rec.PassEndsLocked() > ends; }, 5s);
        // A change after the pass's answer was reported (at most one a
        // second per device reaches the program): it is reported at once.
        const std::string name = "change " + std::to_string(pass);
        pinned.dev().Send(pinned.dev().Notify(Doc("127.1.0.5", name)), to);
        arrived += rec.WaitUntil([&] { return rec.ChangedLocked(pinned.MacText(), name); }, 1s);
        if (listedAt == 0 && pass >= kLateUpAtPass && rec.Found(late.MacText()) > 0) {
            listedAt = pass - kLateUpAtPass + 1;
        }
        std::this_thread::sleep_until(t0 + pass * 2s);  // a pass every 2 s, as a user runs it
    }
    const auto s1 = engine->Stats();
    const double window = Seconds(Clock::now() - t0);
    stop = true;
    if (flood.joinable()) flood.join();
    AdmissionFigures f;
    f.checksShare = static_cast<double>(s1.signatureNanos - s0.signatureNanos) / 1e9 / window;
    f.threadShare = static_cast<double>(s1.threadNanos - s0.threadNanos) / 1e9 / window;
    f.checksPerSecond = static_cast<double>(s1.signatureChecks - s0.signatureChecks) / window;
    f.changesArrived = arrived / static_cast<double>(kAdmissionPasses);
    f.goneOfListed = rec.Gone(pinned.MacText());
    f.passesToList = listedAt != 0 ? listedAt : kAdmissionPasses;  // not listed: all passes
    const uint64_t ownEvents = static_cast<uint64_t>(rec.Found(pinned.MacText()) - found0);
    f.churnPerSecond = static_cast<double>(rec.FoundAndGone() - churn0 - ownEvents) / window;
    engine->Quit();
    return f;
}

struct AdmissionSamples {
    bench::Samples checksShare, threadShare, changes, gone, passes, churn, checks;
    void add(const AdmissionFigures& f) {
        checksShare.add(f.checksShare);
        threadShare.add(f.threadShare);
        changes.add(f.changesArrived);
        gone.add(f.goneOfListed);
        passes.add(f.passesToList);
        churn.add(f.churnPerSecond);
        checks.add(f.checksPerSecond);
    }
};

// The rounds of one admission flood; rounds are numbered on from `round`.
void PrintAdmission(const AdmissionKind& kind, const AdmissionSamples& s,
                    const AdmissionSamples& base) {
    std::printf(" flood of %d datagrams a second at most: %s\n", kManyRate, kind.name);
    std::printf(
        "  the checks' share of a core %s = %.1f x without flood (%s); goal: < 0.25 "
        "(signatures checked a second %s; the search thread's share %s)\n",
        bench::Spread(s.checksShare, 1, "", "%.3f").c_str(),
        bench::Ratio(s.checksShare, base.checksShare),
        bench::Spread(base.checksShare, 1, "", "%.4f").c_str(),
        bench::Spread(s.checks, 1, "", "%.0f").c_str(),
        bench::Spread(s.threadShare, 1, "", "%.3f").c_str());
    std::printf(
        "  the listed device's changes that arrived %s = %.2f x without flood; goal: 1.00\n",
        bench::Spread(s.changes, 1, "", "%.2f").c_str(), bench::Ratio(s.changes, base.changes));
    std::printf("  gone events for the listed device %s (without flood %s); goal: 0\n",
                bench::Spread(s.gone, 1, "", "%.0f").c_str(),
                bench::Spread(base.gone, 1, "", "%.0f").c_str());
    const bool fits = kind.identities + 2 <= static_cast<uint32_t>(kTableSize);
    std::printf("  a device coming up listed at pass %s = %.1f x without flood; goal: %s\n",
                bench::Spread(s.passes, 1, "", "%.0f").c_str(), bench::Ratio(s.passes, base.passes),
                fits ? "<= 2" : "none (more identities than the table holds compete for slots)");
    if (kind.flood == AdmissionFlood::kChurn) {
        std::printf("  found and gone events of the flood's identities %s a second\n",
                    bench::Spread(s.churn, 1, "", "%.0f").c_str());
    }
}

// ---- The documents' memory: 60 KiB documents from 200 addresses, each
// with a valid identity answering our PROBEs with 5 MACs (1,000 in all, their
// documents near twice the bound), against the same run without the flood
// (each 60 KiB signature costs the sender; more MACs only lengthen it). The
// library does not tell the bytes its documents hold; every entry but the
// pinned device's holds one flood document, so entries times its size
// bounds them from above.

constexpr uint32_t kDocAddresses = 200;
constexpr uint32_t kDocMacsPerAddress = 5;
constexpr int kDocPasses = 6;  // one every 2 s
// The largest document a datagram carries: the body's 60 KiB less its other
// TLVs (key, freshness, identity and signature) and their headers.
constexpr size_t kDocBytes = 60 * 1024 - 200;
constexpr double kMb = 1024.0 * 1024.0;

struct DocumentFigures {
    double rssGrowth = 0;   // MB, from before the engine started to after the passes
    double entries = 0;     // in the table after the passes
    double documentMb = 0;  // entries less the pinned device's, times the document's size
};

std::string BigDoc() {
    std::string doc = Doc("127.9.0.1", "documents");
    const std::string close = "</multicastSearchResult>";
    doc.resize(doc.size() - close.size());
    const std::string open = "<pad>", end = "</pad>";
    doc += open +
           std::string(kDocBytes - doc.size() - open.size() - end.size() - close.size(), 'x') +
           end + close;
    return doc;
}

std::optional<DocumentFigures> RunDocuments(bool flood, int round) {
    const double rss0 = RssMb();
    Device pinned(MacOf(static_cast<uint32_t>(round), 0x30), "127.1.0.5");
    AdmissionRecorder rec;
    sockaddr_in to{};
    const auto engine = StartWithListed({&pinned}, rec, to);
    if (!engine) return std::nullopt;
    const std::vector<Dsp1Identity> ids(flood ? kDocAddresses : 0);
    const std::string doc = BigDoc();
    PacedSender send(to);
    const auto t0 = Clock::now();
    for (int pass = 1; pass <= kDocPasses; ++pass) {
        const uint32_t before = pinned.ProbeId().load();
        const uint64_t ends = rec.PassEnds();
        engine->Manual();
        const auto limit = Clock::now() + 2s;
        while (pinned.ProbeId().load() == before && Clock::now() < limit) {
            std::this_thread::sleep_for(1ms);  // the device's thread takes the PROBE
        }
        const uint32_t id = pinned.ProbeId().load();
        // Each datagram made just before it leaves: the sender holds one
        // document's worth, not the flood's.
        for (uint32_t a = 0; a < ids.size(); ++a) {
            for (uint32_t k = 0; k < kDocMacsPerAddress; ++k) {
                send(a, Signed(ids[a], qyn::test::kDsp1Answer, id,
                               MacOf(a * kDocMacsPerAddress + k, 0x31), doc));
            }
        }
        rec.WaitUntil([&] { return rec.PassEndsLocked() > ends; }, 5s);
        std::this_thread::sleep_until(t0 + pass * 2s);
    }
    DocumentFigures f;
    f.rssGrowth = RssMb() - rss0;
    f.entries = static_cast<double>(engine->Stats().entries);
    f.documentMb = std::max(0.0, f.entries - 1) * static_cast<double>(doc.size()) / kMb;
    engine->Quit();
    return f;
}

struct DocumentSamples {
    bench::Samples rss, entries, documentMb;
    void add(const DocumentFigures& f) {
        rss.add(f.rssGrowth);
        entries.add(f.entries);
        documentMb.add(f.documentMb);
    }
};

// Serves the pinned device to the window's search, brings it up and waits
// for its row; false, told as the `which` device's, when none came.
bool PinnedRowShown(SearchWindow& sw, Device& pinned, const char* which) {
    pinned.Serve(sw.to);
    pinned.Up();
    const QString mac = QString::fromStdString(pinned.MacText());
    if (LoopUntil([&] { return sw.window->findDeviceRow(mac) != nullptr; }, 10s)) return true;
    std::fprintf(stderr, "the %s device was not listed\n", which);
    return false;
}

// ---- The whole window under the own-share flood: 1,000 addresses that
// each hold one listed entry and replay one badly signed NOTIFY of it, the
// listed real device changing once a pass. The window's manager is fed by a
// held engine, whose checks' CPU time is read beside the GUI thread's.

constexpr uint32_t kOwnShareIdentities = 1000;

// The manager's reports as the window takes them: pass ends, and per MAC
// whether it was reported, its gone events and the device names reported.
class WindowRecorder : public CObserver<SEARCH_INFO> {
public:
    void Update(SEARCH_INFO message, CObservable<SEARCH_INFO>*) override {
        std::lock_guard g(lock_);
        if (message.type == SEARCH_PASS_END) {
            ++passEnds_;
            return;
        }
        if (!message.info) return;
        const std::string mac = message.info->mac;
        if (message.type == SEARCH_DEVICE_GONE) {
            ++gone_[mac];
            return;
        }
        names_[mac].insert(message.info->devName);
    }
    uint64_t PassEnds() {
        std::lock_guard g(lock_);
        return passEnds_;
    }
    size_t Reported() {
        std::lock_guard g(lock_);
        return names_.size();
    }
    int Gone(const std::string& mac) {
        std::lock_guard g(lock_);
        return gone_.count(mac) != 0 ? gone_[mac] : 0;
    }
    bool Named(const std::string& mac, const std::string& name) {
        std::lock_guard g(lock_);
        auto it = names_.find(mac);
        return it != names_.end() && it->second.count(name) != 0;
    }

private:
    std::mutex lock_;
    uint64_t passEnds_ = 0;
    std::map<std::string, int> gone_;
    std::map<std::string, std::set<std::string>> names_;
};

struct OwnShareFigures {
    double guiShare = 0;     // of one core, the GUI thread's over the passes
    double longestGap = 0;   // s, of a 5 ms heartbeat on the GUI thread
    double checksShare = 0;  // of one core: the checks' own CPU time
    double threadShare = 0;  // of one core: the search thread's
    double checksPerSecond = 0;
    double changesArrived = 0;  // of the listed device's changes, one a pass
    double goneOfListed = 0;
    double listedFlood = 0;  // the flood's entries the window was told of before it
};

std::optional<OwnShareFigures> RunWindowOwnShare(bool flood, int round) {
    Device pinned(MacOf(static_cast<uint32_t>(round), 0x40), "127.1.0.5");
    const qyn::search::FindraSearchConfig c = LoopbackSearch({&pinned});
    WindowRecorder rec;
    SearchWindow sw(c, &rec, true);
    if (!sw.started()) return std::nullopt;
    const sockaddr_in to = sw.to;
    if (!PinnedRowShown(sw, pinned, "pinned")) return std::nullopt;
    // One entry an address, each listed by its answer to a pass; the
    // baseline's window passes as many first, so both measure a window past
    // its first passes.
    const std::vector<Dsp1Identity> ids(flood ? kOwnShareIdentities : 0);
    PacedSender listSend(to);
    for (int pass = 0; pass < 12 && (pass < 3 || rec.Reported() < ids.size() + 1); ++pass) {
        const uint32_t before = pinned.ProbeId().load();
        const uint64_t ends = rec.PassEnds();
        sw.Manual();
        LoopUntil([&] { return pinned.ProbeId().load() != before; }, 2s);
        const uint32_t id = pinned.ProbeId().load();
        for (uint32_t i = 0; i < ids.size(); ++i) {
            listSend(i, Signed(ids[i], qyn::test::kDsp1Answer, id, MacOf(i, 0x41),
                               Doc("127.8.0.1", "listed")));
        }
        LoopUntil([&] { return rec.PassEnds() > ends; }, 5s);
    }
    OwnShareFigures f;
    f.listedFlood = static_cast<double>(rec.Reported() - 1);
    auto replays = BadlySignedNotifies(ids, 0x41, "127.8.0.1");
    LoopUntil([] { return false; }, 500ms);

    std::atomic<bool> stop{false};
    std::thread sender;
    Heartbeat heart;
    heart.Start();
    const int gone0 = rec.Gone(pinned.MacText());
    const auto s0 = sw.engine->Stats();
    const double cpu0 = ThreadCpu();
    const auto t0 = Clock::now();
    if (!replays.empty()) sender = Replaying(to, std::move(replays), stop);
    int arrived = 0;
    for (int pass = 1; pass <= kAdmissionPasses; ++pass) {
        const uint64_t ends = rec.PassEnds();
        sw.Manual();
        LoopUntil([&] { return rec.PassEnds() > ends; }, 5s);
        // A change after the pass's answer was reported, as in the library's
        // own-share round.
        const std::string name = "change " + std::to_string(pass);
        pinned.dev().Send(pinned.dev().Notify(Doc("127.1.0.5", name)), to);
        arrived += LoopUntil([&] { return rec.Named(pinned.MacText(), name); }, 1s);
        LoopUntil([&] { return Clock::now() >= t0 + pass * 2s; }, 2s);
    }
    const double seconds = Seconds(Clock::now() - t0);
    f.guiShare = (ThreadCpu() - cpu0) / seconds;
    const auto s1 = sw.engine->Stats();
    heart.Stop();
    f.longestGap = heart.Longest();
    f.checksShare = static_cast<double>(s1.signatureNanos - s0.signatureNanos) / 1e9 / seconds;
    f.threadShare = static_cast<double>(s1.threadNanos - s0.threadNanos) / 1e9 / seconds;
    f.checksPerSecond = static_cast<double>(s1.signatureChecks - s0.signatureChecks) / seconds;
    f.changesArrived = arrived / static_cast<double>(kAdmissionPasses);
    f.goneOfListed = rec.Gone(pinned.MacText()) - gone0;
    stop = true;
    if (sender.joinable()) sender.join();
    sw.CloseWindow();
    return f;
}

struct OwnShareSamples {
    bench::Samples gui, gap, checksShare, threadShare, checks, changes, gone, listed;
    void add(const OwnShareFigures& f) {
        gui.add(f.guiShare);
        gap.add(f.longestGap);
        checksShare.add(f.checksShare);
        threadShare.add(f.threadShare);
        checks.add(f.checksPerSecond);
        changes.add(f.changesArrived);
        gone.add(f.goneOfListed);
        listed.add(f.listedFlood);
    }
};

// ---- The whole window under every flood aimed at the admission, with a
// listed device that answers every pass, changes once a pass and is asked
// to restore its defaults every 10 s, as a user leaves the tool running. The
// floods: a listed device's own checks against 1,000 addresses replaying a
// badly signed NOTIFY of their entry; 6,000 identities churning the table;
// 4,000 identities from addresses of their own listed and answering every
// pass; the documents' 32 MiB filled by signed NOTIFYs of made-up MACs from
// 10 addresses. The window's manager is fed by a held engine, whose checks
// and RestoreDefaults the bench reads and makes.

enum class ListedFlood { kNone, kOwnShare, kChurn, kListed, kDocuments };

struct ListedKind {
    const char* name;
    ListedFlood flood;
    uint32_t identities;  // one address each (the documents' flood: addresses)
};

const char* FloodName(const ListedKind& kind) {
    return kind.name;
}

constexpr ListedKind kListedBase{"no flood", ListedFlood::kNone, 0};
constexpr ListedKind kListedFloods[] = {
    {"1000 addresses, one listed entry each, replaying one badly signed NOTIFY of it",
     ListedFlood::kOwnShare, 1000},
    {"6000 valid identities, one address each, answering every pass (the table churns)",
     ListedFlood::kChurn, 6000},
    {"4000 listed identities, one address each, answering every pass", ListedFlood::kListed, 4000},
    {"the documents' bytes full from 10 addresses: signed NOTIFYs of 64 made-up MACs each, "
     "60 KiB documents",
     ListedFlood::kDocuments, 10},
};
constexpr int kListedRounds = 2;
constexpr auto kListedMeasured = 60s;  // a pass every 2 s, a RestoreDefault every 10 s
constexpr auto kRestoreEvery = 10s;
constexpr uint32_t kDocFloodMacs = 64;  // per address: its entry budget
constexpr int kDocFloodRate = 2000;     // NOTIFYs a second in all, each signed anew
constexpr size_t kDocumentsBound = 32u << 20;
constexpr double kCheckShare = 0.25;  // of one core: the checks' cap
constexpr double kWallShare = 0.5;    // of the search thread's wall time: the checks' cap
constexpr int kMaxChecks = 2000;      // a second

// What the manager reports about the listed device, with the time of each
// report; the pass ends and the MACs it reported.
class ListedRecorder : public CObserver<SEARCH_INFO> {
public:
    explicit ListedRecorder(std::string mac) : mac_(std::move(mac)) {}
    void Update(SEARCH_INFO message, CObservable<SEARCH_INFO>*) override {
        const auto now = Clock::now();
        if (message.type == SEARCH_PASS_END) {
            passEnds_.fetch_add(1);
            return;
        }
        std::lock_guard g(lock_);
        if (!message.info) return;
        const std::string mac = message.info->mac;
        macs_.insert(mac);
        if (mac != mac_) return;
        if (message.type == SEARCH_DEVICE_GONE) {
            gone_.push_back(now);
            return;
        }
        // "change K pass P"
        unsigned change = 0, pass = 0;
        if (std::sscanf(message.info->devName, "change %u pass %u", &change, &pass) == 2) {
            heard_.push_back({now, change});
        }
    }
    // Without the lock: the GUI thread polls it, and must not wait for the
    // library's thread, which takes the lock at every report.
    uint64_t PassEnds() const { return passEnds_.load(); }
    size_t Reported() {
        std::lock_guard g(lock_);
        return macs_.size();
    }
    struct Heard {
        Clock::time_point at;
        uint32_t change;
    };
    std::vector<Heard> HeardSince(Clock::time_point t) {
        std::lock_guard g(lock_);
        std::vector<Heard> out;
        for (const Heard& h : heard_) {
            if (h.at >= t) out.push_back(h);
        }
        return out;
    }
    int GoneSince(Clock::time_point t) {
        std::lock_guard g(lock_);
        return static_cast<int>(
            std::count_if(gone_.begin(), gone_.end(), [&](Clock::time_point g) { return g >= t; }));
    }

private:
    const std::string mac_;
    std::mutex lock_;
    std::atomic<uint64_t> passEnds_{0};
    std::set<std::string> macs_;
    std::vector<Heard> heard_;
    std::vector<Clock::time_point> gone_;
};

// The flood's identities answering every PROBE id the listed device hears,
// from addresses of their own: the churn with a document new at each pass.
class PassAnswers {
public:
    PassAnswers(const Device& listed, sockaddr_in to, const std::vector<Dsp1Identity>& ids,
                uint8_t macTop, bool newDocEachPass)
        : to_(to),
          probeId_(listed.ProbeId()),
          ids_(ids),
          macTop_(macTop),
          newDoc_(newDocEachPass),
          thread_([this] { Run(); }) {}
    ~PassAnswers() {
        stop_ = true;
        thread_.join();
    }

private:
    void Run() {
        uint32_t answered = probeId_.load();
        int pass = 0;
        while (NextProbe(probeId_, answered, stop_)) {
            const uint32_t id = answered;
            const std::string doc =
                Doc("127.8.0.1", newDoc_ ? "churn " + std::to_string(++pass) : "listed");
            PacedSender send(to_);
            for (uint32_t i = 0; i < ids_.size() && !stop_; ++i) {
                send(i, Signed(ids_[i], qyn::test::kDsp1Answer, id, MacOf(i, macTop_), doc));
            }
        }
    }

    const sockaddr_in to_;
    const std::atomic<uint32_t>& probeId_;
    const std::vector<Dsp1Identity>& ids_;
    const uint8_t macTop_;
    const bool newDoc_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Signed NOTIFYs of made-up MACs, kDocFloodMacs from each of the addresses
// (an identity each), 60 KiB documents, each signed anew as it leaves, over
// and over: entries enough to hold more than the documents' bound.
class DocumentFlood {
public:
    DocumentFlood(sockaddr_in to, uint32_t addresses)
        : to_(to), ids_(addresses), doc_(BigDoc()), thread_([this] { Run(); }) {}
    ~DocumentFlood() {
        stop_ = true;
        thread_.join();
    }

private:
    void Run() {
        PacedSender send(to_, kDocFloodRate, 9);
        const auto n = static_cast<uint32_t>(ids_.size());
        for (uint32_t k = 0; !stop_; ++k) {
            const uint32_t a = k % n, m = k / n % kDocFloodMacs;
            send(a, Signed(ids_[a], qyn::test::kDsp1Notify, 0, MacOf(a * kDocFloodMacs + m, 0x52),
                           doc_));
        }
    }

    const sockaddr_in to_;
    const std::vector<Dsp1Identity> ids_;
    const std::string doc_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct ListedFigures {
    double restoresFailed = 0;  // of the RestoreDefaults made, one every 10 s
    double restores = 0;
    double unheard = 0;      // s, the longest the listed device went unreported
    double gone = 0;         // gone events of the listed device
    double changeDelay = 0;  // s, the longest a change of it took to be reported
    double changesLate = 0;  // changes not reported by the end
    double changeGoal = 0;   // s, listed / own pool
    double listed = 0;       // entries in the table when the measuring began
    double checksPeak = 0;   // of one core: the checks' largest share in one second
    double guiShare = 0;     // of one core, the GUI thread's
    double longestGap = 0;   // s, of a 5 ms heartbeat on the GUI thread
    double gapCpu = 0;       // s, the GUI thread's CPU time within that gap
    double gapWait = 0;      // s, its time waiting for a CPU within that gap
    double kernelDrops = 0;  // datagrams the kernel dropped at the library's socket
};

// The checks a second the library allows on this machine: a quarter of a
// core at the cost of a check it measured, and half of the thread's wall
// time at the time a check held it, at most kMaxChecks; half of them is the
// own pool.
double OwnPool(const qyn::search::FindraSearchStats& s) {
    if (s.signatureChecks == 0) return kMaxChecks / 2.0;
    const double cost = static_cast<double>(s.signatureNanos) / 1e9 / s.signatureChecks;
    const double wall = static_cast<double>(s.signatureWallNanos) / 1e9 / s.signatureChecks;
    return std::min<double>({kMaxChecks, kCheckShare / cost, kWallShare / wall}) / 2;
}

std::optional<ListedFigures> RunListedWindow(const ListedKind& kind, int round) {
    Device pinned(MacOf(static_cast<uint32_t>(round), 0x50), "127.1.0.5");
    pinned.Number();
    const qyn::search::FindraSearchConfig c = LoopbackSearch({&pinned});
    ListedRecorder rec(pinned.MacText());
    SearchWindow sw(c, &rec, true);
    if (!sw.started()) return std::nullopt;
    auto& engine = *sw.engine;
    const sockaddr_in to = sw.to;
    if (!PinnedRowShown(sw, pinned, "listed")) return std::nullopt;
    // The flood's entries listed first (a pass every 2 s, as many passes in
    // the baseline), then the flood as it goes on while measured.
    const bool answering = kind.flood == ListedFlood::kOwnShare ||
                           kind.flood == ListedFlood::kListed || kind.flood == ListedFlood::kChurn;
    const std::vector<Dsp1Identity> ids(answering ? kind.identities : 0);
    std::unique_ptr<PassAnswers> answers;
    std::unique_ptr<DocumentFlood> documents;
    if (answering) {
        const bool churn = kind.flood == ListedFlood::kChurn;
        answers = std::make_unique<PassAnswers>(pinned, to, ids, churn ? 0x53 : 0x51, churn);
    } else if (kind.flood == ListedFlood::kDocuments) {
        documents = std::make_unique<DocumentFlood>(to, kind.identities);
    }
    const size_t fill = kind.flood == ListedFlood::kDocuments
                            ? kind.identities * kDocFloodMacs
                            : std::min<size_t>(kind.identities, kTableSize - 1);
    for (int pass = 0; pass < 12 && (pass < 3 || rec.Reported() < fill + 1); ++pass) {
        const uint64_t ends = rec.PassEnds();
        sw.Manual();
        LoopUntil([&] { return rec.PassEnds() > ends; }, 5s);
        LoopUntil([] { return false; }, 200ms);
    }
    // The own-share flood's entries stay listed (they answer every pass);
    // each address replays a badly signed NOTIFY of its entry.
    std::atomic<bool> stop{false};
    std::thread replays;
    if (kind.flood == ListedFlood::kOwnShare) {
        replays = Replaying(to, BadlySignedNotifies(ids, 0x51, "127.8.0.1"), stop);
    }

    ListedFigures f;
    f.listed = static_cast<double>(engine.Stats().entries);
    const uint64_t drops0 = engine.Stats().kernelDrops;
    Heartbeat heart;
    heart.Start();
    const double cpu0 = ThreadCpu();
    const auto t0 = Clock::now();
    const auto end = t0 + kListedMeasured;
    // The checks' share of each second, read beside the passes.
    double peak = 0;
    std::thread perSecond([&] {
        auto last = engine.Stats();
        auto at = Clock::now();
        while (!stop) {
            std::this_thread::sleep_until(at + 1s);
            const auto now = Clock::now();
            const auto s = engine.Stats();
            peak = std::max(peak, static_cast<double>(s.signatureNanos - last.signatureNanos) /
                                      1e9 / Seconds(now - at));
            last = s;
            at = now;
        }
    });
    // A RestoreDefault every 10 s, from a thread of its own as the window's
    // batch makes it; each waits for the device's ACK.
    int restores = 0, failed = 0;
    std::thread restore([&] {
        for (auto next = t0 + kRestoreEvery / 2; next < end && !stop; next += kRestoreEvery) {
            std::this_thread::sleep_until(next);
            ++restores;
            if (engine.RestoreDefault(pinned.dev().mac()) != 0) ++failed;
        }
    });
    std::vector<Clock::time_point> changedAt;
    for (int pass = 1; Clock::now() < end; ++pass) {
        const uint64_t ends = rec.PassEnds();
        sw.Manual();
        LoopUntil([&] { return rec.PassEnds() > ends; }, 5s);
        // A change after the pass's answers, told at once.
        changedAt.push_back(Clock::now());
        pinned.dev().Send(pinned.Change(static_cast<uint32_t>(pass)), to);
        LoopUntil([&] { return Clock::now() >= std::min(end, t0 + pass * 2s); }, 2s);
    }
    const double measured = Seconds(Clock::now() - t0);
    f.guiShare = (ThreadCpu() - cpu0) / measured;
    heart.Stop();
    f.longestGap = heart.Longest();
    f.gapCpu = heart.LongestCpu();
    f.gapWait = heart.LongestWait();
    stop = true;
    restore.join();
    perSecond.join();
    if (replays.joinable()) replays.join();
    const auto s1 = engine.Stats();
    const auto t1 = Clock::now();
    f.restores = restores;
    f.restoresFailed = failed;
    f.kernelDrops = static_cast<double>(s1.kernelDrops - drops0);
    f.checksPeak = peak;
    f.changeGoal = f.listed / OwnPool(s1);
    // Unreported: the longest time between two reports of the device
    // (every answer of it and every change is news), from the start to the
    // end of the measuring.
    const auto heard = rec.HeardSince(t0);
    Clock::time_point last = t0;
    for (const auto& h : heard) {
        f.unheard = std::max(f.unheard, Seconds(h.at - last));
        last = h.at;
    }
    f.unheard = std::max(f.unheard, Seconds(t1 - last));
    f.gone = rec.GoneSince(t0);
    // A change is reported by the first report that names it or a later one.
    for (size_t k = 0; k < changedAt.size(); ++k) {
        const auto it = std::find_if(heard.begin(), heard.end(), [&](const auto& h) {
            return h.change >= k + 1 && h.at >= changedAt[k];
        });
        if (it == heard.end()) ++f.changesLate;
        f.changeDelay =
            std::max(f.changeDelay, Seconds((it == heard.end() ? t1 : it->at) - changedAt[k]));
    }
    sw.CloseWindow();
    return f;
}

struct ListedSamples {
    bench::Samples failed, restores, unheard, gone, delay, late, goal, listed, checksPeak, gui, gap,
        gapCpu, gapWait, drops;
    void add(const ListedFigures& f) {
        drops.add(f.kernelDrops);
        failed.add(f.restoresFailed);
        restores.add(f.restores);
        unheard.add(f.unheard);
        gone.add(f.gone);
        delay.add(f.changeDelay);
        late.add(f.changesLate);
        goal.add(f.changeGoal);
        listed.add(f.listed);
        checksPeak.add(f.checksPeak);
        gui.add(f.guiShare);
        gap.add(f.longestGap);
        gapCpu.add(f.gapCpu);
        gapWait.add(f.gapWait);
    }
};

void PrintListed(const ListedKind& kind, const ListedSamples& s, const ListedSamples& base) {
    std::printf(" flood: %s\n", kind.name);
    std::printf("  entries in the table when measuring began %s (without flood %s)\n",
                bench::Spread(s.listed, 1, "", "%.0f").c_str(),
                bench::Spread(base.listed, 1, "", "%.0f").c_str());
    std::printf("  RestoreDefaults failed %s of %s (without flood %s); goal: 0\n",
                bench::Spread(s.failed, 1, "", "%.0f").c_str(),
                bench::Spread(s.restores, 1, "", "%.0f").c_str(),
                bench::Spread(base.failed, 1, "", "%.0f").c_str());
    std::printf(
        "  the kernel's drops at the library's socket %s (without flood %s); goal: none of the "
        "listed device's (its changes all reported, never gone)\n",
        bench::Spread(s.drops, 1, "", "%.0f").c_str(),
        bench::Spread(base.drops, 1, "", "%.0f").c_str());
    std::printf(
        "  the longest the listed device went unreported %s = %.1f x without flood (%s), its gone "
        "events %s; goal: never gone\n",
        bench::Spread(s.unheard, 1, "s").c_str(), bench::Ratio(s.unheard, base.unheard),
        bench::Spread(base.unheard, 1, "s").c_str(), bench::Spread(s.gone, 1, "", "%.0f").c_str());
    std::printf(
        "  its changes reported within %s = %.1f x without flood (%s), %s not by the end; goal: "
        "within listed / own pool = %s\n",
        bench::Spread(s.delay, 1, "s").c_str(), bench::Ratio(s.delay, base.delay),
        bench::Spread(base.delay, 1, "s").c_str(), bench::Spread(s.late, 1, "", "%.0f").c_str(),
        bench::Spread(s.goal, 1, "s").c_str());
    std::printf(
        "  the checks' largest share of a core in one second %s = %.1f x without flood (%s); "
        "goal: <= %.2f in every second\n",
        bench::Spread(s.checksPeak, 1, "", "%.3f").c_str(),
        bench::Ratio(s.checksPeak, base.checksPeak),
        bench::Spread(base.checksPeak, 1, "", "%.4f").c_str(), kCheckShare);
    std::printf("  the GUI thread's share of a core %s = %.1f x without flood (%s); goal: < 0.25\n",
                bench::Spread(s.gui, 1, "", "%.3f").c_str(), bench::Ratio(s.gui, base.gui),
                bench::Spread(base.gui, 1, "", "%.3f").c_str());
    std::printf(
        "  the GUI thread's longest gap %s = %.1f x without flood (%s); goal: < 50 ms (its CPU "
        "within it %s, waiting for a CPU %s)\n",
        bench::Spread(s.gap, 1e3, "ms").c_str(), bench::Ratio(s.gap, base.gap),
        bench::Spread(base.gap, 1e3, "ms").c_str(), bench::Spread(s.gapCpu, 1e3, "ms").c_str(),
        bench::Spread(s.gapWait, 1e3, "ms").c_str());
}

}  // namespace

// The library under the admission's floods: the own share and the churn.
int AdmissionRounds() {
    std::printf("the search library alone, floods aimed at its admission\n");
    int round = 400;
    const auto base = Rounds<AdmissionSamples>(kAdmissionBase, round, RunAdmission);
    if (!base) return 1;
    std::printf(" without flood: the checks' share of a core %s, the device listed at pass %s\n",
                bench::Spread(base->checksShare, 1, "", "%.4f").c_str(),
                bench::Spread(base->passes, 1, "", "%.0f").c_str());
    return EachFlood(kAdmissionFloods, *base, round, RunAdmission, PrintAdmission) ? 0 : 1;
}

// The library's table under 60 KiB documents: RSS growth and documents held.
int DocumentRounds() {
    std::printf(
        "the search library alone, %u addresses with a valid identity each answering every pass "
        "with %u MACs and %zu-byte documents (%d passes, one every 2 s)\n",
        kDocAddresses, kDocMacsPerAddress, kDocBytes, kDocPasses);
    int round = 500;
    const auto base = Rounds<DocumentSamples>(false, round, RunDocuments);
    if (!base) return 1;
    const auto s = Rounds<DocumentSamples>(true, round, RunDocuments);
    if (!s) return 1;
    std::printf("  RSS growth %s = %.1f x without flood (%s); goal: < 64 MB\n",
                bench::Spread(s->rss, 1, "MB").c_str(), bench::Ratio(s->rss, base->rss),
                bench::Spread(base->rss, 1, "MB").c_str());
    std::printf(
        "  entries in the table %s (without flood %s); their documents at most %s; goal: <= "
        "32 MiB (the library does not tell its document bytes: entries less the listed device's, "
        "times the document's size)\n",
        bench::Spread(s->entries, 1, "", "%.0f").c_str(),
        bench::Spread(base->entries, 1, "", "%.0f").c_str(),
        bench::Spread(s->documentMb, 1, "MiB").c_str());
    std::fflush(stdout);
    return 0;
}

// The whole window under the own-share flood.
int OwnShareWindowRounds() {
    std::printf(
        "the whole window under the own-share flood, a pass every 2 s for %d passes (%d rounds; "
        "its manager fed by an engine the bench holds)\n",
        kAdmissionPasses, kGuiRounds);
    int round = 600;
    const auto base = Rounds<OwnShareSamples>(false, round, RunWindowOwnShare, kGuiRounds);
    if (!base) return 1;
    std::printf(
        " without flood: the GUI thread's share of a core %s, longest gap %s, the checks' share "
        "%s\n",
        bench::Spread(base->gui, 1, "", "%.3f").c_str(),
        bench::Spread(base->gap, 1e3, "ms").c_str(),
        bench::Spread(base->checksShare, 1, "", "%.4f").c_str());
    const auto s = Rounds<OwnShareSamples>(true, round, RunWindowOwnShare, kGuiRounds);
    if (!s) return 1;
    std::printf(
        " flood of %d datagrams a second at most: %u addresses, one listed entry each, "
        "replaying one badly signed NOTIFY of it\n",
        kManyRate, kOwnShareIdentities);
    std::printf("  the flood's entries the window was told of before it %s of %u\n",
                bench::Spread(s->listed, 1, "", "%.0f").c_str(), kOwnShareIdentities);
    std::printf("  the GUI thread's share of a core %s = %.1f x without flood; goal: < 0.25\n",
                bench::Spread(s->gui, 1, "", "%.3f").c_str(), bench::Ratio(s->gui, base->gui));
    std::printf("  the GUI thread's longest gap %s = %.1f x without flood; goal: < 50 ms\n",
                bench::Spread(s->gap, 1e3, "ms").c_str(), bench::Ratio(s->gap, base->gap));
    std::printf(
        "  the checks' share of a core %s = %.1f x without flood; goal: < 0.25 (signatures "
        "checked a second %s; the search thread's share %s)\n",
        bench::Spread(s->checksShare, 1, "", "%.3f").c_str(),
        bench::Ratio(s->checksShare, base->checksShare),
        bench::Spread(s->checks, 1, "", "%.0f").c_str(),
        bench::Spread(s->threadShare, 1, "", "%.3f").c_str());
    std::printf(
        "  the listed device's changes that arrived %s = %.2f x without flood; goal: 1.00\n",
        bench::Spread(s->changes, 1, "", "%.2f").c_str(), bench::Ratio(s->changes, base->changes));
    std::printf("  gone events for the listed device %s (without flood %s); goal: 0\n",
                bench::Spread(s->gone, 1, "", "%.0f").c_str(),
                bench::Spread(base->gone, 1, "", "%.0f").c_str());
    std::fflush(stdout);
    return 0;
}

// The library alone under each flood.
int LibraryRounds() {
    std::printf("the search library alone\n");
    int round = 100;
    const auto base = Rounds<LibrarySamples>(kNoFlood, round, Run);
    if (!base) return 1;
    std::printf(" without flood: listed after %s, the search thread's share of a core %s\n",
                bench::Spread(base->listed, 1e3, "ms").c_str(),
                bench::Spread(base->share, 1, "", "%.3f").c_str());
    round = 0;
    return EachFlood(kFloods, *base, round, Run, PrintLibrary) ? 0 : 1;
}

// The whole window under every flood aimed at the admission, with
// RestoreDefaults and changes of a listed device.
int ListedWindowRounds() {
    std::printf(
        "the whole window under the admission's floods, a pass every 2 s and a RestoreDefault "
        "every %lld s for %lld s (%d rounds; its manager fed by an engine the bench holds)\n",
        static_cast<long long>(kRestoreEvery.count()),
        static_cast<long long>(kListedMeasured.count()), kListedRounds);
    int round = 700;
    const auto base = Rounds<ListedSamples>(kListedBase, round, RunListedWindow, kListedRounds);
    if (!base) return 1;
    std::printf(
        " without flood: RestoreDefaults failed %s, the device unreported at most %s, its changes "
        "within %s, the checks' peak share %s, the GUI thread's share %s and longest gap %s\n",
        bench::Spread(base->failed, 1, "", "%.0f").c_str(),
        bench::Spread(base->unheard, 1, "s").c_str(), bench::Spread(base->delay, 1, "s").c_str(),
        bench::Spread(base->checksPeak, 1, "", "%.4f").c_str(),
        bench::Spread(base->gui, 1, "", "%.3f").c_str(),
        bench::Spread(base->gap, 1e3, "ms").c_str());
    std::fflush(stdout);
    return EachFlood(kListedFloods, *base, round, RunListedWindow, PrintListed, kListedRounds) ? 0
                                                                                               : 1;
}

// A busy machine: this process kept to 4 cores, two busy loops per core
// beside it, so that each of its threads gets about a third of a core.
class BusyMachine {
public:
    static constexpr int kCores = 4;
    static constexpr int kLoopsPerCore = 2;
    BusyMachine() {
        sched_getaffinity(0, sizeof before_, &before_);
        cpu_set_t four;
        CPU_ZERO(&four);
        for (int cpu = 0; cpu < CPU_SETSIZE && cores_ < kCores; ++cpu) {
            if (CPU_ISSET(cpu, &before_)) {
                CPU_SET(cpu, &four);
                ++cores_;
            }
        }
        SetAll(four);  // threads started later inherit it
        // Two per core it kept: a process allowed fewer cores than 4 gets
        // no more loops per core than that.
        for (int i = 0; i < cores_ * kLoopsPerCore; ++i) {
            loops_.emplace_back([this] {
                while (!stop_.load(std::memory_order_relaxed)) {
                }
            });
        }
    }
    ~BusyMachine() {
        stop_ = true;
        for (auto& t : loops_) t.join();
        SetAll(before_);
    }
    BusyMachine(const BusyMachine&) = delete;
    BusyMachine& operator=(const BusyMachine&) = delete;
    int Cores() const { return cores_; }

private:
    // Every thread of the process, the Qt ones too.
    static void SetAll(const cpu_set_t& set) {
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
            const pid_t tid = static_cast<pid_t>(std::atoi(task.path().filename().c_str()));
            if (tid > 0) sched_setaffinity(tid, sizeof set, &set);
        }
    }
    cpu_set_t before_{};
    int cores_ = 0;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> loops_;
};

// The whole window under every flood aimed at the admission, as
// ListedWindowRounds, on a busy machine: the checks keep to half of the
// search thread's wall time, and the socket is drained.
int BusyRounds() {
    BusyMachine busy;
    std::printf(
        "on a busy machine: the bench kept to %d cores, %d busy loops per core beside it (its "
        "baselines too)\n",
        busy.Cores(), BusyMachine::kLoopsPerCore);
    return ListedWindowRounds();
}

// The whole window under each flood.
int WindowRounds() {
    std::printf("the whole window (search manager and main window, offscreen)\n");
    int round = 200;
    const auto base = Rounds<WindowSamples>(kNoFlood, round, RunWindow);
    if (!base) return 1;
    std::printf(
        " without flood: listed after %s, GUI gap %s (its CPU %s), close %s, RSS %s\n",
        bench::Spread(base->listed, 1e3, "ms").c_str(), bench::Spread(base->gap, 1e3, "ms").c_str(),
        bench::Spread(base->gapCpu, 1e3, "ms").c_str(),
        bench::Spread(base->close, 1e3, "ms").c_str(), bench::Spread(base->rss, 1, "MB").c_str());
    std::printf(" without flood: the search thread's share of a core %s\n",
                bench::Spread(base->share, 1, "", "%.3f").c_str());
    round = 300;
    return EachFlood(kFloods, *base, round, RunWindow, PrintWindow) ? 0 : 1;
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
    // One part by its name, or all of them in turn.
    const std::string only = argc > 1 ? argv[1] : "";
    onlyFloods = argc > 2 ? argv[2] : "";
    const std::pair<const char*, int (*)()> parts[] = {
        {"library", LibraryRounds},
        {"admission", AdmissionRounds},
        {"documents", DocumentRounds},
        {"window", WindowRounds},
        {"gui", GuiRounds},
        {"own-share-window", OwnShareWindowRounds},
        {"admission-window", ListedWindowRounds},
        {"busy", BusyRounds},
    };
    int rc = 0, ran = 0;
    for (const auto& [name, part] : parts) {
        if (!only.empty() && only != name) continue;
        ++ran;
        if (part() != 0) {
            rc = 1;
            break;
        }
    }
    if (ran == 0) {
        std::fprintf(stderr,
                     "usage: %s "
                     "[library|admission|documents|window|gui|own-share-window|admission-window|"
                     "busy] "
                     "[words of the floods' names]\n",
                     argv[0]);
        rc = 2;
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return rc;
}
