/*
 * Wraps one unnamed event that starts not signalled. Create closes any held event before making a
 * new one, and each call on a holder without one answers false or kWaitFailed.
 */
#include "foundation/concurrency/EventHandle.h"

#include "foundation/concurrency/WaitResult.h"

CEventHandle::~CEventHandle() {
    Close();
}

bool CEventHandle::Create(bool manualReset) {
    Close();
    handle_ = qyn::WaitableObject::MakeEvent(manualReset, false);
    return handle_ != nullptr;
}

bool CEventHandle::Close() {
    return CloseHandle();
}

bool CEventHandle::Set() {
    return handle_ != nullptr && handle_->Set();
}

bool CEventHandle::Reset() {
    return handle_ != nullptr && handle_->Reset();
}

int CEventHandle::Wait(int milliseconds) {
    const auto held = handle_;  // alive for the wait
    if (held == nullptr) return qyn::kWaitFailed;
    return qyn::WaitableObject::Wait(*held, milliseconds);
}
