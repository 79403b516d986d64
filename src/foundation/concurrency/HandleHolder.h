// Base of the wrappers that hold one waitable object (event, semaphore,
// mutex). The object goes away with its holder; holders are not copyable,
// so no two of them close the same object.
//
// Threads: once created, the object may be waited on, set and released from
// any thread at once (the object has its own lock, and each wait keeps a
// share of it). Create and Close replace the held pointer without a lock:
// they must not overlap any other call on the same holder.
#pragma once

#include "foundation/concurrency/WaitableObject.h"

#include <memory>

class CHandleHolder {
public:
    CHandleHolder() = default;
    virtual ~CHandleHolder() = default;
    CHandleHolder(const CHandleHolder&) = delete;
    CHandleHolder& operator=(const CHandleHolder&) = delete;

    // The held object, null when none.
    qyn::WaitableObject* Handle() const { return handle_.get(); }
    // A share of the held object, for waits that must keep it alive.
    std::shared_ptr<qyn::WaitableObject> SharedHandle() const { return handle_; }

protected:
    // Returns false when nothing was held, as closing a null handle fails.
    bool CloseHandle() {
        const bool held = handle_ != nullptr;
        handle_.reset();
        return held;
    }

    std::shared_ptr<qyn::WaitableObject> handle_;
};
