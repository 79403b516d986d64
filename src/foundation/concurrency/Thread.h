// A thread object with a cooperative stop: start it (optionally waiting
// until it is up), ask it to stop, and join it, with or without a limit.
// The object owns its thread and joins it before it goes away. A class that
// overrides run() must stop and join in its own destructor, before its
// members go, since run() uses them.
#pragma once

#include "foundation/concurrency/Event.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace qyn {

class Thread {
public:
    using Body = std::function<void()>;

    explicit Thread(Body body = Body());
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // False when a thread is held already (running, or ended and not yet
    // joined), when it cannot be made, or when a stop was requested while
    // waiting. waitMs 0 returns at once; otherwise waits up to that long
    // (negative: no limit) for run() to come up; a time-out is no failure.
    virtual bool start(int waitMs = 0);
    // Asks the thread to stop and joins it without limit. There is no safe
    // way to kill a thread, so `force` only adds an error line to the log.
    virtual void stop(bool force = false);
    // Sets the stop flag and releases a start() that is still waiting.
    virtual void requestStop();
    // True when no thread is held or it ended within the time (below 1: no
    // limit); false when the time ran out (the thread is still held) or when
    // called from the thread itself.
    bool join(int milliseconds = 0);
    // The system's id of the thread, 0 while none runs.
    std::uint32_t threadId() const { return threadId_.load(); }
    bool isRunning() const { return running_.load(); }

protected:
    // Sets the started event, then calls the body when there is one.
    virtual void run();
    // Called with the start lock held, just before the thread is made, and
    // when making it failed; for classes that prepare state per run.
    virtual void prepareStart() {}
    virtual void abandonStart() {}

    bool stopRequested() const { return stopRequested_.load(); }
    Event& startedEvent() { return started_; }
    const Body& body() const { return body_; }

private:
    void procedure();
    bool joinLocked(int milliseconds);

    std::mutex lifeLock_;  // start, stop and join come one at a time
    std::thread thread_;
    std::atomic<std::uint32_t> threadId_{0};
    std::atomic<bool> running_{false};
    std::atomic<bool> stopRequested_{false};
    Event started_{false, false};
    Body body_;

    std::mutex exitLock_;
    std::condition_variable exitChanged_;
    bool exited_ = false;
};

}  // namespace qyn
