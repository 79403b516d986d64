/*
 * Locks a recursive mutex only when built thread-safe; otherwise Lock only checks, in debug
 * builds, that one thread uses it.
 */
#include "foundation/concurrency/OptionalLock.h"

COptionalLock::COptionalLock(bool threadSafe) {
    if (threadSafe) mutex_ = std::make_unique<std::recursive_mutex>();
}

COptionalLock::~COptionalLock() = default;

void COptionalLock::Lock() {
    if (mutex_ != nullptr) {
        mutex_->lock();
    } else {
        QYN_DCHECK_SEQUENCE(sequence_);
    }
}

void COptionalLock::Unlock() {
    if (mutex_ != nullptr) mutex_->unlock();
}
