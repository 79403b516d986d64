/*
 * Emulates events, semaphores and recursive mutexes, each guarded by its own lock, with waits over
 * one object or several at once. Set, Pulse, Release and Unlock change an object's count under its
 * lock and then mark every parked waiter. WaitMany locks its objects in address order, tests them
 * with Ready, and claims them with Take once the wait is met; otherwise it parks a Waiter on each
 * object and sleeps until marked or out of time. Named events and mutexes are shared through a
 * process-wide table of weak references.
 */
#include "foundation/concurrency/WaitableObject.h"

#include "foundation/concurrency/WaitResult.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>

namespace qyn {

// One thread's wait, parked on every object it waits for. A signal marks it
// under its own lock; the waiter clears the mark with the objects' locks held
// before it looks at them, so no signal between a look and the sleep is lost.
// Lock order: an object's lock, then a waiter's.
struct WaitableObject::Waiter {
    Mutex lock;
    std::condition_variable woken;
    bool signalled QYN_GUARDED_BY(lock) = false;
};

namespace {

struct Names {
    Mutex lock;
    std::map<std::string, std::weak_ptr<WaitableObject>> objects QYN_GUARDED_BY(lock);
};

// Never destroyed: named objects may be made from threads that outlive
// static destruction order.
Names& NameTable() {
    static Names* names = new Names;
    return *names;
}

bool IsEvent(WaitableObject::Kind kind) {
    return kind == WaitableObject::Kind::ManualEvent || kind == WaitableObject::Kind::AutoEvent;
}

}  // namespace

// count_ is the signalled state for events (0 or 1), the free units for a semaphore, and the
// recursion depth for a mutex.
WaitableObject::WaitableObject(Kind kind, std::int32_t count, std::int32_t maximum)
    : kind_(kind), maximum_(maximum), count_(count) {}

std::shared_ptr<WaitableObject> WaitableObject::MakeEvent(bool manualReset, bool initialState) {
    return std::shared_ptr<WaitableObject>(new WaitableObject(
        manualReset ? Kind::ManualEvent : Kind::AutoEvent, initialState ? 1 : 0, 1));
}

std::shared_ptr<WaitableObject> WaitableObject::MakeSemaphore(std::int32_t initial,
                                                              std::int32_t maximum) {
    // Rejects a semaphore that can never hold a unit, or one whose start is out of range, such as
    // initial 3 with maximum 2.
    if (maximum <= 0 || initial < 0 || initial > maximum) return nullptr;
    return std::shared_ptr<WaitableObject>(new WaitableObject(Kind::Semaphore, initial, maximum));
}

std::shared_ptr<WaitableObject> WaitableObject::MakeMutex() {
    return std::shared_ptr<WaitableObject>(new WaitableObject(Kind::Mutex, 0, 0));
}

std::shared_ptr<WaitableObject> WaitableObject::MakeNamed(const std::string& name, Kind kind,
                                                          bool manualReset, bool initialState) {
    Names& names = NameTable();
    LockGuard<Mutex> guard(names.lock);
    for (auto it = names.objects.begin(); it != names.objects.end();) {
        it = it->second.expired() ? names.objects.erase(it) : std::next(it);
    }
    if (auto found = names.objects.find(name); found != names.objects.end()) {
        auto existing = found->second.lock();
        // A manual event and an auto event match each other under one name; the first creator's
        // kind and state stay, and the later flags are ignored. Any other mismatch of kinds yields
        // nullptr.
        if (existing->kind_ == kind || (IsEvent(kind) && IsEvent(existing->kind_))) {
            return existing;
        }
        return nullptr;
    }
    std::shared_ptr<WaitableObject> made;
    switch (kind) {
        case Kind::ManualEvent:
        case Kind::AutoEvent:
            made = MakeEvent(manualReset, initialState);
            break;
        case Kind::Mutex:
            made = MakeMutex();
            break;
        case Kind::Semaphore:
            return nullptr;  // named semaphores are not used
    }
    // Kept only as a weak reference, so the name lasts as long as some caller holds the returned
    // pointer.
    names.objects[name] = made;
    return made;
}

// Called with lock_ held. Every parked waiter is marked, and each one re-checks under the objects'
// locks, so an auto event or a single semaphore unit is still taken by only one of them.
void WaitableObject::WakeWaiters() {
    for (Waiter* w : waiters_) {
        {
            LockGuard<Mutex> guard(w->lock);
            w->signalled = true;
        }
        // The waiter cannot leave while this object's lock is held: it
        // unparks itself under that lock.
        w->woken.notify_one();
        ++wakeUpsSent_;
    }
}

bool WaitableObject::Set() {
    if (!IsEvent(kind_)) return false;
    LockGuard<Mutex> guard(lock_);
    // An auto event stays at 1 until some waiter's Take clears it, so a Set with nobody waiting is
    // kept for the next wait.
    count_ = 1;
    WakeWaiters();
    return true;
}

bool WaitableObject::Reset() {
    if (!IsEvent(kind_)) return false;
    LockGuard<Mutex> guard(lock_);
    count_ = 0;
    return true;
}

// Leaves count_ at 0 but bumps pulses_. A wait that began before the pulse sees the change and
// returns once; a wait that begins afterwards records the new value and keeps waiting.
bool WaitableObject::Pulse() {
    if (kind_ != Kind::ManualEvent) return false;
    LockGuard<Mutex> guard(lock_);
    ++pulses_;
    count_ = 0;
    WakeWaiters();
    return true;
}

bool WaitableObject::Release(std::int32_t count, std::int32_t* previous) {
    if (kind_ != Kind::Semaphore || count <= 0) return false;
    LockGuard<Mutex> guard(lock_);
    // The check is written as a subtraction so the sum cannot overflow: with maximum 5 and count
    // 3, releasing 3 fails (3 > 2) and changes nothing.
    if (count > maximum_ - count_) return false;
    if (previous != nullptr) *previous = count_;
    count_ += count;
    WakeWaiters();
    return true;
}

bool WaitableObject::Unlock() {
    if (kind_ != Kind::Mutex) return false;
    LockGuard<Mutex> guard(lock_);
    // Only the owning thread may unlock. A mutex locked twice by its owner has count_ 2, so it
    // needs two Unlocks before waiters are woken.
    if (count_ == 0 || owner_ != std::this_thread::get_id()) return false;
    if (--count_ == 0) {
        owner_ = std::thread::id();
        WakeWaiters();
    }
    return true;
}

std::size_t WaitableObject::WaiterCount() const {
    LockGuard<Mutex> guard(lock_);
    return waiters_.size();
}

std::uint64_t WaitableObject::WakeUpsSent() const {
    LockGuard<Mutex> guard(lock_);
    return wakeUpsSent_;
}

bool WaitableObject::Ready(std::uint64_t pulseSeen) const {
    switch (kind_) {
        case Kind::ManualEvent:
            return count_ != 0 || pulses_ != pulseSeen;
        case Kind::AutoEvent:
        case Kind::Semaphore:
            return count_ > 0;
        case Kind::Mutex:
            // A free mutex, or one the calling thread already owns, counts as ready; that is what
            // makes it recursive.
            return count_ == 0 || owner_ == std::this_thread::get_id();
    }
    return false;
}

// Runs only after Ready held under the same lock. A manual event is not consumed, so it releases
// every waiter.
void WaitableObject::Take() {
    switch (kind_) {
        case Kind::ManualEvent:
            break;
        case Kind::AutoEvent:
            count_ = 0;
            break;
        case Kind::Semaphore:
            --count_;
            break;
        case Kind::Mutex:
            owner_ = std::this_thread::get_id();
            ++count_;
            break;
    }
}

int WaitableObject::Wait(WaitableObject& object, int milliseconds) {
    WaitableObject* one = &object;
    return WaitMany(std::span<WaitableObject* const>(&one, 1), false, milliseconds);
}

// ordered is sorted by address, so two waits over overlapping sets take their shared locks in the
// same order and cannot deadlock each other.
void WaitableObject::LockAll(const std::vector<WaitableObject*>& ordered) {
    for (WaitableObject* o : ordered) o->lock_.lock();
}

void WaitableObject::UnlockAll(const std::vector<WaitableObject*>& ordered) {
    for (auto it = ordered.rbegin(); it != ordered.rend(); ++it) (*it)->lock_.unlock();
}

int WaitableObject::Attempt(std::span<WaitableObject* const> objects,
                            const std::vector<std::uint64_t>& pulses, bool waitAll) {
    // All or nothing: nothing is taken until every object is ready, so a failed check leaves every
    // count untouched.
    if (waitAll) {
        for (std::size_t i = 0; i < objects.size(); ++i) {
            if (!objects[i]->Ready(pulses[i])) return kWaitTimeout;
        }
        for (WaitableObject* o : objects) o->Take();
        return kWaitSignalled;
    }
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (objects[i]->Ready(pulses[i])) {
            objects[i]->Take();
            return kWaitSignalled + static_cast<int>(i);
        }
    }
    return kWaitTimeout;
}

