// A recursive lock: the thread that holds it may take it again.
#pragma once

#include "foundation/concurrency/ThreadAnnotations.h"

#include <mutex>

class QYN_CAPABILITY("mutex") CLock {
public:
    CLock() = default;
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

    // The analysis does not follow recursion: take it again only in a
    // function of its own, never twice in one scope.
    void Lock() QYN_ACQUIRE() { mutex_.lock(); }
    void Unlock() QYN_RELEASE() { mutex_.unlock(); }
    bool TryLock() QYN_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

    // So that std::lock_guard, std::unique_lock and qyn::LockGuard work on a CLock too.
    void lock() QYN_ACQUIRE() { Lock(); }
    void unlock() QYN_RELEASE() { Unlock(); }
    bool try_lock() QYN_TRY_ACQUIRE(true) { return TryLock(); }

private:
    std::recursive_mutex mutex_;
};
