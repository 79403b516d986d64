#include "device/registry/DeviceManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "support/HttpPeers.h"
#include "support/ScriptedDevice.h"
#include "device/protocol/QrCode.h"

namespace {

using qyn::DeviceManager;

std::string Answer(const std::string& ip, const std::string& ip2, int dataPort, int httpPort,
                   const std::string& name, const std::string& model = "VM-IPC2101") {
    return "<multicastSearchResult><tcpIp><ipAddr><item><ip>" + ip + "</ip></item><item><ip>" +
           ip2 + "</ip></item></ipAddr></tcpIp><port><dataPort>" + std::to_string(dataPort) +
           "</dataPort><httpPort>" + std::to_string(httpPort) +
           "</httpPort></port><productInfo><devName>" + name + "</devName><productModel>" + model +
           "</productModel></productInfo></multicastSearchResult>";
}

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
    DeviceManager::onSearchEvent("aa:bb:cc:dd:ee:01", 1, a.c_str(), &m);
    DeviceManager::onSearchEvent("AA:BB:CC:DD:EE:01", 3, a.c_str(), &m);  // unchanged
    DeviceManager::onSearchEvent("AA:BB:CC:DD:EE:01", 3, b.c_str(), &m);
    DeviceManager::onSearchEvent("AA:BB:CC:DD:EE:01", 1, "<other/>", &m);  // not an answer
    DeviceManager::onSearchEvent("AA:BB:CC:DD:EE:01", 7, a.c_str(), &m);   // unknown event
    EXPECT_EQ(m.size(), 1u);
    ASSERT_TRUE(m.findDevice("AA:BB:CC:DD:EE:01"));
    EXPECT_FALSE(m.findDevice("aa:bb:cc:dd:ee:01"));  // exact text
    EXPECT_FALSE(m.findDevice(nullptr));
    EXPECT_EQ(m.findDevice("AA:BB:CC:DD:EE:01")->name, "two");
    DeviceManager::onSearchEvent("AA:BB:CC:DD:EE:01", 2, "", &m);
    DeviceManager::onSearchEvent("AA:BB:CC:DD:EE:01", 2, "", &m);  // not registered: nothing
    EXPECT_EQ(m.size(), 0u);
    EXPECT_EQ(e.log, (std::vector<std::string>{"found one", "changed one>two", "gone two"}));
}

TEST(DeviceManagerRegistry, FilterRefuses) {
    DeviceManager m;
    Events e;
    e.attach(m);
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
    EXPECT_EQ(m.webUrl("AA:00:00:00:00:03"),
              "http://127.0.0.1:" + std::to_string(live.port()) + "/");
    EXPECT_EQ(m.webUrl("AA:00:00:00:00:04"), "http://10.0.0.8/");
    EXPECT_EQ(m.webUrl("AA:00:00:00:00:05"), "");
}

TEST(DeviceManagerRegistry, QrCodeImport) {
    testdev::ScriptedDevice device;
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
    const int posted = m.importQrCode(
        {"AA:00:00:00:00:06", "AA:00:00:00:00:07", "AA:00:00:00:00:99"}, "admin", "pw",
        [&](const DeviceManager::DevicePtr& d, int rc, const std::string& text) {
            std::lock_guard g(mu);
            results.emplace_back(rc, d ? d->name + ":" + text : text);
            if (--expected == 0) done.set_value();
        });
    EXPECT_EQ(posted, 2);
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    std::lock_guard g(mu);
    EXPECT_EQ(results, (std::vector<std::pair<int, std::string>>{
                           {0, "cam:"}, {-1, "other:Device model not supported!"}}));
    const auto sent = device.receivedWith(0x212);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].payload.size(), 64u);
    const std::string code = qyn::makeQrCode("AA:00:00:00:00:06", "VM-IPC2101");
    EXPECT_EQ(std::string(sent[0].payload.begin(), sent[0].payload.begin() + code.size()), code);
    EXPECT_EQ(sent[0].payload[code.size()], 0);
}

TEST(DeviceManagerRegistry, ImportWithoutDevice) {
    DeviceManager m;
    int rc = 0;
    m._importQrCode(nullptr, "u", "p",
                    [&](const DeviceManager::DevicePtr&, int r, const std::string&) { rc = r; });
    EXPECT_EQ(rc, -1);
}

}  // namespace
