// The whole window while one address with one key floods the search: 4,100
// signed ANSWERs to the PROBE ids it hears, signed again round after round
// with a new document. The window is the real one offscreen, the search
// manager the program's own class on loopback, the late device an emulated
// one that stays silent until the test lets it answer.
#include <QCoreApplication>
#include <QDir>
#include <QThreadPool>
#include <QTimer>
#include <QTreeWidgetItem>

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../../unit/app/window/WindowTestSupport.h"
#include "LoopbackWindowHooks.h"
#include "app/window/Velmora_Tool.h"
#include "devemu/DevEmuFixture.h"
#include "device/search/FindraManage.h"
#include "findra/FindraSearchEngine.h"
#include "support/Dsp1Identity.h"
#include "support/Eventually.h"
#include "support/ScriptedSearchDevice.h"
#include "support/TestPaths.h"

namespace {

using namespace std::chrono_literals;
using qyn::dsp1::Mac;
using qyn::test::ScriptedSearchDevice;

// Off the emulator's 127.1.x.y and 127.2.x.y, whose MACs start 02:00.
const char* const kFloodAddr = "127.3.0.66";
const char* const kSentinelAddr = "127.3.0.9";
constexpr int kFloodMacs = 4100;
constexpr int kPacedRounds = 12;
constexpr int kAddressBudget = 64;  // entries one address may hold

std::string MacText(const Mac& m) {
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4],
                  m[5]);
    return buf;
}

Mac FloodMac(int i) {
    return {0x06,
            0x00,
            0x00,
            static_cast<uint8_t>(i >> 16),
            static_cast<uint8_t>(i >> 8),
            static_cast<uint8_t>(i)};
}

Mac SentinelMac(int i) {
    return {0x0a, 0x5e, 0x00, 0x00, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
}

std::string Doc(const char* ip, const std::string& name) {
    return "<multicastSearchResult><tcpIp><ipAddr><item><ip>" + std::string(ip) +
           "</ip></item></ipAddr></tcpIp><productInfo><devName>" + name +
           "</devName></productInfo></multicastSearchResult>";
}

std::set<std::string> ThreadIds() {
    std::set<std::string> ids;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] != '.') ids.insert(e->d_name);
        }
        ::closedir(d);
    }
    return ids;
}

