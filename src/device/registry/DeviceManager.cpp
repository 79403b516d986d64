/*
 * Keeps a registry of devices reported by the search library and runs QR-code imports on its own
 * worker thread. Search events arrive through onSearchEvent, update the registry and call the
 * filter, found, changed and gone callbacks. importQrCode posts one task per chosen device; each
 * task connects, logs in and sends the code. start initialises sockets, then the thread, then the
 * search. The destructor undoes these in reverse, after setting closing_ under lifeLock_.
 */
#include "device/registry/DeviceManager.h"

#include <algorithm>
#include <array>

#include "device/link/NetDVSDevice.h"
#include "device/protocol/QrCode.h"
#include "device/search/Reachability.h"
#include "device/search/SearchLibraryOwner.h"
#include "device/search/SearchResultParser.h"
#include "device/socket/SWL_Public.h"
#include "findra/FindraSearchApi.h"
#include "foundation/crypto/SecureWipe.h"
#include "foundation/text/StringUtil.h"
#include "log/Log.h"

namespace qyn {

DeviceManager::DeviceManager() : timings_() {}

DeviceManager::DeviceManager(const Timings& timings) : timings_(timings) {}

DeviceManager::~DeviceManager() {
    QYN_DCHECK_SEQUENCE(owner_);
    {
        // importQrCode checks closing_ under the same lock, so no task is posted once destruction
        // has begun.
        LockGuard guard(lifeLock_);
        closing_ = true;
    }
    // The search first: a search event may post an import.
    stopSearch();
    stop();
    // SWL_Quit runs only when start ran SWL_Init, keeping the two paired.
    if (socketsStarted_) SWL_Quit();
}

DeviceManager& DeviceManager::instance() {
    static DeviceManager manager;
    return manager;
}

bool DeviceManager::start() {
    QYN_DCHECK_SEQUENCE(owner_);
    // The flag makes repeated start calls initialise sockets once.
    if (!socketsStarted_) {
        SWL_Init();
        socketsStarted_ = true;
    }
    // Unchecked: a thread that cannot start goes unreported; start answers true.
    (void)thread_.start(0);
    startSearch();
    return true;
}

void DeviceManager::stop() {
    QYN_DCHECK_SEQUENCE(owner_);
    thread_.stop();
}

void DeviceManager::startSearch() {
    QYN_DCHECK_SEQUENCE(owner_);
    // Best effort: without the route, link-local devices are not reached.
    (void)addLinkLocalRoute();
    // The search calls back onSearchEvent with this as the user pointer. When holding fails, no
    // search runs, yet start still answers true.
    if (holdSearchLibrary(&DeviceManager::onSearchEvent, this, 32) != 0) {
        QYN_LOG(3, "search library not started");
        return;
    }
    if (autoSearchSeconds_ > 0) {
        FINDRA_SEARCH_StartAuto(autoSearchSeconds_);
    }
}

void DeviceManager::stopSearch() {
    QYN_DCHECK_SEQUENCE(owner_);
    releaseSearchLibrary(this);
}

// handleEvent reads the callbacks on search events, so they are accepted only while this manager
// does not hold the search library.
bool DeviceManager::acceptsCallback(const char* name) const {
    QYN_DCHECK_SEQUENCE(owner_);
    if (holdsSearchLibrary(this)) {
        QYN_LOG(2, "callback %s not set: the search is running; set it before start", name);
        return false;
    }
    return true;
}

void DeviceManager::onSearchEvent(const char* mac, int event, const char* xml, void* user) {
    auto* self = static_cast<DeviceManager*>(user);
    if (!self || !mac) {
        return;
    }
    // The MAC is upper-cased before any registry comparison, so entries match whatever case the
    // library reports.
    self->handleEvent(ToUpperCopy(mac), event, xml);
}

void DeviceManager::handleEvent(const std::string& mac, int event, const char* xml) {
    // Events 1 and 3 add or update an entry, event 2 removes one, and any other event is ignored.
    if (event == 1 || event == 3) {
        DevicePtr record = parseSearchResult(mac.c_str(), xml);
        if (!record || (filter && filter(record))) {
            return;
        }
        DevicePtr old;
        bool present = false;
        // The walk stops at the first entry with the MAC. That entry is replaced in place only
        // when it differs, so an identical report calls no callback.
        registry_.ForEach([&](DevicePtr& entry) {
            if (!entry || entry->mac != mac) return true;
            present = true;
            if (entry->differs(*record)) {
                old = entry;
                entry = record;
            }
            return false;
        });
        // The callbacks run after the walk, not from inside the registry iteration.
        if (old) {
            if (changed) changed(old, record);
        } else if (!present) {
            registry_.PushBack(record);
            if (found) found(record);
        }
    } else if (event == 2) {
        DevicePtr removed;
        // At most one entry is removed, and it is captured so gone receives it.
        registry_.RemoveIf([&](const DevicePtr& entry) { return entry && entry->mac == mac; },
                           [&](DevicePtr& entry) { removed = entry; }, 1);
        if (removed && gone) {
            gone(removed);
        }
    }
}

DeviceManager::DevicePtr DeviceManager::findDevice(const char* mac) {
    if (!mac) {
        return nullptr;
    }
    // The lookup is exact and case-sensitive, unlike the upper-casing done for search events.
    const std::string key(mac);
    return registry_.Find([&](const DevicePtr& entry) { return entry && entry->mac == key; },
                          nullptr);
}

std::string DeviceManager::webUrl(const char* mac) {
    const DevicePtr device = findDevice(mac);
    if (!device) {
        return {};
    }
    const std::string address = pickReachableAddress(device.get(), device->httpPort);
    if (address.empty()) {
        return {};  // no dotted address to show; logged by the choice
    }
    if (device->httpPort == 80) {
        return "http://" + address + "/";
    }
    return "http://" + address + ":" + std::to_string(device->httpPort) + "/";
}

int DeviceManager::importQrCode(const std::vector<std::string>& macs, const std::string& user,
                                const std::string& password, const ImportResult& result) {
    // The devices are chosen by exact MAC comparison, before the lock is taken. The result is the
    // number of tasks posted, and 0 once closing.
    std::vector<DevicePtr> chosen;
    registry_.ForEach([&](DevicePtr& entry) {
        if (entry && std::find(macs.begin(), macs.end(), entry->mac) != macs.end()) {
            chosen.push_back(entry);
        }
        return true;
    });
    // The task holds copies only, and the password in a string that wipes
    // itself whether the task runs or is dropped.
    const auto secret = std::make_shared<const WipedString>(password);
    int posted = 0;
    LockGuard guard(lifeLock_);
    if (closing_) {
        return 0;
    }
    for (const DevicePtr& device : chosen) {
        // Each task copies the timings, the device pointer, the user and the result callback, so a
        // running task reads none of the manager's members.
        if (thread_.postTask([timings = timings_, device, user, secret, result] {
                runImport(timings, device, user, secret->str(), result);
            })) {
            ++posted;
        }
    }
    return posted;
}

// Runs the import on the caller's thread with the manager's timings.
void DeviceManager::_importQrCode(const DevicePtr& device, const std::string& user,
                                  const std::string& password, const ImportResult& result) {
    runImport(timings_, device, user, password, result);
}

void DeviceManager::runImport(const Timings& timings, const DevicePtr& device,
                              const std::string& user, const std::string& password,
                              const ImportResult& result) {
    // Reports -1 when there is no device, the model is unsupported or no connection is made;
    // otherwise it reports the Login or SetQrCode result.
    auto report = [&](int code, const std::string& text) {
        if (result) result(device, code, text);
    };
    if (!device) {
        report(-1, "");
        return;
    }
    const std::string code = makeQrCode(device->mac, device->productModel);
    if (code.empty()) {
        report(-1, "Device model not supported!");
        return;
    }
    int error = 0;
    std::shared_ptr<CNetDVSDevice> link;
    // The address in ip2 is tried first when present, then ip, with the same connect timeout.
    if (!device->ip2.empty()) {
        link = CNetDVSDevice::CreateServerObject(device->mac, device->ip2, device->dataPort,
                                                 nullptr, nullptr, &error, timings.importConnectMs);
    }
    if (!link) {
        link = CNetDVSDevice::CreateServerObject(device->mac, device->ip, device->dataPort, nullptr,
                                                 nullptr, &error, timings.importConnectMs);
    }
    if (!link) {
        report(-1, "");
        return;
    }
    LOGIN_DEVICE_INFO info;
    int rc = link->Login(user, password, &info, false);
    if (rc == 0) {
        std::array<std::uint8_t, 64> field{};
        // At most 63 code bytes are copied, so the 64-byte field stays zero-terminated.
        std::copy_n(code.begin(), std::min(code.size(), field.size() - 1), field.begin());
        std::uint32_t value = 0;
        rc = link->SetQrCode(field, &value);
    }
    // The link is released on every path after it was made, before the result is reported.
    link->Release();
    report(rc, "");
}

}  // namespace qyn
