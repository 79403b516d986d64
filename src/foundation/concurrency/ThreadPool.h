// Runs posted tasks on a bounded, self-adjusting set of worker threads. A
// worker is made when the queued tasks outnumber the idle workers and the
// maximum allows; an idle worker leaves after the idle time-out while more
// than the minimum remain. One lock covers the queue, the workers' states
// and their count, so a posted task always finds a worker that will take
// it: a worker decides to leave only under that lock, with the queue empty.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace qyn {

class ThreadPool {
public:
    using Task = std::function<void()>;

    // One record per worker.
    struct ThreadData {
        enum State : std::uint32_t { kStarted = 1, kIdle = 2, kBusy = 3, kExited = 4 };
        std::thread thread;
        std::uint32_t threadId = 0;  // the system's id, known once the worker runs
        State state = kStarted;
    };

    // idleTimeoutMs: how long an idle worker above the minimum stays;
    // negative keeps it for good, 0 lets it leave as soon as the queue is dry.
    ThreadPool(std::uint32_t minThreads, std::uint32_t maxThreads, int idleTimeoutMs,
               bool autoStart);
    // stop(): queued tasks are dropped, every worker is joined.
    virtual ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Makes workers for the queued tasks (at least the minimum, at most the
    // maximum). Always true.
    bool start();
    // Priority 1 goes before every queued task; anything else after them.
    // A pool that is not running keeps the task for its next start.
    void post(Task task, int priority = 0);
    bool isRunning();
    // Workers finish their current task and leave.
    void requestStop();
    // Waits until every worker has left and joins it: true when all did
    // within the time (0 or less: no limit).
    bool waitAll(int milliseconds);
    // Drops the queued tasks.
    void clearTasks();
    // requestStop, then joins every worker and drops the queued tasks.
    void stop();

    // For tests and diagnostics.
    std::uint32_t workerCount();
    std::uint32_t queuedCount();
    std::uint32_t idleCount();

private:
    using Clock = std::chrono::steady_clock;

    // Called with lock_ held.
    bool spawnThread();
    void reapExited();
    void workerMain(std::shared_ptr<ThreadData> self);

    std::mutex lock_;
    std::condition_variable tasksAvailable_;  // also signals a stop
    std::condition_variable workerExited_;
    const std::uint32_t minThreads_;
    const std::uint32_t maxThreads_;
    const int idleTimeoutMs_;
    bool running_ = false;
    std::uint32_t count_ = 0;  // workers alive (not yet in state kExited)
    std::uint32_t idle_ = 0;   // of them, in state kIdle
    std::list<std::shared_ptr<ThreadData>> workers_;
    std::deque<Task> tasks_;
};

}  // namespace qyn
