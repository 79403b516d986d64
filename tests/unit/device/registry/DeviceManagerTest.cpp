/*
 * Tests DeviceManager as a registry fed through its static search callback, and as an owner of the
 * shared search library. Registry tests push answer documents in directly and watch the found,
 * changed and gone callbacks, the filter, web addresses and QR-code import against a scripted
 * device. Search tests install a loopback search configuration, capture the log and collect
 * callback notices from the search thread, then play a device that answers probes. They check that
 * callbacks cannot be replaced while the search runs, and that only the manager currently holding
 * the library stops it. Other tests cover a refused thread start, calls from a second thread, and
 * destruction with imports still queued.
 */
#include "device/registry/DeviceManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/protocol/QrCode.h"
#include "device/search/FindraManage.h"
#include "device/search/SearchLibraryOwner.h"
#include "findra/FindraSearchEngine.h"
#include "log/Log.h"
#include "support/HttpPeers.h"
#include "support/RefusedThreadStarts.h"
#include "support/ScriptedDevice.h"
#include "support/ScriptedSearchDevice.h"

namespace {

using qyn::DeviceManager;

// Builds a search answer document with two address items, the data and HTTP ports, a device name
// and a model.
std::string Answer(const std::string& ip, const std::string& ip2, int dataPort, int httpPort,
                   const std::string& name, const std::string& model = "VM-IPC2101") {
    return "<multicastSearchResult><tcpIp><ipAddr><item><ip>" + ip + "</ip></item><item><ip>" +
           ip2 + "</ip></item></ipAddr></tcpIp><port><dataPort>" + std::to_string(dataPort) +
           "</dataPort><httpPort>" + std::to_string(httpPort) +
           "</httpPort></port><productInfo><devName>" + name + "</devName><productModel>" + model +
           "</productModel></productInfo></multicastSearchResult>";
}

// Records each callback in arrival order, so one vector comparison checks both which events fired
// and their sequence.
struct Events {
    std::vector<std::string> log;
    void attach(DeviceManager& m) {
        m.found = [this](const DeviceManager::DevicePtr& d) { log.push_back("found " + d->name); };
        m.changed = [this](const DeviceManager::DevicePtr& o, const DeviceManager::DevicePtr& n) {
            log.push_back("changed " + o->name + ">" + n->name);
        };
        m.gone = [this](const DeviceManager::DevicePtr& d) { log.push_back("gone " + d->name); };
    }
};

TEST(DeviceManagerRegistry, FoundChangedGone) {
    DeviceManager m;
    Events e;
    e.attach(m);
    const std::string a = Answer("10.0.0.5", "", 9008, 80, "one");
    const std::string b = Answer("10.0.0.5", "", 9008, 80, "two");
    // Event 1 adds a device. The lower-case MAC is registered under its upper-case form: the
    // upper-case events below update this same entry, while the lower-case lookup fails.
    DeviceManager::onSearchEvent("aa:bb:cc:dd:ee:01", 1, a.c_str(), &m);
    // Event 3 with an identical answer fires no callback. The next one, with a new name, fires
    // changed.
    DeviceManager::onSearchEvent("AA:BB:CC:DD:EE:01", 3, a.c_str(), &m);  // unchanged
    DeviceManager::onSearchEvent("AA:BB:CC:DD:EE:01", 3, b.c_str(), &m);
    // A document that is not a search answer, and an unknown event code, are both ignored.
    DeviceManager::onSearchEvent("AA:BB:CC:DD:EE:01", 1, "<other/>", &m);  // not an answer
    DeviceManager::onSearchEvent("AA:BB:CC:DD:EE:01", 7, a.c_str(), &m);   // unknown event
    EXPECT_EQ(m.size(), 1u);
    ASSERT_TRUE(m.findDevice("AA:BB:CC:DD:EE:01"));
    EXPECT_FALSE(m.findDevice("aa:bb:cc:dd:ee:01"));  // exact text
    EXPECT_FALSE(m.findDevice(nullptr));
    EXPECT_EQ(m.findDevice("AA:BB:CC:DD:EE:01")->name, "two");
    // Event 2 removes the device and fires gone. Repeating it for a MAC no longer registered does
    // nothing.
    DeviceManager::onSearchEvent("AA:BB:CC:DD:EE:01", 2, "", &m);
    DeviceManager::onSearchEvent("AA:BB:CC:DD:EE:01", 2, "", &m);  // not registered: nothing
    EXPECT_EQ(m.size(), 0u);
    EXPECT_EQ(e.log, (std::vector<std::string>{"found one", "changed one>two", "gone two"}));
}

TEST(DeviceManagerRegistry, FilterRefuses) {
    DeviceManager m;
    Events e;
    e.attach(m);
    // A filter returning true keeps the device out of the registry and suppresses found.
    m.filter = [](const DeviceManager::DevicePtr& d) { return d->name == "hidden"; };
    const std::string hidden = Answer("10.0.0.6", "", 9008, 80, "hidden");
    DeviceManager::onSearchEvent("AA:00:00:00:00:02", 1, hidden.c_str(), &m);
    EXPECT_EQ(m.size(), 0u);
    EXPECT_TRUE(e.log.empty());
}

TEST(DeviceManagerRegistry, WebUrl) {
    testpeers::SilentListener live;
    DeviceManager m;
    const std::string second = Answer("10.0.0.7", "127.0.0.1", 9008, live.port(), "web");
    const std::string first = Answer("10.0.0.8", "", 9008, 80, "web80");
    DeviceManager::onSearchEvent("AA:00:00:00:00:03", 1, second.c_str(), &m);
    DeviceManager::onSearchEvent("AA:00:00:00:00:04", 1, first.c_str(), &m);
    // The first device's URL names its second address and the listener's port, while a port of 80
    // is left out of the URL.
    EXPECT_EQ(m.webUrl("AA:00:00:00:00:03"),
              "http://127.0.0.1:" + std::to_string(live.port()) + "/");
    EXPECT_EQ(m.webUrl("AA:00:00:00:00:04"), "http://10.0.0.8/");
    EXPECT_EQ(m.webUrl("AA:00:00:00:00:05"), "");

    // A device whose document gave no dotted address has no web address.
    const std::string hostile = Answer("0x7f.1", "", 9008, 80, "hostile");
    // The address text is not a dotted quad, so the device is kept with an empty ip and has no web
    // URL.
    DeviceManager::onSearchEvent("AA:00:00:00:00:06", 1, hostile.c_str(), &m);
    ASSERT_TRUE(m.findDevice("AA:00:00:00:00:06"));
    EXPECT_EQ(m.findDevice("AA:00:00:00:00:06")->ip, "");
    EXPECT_EQ(m.webUrl("AA:00:00:00:00:06"), "");
}

TEST(DeviceManagerRegistry, QrCodeImport) {
    testdev::ScriptedDevice device;
    // The scripted device answers command 0x212 with 0x1000214 carrying the single word 9, and
    // ignores every other command.
    device.setHandler([](const testdev::Message& msg) {
        std::vector<testdev::Message> out;
        if (msg.command == 0x212) out.push_back({0x1000214, 0, testdev::U32Payload({9})});
        return out;
    });
    DeviceManager::Timings t;
    t.importConnectMs = 2000;
    DeviceManager m(t);
    const std::string good = Answer("10.0.0.9", "127.0.0.1", device.port(), 80, "cam");
    const std::string unknown = Answer("10.0.0.10", "", 9008, 80, "other", "XX-1");
    DeviceManager::onSearchEvent("AA:00:00:00:00:06", 1, good.c_str(), &m);
    DeviceManager::onSearchEvent("AA:00:00:00:00:07", 1, unknown.c_str(), &m);

    std::mutex mu;
    std::vector<std::pair<int, std::string>> results;
    std::promise<void> done;
    int expected = 2;
    // The third MAC is not registered, so only two imports are posted. The unknown model reports
    // -1 with a message, without contacting any device.
    const int posted = m.importQrCode(
        {"AA:00:00:00:00:06", "AA:00:00:00:00:07", "AA:00:00:00:00:99"}, "admin", "pw",
        [&](const DeviceManager::DevicePtr& d, int rc, const std::string& text) {
            std::lock_guard g(mu);
            results.emplace_back(rc, d ? d->name + ":" + text : text);
            if (--expected == 0) done.set_value();
        });
    EXPECT_EQ(posted, 2);
    // Results arrive from another thread, so the test waits up to 20 s for both before reading
    // them under the lock.
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    std::lock_guard g(mu);
    EXPECT_EQ(results, (std::vector<std::pair<int, std::string>>{
                           {0, "cam:"}, {-1, "other:Device model not supported!"}}));
    // Exactly one 0x212 request was sent. Its 64-byte payload starts with the QR code text made
    // from the MAC and model, followed by a zero byte.
    const auto sent = device.receivedWith(0x212);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].payload.size(), 64u);
    const std::string code = qyn::makeQrCode("AA:00:00:00:00:06", "VM-IPC2101");
    EXPECT_EQ(std::string(sent[0].payload.begin(), sent[0].payload.begin() + code.size()), code);
    EXPECT_EQ(sent[0].payload[code.size()], 0);
}

