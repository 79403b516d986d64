#include "foundation/concurrency/Thread.h"

#include "platform/log/Log.h"

#include <unistd.h>

#include <chrono>
#include <exception>
#include <system_error>

namespace qyn {

Thread::Thread(Body body) : body_(std::move(body)) {}

Thread::~Thread() {
    Thread::requestStop();
    started_.set();
    std::lock_guard<std::mutex> life(lifeLock_);
    joinLocked(0);
    if (thread_.joinable()) {
        // Only when the object is destroyed from its own thread; joining is
        // impossible and ending the process is worse.
        QYN_LOG(3, "thread %u destroyed from inside itself; detached", threadId());
        thread_.detach();
    }
}

bool Thread::start(int waitMs) {
    std::lock_guard<std::mutex> life(lifeLock_);
    if (running_.load() || thread_.joinable()) return false;
    stopRequested_ = false;
    started_.reset();
    {
        std::lock_guard<std::mutex> guard(exitLock_);
        exited_ = false;
    }
    prepareStart();
    try {
        thread_ = std::thread(&Thread::procedure, this);
    } catch (const std::system_error& e) {
        QYN_LOG(3, "cannot create a thread: %s", e.what());
        abandonStart();
        return false;
    }
    if (waitMs != 0) {
        started_.wait(waitMs);
        if (stopRequested_.load()) return false;
    }
    return true;
}

void Thread::stop(bool force) {
    std::lock_guard<std::mutex> life(lifeLock_);
    if (!thread_.joinable()) return;
    if (force) {
        QYN_LOG(3, "forced stop of thread %u: asking it to stop and waiting for it", threadId());
    }
    requestStop();
    joinLocked(0);
}

void Thread::requestStop() {
    stopRequested_ = true;
    started_.set();
}

bool Thread::join(int milliseconds) {
    std::lock_guard<std::mutex> life(lifeLock_);
    return joinLocked(milliseconds);
}

bool Thread::joinLocked(int milliseconds) {
    if (!thread_.joinable()) return true;
    if (thread_.get_id() == std::this_thread::get_id()) {
        QYN_LOG(3, "thread %u cannot join itself", threadId());
        return false;
    }
    {
        std::unique_lock<std::mutex> guard(exitLock_);
        const auto ended = [this] { return exited_; };
        if (milliseconds < 1) {
            exitChanged_.wait(guard, ended);
        } else if (!exitChanged_.wait_for(guard, std::chrono::milliseconds(milliseconds), ended)) {
            return false;
        }
    }
    thread_.join();  // the procedure is at its end, so this returns promptly
    threadId_ = 0;
    running_ = false;
    return true;
}

void Thread::run() {
    started_.set();
    if (body_) body_();
}

void Thread::procedure() {
    threadId_ = static_cast<std::uint32_t>(::gettid());
    running_ = true;
    try {
        run();
    } catch (const std::exception& e) {
        // An exception must not end the process from a worker thread.
        QYN_LOG(3, "thread %u body ended by an exception: %s", threadId(), e.what());
    } catch (...) {
        QYN_LOG(3, "thread %u body ended by an exception", threadId());
    }
    running_ = false;
    {
        std::lock_guard<std::mutex> guard(exitLock_);
        exited_ = true;
        // Notified under the lock: once a joiner sees exited_ it may destroy
        // this object as soon as the thread has ended.
        exitChanged_.notify_all();
    }
}

}  // namespace qyn