std::string ThreadName(const std::string& tid) {
    std::string name;
    if (FILE* f = std::fopen(("/proc/self/task/" + tid + "/comm").c_str(), "r")) {
        char buf[64] = {};
        if (std::fgets(buf, sizeof buf, f)) name = buf;
        std::fclose(f);
    }
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

// What reaches the GUI thread: each record update the window hands on per
// MAC, and the search passes' ends, posted behind the window's own events.
class GuiSide : public CObserver<SEARCH_INFO> {
public:
    void Update(SEARCH_INFO message, CObservable<SEARCH_INFO>*) override {
        if (message.type != SEARCH_PASS_END) return;
        QMetaObject::invokeMethod(
            qApp, [this] { ++passEnds; }, Qt::QueuedConnection);
    }
    void Record(const std::string& mac) {
        {
            std::lock_guard<std::mutex> g(lock_);
            ++updates_[mac];
        }
        changed_.notify_all();
    }
    std::map<std::string, int> Updates() {
        std::lock_guard<std::mutex> g(lock_);
        return updates_;
    }
    // From another thread: until the GUI has taken a record of the MAC.
    bool WaitSeen(const std::string& mac, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> g(lock_);
        return changed_.wait_for(g, limit, [&] { return updates_.count(mac) != 0; });
    }
    int passEnds = 0;  // GUI thread

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::map<std::string, int> updates_;
};

// The flooding address: hears the PROBEs (the search sends it each one, as
// a sniffer on the LAN would see them), answers the latest id with 4,100
// MACs under its one key. Paced rounds end with a NOTIFY from a second
// address that the GUI must have taken before the next round; then it goes
// on unpaced until stopped.
class Flooder {
public:
    explicit Flooder(GuiSide& gui) : gui_(gui) {}
    ~Flooder() { Stop(); }
    void Start(sockaddr_in engine) {
        engine_ = engine;
        thread_ = std::thread([this] { Run(); });
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    uint16_t Port() const { return flood_.port(); }
    bool WaitPaced(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> g(lock_);
        return cv_.wait_for(g, limit, [&] { return pacedDone_ || failed_; }) && !failed_;
    }
    std::string failure() {
        std::lock_guard<std::mutex> g(lock_);
        return failure_;
    }
    int rounds() const { return rounds_.load(); }

private:
    void Fail(const std::string& why) {
        {
            std::lock_guard<std::mutex> g(lock_);
            failed_ = true;
            failure_ = why;
        }
        cv_.notify_all();
    }
    // The latest PROBE id heard; waits for the first one.
    bool LatestProbe(int waitMs) {
        qyn::dsp1::Message m;
        sockaddr_in from{};
        while (flood_.Receive(m, from, probeId_ == 0 ? waitMs : 0)) {
            if (m.header.type == qyn::dsp1::kProbe) probeId_ = m.header.requestId;
        }
        return probeId_ != 0;
    }
    void Round(int r) {
        const std::string doc = Doc(kFloodAddr, "lock " + std::to_string(r));
        for (int i = 0; i < kFloodMacs && !stop_; ++i) {
            qyn::test::Bytes body;
            qyn::test::AppendTlv(body, qyn::test::kTlvXml, doc);
            qyn::test::AppendTlv(body, qyn::test::kTlvKey, flood_.publicKey());
            flood_.Send(
                flood_.identity().Sign(
                    {.type = qyn::test::kDsp1Answer, .requestId = probeId_, .mac = FloodMac(i)},
                    body),
                engine_);
        }
        rounds_ = r + 1;
    }
    // Everything sent before it has been handled once the GUI took it. Sent
    // again when the flood made the socket drop it.
    bool Sentinel(int r) {
        const Mac mac = SentinelMac(r);
        const auto notify =
            sentinel_.Notify(Doc(kSentinelAddr, "sentinel " + std::to_string(r)), nullptr, &mac);
        for (int i = 0; i < 40 && !stop_; ++i) {
            sentinel_.Send(notify, engine_);
            if (gui_.WaitSeen(MacText(mac), 500ms)) return true;
        }
        return false;
    }
    void Run() {
        if (!LatestProbe(30000)) return Fail("the flooding address heard no PROBE");
        int r = 0;
        for (; r < kPacedRounds && !stop_; ++r) {
            LatestProbe(0);
            Round(r);
            if (!Sentinel(r))
                return Fail("sentinel " + std::to_string(r) + " never reached the GUI");
        }
        {
            std::lock_guard<std::mutex> g(lock_);
            pacedDone_ = true;
        }
        cv_.notify_all();
        for (; !stop_; ++r) {
            LatestProbe(0);
            Round(r);
        }
    }

    sockaddr_in engine_{};
    GuiSide& gui_;
    ScriptedSearchDevice flood_{FloodMac(0xfffff), kFloodAddr};
    ScriptedSearchDevice sentinel_{SentinelMac(0xffff), kSentinelAddr};
    uint32_t probeId_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> rounds_{0};
    std::mutex lock_;
    std::condition_variable cv_;
    bool pacedDone_ = false;
    bool failed_ = false;
    std::string failure_;
    std::thread thread_;
};

class WindowFlood : public devemu::DevEmuFixture {
protected:
    static void SetUpTestSuite() { apptest::loadWindowLanguage(); }
    void SetUp() override { apptest::resetUserSettings(); }
};

// One address, one key, 4,100 MACs answered round after round: the window
// takes at most a record per MAC and second from it and holds 64 of its
// MACs, a device that comes up meanwhile is listed after the next pass, and
// closing the window under the flood returns and leaves no thread behind.
TEST_F(WindowFlood, OneKeyFromOneAddressNeitherLocksOutNorFloodsTheWindow) {
    devemu::DeviceConfig late = device(0);
    late.name = "late";
    devemu::Fleet& f = startFleet({late});
    devemu::EmulatedDevice* lateDevice = f.devices().front();
    lateDevice->faults().always(devemu::Road::Dsp1, {devemu::FaultKind::Silence});

    const std::set<std::string> threadsBefore = ThreadIds();
    GuiSide gui;
    FindraManageHooks mh;
    mh.readInterval = [] { return 1; };
    mh.writeInterval = [](int) {};
    auto manager = std::make_unique<CFindraManage>(mh);
    CFindraManage* m = manager.get();

    // The flooding address hears every PROBE, as a sniffer would.
    auto flooder = std::make_unique<Flooder>(gui);
    qyn::search::FindraSearchConfig c;
    c.adapter = "127.0.0.1";
    c.localPort = 0;
    c.multicastTtl = 0;
    c.devicePort = f.groupPort();
    qyn::search::Destination sniffer;
    inet_pton(AF_INET, kFloodAddr, &sniffer.addr);
    sniffer.port = flooder->Port();
    c.extraDestinations.push_back(sniffer);
    c.timings.probeGap = 50ms;
    c.timings.collect = 500ms;
    c.timings.goneTimeout = 120s;
    // The product's rate of changed documents, not the tests' "all at once".
    c.timings.changedEventEvery = qyn::search::FindraSearchTimings{}.changedEventEvery;
    ASSERT_EQ(c.timings.changedEventEvery, 1000ms);
    qyn::WindowHooks h = apptest::loopbackSearchHooks(m, f.groupPort(), 500ms);
    apptest::idleUpgradeHooks(h);
    // Every row counts as one being upgraded, so that each record the window
    // applies is handed on to the upgrade and counted here. Gone rows stay
    // listed then, which nothing below reads.
    h.upgradeHasTask = [](const std::string&) { return true; };
    h.upgradeUpdateDeviceInfo = [&gui](std::shared_ptr<qyn::DeviceInfo> d) {
        if (d) gui.Record(d->mac);
    };
    bool searchStarted = false;
    h.initSearch = [m, &c, &searchStarted] {
        qyn::search::SetSearchConfigOverride(&c);
        searchStarted = m->Init();
        qyn::search::SetSearchConfigOverride(nullptr);
    };
    m->Attach(&gui);
    const auto started = std::chrono::steady_clock::now();
    auto window = std::make_unique<Velmora_Tool>(h);
    ASSERT_TRUE(searchStarted) << "the search library did not start";
    window->show();
    const uint16_t enginePort = qyn::search::SearchLocalPort();
    ASSERT_NE(enginePort, 0);
    flooder->Start(qyn::test::Loopback(enginePort));

    ASSERT_TRUE(
        qyntest::Eventually([&] { return flooder->WaitPaced(1ms); }, 180s, qyntest::kPumpQtEvents))
        << flooder->failure();

    // The late device comes up while the flood goes on.
    QCoreApplication::processEvents();
    const int passesBefore = gui.passEnds;
    lateDevice->faults().clear();
    ASSERT_TRUE(qyntest::Eventually([&] { return gui.passEnds >= passesBefore + 2; }, 60s,
                                    qyntest::kPumpQtEvents));
    EXPECT_NE(window->findDeviceRow(QString::fromStdString(late.mac)), nullptr)
        << "the late device was not listed in the next pass";
    const QString screens = qyn::test::SourceQPath("/build/screens/");
    QDir().mkpath(screens);
    EXPECT_TRUE(window->grab().save(screens + QStringLiteral("window_flood_late_device.png")));

    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
            .count();
    std::set<std::string> flooded;
    for (int i = 0; i < kFloodMacs; ++i) flooded.insert(MacText(FloodMac(i)));
    int floodMacs = 0, most = 0;
    std::string busiest;
    for (const auto& [mac, n] : gui.Updates()) {
        if (!flooded.count(mac)) continue;
        ++floodMacs;
        if (n > most) {
            most = n;
            busiest = mac;
        }
    }
    // Found, then at most one changed document a second.
    EXPECT_LE(most, 2 + seconds) << busiest << " after " << flooder->rounds() << " rounds in "
                                 << seconds << " s";
    EXPECT_EQ(floodMacs, kAddressBudget) << "one address holds at most 64 entries";

    // Closing under the flood returns, and every thread the window started ends.
    bool closed = false;
    QTimer::singleShot(0, window.get(), [&] { closed = window->close(); });
    QTimer guard;  // only a hung close meets it
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(120000);
    const auto closing = std::chrono::steady_clock::now();
    EXPECT_EQ(QCoreApplication::exec(), 0) << "the close did not return";
    std::printf("closing under the flood took %.3f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - closing).count());
    EXPECT_TRUE(closed);
    m->Detach(&gui);
    window.reset();
    flooder.reset();
    manager.reset();
    // Qt's shared pool keeps idle workers for a while: any work the window
    // gave it must end, and its workers with it.
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
    std::set<std::string> left;
    EXPECT_TRUE(qyntest::Eventually(
        [&] {
            left.clear();
            for (const std::string& tid : ThreadIds()) {
                if (!threadsBefore.count(tid)) left.insert(tid);
            }
            return left.empty();
        },
        30s, qyntest::kPumpQtEvents))
        << left.size() << " threads left, the first " << ThreadName(*left.begin());
}

}  // namespace
