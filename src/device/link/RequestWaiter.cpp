#include "device/link/RequestWaiter.h"

#include "foundation/concurrency/ScopedLock.h"

#include <algorithm>

int RequestWaiter::State() const {
    CScopedLock g(&lock_);
    return state_;
}

void RequestWaiter::Set(int state) {
    {
        CScopedLock g(&lock_);
        state_ = state;
    }
    changed_.notify_all();
}

bool RequestWaiter::IsOneOf(std::initializer_list<int> states) const {
    return std::find(states.begin(), states.end(), state_) != states.end();
}

std::optional<int> RequestWaiter::Wait(std::initializer_list<int> endStates,
                                       std::chrono::milliseconds bound) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    CScopedLock g(&lock_);
    while (!IsOneOf(endStates)) {
        // The lock is held once here, so the wait releases it whole.
        if (changed_.wait_until(lock_, deadline) == std::cv_status::timeout) {
            if (IsOneOf(endStates)) break;
            return std::nullopt;
        }
    }
    return state_;
}
