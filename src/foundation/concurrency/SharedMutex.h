// The project's reader/writer lock and its scoped guards, written so that
// clang's thread-safety analysis sees both modes: members marked
// QYN_GUARDED_BY(lock) may be read under a SharedLockGuard and written only
// under a LockGuard (exclusive).
#pragma once

#include "foundation/concurrency/Mutex.h"
#include "foundation/concurrency/ThreadAnnotations.h"

#include <shared_mutex>

namespace qyn {

class QYN_CAPABILITY("mutex") SharedMutex {
public:
    SharedMutex() = default;
    SharedMutex(const SharedMutex&) = delete;
    SharedMutex& operator=(const SharedMutex&) = delete;

    void lock() QYN_ACQUIRE() { mutex_.lock(); }
    void unlock() QYN_RELEASE() { mutex_.unlock(); }
    bool try_lock() QYN_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

    void lock_shared() QYN_ACQUIRE_SHARED() { mutex_.lock_shared(); }
    void unlock_shared() QYN_RELEASE_SHARED() { mutex_.unlock_shared(); }
    bool try_lock_shared() QYN_TRY_ACQUIRE_SHARED(true) { return mutex_.try_lock_shared(); }

private:
    std::shared_mutex mutex_;
};

// Holds a SharedMutex in shared mode for one scope; the exclusive mode is
// held with LockGuard<SharedMutex>.
class QYN_SCOPED_CAPABILITY SharedLockGuard {
public:
    explicit SharedLockGuard(SharedMutex& mutex) QYN_ACQUIRE_SHARED(mutex) : mutex_(mutex) {
        mutex_.lock_shared();
    }
    ~SharedLockGuard() QYN_RELEASE() { mutex_.unlock_shared(); }
    SharedLockGuard(const SharedLockGuard&) = delete;
    SharedLockGuard& operator=(const SharedLockGuard&) = delete;

private:
    SharedMutex& mutex_;
};

}  // namespace qyn
