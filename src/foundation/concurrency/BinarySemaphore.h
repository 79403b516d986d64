// A semaphore of at most one count, starting empty.
#pragma once

#include "foundation/concurrency/HandleHolder.h"

class CBinarySemaphore : public CHandleHolder {
public:
    CBinarySemaphore() = default;
    ~CBinarySemaphore() override = default;

    [[nodiscard]] bool Create();
    bool Close();
    // Waits without limit: kWaitSignalled, or kWaitFailed when none is held.
    int Wait();
    bool Release();
};
