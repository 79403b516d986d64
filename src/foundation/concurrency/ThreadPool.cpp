#include "foundation/concurrency/ThreadPool.h"

#include "platform/log/Log.h"

#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace qyn {

ThreadPool::ThreadPool(std::uint32_t minThreads, std::uint32_t maxThreads, int idleTimeoutMs,
                       bool autoStart)
    : minThreads_(minThreads), maxThreads_(maxThreads), idleTimeoutMs_(idleTimeoutMs) {
    if (autoStart) start();
}

ThreadPool::~ThreadPool() {
    stop();
}

bool ThreadPool::start() {
    std::lock_guard<std::mutex> guard(lock_);
    if (running_) return true;
    running_ = true;
    const auto queued =
        static_cast<std::uint32_t>(std::min<std::size_t>(tasks_.size(), 0xFFFFFFFFu));
    const std::uint32_t wanted = std::min(std::max(queued, minThreads_), maxThreads_);
    for (std::uint32_t i = 0; i < wanted; ++i) {
        if (!spawnThread()) break;
    }
    return true;
}

void ThreadPool::post(Task task, int priority) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (priority == 1) {
            tasks_.push_front(std::move(task));
        } else {
            tasks_.push_back(std::move(task));
        }
        // Idle workers already waiting will take the queued tasks; make a
        // new one only for the tasks they cannot cover.
        if (running_ && tasks_.size() > idle_) spawnThread();
    }
    tasksAvailable_.notify_one();
}

bool ThreadPool::isRunning() {
    std::lock_guard<std::mutex> guard(lock_);
    return running_;
}

void ThreadPool::requestStop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        running_ = false;
    }
    tasksAvailable_.notify_all();
}

bool ThreadPool::waitAll(int milliseconds) {
    std::list<std::shared_ptr<ThreadData>> leaving;
    {
        std::unique_lock<std::mutex> guard(lock_);
        const auto allExited = [this] {
            return std::all_of(workers_.begin(), workers_.end(),
                               [](const auto& w) { return w->state == ThreadData::kExited; });
        };
        if (milliseconds <= 0) {
            workerExited_.wait(guard, allExited);
        } else if (!workerExited_.wait_for(guard, std::chrono::milliseconds(milliseconds),
                                           allExited)) {
            return false;
        }
        leaving.swap(workers_);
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
        std::lock_guard<std::mutex> guard(lock_);
        dropped.swap(tasks_);
    }
    // Destroyed outside the lock: a task's captures may post to this pool.
}

void ThreadPool::stop() {
    requestStop();
    std::list<std::shared_ptr<ThreadData>> workers;
    {
        std::lock_guard<std::mutex> guard(lock_);
        workers.swap(workers_);
    }
    for (auto& w : workers) {
        if (w->thread.joinable() && w->thread.get_id() != std::this_thread::get_id()) {
            w->thread.join();
        } else if (w->thread.joinable()) {
            QYN_LOG(3, "pool stopped from its own worker %u; that worker is detached", w->threadId);
            w->thread.detach();
        }
    }
    clearTasks();
}

std::uint32_t ThreadPool::workerCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return count_;
}

std::uint32_t ThreadPool::queuedCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<std::uint32_t>(tasks_.size());
}

std::uint32_t ThreadPool::idleCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return idle_;
}

void ThreadPool::reapExited() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if ((*it)->state == ThreadData::kExited) {
            // Its last step under the lock is behind it: the join is brief.
            if ((*it)->thread.joinable()) (*it)->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

bool ThreadPool::spawnThread() {
    reapExited();
    if (count_ >= maxThreads_) return false;
    auto data = std::make_shared<ThreadData>();
    try {
        data->thread = std::thread(&ThreadPool::workerMain, this, data);
    } catch (const std::system_error& e) {
        QYN_LOG(3, "cannot create a pool worker: %s", e.what());
        return false;  // the task stays queued for an existing or later worker
    }
    ++count_;
    workers_.push_back(std::move(data));
    return true;
}

void ThreadPool::workerMain(std::shared_ptr<ThreadData> self) {
    std::unique_lock<std::mutex> guard(lock_);
    self->threadId = static_cast<std::uint32_t>(::gettid());
    self->state = ThreadData::kStarted;
    Clock::time_point idleStart;
    while (running_) {
        if (!tasks_.empty()) {
            Task task = std::move(tasks_.front());
            tasks_.pop_front();
            if (self->state == ThreadData::kIdle) --idle_;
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
        const bool mayLeave = idleTimeoutMs_ >= 0 && count_ > minThreads_;
        if (self->state != ThreadData::kIdle) {
            self->state = ThreadData::kIdle;
            ++idle_;
            idleStart = Clock::now();
        } else if (mayLeave &&
                   Clock::now() - idleStart >= std::chrono::milliseconds(idleTimeoutMs_)) {
            break;
        }
        if (mayLeave) {
            tasksAvailable_.wait_until(guard,
                                       idleStart + std::chrono::milliseconds(idleTimeoutMs_));
        } else {
            // At or below the minimum (or kept for good): wait for work or a
            // stop rather than polling.
            tasksAvailable_.wait(guard);
        }
    }
    if (self->state == ThreadData::kIdle) --idle_;
    self->state = ThreadData::kExited;
    --count_;
    workerExited_.notify_all();
}

}  // namespace qyn
