// An event as a value: copies share one event, which lives until the last
// copy is gone, so a copy can be handed to another thread. Every member may
// be called from any thread at once, on one copy or on several; create and
// close swap the shared event under a lock.
#pragma once

#include "foundation/concurrency/EventImpl.h"

#include <memory>

namespace qyn {

class Event {
public:
    // name: null for an unnamed event; a name is shared inside this process.
    explicit Event(bool manualReset = false, bool initialState = false, const char* name = nullptr);

    bool set();
    bool reset();
    // kWaitSignalled, kWaitTimeout, or kWaitFailed when no event is held;
    // a negative time waits without limit.
    int wait(int milliseconds);
    // Drops the current event, then creates a new one; true when it was made.
    [[nodiscard]] bool create(bool manualReset, bool initialState, const char* name = nullptr);
    void close();

private:
    std::shared_ptr<EventImpl> impl_;
};

}  // namespace qyn
