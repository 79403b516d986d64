/*
 * Keeps a thread's lasting data in a State shared by the Thread object and its running procedure,
 * so the thread can end after the object is gone. start resets that state and launches procedure,
 * which records the id, calls run and then marks exited under exitLock. joinLocked waits for that
 * mark before std::thread::join. lifeLock_ orders start, stop, join and destruction.
 */
#include "foundation/concurrency/Thread.h"

#include "log/Log.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <system_error>

namespace qyn {

struct Thread::State {
    explicit State(Body b) : body(std::move(b)) {}

    const Body body;
    std::atomic<std::uint32_t> threadId{0};
    std::atomic<bool> running{false};
    std::atomic<bool> stopRequested{false};
    Event started{false, false};

    Mutex exitLock;
    std::condition_variable exitChanged;
    // Set by procedure after run returns; joinLocked waits for it, so a timed join can give up
    // instead of blocking in std::thread::join.
    bool exited QYN_GUARDED_BY(exitLock) = false;
};

bool Thread::RunContext::stopRequested() const {
    return state_->stopRequested.load();
}

const Thread::Body& Thread::RunContext::body() const {
    return state_->body;
}

Event& Thread::RunContext::startedEvent() const {
    return state_->started;
}

Thread::Thread(Body body) : state_(std::make_shared<State>(std::move(body))) {}

Thread::~Thread() {
    // The qualified call runs Thread's own requestStop, since the derived parts are already
    // destroyed here.
    Thread::requestStop();
    LockGuard<Mutex> life(lifeLock_);
    // Waits without limit; it fails only when called from the thread itself, which leaves thread_
    // joinable.
    joinLocked(0);
    if (thread_.joinable()) {
        // Only when the object is destroyed from its own thread: joining is
        // impossible and ending the process is worse. The thread keeps its
        // share of the state and ends on that.
        QYN_LOG(3, "thread %u destroyed from inside itself; detached", threadId());
        thread_.detach();
    }
}

std::uint32_t Thread::threadId() const {
    return state_->threadId.load();
}

bool Thread::isRunning() const {
    return state_->running.load();
}

bool Thread::stopRequested() const {
    return state_->stopRequested.load();
}

Event& Thread::startedEvent() {
    return state_->started;
}

const Thread::Body& Thread::body() const {
    return state_->body;
}

bool Thread::start(int waitMs) {
    LockGuard<Mutex> life(lifeLock_);
    // A thread that ended but was not joined still counts, since thread_ stays joinable until
    // joinLocked.
    if (state_->running.load() || thread_.joinable()) return false;
    state_->stopRequested = false;
    // Cleared so that a stop request or started signal left from an earlier run does not cut this
    // start short.
    state_->started.reset();
    {
        LockGuard<Mutex> guard(state_->exitLock);
        state_->exited = false;
    }
    prepareStart();
    try {
        // The shared state is passed by value, giving the new thread its own share.
        thread_ = std::thread(&Thread::procedure, this, state_);
    } catch (const std::system_error& e) {
        QYN_LOG(3, "cannot create a thread: %s", e.what());
        abandonStart();
        return false;
    }
    if (waitMs != 0) {
        state_->started.wait(waitMs);
        // requestStop also sets started, so a stop wakes this wait; the thread is still held and
        // must be joined.
        if (state_->stopRequested.load()) return false;
    }
    return true;
}

void Thread::stop(bool force) {
    LockGuard<Mutex> life(lifeLock_);
    if (!thread_.joinable()) return;
    if (force) {
        QYN_LOG(3, "forced stop of thread %u: asking it to stop and waiting for it", threadId());
    }
    requestStop();
    joinLocked(0);
}

void Thread::requestStop() {
    state_->stopRequested = true;
    state_->started.set();
}

bool Thread::join(int milliseconds) {
    LockGuard<Mutex> life(lifeLock_);
    return joinLocked(milliseconds);
}

bool Thread::joinLocked(int milliseconds) {
    if (!thread_.joinable()) return true;
    if (thread_.get_id() == std::this_thread::get_id()) {
        QYN_LOG(3, "thread %u cannot join itself", threadId());
        return false;
    }
    {
        State& s = *state_;
        LockGuard<Mutex> guard(s.exitLock);
        // Below 1 waits without limit; for example, 250 waits until 250 ms from now and rechecks
        // exited after each wakeup.
        if (milliseconds < 1) {
            while (!s.exited) s.exitChanged.wait(guard.native());
        } else {
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
            while (!s.exited) {
                if (s.exitChanged.wait_until(guard.native(), deadline) == std::cv_status::timeout &&
                    !s.exited) {
                    return false;
                }
            }
        }
    }
    thread_.join();  // the procedure is at its end, so this returns promptly
    state_->threadId = 0;
    state_->running = false;
    return true;
}

void Thread::run() {
    // Held here, not read through the object: a body may destroy its own
    // thread object.
    const RunContext context = runContext();
    // Set before the body, so a waiting start returns once run is up.
    context.startedEvent().set();
    if (context.body()) context.body()();
}

void Thread::procedure(Thread* self, std::shared_ptr<State> state) {
    state->threadId = static_cast<std::uint32_t>(::gettid());
    state->running = true;
    try {
        self->run();
    } catch (const std::exception& e) {
        // An exception must not end the process from a worker thread.
        QYN_LOG(3, "thread %u body ended by an exception: %s", state->threadId.load(), e.what());
    } catch (...) {
        QYN_LOG(3, "thread %u body ended by an exception", state->threadId.load());
    }
    // From here on `self` may be gone; only the shared state is used.
    state->running = false;
    // exited is set under exitLock before the notify, so a joiner checking it under the same lock
    // cannot miss the wakeup.
    LockGuard<Mutex> guard(state->exitLock);
    state->exited = true;
    state->exitChanged.notify_all();
}

}  // namespace qyn
