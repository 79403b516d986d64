// The lock of the lock-protected containers: a recursive lock when the
// container is shared between threads, nothing at all when it is not. A
// container without the lock is bound to the first thread that uses it;
// debug builds assert that no other thread does.
#pragma once

#include "foundation/concurrency/SequenceChecker.h"
#include "foundation/concurrency/ThreadAnnotations.h"

#include <memory>
#include <mutex>

class QYN_CAPABILITY("mutex") COptionalLock {
public:
    explicit COptionalLock(bool threadSafe);
    ~COptionalLock();
    COptionalLock(const COptionalLock&) = delete;
    COptionalLock& operator=(const COptionalLock&) = delete;

    // Checked as a lock even when it is none: the data it guards is then
    // used from one thread, which holds it trivially.
    void Lock() QYN_ACQUIRE();
    void Unlock() QYN_RELEASE();
    bool IsThreadSafe() const { return mutex_ != nullptr; }

    // For std::lock_guard and qyn::LockGuard.
    void lock() QYN_ACQUIRE() { Lock(); }
    void unlock() QYN_RELEASE() { Unlock(); }

private:
    std::unique_ptr<std::recursive_mutex> mutex_;
    [[maybe_unused]] qyn::SequenceChecker sequence_;  // checked only without the lock (debug)
};
