// A named recursive mutex owned by a thread. The name is shared inside this
// process: two holders created with one name lock the same mutex.
#pragma once

#include "foundation/concurrency/HandleHolder.h"

class CMutexHandle : public CHandleHolder {
public:
    CMutexHandle() = default;
    ~CMutexHandle() override = default;

    // Not owned after creation.
    [[nodiscard]] bool Create(const char* name);
    bool Close();
    // Waits without limit: kWaitSignalled, or kWaitFailed when none is held.
    int Lock();
    // False when the calling thread does not own it.
    bool Unlock();
};
