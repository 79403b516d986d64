// One event object held by qyn::Event; copies of an Event share it.
#pragma once

#include "foundation/concurrency/Mutex.h"
#include "foundation/concurrency/ThreadAnnotations.h"
#include "foundation/concurrency/WaitableObject.h"

#include <memory>

namespace qyn {

class EventImpl {
public:
    EventImpl(bool manualReset, bool initialState, const char* name);
    ~EventImpl() = default;
    EventImpl(const EventImpl&) = delete;
    EventImpl& operator=(const EventImpl&) = delete;

    // Drops the current event first, so re-creating never leaks one.
    [[nodiscard]] bool create(bool manualReset, bool initialState, const char* name);
    bool set();
    bool reset();
    // kWaitSignalled, kWaitTimeout, or kWaitFailed when no event is held.
    int wait(int milliseconds);
    void close();

private:
    // Read and replaced under lock_, so that set() on one thread and
    // create() on another see a whole pointer.
    std::shared_ptr<WaitableObject> handle() const;

    mutable Mutex lock_;
    std::shared_ptr<WaitableObject> handle_ QYN_GUARDED_BY(lock_);
};

}  // namespace qyn
