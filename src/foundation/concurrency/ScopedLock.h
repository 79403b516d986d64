// Holds a CLock for one scope; a null lock makes the guard do nothing.
#pragma once

#include "foundation/concurrency/Lock.h"

class CScopedLock {
public:
    explicit CScopedLock(CLock* lock) : lock_(lock) {
        if (lock_ != nullptr) lock_->Lock();
    }
    ~CScopedLock() {
        if (lock_ != nullptr) lock_->Unlock();
    }
    CScopedLock(const CScopedLock&) = delete;
    CScopedLock& operator=(const CScopedLock&) = delete;

private:
    CLock* lock_;
};
