/*
 * Creates, waits on and releases one waitable mutex object held in handle_; every call first
 * checks for a null handle.
 */
#include "foundation/concurrency/MutexHandle.h"

#include "foundation/concurrency/WaitResult.h"

bool CMutexHandle::Create(const char* name) {
    // A null name gives an unnamed mutex; a failed creation leaves handle_ null and returns false.
    handle_ = name != nullptr ? qyn::WaitableObject::MakeNamed(
                                    name, qyn::WaitableObject::Kind::Mutex, false, false)
                              : qyn::WaitableObject::MakeMutex();
    return handle_ != nullptr;
}

bool CMutexHandle::Close() {
    return CloseHandle();
}

int CMutexHandle::Lock() {
    const auto held = handle_;  // alive for the wait
    if (held == nullptr) return qyn::kWaitFailed;
    return qyn::WaitableObject::Wait(*held, qyn::kWaitForever);
}

bool CMutexHandle::Unlock() {
    return handle_ != nullptr && handle_->Unlock();
}
