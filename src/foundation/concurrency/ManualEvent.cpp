/*
 * Wraps one manual-reset event that starts not signalled. It adds a wait that clears the event
 * afterwards, and a pulse.
 */
#include "foundation/concurrency/ManualEvent.h"

#include "foundation/concurrency/WaitResult.h"

bool CManualEvent::Create() {
    handle_ = qyn::WaitableObject::MakeEvent(true, false);
    return handle_ != nullptr;
}

int CManualEvent::WaitAndReset(int milliseconds) {
    const auto held = handle_;  // alive for the wait
    if (held == nullptr) return qyn::kWaitFailed;
    const int result = qyn::WaitableObject::Wait(*held, milliseconds);
    // Reset follows even a timed-out or failed wait, so the next wait starts from not signalled
    // unless a later Set comes.
    held->Reset();
    return result;
}

bool CManualEvent::Set() {
    return handle_ != nullptr && handle_->Set();
}

bool CManualEvent::Pulse() {
    return handle_ != nullptr && handle_->Pulse();
}

bool CManualEvent::Close() {
    return CloseHandle();
}
