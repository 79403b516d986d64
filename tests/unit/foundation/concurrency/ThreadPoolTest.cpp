#include "foundation/concurrency/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "ThreadWaits.h"

namespace {

using namespace std::chrono_literals;

using qyn::test::Gate;
using qyn::test::WaitFor;

// The upgrade service's pool: minimum 0, maximum 32, idle time-out 0.
TEST(ThreadPoolTest, FortyBlockingTasksNeverRunMoreThanTheMaximum) {
    qyn::ThreadPool pool(0, 32, 0, true);
    Gate gate;
    std::atomic<int> active{0};
    std::atomic<int> peak{0};
    std::atomic<int> finished{0};
    for (int i = 0; i < 40; ++i) {
        pool.post([&] {
            const int now = ++active;
            int seen = peak.load();
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            gate.Wait();
            --active;
            ++finished;
        });
        EXPECT_LE(pool.workerCount(), 32u);
    }
    ASSERT_TRUE(WaitFor([&] { return active.load() == 32; }));
    // Exact, not a snapshot: with every worker blocked no 33rd task can start.
    EXPECT_EQ(active.load(), 32);
    EXPECT_EQ(pool.workerCount(), 32u);
    EXPECT_EQ(pool.queuedCount(), 8u);
    gate.Open();
    ASSERT_TRUE(WaitFor([&] { return finished.load() == 40; }));
    EXPECT_EQ(peak.load(), 32);
    // With minimum 0 and time-out 0 the workers leave once the queue is dry.
    EXPECT_TRUE(WaitFor([&] { return pool.workerCount() == 0; }));
}

TEST(ThreadPoolTest, PriorityOneRunsBeforeQueuedTasks) {
    std::mutex lock;
    std::vector<int> order;
    auto record = [&](int v) {
        return [&, v] {
            std::lock_guard<std::mutex> guard(lock);
            order.push_back(v);
        };
    };
    {
        // Not started: everything queues; start then runs it on one worker.
        qyn::ThreadPool pool(0, 1, 0, false);
        pool.post(record(1));
        pool.post(record(2), 0);
        pool.post(record(3), 5);  // any other value goes to the back too
        pool.post(record(9), 1);
        EXPECT_EQ(pool.workerCount(), 0u);
        EXPECT_FALSE(pool.isRunning());
        pool.start();
        EXPECT_TRUE(pool.isRunning());
        ASSERT_TRUE(WaitFor([&] {
            std::lock_guard<std::mutex> guard(lock);
            return order.size() == 4;
        }));
    }
    EXPECT_EQ(order, (std::vector<int>{9, 1, 2, 3}));

    // Started: a busy worker finds the priority task first when it is free.
    order.clear();
    qyn::ThreadPool pool(0, 1, -1, true);
    Gate gate;
    std::promise<void> entered;
    pool.post([&] {
        entered.set_value();
        gate.Wait();
    });
    entered.get_future().wait();
    pool.post(record(1));
    pool.post(record(2));
    pool.post(record(7), 1);
    gate.Open();
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> guard(lock);
        return order.size() == 3;
    }));
    EXPECT_EQ(order, (std::vector<int>{7, 1, 2}));
}

struct StressCase {
    std::uint32_t minThreads;
    std::uint32_t maxThreads;
    int idleTimeoutMs;
};

class ThreadPoolStressTest : public testing::TestWithParam<StressCase> {};

