// The shared state behind every event, semaphore and mutex wrapper: one
// waitable object, reached through shared pointers so that copies of a
// wrapper and waits in progress keep it alive. Each object has its own lock
// and its own list of the waits parked on it; a signal wakes only those. A
// wait over several objects parks one waiter node on each of them and takes
// their locks together (in address order, the one order every wait uses), so
// a wait for all of them still takes them at once. Every member may be
// called from any thread at once.
#pragma once

#include "foundation/concurrency/Mutex.h"
#include "foundation/concurrency/ThreadAnnotations.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace qyn {

class WaitableObject {
public:
    enum class Kind { ManualEvent, AutoEvent, Semaphore, Mutex };

    static std::shared_ptr<WaitableObject> MakeEvent(bool manualReset, bool initialState);
    static std::shared_ptr<WaitableObject> MakeSemaphore(std::int32_t initial,
                                                         std::int32_t maximum);
    static std::shared_ptr<WaitableObject> MakeMutex();
    // Named objects are shared inside this process: a second creation with
    // the same name returns the first object (its creation values ignored),
    // or null when the name belongs to an object of another kind.
    static std::shared_ptr<WaitableObject> MakeNamed(const std::string& name, Kind kind,
                                                     bool manualReset, bool initialState);

    WaitableObject(const WaitableObject&) = delete;
    WaitableObject& operator=(const WaitableObject&) = delete;

    Kind kind() const { return kind_; }

    // Events.
    bool Set();
    bool Reset();
    // Releases the threads that wait on a manual-reset event right now, then
    // leaves it not signalled.
    bool Pulse();
    // Semaphores: adds `count`; false when that would pass the maximum.
    bool Release(std::int32_t count, std::int32_t* previous);
    // Mutexes: false when the calling thread does not own it.
    bool Unlock();

    // kWaitSignalled, kWaitTimeout; a negative time waits without limit.
    static int Wait(WaitableObject& object, int milliseconds);
    // kWaitSignalled + index of the signalled object (the first in array
    // order when several are), kWaitTimeout, or kWaitFailed for an empty
    // list or a null entry. With waitAll every object is taken at once.
    static int WaitMany(std::span<WaitableObject* const> objects, bool waitAll,
                        int milliseconds) QYN_NO_THREAD_SAFETY_ANALYSIS;

    // For tests and diagnostics: the waits parked on this object now, and
    // how many wake-ups its signals have handed to parked waits so far.
    std::size_t WaiterCount() const;
    std::uint64_t WakeUpsSent() const;

private:
    struct Waiter;

    WaitableObject(Kind kind, std::int32_t count, std::int32_t maximum);

    bool Ready(std::uint64_t pulseSeen) const QYN_REQUIRES(lock_);
    void Take() QYN_REQUIRES(lock_);
    void WakeWaiters() QYN_REQUIRES(lock_);
    // A wait over several objects holds the lock of each of them, which the
    // analysis cannot follow; these and WaitMany are left out of it.
    static void LockAll(const std::vector<WaitableObject*>& ordered) QYN_NO_THREAD_SAFETY_ANALYSIS;
    static void UnlockAll(const std::vector<WaitableObject*>& ordered)
        QYN_NO_THREAD_SAFETY_ANALYSIS;
    // With the locks of all objects held.
    [[nodiscard]] static int Attempt(std::span<WaitableObject* const> objects,
                                     const std::vector<std::uint64_t>& pulses,
                                     bool waitAll) QYN_NO_THREAD_SAFETY_ANALYSIS;

    const Kind kind_;
    const std::int32_t maximum_;
    mutable Mutex lock_;
    // event: 0/1 signalled; semaphore: count; mutex: recursion depth
    std::int32_t count_ QYN_GUARDED_BY(lock_);
    // Bumped by Pulse, so waiters that began before it go free.
    std::uint64_t pulses_ QYN_GUARDED_BY(lock_) = 0;
    std::thread::id owner_ QYN_GUARDED_BY(lock_);  // mutex only
    std::vector<Waiter*> waiters_ QYN_GUARDED_BY(lock_);
    std::uint64_t wakeUpsSent_ QYN_GUARDED_BY(lock_) = 0;
};

}  // namespace qyn
