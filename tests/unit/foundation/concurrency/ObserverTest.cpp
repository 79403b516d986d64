/*
 * Tests the ordering and re-entrancy rules of CObservable and CSyncObservable with observers that
 * append "name:message" entries to a shared log. Recorder can also run a hook that receives the
 * notifying subject, so a test can detach observers while a Notify walk is in progress.
 * SlowObserver has a producer thread notify it while the owner detaches it, and checks that no
 * Update begins once Detach has returned. SyncRecorder also logs when its subject is destroyed.
 */
#include "foundation/concurrency/Observable.h"
#include "foundation/concurrency/SyncObservable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ThreadWaits.h"

namespace {

using namespace std::chrono_literals;
using qyn::test::WaitFor;

struct Recorder : CObserver<std::string> {
    Recorder(std::vector<std::string>& log, std::string name) : log_(log), name_(std::move(name)) {}
    void Update(std::string message, CObservable<std::string>* subject) override {
        log_.push_back(name_ + ":" + message);
        // The hook runs after the log entry, so an observer that detaches itself here still
        // records the current message.
        if (onUpdate) onUpdate(subject);
    }
    std::vector<std::string>& log_;
    std::string name_;
    std::function<void(CObservable<std::string>*)> onUpdate;
};

class ObservableTest : public testing::Test {
protected:
    std::vector<std::string> log_;
    // Members are built in declaration order, so log_ exists before the recorders bind their
    // references to it.
    Recorder a_{log_, "a"}, b_{log_, "b"}, c_{log_, "c"};
    CObservable<std::string> subject_;
};

TEST_F(ObservableTest, AttachOrderReattachNullAndAbsentDetach) {
    subject_.Attach(&a_);
    subject_.Attach(&b_);
    subject_.Attach(nullptr);
    subject_.Attach(&a_);  // moves a behind b
    subject_.Detach(&c_);  // not attached: nothing
    subject_.Notify("1");
    // Only two entries: the null attach produced no call, re-attaching a moved it behind b instead
    // of adding a second copy, and detaching the absent c changed nothing.
    EXPECT_EQ(log_, (std::vector<std::string>{"b:1", "a:1"}));
}

TEST_F(ObservableTest, SelfDetachDuringWalkKeepsTheOthers) {
    b_.onUpdate = [&](CObservable<std::string>* s) {
        EXPECT_EQ(s, &subject_);
        s->Detach(&b_);
    };
    subject_.Attach(&a_);
    subject_.Attach(&b_);
    subject_.Attach(&c_);
    subject_.Notify("1");
    subject_.Notify("2");
    // Round 1 still reaches c after b removes itself mid-walk; round 2 no longer reaches b.
    EXPECT_EQ(log_, (std::vector<std::string>{"a:1", "b:1", "c:1", "a:2", "c:2"}));
}

TEST_F(ObservableTest, DetachingTheNextObserverDuringWalkSkipsIt) {
    a_.onUpdate = [&](CObservable<std::string>* s) { s->Detach(&b_); };
    subject_.Attach(&a_);
    subject_.Attach(&b_);
    subject_.Attach(&c_);
    subject_.Notify("1");
    // b is detached before the walk gets to it, so it never logs; c, further on, is still reached.
    EXPECT_EQ(log_, (std::vector<std::string>{"a:1", "c:1"}));
}

// An observer that a producer thread keeps notifying while the owner
// detaches it: once Detach has returned, no Update may begin, and the
// observer can be destroyed at once.
struct SlowObserver : CObserver<int> {
    void Update(int, CObservable<int>*) override {
        // The flag is checked both before and after the sleep, so an Update that starts before the
        // detach but is still running when it happens is also counted.
        if (detached.load()) lateUpdates++;
        entered = true;
        std::this_thread::sleep_for(2ms);
        if (detached.load()) lateUpdates++;
    }
    std::atomic<bool> entered{false};
    std::atomic<bool> detached{false};
    std::atomic<int>& lateUpdates;
    explicit SlowObserver(std::atomic<int>& late) : lateUpdates(late) {}
};

TEST(ObservableConcurrencyTest, NoUpdateAfterDetachReturns) {
    for (int round = 0; round < 20; ++round) {
        CObservable<int> subject;
        std::atomic<int> late{0};
        auto observer = std::make_unique<SlowObserver>(late);
        subject.Attach(observer.get());
        std::atomic<bool> stop{false};
        std::atomic<int> notified{0};
        std::thread producer([&] {
            for (int i = 0; !stop.load(); ++i) {
                subject.Notify(i);
                ++notified;
            }
        });
        while (!observer->entered.load()) std::this_thread::yield();
        subject.Detach(observer.get());
        // The flag is set only after Detach has returned, so any Update that sees it ran past the
        // detach.
        observer->detached = true;
        observer.reset();  // must be safe: the producer no longer reaches it
        // Two more whole notifications: at least one began after the detach.
        const int seen = notified.load();
        // A Notify may already be under way when seen is read, so two further completions are
        // needed before one is sure to have started after the detach.
        EXPECT_TRUE(WaitFor([&] { return notified.load() >= seen + 2; }));
        stop = true;
        producer.join();
        EXPECT_EQ(late.load(), 0);
    }
}

struct SyncRecorder : CSyncObserver<int> {
    SyncRecorder(std::vector<std::string>& log, std::string name)
        : log_(log), name_(std::move(name)) {}
    void Update(int value, CSyncObservable<int>*) override {
        log_.push_back(name_ + ":" + std::to_string(value));
    }
    void OnSubjectDestroyed(CSyncObservable<int>*) override { log_.push_back(name_ + ":gone"); }
    std::vector<std::string>& log_;
    std::string name_;
};

TEST(SyncObservableTest, NotifiesInOrderAndTellsObserversOfItsEnd) {
    std::vector<std::string> log;
    SyncRecorder first(log, "first");
    SyncRecorder second(log, "second");
    SyncRecorder third(log, "third");
    {
        CSyncObservable<int> subject;
        subject.Attach(&first);
        subject.Attach(&second);
        subject.Attach(&third);
        subject.Detach(&third);
        subject.Notify(7);
    }
    // third was detached and so gets neither the value nor the end notice; the subject's
    // destructor at the end of the block sends "gone" in attach order.
    EXPECT_EQ(log, (std::vector<std::string>{"first:7", "second:7", "first:gone", "second:gone"}));
}

}  // namespace
