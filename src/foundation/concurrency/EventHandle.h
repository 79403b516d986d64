// A plain unnamed event, not signalled when created. Closed when re-created
// and when its holder goes away.
#pragma once

#include "foundation/concurrency/HandleHolder.h"

class CEventHandle : public CHandleHolder {
public:
    CEventHandle() = default;
    ~CEventHandle() override;

    [[nodiscard]] bool Create(bool manualReset);
    bool Close();
    bool Set();
    bool Reset();
    // kWaitSignalled, kWaitTimeout, or kWaitFailed when no event is held;
    // a negative time waits without limit.
    int Wait(int milliseconds);
};
