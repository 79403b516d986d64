// The C interface over one process-wide engine. The holder is never
// destroyed, so FINDRA_SEARCH_Quit stays harmless during process exit.
#include "findra/FindraSearchApi.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "findra/FindraSearchEngine.h"
#include "foundation/concurrency/Mutex.h"
#include "log/Log.h"

namespace {

using qyn::search::CFindraSearchEngine;
using qyn::search::FindraSearchConfig;

// The mutex guards both the engine handle and the config override; calls into the engine itself
// run outside it.
struct Holder {
    qyn::Mutex mutex;
    std::shared_ptr<CFindraSearchEngine> engine QYN_GUARDED_BY(mutex);
    std::optional<FindraSearchConfig> override QYN_GUARDED_BY(mutex);
};

Holder& Global() {
    // The function-local static is initialized once, and thread-safely, on first use.
    static Holder* h = new Holder;
    return *h;
}

// Returns a copy of the shared pointer, so the engine stays alive for the caller's whole call even
// if Quit swaps it out meanwhile.
std::shared_ptr<CFindraSearchEngine> Current() {
    Holder& h = Global();
    qyn::LockGuard lock(h.mutex);
    return h.engine;
}

// A null pointer gives a zeroed MAC; otherwise m.size() bytes are copied, so the caller must
// supply that many.
qyn::dsp1::Mac ToMac(const unsigned char* mac) {
    qyn::dsp1::Mac m{};
    if (mac != nullptr) std::memcpy(m.data(), mac, m.size());
    return m;
}

}  // namespace

namespace qyn::search {

// The override is read only by FINDRA_SEARCH_Initial, so it takes effect at the next start; null
// goes back to LoadSearchConfig.
void SetSearchConfigOverride(const FindraSearchConfig* config) {
    Holder& h = Global();
    qyn::LockGuard lock(h.mutex);
    if (config != nullptr) {
        h.override = *config;
    } else {
        h.override.reset();
    }
}

uint16_t SearchLocalPort() {
    auto e = Current();
    return e && e->Running() ? e->LocalPort() : 0;
}

}  // namespace qyn::search

extern "C" {

int FINDRA_SEARCH_Initial(FINDRA_SEARCH_CALLBACK callback, void* user, int mode) {
    // Quit runs first, so a second call joins the old thread before a new engine starts.
    FINDRA_SEARCH_Quit();
    Holder& h = Global();
    std::optional<FindraSearchConfig> chosen;
    {
        qyn::LockGuard lock(h.mutex);
        // The override is copied under the lock, and the lock is released before Start opens
        // sockets and starts a thread.
        chosen = h.override;
    }
    FindraSearchConfig config = chosen ? *chosen : qyn::search::LoadSearchConfig();
    auto engine = std::make_shared<CFindraSearchEngine>(std::move(config));
    // A failed Start drops the new engine here; h.engine stays empty, so later calls find no
    // engine.
    if (!engine->Start(callback, user, mode)) return -1;
    // The engine is published only after Start succeeded.
    qyn::LockGuard lock(h.mutex);
    h.engine = std::move(engine);
    return 0;
}

int FINDRA_SEARCH_StartAuto(int seconds) {
    if (auto e = Current()) e->StartAuto(seconds);
    return 0;
}

int FINDRA_SEARCH_StopAuto(void) {
    if (auto e = Current()) e->StopAuto();
    return 0;
}

int FINDRA_SEARCH_Manual(void) {
    if (auto e = Current()) e->Manual();
    return 0;
}

int FINDRA_SEARCH_SetNetworkAdapter(const char* adapter) {
    if (auto e = Current()) e->SetNetworkAdapter(adapter != nullptr ? adapter : "");
    return 0;
}

int FINDRA_SEARCH_Quit(void) {
    Holder& h = Global();
    std::shared_ptr<CFindraSearchEngine> engine;
    {
        qyn::LockGuard lock(h.mutex);
        // The handle is taken under the lock and Quit runs after release. Quit joins the library
        // thread, and a callback on that thread that reached Current would otherwise wait on this
        // mutex forever. A repeated call finds nothing to swap.
        engine.swap(h.engine);
    }
    if (engine) engine->Quit();
    return 0;
}

unsigned char FINDRA_SET_CONFIG(const unsigned char* mac, const char* xml) {
    auto e = Current();
    if (!e || mac == nullptr || xml == nullptr) return 0;
    return static_cast<unsigned char>(e->SetConfig(ToMac(mac), xml));
}

int FINDRA_SET_DevRestoreDefault(const unsigned char* mac) {
    // Callers take a low byte other than 0 as success, so a refusal code or
    // an error must not reach them as it is.
    auto e = Current();
    // Example: a missing ACK gives FINDRA_ERR_NO_ANSWER, -4, whose low byte 0xFC is not 0, and a
    // refusal gives 1. Both become 0 here; only a 0 from the engine becomes 1.
    int result = FINDRA_ERR_NOT_RUNNING;
    if (e && mac != nullptr) result = e->RestoreDefault(ToMac(mac));
    // With an engine, a null mac is an argument error; without one, the result stays not running.
    if (e && mac == nullptr) result = FINDRA_ERR_ARGUMENT;
    if (result == 0) return 1;
    QYN_LOG(2, "factory defaults not restored: %d", result);
    return 0;
}

int FINDRA_ActivateDevice(const char* softwareVer, const char* ip, int httpPort,
                          const char* password, int onvif) {
    auto e = Current();
    // The engine is checked before the arguments, so without an engine the result is not running
    // even when arguments are null.
    if (!e) return FINDRA_ERR_NOT_RUNNING;
    if (ip == nullptr || password == nullptr) return FINDRA_ERR_ARGUMENT;
    // The device is picked by ip on the library thread; a null softwareVer is sent as empty text.
    return e->Activate(softwareVer != nullptr ? softwareVer : "", ip, httpPort, password, onvif);
}

int FINDRA_ActivateDeviceByMac(const unsigned char* mac, const char* softwareVer, const char* ip,
                               int httpPort, const char* password, int onvif) {
    auto e = Current();
    if (!e) return FINDRA_ERR_NOT_RUNNING;
    if (mac == nullptr || password == nullptr) return FINDRA_ERR_ARGUMENT;
    // ip may be null here because the MAC picks the device; it goes into the activation document
    // as empty text.
    return e->Activate(ToMac(mac), softwareVer != nullptr ? softwareVer : "",
                       ip != nullptr ? ip : "", httpPort, password, onvif);
}

}  // extern "C"
