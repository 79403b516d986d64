// The device registry fed by the search library, with a QR-code import.
// One process-wide instance; at exit it stops its message thread and the
// search library.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/search/DeviceInfo.h"
#include "foundation/concurrency/MessageThread.h"
#include "foundation/concurrency/SyncList.h"

namespace qyn {

class DeviceManager {
public:
    using DevicePtr = std::shared_ptr<DeviceInfo>;
    using Filter = std::function<bool(const DevicePtr&)>;
    using DeviceNotice = std::function<void(const DevicePtr&)>;
    using ChangeNotice =
        std::function<void(const DevicePtr& oldRecord, const DevicePtr& newRecord)>;
    using ImportResult = std::function<void(const DevicePtr&, int result, const std::string& text)>;

    struct Timings {
        int importConnectMs = 5000;  // connect and greeting of a QR-code import
    };

    DeviceManager();
    explicit DeviceManager(const Timings& timings);
    // Stops the message thread, the automatic search and the search library,
    // and ends this instance's use of the socket layer.
    ~DeviceManager();
    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;

    static DeviceManager& instance();

    bool start();
    void stop();
    void startSearch();
    void stopSearch();

    // The search library's callback; user is the instance.
    static void onSearchEvent(const char* mac, int event, const char* xml, void* user);

    // The entry whose MAC equals the text exactly; empty for none.
    DevicePtr findDevice(const char* mac);
    // "http://" address [":" port] "/" of a registered device, its second
    // address when that answers; empty for a MAC not registered.
    std::string webUrl(const char* mac);
    // Posts one import task per registered device of the list; the number of
    // tasks.
    int importQrCode(const std::vector<std::string>& macs, const std::string& user,
                     const std::string& password, const ImportResult& result);
    void _importQrCode(const DevicePtr& device, const std::string& user,
                       const std::string& password, const ImportResult& result);
    // Kept for the interface; does nothing.
    bool reserved(int, int, int, int) { return false; }

    Filter filter;
    DeviceNotice found;
    ChangeNotice changed;
    DeviceNotice gone;

    std::uint32_t size() { return registry_.Size(); }

private:
    void handleEvent(const std::string& mac, int event, const char* xml);

    const Timings timings_;
    int autoSearchSeconds_ = 5;
    CSyncList<DevicePtr> registry_{true};
    MessageThread thread_;
};

}  // namespace qyn