// The search library on a free loopback port. It sends to the played device
// only when one is given, and joins no group: no adapter has that name.
class LoopbackSearch {
public:
    // Port 0 lets the system choose the local port, and TTL 0 keeps multicast traffic off the
    // network. The override is global, so one instance at a time is assumed, and the destructor
    // clears it.
    explicit LoopbackSearch(uint16_t devicePort = 0) {
        config_.adapter = "no-such-adapter";
        config_.localPort = 0;
        config_.multicastTtl = 0;
        if (devicePort != 0) {
            qyn::search::Destination d;
            d.addr.s_addr = htonl(INADDR_LOOPBACK);
            d.port = devicePort;
            config_.devicePort = devicePort;
            config_.extraDestinations.push_back(d);
        }
        config_.timings.probeGap = std::chrono::milliseconds(20);
        config_.timings.collect = std::chrono::milliseconds(150);
        qyn::search::SetSearchConfigOverride(&config_);
    }
    ~LoopbackSearch() { qyn::search::SetSearchConfigOverride(nullptr); }
    // The search counts as running while the library holds a nonzero local port.
    static bool running() { return qyn::search::SearchLocalPort() != 0; }

private:
    qyn::search::FindraSearchConfig config_;
};

// The lines the log writes while it lives.
class LogCapture {
public:
    // Each process logs to its own temporary folder, cleared before use. The destructor clears the
    // folder setting and deletes the folder.
    LogCapture()
        : dir_(std::filesystem::temp_directory_path() /
               ("qyn-devmgr-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(dir_);
        GetLogInstance()->SetLogFolder(dir_.string());
        GetLogInstance()->SetLevel(1);
    }
    ~LogCapture() {
        GetLogInstance()->SetLogFolder("");
        std::filesystem::remove_all(dir_);
    }
    // Reads the whole current log file, so a test can search it for a logged line.
    std::string text() const {
        std::ifstream in(GetLogInstance()->CurrentFile());
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path dir_;
};

// Notices that arrive on the search thread.
class Notices {
public:
    void add(std::string line) {
        std::lock_guard g(mu_);
        lines_.push_back(std::move(line));
        cv_.notify_all();
    }
    // Waits at most 20 s, then returns whatever lines have arrived. A shortfall then fails the
    // comparison instead of hanging the test.
    std::vector<std::string> waitFor(size_t n) {
        std::unique_lock g(mu_);
        cv_.wait_for(g, std::chrono::seconds(20), [&] { return lines_.size() >= n; });
        return lines_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
};

// Callbacks set before start are used by the search thread. Assigning found while the search runs
// is refused and logged, so the later notices still say "found" and "changed", never "replaced".
TEST(DeviceManagerSearch, CallbacksSetBeforeStartServeTheSearchAndAreNotReplacedWhileItRuns) {
    qyn::test::ScriptedDevice device({0xAA, 0x00, 0x00, 0x00, 0x00, 0x11});
    LoopbackSearch search(device.port());
    LogCapture log;
    Notices notices;
    DeviceManager m;
    m.found = [&](const DeviceManager::DevicePtr& d) { notices.add("found " + d->name); };
    m.changed = [&](const DeviceManager::DevicePtr&, const DeviceManager::DevicePtr& d) {
        notices.add("changed " + d->name);
    };
    ASSERT_TRUE(m.start());
    ASSERT_TRUE(LoopbackSearch::running());
    EXPECT_TRUE(qyn::holdsSearchLibrary(&m));

    // Refused: the search thread may be calling it right now.
    m.found = [&](const DeviceManager::DevicePtr& d) { notices.add("replaced " + d->name); };
    EXPECT_NE(log.text().find("callback found not set: the search is running"), std::string::npos)
        << log.text();

    // A manual search sends a probe, and the played device answers it with the same request ID.
    FINDRA_SEARCH_Manual();
    qyn::dsp1::Message probe;
    sockaddr_in from{};
    ASSERT_TRUE(device.ReceiveType(qyn::dsp1::kProbe, probe, from));
    device.Send(device.Answer(probe.header.requestId, Answer("127.1.0.1", "", 9008, 80, "cam")),
                from);
    EXPECT_EQ(notices.waitFor(1), (std::vector<std::string>{"found cam"}));
    // The NOTIFY after it is the sentinel for anything the answer caused.
    device.Send(device.Notify(Answer("127.1.0.1", "", 9008, 80, "cam2")),
                qyn::test::Loopback(qyn::search::SearchLocalPort()));
    EXPECT_EQ(notices.waitFor(2), (std::vector<std::string>{"found cam", "changed cam2"}));
    ASSERT_TRUE(m.findDevice("AA:00:00:00:00:11"));

    // Once the search is stopped, assigning found is accepted again, and the directly delivered
    // event uses the new callback.
    m.stopSearch();
    EXPECT_FALSE(LoopbackSearch::running());
    m.found = [&](const DeviceManager::DevicePtr& d) { notices.add("after " + d->name); };
    DeviceManager::onSearchEvent("AA:00:00:00:00:12", 1, Answer("10.0.0.1", "", 1, 2, "x").c_str(),
                                 &m);
    EXPECT_EQ(notices.waitFor(3),
              (std::vector<std::string>{"found cam", "changed cam2", "after x"}));
}

// A start whose message thread cannot be made says so; the search runs, and
// a later start makes the thread and answers true, as does a repeated one.
TEST(DeviceManagerSearch, AStartWithoutItsMessageThreadAnswersFalse) {
    // The test is skipped where thread creation cannot be intercepted.
    if (!qyntest::RefusedThreadStarts::available()) GTEST_SKIP() << "thread creation not ours";
    LoopbackSearch search;
    LogCapture log;
    DeviceManager m;
    {
        qyntest::RefusedThreadStarts refused;
        // One refused thread creation makes start return false, yet the search library still
        // starts.
        EXPECT_FALSE(m.start());
        EXPECT_EQ(refused.refused(), 1);
    }
    EXPECT_TRUE(LoopbackSearch::running());
    EXPECT_NE(log.text().find("message thread not started"), std::string::npos) << log.text();
    // A later start creates the message thread and returns true, and so does a repeated start.
    EXPECT_TRUE(m.start());
    EXPECT_TRUE(m.start());
    m.stopSearch();
}

// The library calls one owner; only that owner stops it, and an owner that
// dies while it holds the library stops it, so no call reaches a dead object.
TEST(DeviceManagerSearch, OnlyTheHolderStopsTheSearchLibrary) {
    LoopbackSearch search;
    FindraManageHooks hooks;
    hooks.readInterval = [] { return 5; };
    CFindraManage searchManager(hooks);
    ASSERT_TRUE(searchManager.Init());
    ASSERT_TRUE(LoopbackSearch::running());
    { DeviceManager neverStarted; }
    EXPECT_TRUE(LoopbackSearch::running()) << "a manager that never started stopped the search";
    {
        DeviceManager m;
        ASSERT_TRUE(m.start());  // takes the library over
        EXPECT_TRUE(qyn::holdsSearchLibrary(&m));
        EXPECT_FALSE(qyn::holdsSearchLibrary(&searchManager));
        // The search manager's Init takes the library back, after which assigning a callback on m
        // is accepted.
        ASSERT_TRUE(searchManager.Init());  // and back
        EXPECT_FALSE(qyn::holdsSearchLibrary(&m));
        m.gone = [](const DeviceManager::DevicePtr&) {};  // accepted: m no longer holds it
        EXPECT_TRUE(static_cast<bool>(m.gone));
    }
    EXPECT_TRUE(LoopbackSearch::running()) << "the search manager's search went on";
    {
        DeviceManager m;
        ASSERT_TRUE(m.start());
    }
    EXPECT_FALSE(LoopbackSearch::running()) << "the holder stopped it when it died";
    searchManager.Quit();
}

#ifndef NDEBUG
// In debug builds, calling stop from a second thread aborts with CalledOnValidSequence. The
// threadsafe death-test style runs the statement in a fresh process.
TEST(DeviceManagerThreadsDeathTest, DrivingFromASecondThreadIsCaught) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            DeviceManager m;
            m.stop();
            std::thread([&] { m.stop(); }).join();
        },
        "CalledOnValidSequence");
}
#endif

