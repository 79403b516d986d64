#include "foundation/concurrency/MessageThread.h"
#include "foundation/concurrency/Thread.h"
#include "foundation/concurrency/TimedThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "ThreadWaits.h"
#include "support/RefusedThreadStarts.h"

namespace {

using namespace std::chrono_literals;

using qyn::test::Gate;
using qyn::test::WaitFor;

TEST(ThreadTest, StartRefusesWhileAThreadIsHeldAndJoinCollectsIt) {
    Gate gate;
    std::atomic<int> runs{0};
    qyn::Thread thread([&] {
        ++runs;
        gate.Wait();
    });
    EXPECT_TRUE(thread.join(0));  // nothing held yet
    ASSERT_TRUE(thread.start(-1));
    EXPECT_TRUE(thread.isRunning());
    EXPECT_NE(thread.threadId(), 0u);
    EXPECT_FALSE(thread.start(0));
    EXPECT_FALSE(thread.join(20));  // time runs out, the thread is kept
    gate.Open();
    ASSERT_TRUE(WaitFor([&] { return !thread.isRunning(); }));
    EXPECT_FALSE(thread.start(0));  // ended but not yet joined
    EXPECT_TRUE(thread.join(0));
    EXPECT_EQ(thread.threadId(), 0u);
    ASSERT_TRUE(thread.start(-1));  // a joined thread may run again
    EXPECT_TRUE(thread.join(0));
    EXPECT_EQ(runs.load(), 2);
}

// run() that comes up only when told to, so that start() is still waiting.
class LateStarter : public qyn::Thread {
public:
    ~LateStarter() override { stop(); }
    Gate gate;
    Gate entered;

protected:
    void run() override {
        entered.Open();
        gate.Wait();
        startedEvent().set();
    }
};

TEST(ThreadTest, RequestStopReleasesAWaitingStart) {
    LateStarter thread;
    // Once run() is entered, start() has made the thread and is (or is about
    // to be) waiting for it to come up.
    std::thread stopper([&] {
        thread.entered.Wait();
        thread.requestStop();
    });
    EXPECT_FALSE(thread.start(-1));
    stopper.join();
    thread.gate.Open();
    EXPECT_TRUE(thread.join(0));
}

TEST(ThreadTest, StartWithATimeOutStillSucceeds) {
    LateStarter thread;
    EXPECT_TRUE(thread.start(20));  // run() has not come up: a time-out is no failure
    thread.gate.Open();
    EXPECT_TRUE(thread.join(0));
}

class StopAware : public qyn::Thread {
public:
    ~StopAware() override { stop(); }
    std::atomic<int> loops{0};

protected:
    void run() override {
        startedEvent().set();
        while (!stopRequested()) {
            ++loops;
            std::this_thread::sleep_for(1ms);
        }
    }
};

TEST(ThreadTest, ForcedStopAsksAndJoins) {
    StopAware thread;
    ASSERT_TRUE(thread.start(-1));
    ASSERT_TRUE(WaitFor([&] { return thread.loops.load() > 0; }));
    thread.stop(true);
    EXPECT_FALSE(thread.isRunning());
    EXPECT_EQ(thread.threadId(), 0u);
    EXPECT_TRUE(thread.start(-1));  // the thread was collected
}

TEST(ThreadTest, ExceptionFromTheBodyEndsOnlyTheThread) {
    qyn::Thread thread([] { throw std::runtime_error("body fault"); });
    ASSERT_TRUE(thread.start(0));
    EXPECT_TRUE(thread.join(0));
    EXPECT_FALSE(thread.isRunning());
}

// Lets a test watch the stop flag while the object is being destroyed.
class WatchedThread : public qyn::Thread {
public:
    using Thread::Thread;
    auto context() const { return runContext(); }
};

TEST(ThreadTest, DestructorJoinsARunningThread) {
    std::atomic<bool> finished{false};
    Gate gate;
    std::thread opener;
    {
        WatchedThread thread([&] {
            gate.Wait();
            finished = true;
        });
        // Waits until run() is up: the destruction of a subclass changes the
        // object's type, which must not meet the thread's call of run().
        ASSERT_TRUE(thread.start(-1));
        // The body ends only after the destructor has begun.
        opener = std::thread([&gate, context = thread.context()] {
            if (WaitFor([&] { return context.stopRequested(); })) gate.Open();
        });
    }
    EXPECT_TRUE(finished.load());
    opener.join();
}

TEST(MessageThreadTest, KeepsPostingOrderOfEachOfThreePosters) {
    qyn::MessageThread thread;
    constexpr int kPosters = 3;
    constexpr int kEach = 1000;
    // Touched only by tasks; the queue orders them, so no lock is needed.
    std::vector<std::pair<int, int>> ran;
    std::vector<std::thread> posters;
    std::atomic<int> refused{0};
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i) {
                if (!thread.postTask([&ran, p, i] { ran.emplace_back(p, i); })) ++refused;
            }
        });
    }
    for (auto& t : posters) t.join();
    std::promise<void> done;
    ASSERT_TRUE(thread.postTask([&] { done.set_value(); }));
    ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(refused.load(), 0);
    ASSERT_EQ(ran.size(), static_cast<std::size_t>(kPosters * kEach));
    int next[kPosters] = {0, 0, 0};
    for (const auto& [p, i] : ran) {
        ASSERT_EQ(i, next[p]) << "poster " << p;
        ++next[p];
    }
}

