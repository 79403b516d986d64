/*
 * Holds a semaphore made with count 0 and maximum 1. Wait blocks without limit until a Release
 * gives a count, and both answer failure when nothing is held.
 */
#include "foundation/concurrency/BinarySemaphore.h"

#include "foundation/concurrency/WaitResult.h"

bool CBinarySemaphore::Create() {
    handle_ = qyn::WaitableObject::MakeSemaphore(0, 1);
    return handle_ != nullptr;
}

bool CBinarySemaphore::Close() {
    return CloseHandle();
}

int CBinarySemaphore::Wait() {
    const auto held = handle_;  // alive for the wait
    if (held == nullptr) return qyn::kWaitFailed;
    return qyn::WaitableObject::Wait(*held, qyn::kWaitForever);
}

bool CBinarySemaphore::Release() {
    return handle_ != nullptr && handle_->Release(1, nullptr);
}
