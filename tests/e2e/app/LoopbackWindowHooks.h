// The window's search hooks on a search manager of the test's own, kept on
// loopback with short passes, and an idle upgrade service: where every
// window test against an emulated fleet starts.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/window/WindowHooks.h"
#include "device/search/FindraManage.h"
#include "findra/FindraSearchEngine.h"

namespace apptest {

// The window's search hooks on a search manager of the caller's own, started
// with the given configuration; a chosen adapter keeps that configuration's.
inline qyn::WindowHooks searchHooksOn(CFindraManage* m,
                                      std::shared_ptr<const qyn::search::FindraSearchConfig> c) {
    qyn::WindowHooks h;
    h.searchManager = [m] { return m; };
    h.autoSearchTime = [] { return 1; };
    h.attachSearch = [m](CObserver<SEARCH_INFO>* o) { m->Attach(o); };
    h.detachSearch = [m](CObserver<SEARCH_INFO>* o) { m->Detach(o); };
    h.initSearch = [m, c] {
        qyn::search::SetSearchConfigOverride(c.get());
        const bool started = m->Init();
        qyn::search::SetSearchConfigOverride(nullptr);
        // The waits for devices then fail; this line says why.
        if (!started) std::fprintf(stderr, "the search library did not start\n");
    };
    h.startAutoSearch = [m](int s) { m->StartAutoSearch(s); };
    h.quitSearch = [m] { m->Quit(); };
    h.searchManual = [m] { m->SearchManual(); };
    h.setNetworkAdapter = [m, c](const std::string&) { m->SetNetworkAdapter(c->adapter.c_str()); };
    h.getDeviceByMac = [m](const std::string& mac) { return m->GetDeviceByMac(mac.c_str()); };
    h.listAdapters = [] { return std::vector<std::pair<std::string, std::string>>{}; };
    return h;
}

inline qyn::WindowHooks loopbackSearchHooks(CFindraManage* m, std::uint16_t groupPort,
                                            std::chrono::milliseconds collect) {
    using namespace std::chrono_literals;
    // The group on the loopback interface only, whatever adapter is chosen.
    auto c = std::make_shared<qyn::search::FindraSearchConfig>();
    c->adapter = "127.0.0.1";
    c->localPort = 0;
    c->multicastTtl = 0;
    c->devicePort = groupPort;
    c->timings.probeGap = 50ms;
    c->timings.collect = collect;
    c->timings.goneTimeout = 120s;
    return searchHooksOn(m, std::move(c));
}

// No upgrade runs and none is asked for.
inline void idleUpgradeHooks(qyn::WindowHooks& h) {
    h.isUpgrading = [] { return false; };
    h.addUpgradeListener = [](UpgradeListener*) {};
    h.removeUpgradeListener = [](UpgradeListener*) {};
    h.requestUpgradeStop = [] {};
    h.stopUpgrade = [] {};
    h.upgradeHasTask = [](const std::string&) { return false; };
    h.upgradeDeviceOnline = [](const std::string&) {};
    h.upgradeDeviceOffline = [](const std::string&) {};
    h.upgradeUpdateDeviceInfo = [](std::shared_ptr<qyn::DeviceInfo>) {};
}

}  // namespace apptest
