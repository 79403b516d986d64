// The state of the one request that a connection has open, and its caller's
// wait for the answer: the receive thread sets the state, the caller sleeps
// on a condition variable until a state it waits for comes or its bound
// passes. Any thread may set or read the state, also under other locks (it
// calls out to nothing); each change wakes every waiter.
#pragma once

#include "foundation/concurrency/Lock.h"
#include "foundation/concurrency/ThreadAnnotations.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <optional>

class RequestWaiter {
public:
    explicit RequestWaiter(int state) : state_(state) {}
    RequestWaiter(const RequestWaiter&) = delete;
    RequestWaiter& operator=(const RequestWaiter&) = delete;

    int State() const;
    void Set(int state);
    // The state once it is one of endStates (at once when it is already);
    // empty when bound passes first.
    [[nodiscard]] std::optional<int> Wait(std::initializer_list<int> endStates,
                                          std::chrono::milliseconds bound) const;
    // The state once done(state) holds, checked at once and at each change;
    // empty when bound passes first. done runs under the waiter's lock: it
    // only reads (state or atomics that change before a Set).
    [[nodiscard]] std::optional<int> WaitUntil(const std::function<bool(int state)>& done,
                                               std::chrono::milliseconds bound) const;

private:
    mutable CLock lock_;
    mutable std::condition_variable_any changed_;
    int state_ QYN_GUARDED_BY(lock_);
};
