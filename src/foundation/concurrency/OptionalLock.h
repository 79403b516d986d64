// The lock of the lock-protected containers: a recursive lock when the
// container is shared between threads, nothing at all when it is not.
#pragma once

#include <memory>
#include <mutex>

class COptionalLock {
public:
    explicit COptionalLock(bool threadSafe);
    ~COptionalLock();
    COptionalLock(const COptionalLock&) = delete;
    COptionalLock& operator=(const COptionalLock&) = delete;

    void Lock();
    void Unlock();
    bool IsThreadSafe() const { return mutex_ != nullptr; }

    // For std::lock_guard.
    void lock() { Lock(); }
    void unlock() { Unlock(); }

private:
    std::unique_ptr<std::recursive_mutex> mutex_;
};
