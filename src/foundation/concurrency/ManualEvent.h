// A manual-reset unnamed event, not signalled when created.
#pragma once

#include "foundation/concurrency/HandleHolder.h"

class CManualEvent : public CHandleHolder {
public:
    CManualEvent() = default;
    ~CManualEvent() override = default;

    [[nodiscard]] bool Create();
    // Waits up to the time, then resets the event whatever the wait gave;
    // returns the wait's code.
    int WaitAndReset(int milliseconds);
    bool Set();
    // Releases the threads waiting now and leaves the event not signalled.
    bool Pulse();
    bool Close();
};
