// The project's lock and its scope guard, written so that clang's
// thread-safety analysis sees every lock and unlock: members marked
// QYN_GUARDED_BY(mutex) are then checked at build time, and helpers marked
// QYN_REQUIRES(mutex) may only be called with it held. The standard
// library's own mutex and guards carry no such marks, so new code uses these.
#pragma once

#include "foundation/concurrency/ThreadAnnotations.h"

#include <mutex>

namespace qyn {

class QYN_CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() QYN_ACQUIRE() { mutex_.lock(); }
    void unlock() QYN_RELEASE() { mutex_.unlock(); }
    bool try_lock() QYN_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

private:
    template <class L>
    friend class LockGuard;
    std::mutex mutex_;
};

// Holds a lock for one scope and may let go of it and take it again inside
// the scope. It holds a Mutex, and also the recursive CLock and the
// containers' COptionalLock.
template <class L = Mutex>
class QYN_SCOPED_CAPABILITY LockGuard {
public:
    explicit LockGuard(L& lock) QYN_ACQUIRE(lock) : lock_(lock) { lock_.lock(); }
    ~LockGuard() QYN_RELEASE() {
        if (held_) lock_.unlock();
    }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

    void lock() QYN_ACQUIRE() {
        lock_.lock();
        held_ = true;
    }
    void unlock() QYN_RELEASE() {
        held_ = false;
        lock_.unlock();
    }

private:
    L& lock_;
    bool held_ = true;
};

// Over a Mutex the guard also lends the mutex to std::condition_variable
// waits.
template <>
class QYN_SCOPED_CAPABILITY LockGuard<Mutex> {
public:
    explicit LockGuard(Mutex& mutex) QYN_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
    ~LockGuard() QYN_RELEASE() = default;
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

    void lock() QYN_ACQUIRE() { lock_.lock(); }
    void unlock() QYN_RELEASE() { lock_.unlock(); }

    // For condition variable waits only: a wait gives the mutex back before
    // it returns, so the analysis may go on counting it as held.
    std::unique_lock<std::mutex>& native() { return lock_; }

private:
    std::unique_lock<std::mutex> lock_;
};

}  // namespace qyn
