// Observes the device manager as the main window will: each message is
// copied on the operation's thread and posted to a message thread standing
// in for the GUI thread, which keeps it for the test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/concurrency/MessageThread.h"
#include "foundation/concurrency/Observer.h"
#include "services/CfgBlockData.h"
#include "support/Eventually.h"

namespace qyntest {

class CfgMessageSink : public CObserver<VELMORA::CFG_BLOCK_DATA> {
public:
    struct Received {
        VELMORA::CFG_BLOCK_DATA message;
        std::thread::id notifiedOn;  // the operation's thread
    };

    ~CfgMessageSink() override { gui_.requestStop(); }

    void Update(VELMORA::CFG_BLOCK_DATA message, CObservable<VELMORA::CFG_BLOCK_DATA>*) override {
        // Copy and post, never block the operation.
        Received r{message, std::this_thread::get_id()};
        // Refused only once the sink is going: no operation reports then.
        EXPECT_TRUE(gui_.postTask([this, r] {
            std::lock_guard g(lock_);
            received_.push_back(r);
            changed_.notify_all();
        }));
    }

    // Waits until n messages have reached the stand-in GUI thread.
    bool waitFor(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        std::unique_lock g(lock_);
        return qyntest::Eventually(
            changed_, g, [&] { return received_.size() >= n; }, limit);
    }
    std::vector<Received> received() {
        std::lock_guard g(lock_);
        return received_;
    }
    Received last() {
        std::lock_guard g(lock_);
        return received_.empty() ? Received{} : received_.back();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Received> received_;
    qyn::MessageThread gui_;
};

}  // namespace qyntest
