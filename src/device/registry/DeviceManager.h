// The device registry fed by the search library, with a QR-code import.
// One process-wide instance; at exit it stops the search library (while it
// still holds it) and its message thread.
//
// Threads: the owner thread (the first that calls start, startSearch,
// stopSearch, stop or assigns a callback; checked in debug builds) drives the
// search and assigns the callbacks; the search library's thread delivers the
// events and calls filter, found, changed and gone, one at a time; the
// message thread runs the imports. The registry is a lock-protected list, so
// its readers may run on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "device/search/DeviceInfo.h"
#include "foundation/concurrency/MessageThread.h"
#include "foundation/concurrency/Mutex.h"
#include "foundation/concurrency/SequenceChecker.h"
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

    // A callback the search thread calls. Assigned on the owner thread while
    // this manager does not hold the search library (before start or
    // startSearch, after stopSearch, or once another owner took the library
    // over): an assignment while the search thread may call it would race, so
    // it is refused with a log line and the callback stays as it was.
    template <typename Fn>
    class SearchCallback {
    public:
        SearchCallback(const DeviceManager& owner, const char* name) : owner_(owner), name_(name) {}
        SearchCallback(const SearchCallback&) = delete;
        SearchCallback& operator=(const SearchCallback&) = delete;

        SearchCallback& operator=(Fn fn) {
            if (owner_.acceptsCallback(name_)) fn_ = std::move(fn);
            return *this;
        }
        explicit operator bool() const noexcept { return static_cast<bool>(fn_); }
        template <typename... Args>
        decltype(auto) operator()(Args&&... args) const {
            return fn_(std::forward<Args>(args)...);
        }

    private:
        const DeviceManager& owner_;
        const char* name_;
        Fn fn_;
    };

    DeviceManager();
    explicit DeviceManager(const Timings& timings);
    // Owner thread, never a search callback. Stops the search library when
    // this instance holds it (no search event follows), then the message
    // thread (a running import finishes, queued ones are dropped unrun and
    // their passwords wiped), and ends this instance's use of the socket layer.
    ~DeviceManager();
    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;

    // Any thread; the instance is made on the first call.
    static DeviceManager& instance();

    // Owner thread. Starts the socket layer, the message thread and the
    // search. The search library has one callback for the whole process:
    // start takes it over (see startSearch). False when the message thread
    // could not be made (the search starts all the same; a posted import
    // tries the thread again).
    [[nodiscard]] bool start();
    // Owner thread. Stops the message thread; the search goes on.
    void stop();
    // Owner thread. Takes the search library over with onSearchEvent as its
    // callback and this instance as user; whoever held it before (the search
    // manager, another DeviceManager) gets no event after this. Then starts
    // the automatic search.
    void startSearch();
    // Owner thread. Stops the automatic search and the library when this
    // instance still holds it; joins the library's thread.
    void stopSearch();

    // The search library's callback; user is the instance. The library's
    // thread, one call at a time.
    static void onSearchEvent(const char* mac, int event, const char* xml, void* user);

    // Any thread. The entry whose MAC equals the text exactly; empty for none.
    DevicePtr findDevice(const char* mac);
    // Any thread; blocks up to the probe time. "http://" address [":" port]
    // "/" of a registered device, its second address when that answers;
    // empty for a MAC not registered or a device without a dotted address.
    std::string webUrl(const char* mac);
    // Any thread. Posts one import task per registered device of the list to
    // the message thread (starting it when needed); the number of tasks, 0
    // once the destructor began. The tasks hold the password wiped on their
    // end, and nothing of this instance but copies.
    [[nodiscard]] int importQrCode(const std::vector<std::string>& macs, const std::string& user,
                                   const std::string& password, const ImportResult& result);
    // Any thread; blocks for the connection, log-in and request.
    void _importQrCode(const DevicePtr& device, const std::string& user,
                       const std::string& password, const ImportResult& result);
    // Kept for the interface; does nothing. Any thread.
    bool reserved(int, int, int, int) { return false; }

    SearchCallback<Filter> filter{*this, "filter"};
    SearchCallback<DeviceNotice> found{*this, "found"};
    SearchCallback<ChangeNotice> changed{*this, "changed"};
    SearchCallback<DeviceNotice> gone{*this, "gone"};

    // Any thread.
    std::uint32_t size() { return registry_.Size(); }

private:
    void handleEvent(const std::string& mac, int event, const char* xml);
    bool acceptsCallback(const char* name) const;
    static void runImport(const Timings& timings, const DevicePtr& device, const std::string& user,
                          const std::string& password, const ImportResult& result);

    const Timings timings_;
    int autoSearchSeconds_ = 5;
    bool socketsStarted_ = false;  // owner thread only
    bool threadStarted_ = false;   // owner thread only: start made the message thread
    [[maybe_unused]] SequenceChecker owner_;
    CSyncList<DevicePtr> registry_{true};

    // Posting and the destructor's flip share this lock, so no task is
    // queued once the destructor began.
    Mutex lifeLock_;
    bool closing_ QYN_GUARDED_BY(lifeLock_) = false;
    MessageThread thread_;
};

}  // namespace qyn