// Posts bursts, lets the pool go idle (its workers leaving with time-out 0),
// and posts again: a task posted while the last worker decides to leave
// must still run.
TEST_P(ThreadPoolStressTest, PostThenIdleRoundsLoseNoTask) {
    const StressCase c = GetParam();
    qyn::ThreadPool pool(c.minThreads, c.maxThreads, c.idleTimeoutMs, true);
    std::mt19937 random(12345);
    std::atomic<int> ran{0};
    int posted = 0;
    for (int round = 0; round < 300; ++round) {
        const int burst = 1 + static_cast<int>(random() % 6);
        for (int i = 0; i < burst; ++i) {
            pool.post([&] { ++ran; }, static_cast<int>(random() % 2));
            ++posted;
        }
        if (round % 3 == 0) {
            ASSERT_TRUE(WaitFor([&] { return ran.load() == posted; })) << "round " << round;
        }
        if (round % 5 == 0) std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
        EXPECT_LE(pool.workerCount(), c.maxThreads);
    }
    ASSERT_TRUE(WaitFor([&] { return ran.load() == posted; }));
    pool.stop();
    EXPECT_EQ(ran.load(), posted);
    EXPECT_EQ(pool.workerCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ThreadPoolStressTest,
                         testing::Values(StressCase{0, 32, 0}, StressCase{0, 1, 0},
                                         StressCase{1, 4, 0}, StressCase{0, 4, 1},
                                         StressCase{2, 8, -1}));

TEST(ThreadPoolTest, ConcurrentPostersLoseNoTask) {
    qyn::ThreadPool pool(0, 8, 0, true);
    std::atomic<int> ran{0};
    std::vector<std::thread> posters;
    for (int p = 0; p < 4; ++p) {
        posters.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                pool.post([&] { ++ran; }, i % 7 == 0 ? 1 : 0);
                if (i % 50 == 0) std::this_thread::sleep_for(1ms);
            }
        });
    }
    for (auto& t : posters) t.join();
    EXPECT_TRUE(WaitFor([&] { return ran.load() == 2000; }));
}

TEST(ThreadPoolTest, ThrowingTaskDoesNotEndItsWorker) {
    qyn::ThreadPool pool(1, 1, -1, true);
    pool.post([] { throw std::runtime_error("task fault"); });
    pool.post(qyn::ThreadPool::Task());
    std::promise<void> done;
    pool.post([&] { done.set_value(); });
    EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(pool.workerCount(), 1u);
}

TEST(ThreadPoolTest, PostWhileAWorkerIsIdleMakesNoNewWorker) {
    qyn::ThreadPool pool(0, 4, -1, true);
    std::atomic<int> ran{0};
    pool.post([&] { ++ran; });
    ASSERT_TRUE(WaitFor([&] { return ran.load() == 1; }));
    ASSERT_EQ(pool.workerCount(), 1u);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(WaitFor([&] { return pool.idleCount() == 1; }));
        pool.post([&] { ++ran; });
        ASSERT_TRUE(WaitFor([&] { return ran.load() == 2 + i; }));
    }
    EXPECT_EQ(pool.workerCount(), 1u);
}

TEST(ThreadPoolTest, StartMakesTheMinimumAndIdleTimeOutZeroAboveItDoesNotSpin) {
    qyn::ThreadPool pool(2, 4, 0, false);
    EXPECT_EQ(pool.workerCount(), 0u);
    pool.start();
    EXPECT_EQ(pool.workerCount(), 2u);
    // Both have looked at the queue, found it dry and chosen to stay.
    ASSERT_TRUE(WaitFor([&] { return pool.idleCount() == 2; }));
    EXPECT_EQ(pool.workerCount(), 2u);  // never below the minimum
    // Two idle workers with time-out 0 must sleep, not poll: the process
    // uses next to no processor time while they wait.
    const std::clock_t before = std::clock();
    std::this_thread::sleep_for(300ms);
    const double usedMs = 1000.0 * static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC;
    EXPECT_LT(usedMs, 150.0);
    EXPECT_EQ(pool.workerCount(), 2u);

    // A burst grows the pool to its maximum; the extra workers leave as soon
    // as the queue is dry and the minimum stays.
    Gate gate;
    std::atomic<int> active{0};
    for (int i = 0; i < 4; ++i) {
        pool.post([&] {
            ++active;
            gate.Wait();
        });
    }
    ASSERT_TRUE(WaitFor([&] { return active.load() == 4; }));
    EXPECT_EQ(pool.workerCount(), 4u);
    gate.Open();
    ASSERT_TRUE(WaitFor([&] { return pool.workerCount() == 2; }));
    ASSERT_TRUE(WaitFor([&] { return pool.idleCount() == 2; }));
    EXPECT_EQ(pool.workerCount(), 2u);
}