TEST(MessageThreadTest, ThrowingAndEmptyTasksDoNotEndTheLoop) {
    qyn::MessageThread thread;
    ASSERT_TRUE(thread.postTask([] { throw std::runtime_error("task fault"); }));
    ASSERT_TRUE(thread.postTask([] { throw 42; }));
    ASSERT_TRUE(thread.postTask(qyn::MessageThread::Task()));
    ASSERT_TRUE(thread.postMessage(qyn::MessageThread::kTaskMessage, 0, 12345));  // no task
    std::promise<void> done;
    ASSERT_TRUE(thread.postTask([&] { done.set_value(); }));
    EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(thread.isRunning());
}

TEST(MessageThreadTest, TaskPostedBeforeStartRunsOnceStarted) {
    qyn::MessageThread thread;
    std::promise<void> done;
    ASSERT_TRUE(thread.postTask([&] { done.set_value(); }, false));
    EXPECT_FALSE(thread.isRunning());
    ASSERT_TRUE(thread.start(-1));
    EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

TEST(MessageThreadTest, AfterStopPostsAreRefusedAndTheirTasksFreed) {
    qyn::MessageThread thread;
    std::promise<void> done;
    ASSERT_TRUE(thread.postTask([&] { done.set_value(); }));
    done.get_future().wait();
    thread.stop();
    EXPECT_FALSE(thread.isRunning());
    auto token = std::make_shared<int>(1);
    std::weak_ptr<int> watch = token;
    EXPECT_FALSE(thread.postMessage(0x500, 0, 0));
    // Not running and no auto-start: refused, and the copy is gone.
    EXPECT_FALSE(thread.postTask([t = std::move(token)] {}, false));
    EXPECT_TRUE(watch.expired());
    // Auto-start brings it back.
    std::promise<void> again;
    ASSERT_TRUE(thread.postTask([&] { again.set_value(); }));
    EXPECT_EQ(again.get_future().wait_for(10s), std::future_status::ready);
}

TEST(MessageThreadTest, PostThatCannotStartTheThreadIsRefusedAndItsTaskFreed) {
    if (!qyntest::RefusedThreadStarts::available()) GTEST_SKIP() << "thread creation not ours";
    qyn::MessageThread thread;
    auto token = std::make_shared<int>(1);
    std::weak_ptr<int> watch = token;
    {
        qyntest::RefusedThreadStarts refused;
        EXPECT_FALSE(thread.postTask([t = std::move(token)] {}));
        EXPECT_EQ(refused.refused(), 1);
    }
    EXPECT_FALSE(thread.isRunning());
    EXPECT_TRUE(watch.expired());
    // Once threads can be made again, the next post starts the thread.
    std::promise<void> done;
    ASSERT_TRUE(thread.postTask([&] { done.set_value(); }));
    EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

class WatchedMessageThread : public qyn::MessageThread {
public:
    auto context() const { return runContext(); }
};

TEST(MessageThreadTest, DestructorFinishesTheRunningTaskAndFreesTheQueued) {
    Gate gate;
    std::atomic<bool> first{false};
    std::atomic<int> laterRan{0};
    std::vector<std::weak_ptr<int>> watches;
    std::promise<void> entered;
    std::thread opener;
    {
        WatchedMessageThread thread;
        ASSERT_TRUE(thread.postTask([&] {
            entered.set_value();
            gate.Wait();
            first = true;
        }));
        for (int i = 0; i < 5; ++i) {
            auto token = std::make_shared<int>(i);
            watches.push_back(token);
            ASSERT_TRUE(thread.postTask([&laterRan, token] { ++laterRan; }));
        }
        entered.get_future().wait();
        // The running task ends only after the destructor has asked the
        // loop to stop, so the queued ones must never run.
        opener = std::thread([&gate, context = thread.context()] {
            if (WaitFor([&] { return context.stopRequested(); })) gate.Open();
        });
    }  // waits for the running task, which waits for the opener
    opener.join();
    EXPECT_TRUE(first.load());
    EXPECT_EQ(laterRan.load(), 0);
    for (const auto& w : watches) EXPECT_TRUE(w.expired());
}

TEST(MessageThreadTest, HandlersGetTheirParameters) {
    qyn::MessageThread thread;
    std::promise<std::pair<qyn::WPARAM, qyn::LPARAM>> got;
    thread.addHandler(0x500, [&](qyn::WPARAM w, qyn::LPARAM l) { got.set_value({w, l}); });
    thread.addHandler(0x500, [](qyn::WPARAM, qyn::LPARAM) { FAIL() << "replaced handler"; });
    thread.addHandler(0x501, [](qyn::WPARAM, qyn::LPARAM) { throw std::runtime_error("x"); });
    ASSERT_TRUE(thread.start(-1));
    ASSERT_TRUE(thread.postMessage(0x501, 0, 0));
    ASSERT_TRUE(thread.postMessage(0x502, 0, 0));  // no handler
    ASSERT_TRUE(thread.postMessage(0x500, 7, -3));
    auto future = got.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(future.get(), (std::pair<qyn::WPARAM, qyn::LPARAM>{7, -3}));

    thread.removeHandler(0x500);
    std::promise<void> done;
    ASSERT_TRUE(thread.postMessage(0x500, 1, 1));  // nobody is called
    ASSERT_TRUE(thread.postTask([&] { done.set_value(); }));
    EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

TEST(TimedThreadTest, RunsAtOnceThenPerIntervalUntilStopped) {
    std::atomic<int> runs{0};
    qyn::TimedThread thread(
        5,
        [&] {
            ++runs;
            if (runs.load() == 2) throw std::runtime_error("period fault");
        },
        0, true);
    ASSERT_TRUE(WaitFor([&] { return runs.load() >= 4; }));
    thread.requestStop();
    EXPECT_TRUE(thread.join(0));
    const int after = runs.load();
    // Joined: no period can follow.
    EXPECT_FALSE(thread.isRunning());
    EXPECT_EQ(runs.load(), after);
}

TEST(TimedThreadTest, StopDuringTheInitialDelayRunsNothing) {
    std::atomic<int> runs{0};
    {
        qyn::TimedThread thread(
            10, [&] { ++runs; }, 60000, false);
        ASSERT_TRUE(thread.start(-1));  // up: in its delay, or just before it
    }                                   // the destructor wakes it from its delay and joins
    EXPECT_EQ(runs.load(), 0);
}

// A thread object destroyed from its own thread (by its body, a period or
// a task) cannot join itself: it detaches, and the thread must then end on
// the state it shares, touching nothing of the freed object. Under ASan a
// single stray access fails the test.
enum class Kind { kBody, kTimed, kMessage };

class DestroyedFromItsOwnThreadTest : public testing::TestWithParam<Kind> {
protected:
    static bool ThreadGone(std::uint32_t tid) {
        return !std::filesystem::exists("/proc/self/task/" + std::to_string(tid));
    }

    // What the deleting code does: note its thread, destroy the object, then
    // use its own captures (which live in the object's body for kBody).
    void DeleteFromInside(qyn::Thread* self) {
        go.Wait();
        tid = static_cast<std::uint32_t>(::gettid());
        delete self;
        done = true;
    }

    Gate go;  // opened once the object is started and left alone
    std::atomic<std::uint32_t> tid{0};
    std::atomic<bool> done{false};
};

TEST_P(DestroyedFromItsOwnThreadTest, EndsWithoutTouchingTheFreedObject) {
    qyn::Thread* object = nullptr;
    switch (GetParam()) {
        case Kind::kBody:
            object = new qyn::Thread([this, &object] { DeleteFromInside(object); });
            ASSERT_TRUE(object->start(0));
            break;
        case Kind::kTimed:
            object = new qyn::TimedThread(1, [this, &object] { DeleteFromInside(object); });
            ASSERT_TRUE(object->start(0));
            break;
        case Kind::kMessage: {
            auto* messages = new qyn::MessageThread();
            object = messages;
            ASSERT_TRUE(messages->postTask([this, &object] { DeleteFromInside(object); }));
            break;
        }
    }
    go.Open();
    ASSERT_TRUE(WaitFor([&] { return done.load(); }));
    ASSERT_TRUE(WaitFor([&] { return ThreadGone(tid.load()); }));
}

INSTANTIATE_TEST_SUITE_P(Kinds, DestroyedFromItsOwnThreadTest,
                         testing::Values(Kind::kBody, Kind::kTimed, Kind::kMessage));

TEST(ThreadTest, StopAndJoinFromTheThreadItselfDoNotWait) {
    std::promise<bool> joined;
    qyn::Thread* self = nullptr;
    qyn::Thread thread([&] {
        self->stop();  // returns: a thread cannot join itself
        joined.set_value(self->join(0));
    });
    self = &thread;
    ASSERT_TRUE(thread.start(0));
    auto result = joined.get_future();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(result.get());
    EXPECT_TRUE(thread.join(0));  // collected from outside
}

}  // namespace
