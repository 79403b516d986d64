// Holds a CLock for one scope; a null lock makes the guard do nothing.
#pragma once

#include "foundation/concurrency/Lock.h"
#include "foundation/concurrency/ThreadAnnotations.h"

class QYN_SCOPED_CAPABILITY CScopedLock {
public:
    explicit CScopedLock(CLock* lock) QYN_ACQUIRE(lock) : lock_(lock) {
        if (lock_ != nullptr) lock_->Lock();
    }
    ~CScopedLock() QYN_RELEASE() {
        if (lock_ != nullptr) lock_->Unlock();
    }
    CScopedLock(const CScopedLock&) = delete;
    CScopedLock& operator=(const CScopedLock&) = delete;

private:
    CLock* lock_;
};
