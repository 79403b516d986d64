// The shared state behind every event, semaphore and mutex wrapper: one
// waitable object, reached through shared pointers so that copies of a
// wrapper and waits in progress keep it alive. All objects share one
// process-wide lock and condition variable; that is what makes a wait for
// all of several objects take them at once. Signals here are rare (thread
// start-up, stop requests), so the shared wake-up costs nothing that matters.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>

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
    static int WaitMany(std::span<WaitableObject* const> objects, bool waitAll, int milliseconds);

private:
    WaitableObject(Kind kind, std::int32_t count, std::int32_t maximum);

    // Called with the shared lock held.
    bool Ready(std::uint64_t pulseSeen) const;
    void Take();

    const Kind kind_;
    std::int32_t count_;  // event: 0/1 signalled; semaphore: count; mutex: recursion depth
    const std::int32_t maximum_;
    std::uint64_t pulses_ = 0;  // bumped by Pulse, so waiters that began before it go free
    std::thread::id owner_;     // mutex only
};

}  // namespace qyn
