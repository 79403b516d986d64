/*
 * Keeps one int state under lock_ and wakes every waiter on each Set; both waits loop on a
 * predicate against a fixed deadline.
 */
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
    // Notifying after the lock is released lets woken waiters take it at once.
    changed_.notify_all();
}

std::optional<int> RequestWaiter::Wait(std::initializer_list<int> endStates,
                                       std::chrono::milliseconds bound) const {
    return WaitUntil(
        [endStates](int state) {
            return std::find(endStates.begin(), endStates.end(), state) != endStates.end();
        },
        bound);
}

std::optional<int> RequestWaiter::WaitUntil(const std::function<bool(int state)>& done,
                                            std::chrono::milliseconds bound) const {
    // The deadline is fixed before the lock is taken, so time spent waiting for the lock counts
    // against bound; the loop also absorbs spurious wakeups.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    CScopedLock g(&lock_);
    while (!done(state_)) {
        // The lock is held once here, so the wait releases it whole.
        if (changed_.wait_until(lock_, deadline) == std::cv_status::timeout) {
            // A Set that lands right at the timeout is still accepted.
            if (done(state_)) break;
            return std::nullopt;
        }
    }
    return state_;
}
