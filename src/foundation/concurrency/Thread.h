// A thread object with a cooperative stop: start it (optionally waiting
// until it is up), ask it to stop, and join it, with or without a limit.
// The object owns its thread and joins it before it goes away. A class that
// overrides run() must stop and join in its own destructor, before its
// members go, since run() uses them. Any derived class must do so, or be
// destroyed only once run() is up: its destruction changes the object's
// type, which must not meet the new thread's call of run().
//
// Threads: start, stop, join and the destructor may be called from any
// thread; they come one at a time (a lock orders them). requestStop,
// isRunning and threadId may be called from any thread at any time. From the
// thread itself, join and stop do not wait (a thread cannot join itself:
// join returns false, both log a line), and destroying the object there
// detaches the thread: the state the running thread still needs (its body,
// stop flag and exit record) is shared with it and outlives the object, so
// it ends without touching freed memory. A run() override that may see its
// object destroyed from inside itself keeps a RunContext and uses no member
// after that.
#pragma once

#include "foundation/concurrency/Event.h"
#include "foundation/concurrency/Mutex.h"
#include "foundation/concurrency/ThreadAnnotations.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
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
    [[nodiscard]] virtual bool start(int waitMs = 0);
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
    std::uint32_t threadId() const;
    bool isRunning() const;

protected:
    struct State;

    // A share of what run() needs, held by the running thread for as long as
    // it runs: valid after the object is gone.
    class RunContext {
    public:
        bool stopRequested() const;
        const Body& body() const;
        Event& startedEvent() const;

    private:
        friend class Thread;
        explicit RunContext(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    // Sets the started event, then calls the body when there is one.
    virtual void run();
    // Called with the start lock held, just before the thread is made, and
    // when making it failed; for classes that prepare state per run.
    virtual void prepareStart() {}
    virtual void abandonStart() {}

    RunContext runContext() const { return RunContext(state_); }
    bool stopRequested() const;
    Event& startedEvent();
    const Body& body() const;

private:
    static void procedure(Thread* self, std::shared_ptr<State> state);
    bool joinLocked(int milliseconds) QYN_REQUIRES(lifeLock_);

    Mutex lifeLock_;  // start, stop, join and the destructor come one at a time
    std::thread thread_ QYN_GUARDED_BY(lifeLock_);
    const std::shared_ptr<State> state_;
};

}  // namespace qyn
