// What the main window does with search events while an upgrade runs,
// without a window: it observes a search manager and, on a message thread of
// its own that plays the GUI thread, passes each event to an upgrade manager
// as the window does: a device found gives updateDeviceInfo and
// onDeviceOnline, a changed one updateDeviceInfo, a gone one onDeviceOffline
// and hasTask. It counts what it passed on, so that tests can wait for it.
//
// Threads: Update on the search library's thread (copies and posts only);
// everything else from any thread. Link qyn_services and qyn_device.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "device/search/FindraManage.h"
#include "foundation/concurrency/MessageThread.h"
#include "foundation/concurrency/Observer.h"
#include "services/UpgradeManager.h"
#include "support/Eventually.h"

namespace qyn::test {

class UpgradeWindowStandIn : public CObserver<SEARCH_INFO> {
public:
    struct Seen {
        int found = 0;
        int changed = 0;
        int gone = 0;
        int goneWithTask = 0;  // gone while hasTask said true
    };

    UpgradeWindowStandIn(CFindraManage& search, UpgradeManager& manager)
        : search_(search), manager_(manager) {
        search_.Attach(this);
    }
    // Detached first, so no event is posted to a stopped thread; the thread
    // then ends, dropping what it did not run.
    ~UpgradeWindowStandIn() override {
        search_.Detach(this);
        gui_.stop();
    }
    UpgradeWindowStandIn(const UpgradeWindowStandIn&) = delete;
    UpgradeWindowStandIn& operator=(const UpgradeWindowStandIn&) = delete;

    void Update(SEARCH_INFO message, CObservable<SEARCH_INFO>*) override {
        if (!gui_.postTask([this, message] { handle(message); })) ++refused_;
    }

    // Runs the call on the stand-in's GUI thread and waits for it. Every
    // event posted before it has been passed on when it returns.
    bool onGui(const std::function<void()>& call,
               std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        auto done = std::make_shared<Done>();
        const bool posted = gui_.postTask([call, done] {
            call();
            std::lock_guard guard(done->lock);
            done->ran = true;
            done->cv.notify_all();
        });
        if (!posted) return false;
        std::unique_lock guard(done->lock);
        return done->cv.wait_for(guard, limit, [&] { return done->ran; });
    }

    // Events the GUI thread refused: none while the stand-in is attached.
    int refusedPosts() const { return refused_.load(); }

    Seen seen(const std::string& mac) {
        std::lock_guard guard(lock_);
        return seen_[upper(mac)];
    }
    // Waits until the predicate holds over what was passed on for the MAC.
    bool waitFor(const std::string& mac, const std::function<bool(const Seen&)>& pred,
                 std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        std::unique_lock guard(lock_);
        return qyntest::Eventually(
            changed_, guard, [&] { return pred(seen_[upper(mac)]); }, limit);
    }

private:
    struct Done {
        std::mutex lock;
        std::condition_variable cv;
        bool ran = false;
    };

    static std::string upper(std::string mac) {
        for (char& c : mac)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return mac;
    }

    void handle(const SEARCH_INFO& m) {
        if (!m.info) return;  // the end of a pass
        auto info = std::make_shared<qyn::DeviceInfo>();
        CFindraManage::CopyToDeviceInfo(*m.info, *info);
        const std::string mac = info->mac;
        bool withTask = false;
        switch (m.type) {
            case SEARCH_DEVICE_FOUND:
                manager_.updateDeviceInfo(info);
                manager_.onDeviceOnline(mac);
                break;
            case SEARCH_DEVICE_CHANGED:
                manager_.updateDeviceInfo(info);
                break;
            case SEARCH_DEVICE_GONE:
                manager_.onDeviceOffline(mac);
                withTask = manager_.hasTask(mac);
                break;
            default:
                return;
        }
        {
            std::lock_guard guard(lock_);
            Seen& s = seen_[upper(mac)];
            if (m.type == SEARCH_DEVICE_FOUND) ++s.found;
            if (m.type == SEARCH_DEVICE_CHANGED) ++s.changed;
            if (m.type == SEARCH_DEVICE_GONE) {
                ++s.gone;
                if (withTask) ++s.goneWithTask;
            }
        }
        changed_.notify_all();
    }

    CFindraManage& search_;
    UpgradeManager& manager_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::map<std::string, Seen> seen_;
    std::atomic<int> refused_{0};
    // Last member: stopped (in the destructor) before the rest goes.
    qyn::MessageThread gui_;
};

}  // namespace qyn::test