int WaitableObject::WaitMany(std::span<WaitableObject* const> objects, bool waitAll,
                             int milliseconds) {
    if (objects.empty()) return kWaitFailed;
    for (const WaitableObject* o : objects) {
        if (o == nullptr) return kWaitFailed;
    }
    // Each distinct object once, in address order.
    std::vector<WaitableObject*> ordered(objects.begin(), objects.end());
    std::sort(ordered.begin(), ordered.end());
    // Duplicates are dropped so that no lock is taken twice; pulses and Attempt still use the
    // caller's list and its indexes.
    ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());

    Waiter self;
    bool parked = false;
    LockAll(ordered);
    // Recorded per caller index while the objects are locked, so only a Pulse that comes after
    // this point counts.
    std::vector<std::uint64_t> pulses;
    pulses.reserve(objects.size());
    for (const WaitableObject* o : objects) pulses.push_back(o->pulses_);

    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
    int result = kWaitTimeout;
    for (;;) {
        {
            LockGuard<Mutex> guard(self.lock);
            self.signalled = false;
        }
        result = Attempt(objects, pulses, waitAll);
        if (result != kWaitTimeout) break;
        if (milliseconds == 0 ||
            (milliseconds > 0 && std::chrono::steady_clock::now() >= deadline)) {
            break;
        }
        // The waiter is parked once on each distinct object and stays parked across the loop's
        // turns.
        if (!parked) {
            for (WaitableObject* o : ordered) o->waiters_.push_back(&self);
            parked = true;
        }
        // The objects are unlocked before sleeping so that signallers can run; they mark self
        // under self.lock, which is why the wait below loops on signalled.
        UnlockAll(ordered);
        {
            LockGuard<Mutex> guard(self.lock);
            while (!self.signalled) {
                if (milliseconds < 0) {
                    self.woken.wait(guard.native());
                } else if (self.woken.wait_until(guard.native(), deadline) ==
                           std::cv_status::timeout) {
                    // After a time-out the objects are locked again and tried one last time before
                    // the deadline check ends the loop, so a signal that raced the time-out still
                    // counts.
                    break;
                }
            }
        }
        LockAll(ordered);
    }
    if (parked) {
        // Unparking happens under the objects' locks, so WakeWaiters cannot touch self after this
        // frame ends. Each distinct object holds exactly one entry for self, so find always
        // succeeds.
        for (WaitableObject* o : ordered) {
            o->waiters_.erase(std::find(o->waiters_.begin(), o->waiters_.end(), &self));
        }
    }
    UnlockAll(ordered);
    return result;
}

}  // namespace qyn
