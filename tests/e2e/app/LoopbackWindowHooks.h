// The window's search hooks on a search manager of the test's own, kept on
// loopback with short passes, and an idle upgrade service: where every
// window test against an emulated fleet starts.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "app/window/WindowHooks.h"
#include "device/search/FindraManage.h"
#include "findra/FindraSearchEngine.h"

namespace apptest {

inline qyn::WindowHooks loopbackSearchHooks(CFindraManage* m, std::uint16_t groupPort,
                                            std::chrono::milliseconds collect) {
    using namespace std::chrono_literals;
    qyn::WindowHooks h;
    h.searchManager = [m] { return m; };
    h.autoSearchTime = [] { return 1; };
    h.attachSearch = [m](CObserver<SEARCH_INFO>* o) { m->Attach(o); };
    h.detachSearch = [m](CObserver<SEARCH_INFO>* o) { m->Detach(o); };
    h.initSearch = [m, groupPort, collect] {
        // The group on the loopback interface only.
        qyn::search::FindraSearchConfig c;
        c.adapter = "127.0.0.1";
        c.localPort = 0;
        c.multicastTtl = 0;
        c.devicePort = groupPort;
        c.timings.probeGap = 50ms;
        c.timings.collect = collect;
        c.timings.goneTimeout = 120s;
        qyn::search::SetSearchConfigOverride(&c);
        const bool started = m->Init();
        qyn::search::SetSearchConfigOverride(nullptr);
        // The waits for devices then fail; this line says why.
        if (!started) std::fprintf(stderr, "the search library did not start\n");
    };
    h.startAutoSearch = [m](int s) { m->StartAutoSearch(s); };
    h.quitSearch = [m] { m->Quit(); };
    h.searchManual = [m] { m->SearchManual(); };
    // Whatever adapter is chosen, the search stays on loopback.
    h.setNetworkAdapter = [m](const std::string&) { m->SetNetworkAdapter("127.0.0.1"); };
    h.getDeviceByMac = [m](const std::string& mac) { return m->GetDeviceByMac(mac.c_str()); };
    h.listAdapters = [] { return std::vector<std::pair<std::string, std::string>>{}; };
    return h;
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
