/*
 * Makes a counting semaphore object held in handle_ and passes waits and releases to it; each
 * returns false while no object is held.
 */
#include "foundation/concurrency/SemaphoreHandle.h"

#include "foundation/concurrency/WaitResult.h"

bool CSemaphoreHandle::Create(std::int32_t initialCount, std::int32_t maximumCount) {
    handle_ = qyn::WaitableObject::MakeSemaphore(initialCount, maximumCount);
    return handle_ != nullptr;
}

bool CSemaphoreHandle::Close() {
    return CloseHandle();
}

bool CSemaphoreHandle::Wait(int milliseconds) {
    const auto held = handle_;  // alive for the wait
    // Any wait result other than kWaitSignalled, such as a time-out, returns false.
    return held != nullptr && qyn::WaitableObject::Wait(*held, milliseconds) == qyn::kWaitSignalled;
}

bool CSemaphoreHandle::Release() {
    return Release(1, nullptr);
}

bool CSemaphoreHandle::Release(std::int32_t count, std::int32_t* previousCount) {
    return handle_ != nullptr && handle_->Release(count, previousCount);
}
