// A plain mutex and its scope guards, written so that clang's thread-safety
// analysis sees every lock and unlock: members marked QYN_GUARDED_BY(mutex)
// are then checked at build time. The standard library's own mutex and
// guards carry no such marks here.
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
    friend class UniqueLock;
    std::mutex mutex_;
};

// Holds any lock of this project (Mutex, CLock, COptionalLock) for one scope.
template <class L>
class QYN_SCOPED_CAPABILITY LockGuard {
public:
    explicit LockGuard(L& lock) QYN_ACQUIRE(lock) : lock_(lock) { lock_.lock(); }
    ~LockGuard() QYN_RELEASE() { lock_.unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    L& lock_;
};

// Holds a Mutex for one scope, may let go of it and take it again inside the
// scope, and lends it to std::condition_variable waits.
class QYN_SCOPED_CAPABILITY UniqueLock {
public:
    explicit UniqueLock(Mutex& mutex) QYN_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
    ~UniqueLock() QYN_RELEASE() = default;
    UniqueLock(const UniqueLock&) = delete;
    UniqueLock& operator=(const UniqueLock&) = delete;

    void lock() QYN_ACQUIRE() { lock_.lock(); }
    void unlock() QYN_RELEASE() { lock_.unlock(); }

    // For condition variable waits only: a wait gives the mutex back before
    // it returns, so the analysis may go on counting it as held.
    std::unique_lock<std::mutex>& native() { return lock_; }

private:
    std::unique_lock<std::mutex> lock_;
};

}  // namespace qyn