// The manager goes while imports are queued: each task either ran or is
// dropped unrun, and none touches the manager after it died (ASan build).
TEST(DeviceManagerRegistry, DestroyedWithImportsQueued) {
    // The device has an unsupported model, so every import reports -1 without network traffic.
    auto m = std::make_unique<DeviceManager>();
    const std::string unknown = Answer("10.0.0.10", "", 9008, 80, "other", "XX-1");
    DeviceManager::onSearchEvent("AA:00:00:00:00:07", 1, unknown.c_str(), m.get());
    std::promise<void> firstRan;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> reported{0};
    int posted = 0;
    for (int i = 0; i < 8; ++i) {
        posted +=
            m->importQrCode({"AA:00:00:00:00:07"}, "admin", "pw",
                            [&, i](const DeviceManager::DevicePtr&, int rc, const std::string&) {
                                EXPECT_EQ(rc, -1);
                                // Only the first task blocks, holding the message thread until
                                // release is set, so the other seven stay queued behind it.
                                if (++reported == 1 && i == 0) {
                                    firstRan.set_value();
                                    released.wait();
                                }
                            });
    }
    EXPECT_EQ(posted, 8);
    // The first task holds the message thread; the other seven wait behind it.
    ASSERT_EQ(firstRan.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // Destruction runs on its own thread, so the main thread can still release the first task if
    // the destructor waits for it.
    std::thread killer([&] { m.reset(); });
    release.set_value();
    killer.join();
    // The first task ran; the rest may have run or been dropped, so the count lies between 1 and
    // the number posted.
    EXPECT_GE(reported.load(), 1);
    EXPECT_LE(reported.load(), posted);
}

TEST(DeviceManagerRegistry, ImportWithoutDevice) {
    DeviceManager m;
    int rc = 0;
    // Called with a null device, the import reports -1 before it returns, which is why rc is
    // checked right after the call.
    m._importQrCode(nullptr, "u", "p",
                    [&](const DeviceManager::DevicePtr&, int r, const std::string&) { rc = r; });
    EXPECT_EQ(rc, -1);
}

}  // namespace
