#include "foundation/concurrency/ThreadPool.h"

#include "foundation/concurrency/Mutex.h"
#include "foundation/concurrency/ThreadAnnotations.h"
#include "log/Log.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <system_error>
#include <utility>

namespace qyn {

// Everything a worker touches: shared by the pool and its workers, so that a
// worker outliving its pool (destroyed from inside a task) ends safely.
struct ThreadPool::Core : std::enable_shared_from_this<Core> {
    using Clock = std::chrono::steady_clock;

    Core(std::uint32_t minimum, std::uint32_t maximum, int idleMs)
        : minThreads(minimum), maxThreads(maximum), idleTimeoutMs(idleMs) {}

    // Called with lock held.
    bool spawnThread() QYN_REQUIRES(lock);
    void reapExited() QYN_REQUIRES(lock);
    bool allExited() const QYN_REQUIRES(lock) {
        return std::all_of(workers.begin(), workers.end(),
                           [](const auto& w) { return w->state == ThreadData::kExited; });
    }

    const std::uint32_t minThreads;
    const std::uint32_t maxThreads;
    const int idleTimeoutMs;

    Mutex lock;
    std::condition_variable tasksAvailable;  // also signals a stop
    std::condition_variable workerExited;
    bool running QYN_GUARDED_BY(lock) = false;
    std::uint32_t count QYN_GUARDED_BY(lock) = 0;  // workers alive (not yet in state kExited)
    std::uint32_t idle QYN_GUARDED_BY(lock) = 0;   // of them, in state kIdle
    std::list<std::shared_ptr<ThreadData>> workers QYN_GUARDED_BY(lock);
    std::deque<Task> tasks QYN_GUARDED_BY(lock);
};

namespace {

// The pool whose worker the calling thread is, if any.
thread_local const void* tOwnPool = nullptr;

}  // namespace

ThreadPool::ThreadPool(std::uint32_t minThreads, std::uint32_t maxThreads, int idleTimeoutMs,
                       bool autoStart)
    : core_(std::make_shared<Core>(minThreads, maxThreads, idleTimeoutMs)) {
    if (autoStart) start();
}

ThreadPool::~ThreadPool() {
    stopWorkers(true);
}

bool ThreadPool::start() {
    Core& c = *core_;
    LockGuard<Mutex> guard(c.lock);
    if (c.running) return true;
    c.running = true;
    const auto queued =
        static_cast<std::uint32_t>(std::min<std::size_t>(c.tasks.size(), 0xFFFFFFFFu));
    const std::uint32_t wanted = std::min(std::max(queued, c.minThreads), c.maxThreads);
    for (std::uint32_t i = 0; i < wanted; ++i) {
        if (!c.spawnThread()) break;
    }
    return true;
}

void ThreadPool::post(Task task, int priority) {
    Core& c = *core_;
    {
        LockGuard<Mutex> guard(c.lock);
        if (priority == 1) {
            c.tasks.push_front(std::move(task));
        } else {
            c.tasks.push_back(std::move(task));
        }
        // Idle workers already waiting will take the queued tasks; make a
        // new one only for the tasks they cannot cover.
        if (c.running && c.tasks.size() > c.idle) c.spawnThread();
    }
    c.tasksAvailable.notify_one();
}

bool ThreadPool::isRunning() {
    LockGuard<Mutex> guard(core_->lock);
    return core_->running;
}

void ThreadPool::requestStop() {
    {
        LockGuard<Mutex> guard(core_->lock);
        core_->running = false;
    }
    core_->tasksAvailable.notify_all();
}

bool ThreadPool::waitAll(int milliseconds) {
    if (tOwnPool == core_.get()) {
        QYN_LOG(3, "waitAll called from worker %u of the same pool; refused",
                static_cast<unsigned>(::gettid()));
        return false;
    }
    Core& c = *core_;
    std::list<std::shared_ptr<ThreadData>> leaving;
    {
        LockGuard<Mutex> guard(c.lock);
        if (milliseconds <= 0) {
            while (!c.allExited()) c.workerExited.wait(guard.native());
        } else {
            const auto deadline = Core::Clock::now() + std::chrono::milliseconds(milliseconds);
            while (!c.allExited()) {
                if (c.workerExited.wait_until(guard.native(), deadline) ==
                        std::cv_status::timeout &&
                    !c.allExited()) {
                    return false;
                }
            }
        }
        leaving.swap(c.workers);
    }
    // Every one has left its loop; joining only collects the threads.
    for (auto& w : leaving) {
        if (w->thread.joinable()) w->thread.join();
    }
    return true;
}

void ThreadPool::clearTasks() {
    std::deque<Task> dropped;
    {
        LockGuard<Mutex> guard(core_->lock);
        dropped.swap(core_->tasks);
    }
    // Destroyed outside the lock: a task's captures may post to this pool.
}

void ThreadPool::stop() {
    stopWorkers(false);
}

void ThreadPool::stopWorkers(bool destroying) {
    requestStop();
    std::list<std::shared_ptr<ThreadData>> workers;
    {
        LockGuard<Mutex> guard(core_->lock);
        workers.swap(core_->workers);
    }
    // Records out of the list belong to this call alone: no lock needed.
    std::shared_ptr<ThreadData> own;
    for (auto& w : workers) {
        if (!w->thread.joinable()) continue;
        if (w->thread.get_id() == std::this_thread::get_id()) {
            own = w;
        } else {
            w->thread.join();
        }
    }
    if (own != nullptr) {
        if (destroying) {
            // It holds its share of the pool's state and ends on that once
            // its task returns.
            QYN_LOG(3, "pool destroyed from its own worker %u; that worker is detached",
                    static_cast<unsigned>(::gettid()));
            own->thread.detach();
        } else {
            // Stays owned: it leaves after its task, and the next stop,
            // waitAll or the destructor joins it.
            QYN_LOG(2, "pool stopped from its own worker %u; it is joined later",
                    static_cast<unsigned>(::gettid()));
            LockGuard<Mutex> guard(core_->lock);
            core_->workers.push_back(std::move(own));
        }
    }
    clearTasks();
}

std::uint32_t ThreadPool::workerCount() {
    LockGuard<Mutex> guard(core_->lock);
    return core_->count;
}

std::uint32_t ThreadPool::queuedCount() {
    LockGuard<Mutex> guard(core_->lock);
    return static_cast<std::uint32_t>(core_->tasks.size());
}

std::uint32_t ThreadPool::idleCount() {
    LockGuard<Mutex> guard(core_->lock);
    return core_->idle;
}

void ThreadPool::Core::reapExited() {
    for (auto it = workers.begin(); it != workers.end();) {
        if ((*it)->state == ThreadData::kExited) {
            // Its last step under the lock is behind it: the join is brief.
            if ((*it)->thread.joinable()) (*it)->thread.join();
            it = workers.erase(it);
        } else {
            ++it;
        }
    }
}

bool ThreadPool::Core::spawnThread() {
    reapExited();
    if (count >= maxThreads) return false;
    auto data = std::make_shared<ThreadData>();
    try {
        data->thread = std::thread(&ThreadPool::workerMain, shared_from_this(), data);
    } catch (const std::system_error& e) {
        QYN_LOG(3, "cannot create a pool worker: %s", e.what());
        return false;  // the task stays queued for an existing or later worker
    }
    ++count;
    workers.push_back(std::move(data));
    return true;
}

void ThreadPool::workerMain(std::shared_ptr<Core> core, std::shared_ptr<ThreadData> self) {
    tOwnPool = core.get();
    Core& c = *core;
    LockGuard<Mutex> guard(c.lock);
    self->threadId = static_cast<std::uint32_t>(static_cast<unsigned>(::gettid()));
    self->state = ThreadData::kStarted;
    Core::Clock::time_point idleStart;
    while (c.running) {
        if (!c.tasks.empty()) {
            Task task = std::move(c.tasks.front());
            c.tasks.pop_front();
            if (self->state == ThreadData::kIdle) --c.idle;
            self->state = ThreadData::kBusy;
            guard.unlock();
            try {
                if (task) task();
            } catch (...) {
                // A failing task must not end its worker.
            }
            task = nullptr;  // its captures go before the lock is taken again
            guard.lock();
            continue;
        }
        const bool mayLeave = c.idleTimeoutMs >= 0 && c.count > c.minThreads;
        if (self->state != ThreadData::kIdle) {
            self->state = ThreadData::kIdle;
            ++c.idle;
            idleStart = Core::Clock::now();
        } else if (mayLeave &&
                   Core::Clock::now() - idleStart >= std::chrono::milliseconds(c.idleTimeoutMs)) {
            break;
        }
        if (mayLeave) {
            c.tasksAvailable.wait_until(guard.native(),
                                        idleStart + std::chrono::milliseconds(c.idleTimeoutMs));
        } else {
            // At or below the minimum (or kept for good): wait for work or a
            // stop rather than polling.
            c.tasksAvailable.wait(guard.native());
        }
    }
    if (self->state == ThreadData::kIdle) --c.idle;
    self->state = ThreadData::kExited;
    --c.count;
    c.workerExited.notify_all();
}

}  // namespace qyn