TEST(ThreadPoolTest, StopDropsQueuedTasksAndJoinsEveryWorker) {
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    std::atomic<int> ran{0};
    qyn::ThreadPool pool(0, 4, -1, false);
    for (int i = 0; i < 5; ++i) pool.post([&ran, token] { ++ran; });
    token.reset();
    pool.stop();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(ran.load(), 0);

    // A stopped pool starts again; stop waits for a running task.
    Gate gate;
    std::atomic<bool> finished{false};
    std::promise<void> entered;
    pool.start();
    pool.post([&] {
        entered.set_value();
        gate.Wait();
        finished = true;
    });
    entered.get_future().wait();
    // The task ends only once stop() is under way.
    std::thread opener([&] {
        if (WaitFor([&] { return !pool.isRunning(); })) gate.Open();
    });
    pool.stop();
    opener.join();
    EXPECT_TRUE(finished.load());
    EXPECT_FALSE(pool.isRunning());
    EXPECT_EQ(pool.workerCount(), 0u);
}

TEST(ThreadPoolTest, WaitAllTimesOutWhileWorkersStay) {
    qyn::ThreadPool pool(1, 2, -1, true);
    EXPECT_FALSE(pool.waitAll(20));  // a running pool keeps its minimum
    pool.requestStop();
    EXPECT_TRUE(pool.waitAll(0));
    EXPECT_EQ(pool.workerCount(), 0u);
}

bool ThreadGone(std::uint32_t tid) {
    return !std::filesystem::exists("/proc/self/task/" + std::to_string(tid));
}

// A task that destroys its own pool: the pool cannot join the worker that
// runs it, so that worker is detached and must end on the state it shares
// with the pool, touching nothing of the freed pool (ASan fails any access).
TEST(ThreadPoolTest, DestroyedFromItsOwnWorker) {
    auto* pool = new qyn::ThreadPool(1, 4, -1, true);
    Gate go;
    std::atomic<std::uint32_t> tid{0};
    std::atomic<bool> done{false};
    std::atomic<int> others{0};
    pool->post([&] {
        go.Wait();
        tid = static_cast<std::uint32_t>(::gettid());
        delete pool;
        done = true;
    });
    pool->post([&] { ++others; });  // on another worker, joined by the destructor
    go.Open();
    ASSERT_TRUE(WaitFor([&] { return done.load(); }));
    ASSERT_TRUE(WaitFor([&] { return ThreadGone(tid.load()); }));
}

// stop() from a task joins the other workers and leaves the calling one
// owned: the next stop joins it, so no worker outlives its pool.
TEST(ThreadPoolTest, StopFromItsOwnWorkerLeavesItToTheNextStop) {
    qyn::ThreadPool pool(0, 4, -1, true);
    Gate gate;
    std::promise<void> stopped;
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    pool.post([&, token] {
        pool.stop();
        stopped.set_value();
        gate.Wait();
    });
    token.reset();
    stopped.get_future().wait();
    EXPECT_FALSE(pool.isRunning());
    EXPECT_EQ(pool.workerCount(), 1u);  // still counted: it runs its task
    EXPECT_FALSE(watch.expired());
    gate.Open();
    pool.stop();
    EXPECT_TRUE(watch.expired());  // joined: its task is gone
    EXPECT_EQ(pool.workerCount(), 0u);
}

// A worker waiting for every worker would wait for itself.
TEST(ThreadPoolTest, WaitAllFromItsOwnWorkerIsRefused) {
    qyn::ThreadPool pool(1, 1, -1, true);
    std::promise<bool> result;
    pool.post([&] { result.set_value(pool.waitAll(0)); });
    auto future = result.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(future.get());
    pool.requestStop();
    EXPECT_TRUE(pool.waitAll(0));
    EXPECT_EQ(pool.workerCount(), 0u);
}

}  // namespace
