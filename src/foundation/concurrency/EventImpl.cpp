/*
 * Holds the event behind a shared pointer guarded by a mutex. create and close replace it under
 * the lock, while set, reset and wait copy it out and call it outside the lock.
 */
#include "foundation/concurrency/EventImpl.h"

#include "foundation/concurrency/WaitResult.h"

namespace qyn {

EventImpl::EventImpl(bool manualReset, bool initialState, const char* name) {
    // An event that cannot be made is not held: wait() then answers kWaitFailed.
    (void)create(manualReset, initialState, name);
}

bool EventImpl::create(bool manualReset, bool initialState, const char* name) {
    // The object is made before the lock is taken, so creating never blocks another thread's set
    // or wait. A name selects the named kind that matches the reset mode.
    auto made = name != nullptr
                    ? WaitableObject::MakeNamed(name,
                                                manualReset ? WaitableObject::Kind::ManualEvent
                                                            : WaitableObject::Kind::AutoEvent,
                                                manualReset, initialState)
                    : WaitableObject::MakeEvent(manualReset, initialState);
    LockGuard<Mutex> guard(lock_);
    handle_ = std::move(made);
    return handle_ != nullptr;
}

std::shared_ptr<WaitableObject> EventImpl::handle() const {
    LockGuard<Mutex> guard(lock_);
    return handle_;
}

bool EventImpl::set() {
    auto h = handle();
    return h != nullptr && h->Set();
}

bool EventImpl::reset() {
    auto h = handle();
    return h != nullptr && h->Reset();
}

int EventImpl::wait(int milliseconds) {
    auto h = handle();
    // The copied share keeps the object alive for the whole wait, even if close or create runs
    // meanwhile.
    if (h == nullptr) return kWaitFailed;
    return WaitableObject::Wait(*h, milliseconds);
}

void EventImpl::close() {
    LockGuard<Mutex> guard(lock_);
    handle_.reset();
}

}  // namespace qyn
