// Runs posted tasks on a bounded, self-adjusting set of worker threads. A
// worker is made when the queued tasks outnumber the idle workers and the
// maximum allows; an idle worker leaves after the idle time-out while more
// than the minimum remain. One lock covers the queue, the workers' states
// and their count, so a posted task always finds a worker that will take
// it: a worker decides to leave only under that lock, with the queue empty.
//
// Threads: every operation may be called from any thread at once, tasks of
// this pool included, except that a worker cannot wait for itself: from a
// task, waitAll refuses (false, one log line), stop joins every other worker
// and leaves the calling one to be joined by a later stop or the destructor,
// and destroying the pool detaches the calling worker. The queue and the
// workers' records live in a block the workers share, so such a worker ends
// without touching the freed pool.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace qyn {

class ThreadPool {
public:
    using Task = std::function<void()>;

    // One record per worker; its fields are read and written under the
    // pool's lock.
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
    // within the time (0 or less: no limit); false at once from a worker.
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
    struct Core;

    void stopWorkers(bool destroying);
    static void workerMain(std::shared_ptr<Core> core, std::shared_ptr<ThreadData> self);

    const std::shared_ptr<Core> core_;
};

}  // namespace qyn
