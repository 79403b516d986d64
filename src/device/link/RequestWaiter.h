// The state of the one request that a connection has open, and its caller's
// wait for the answer: the receive thread sets the state, the caller sleeps
// on a condition variable until a state it waits for comes or its bound
// passes. Any thread may set or read the state; each change wakes every
// waiter.
#pragma once

#include "foundation/concurrency/ThreadAnnotations.h"

#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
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
    std::optional<int> Wait(std::initializer_list<int> endStates,
                            std::chrono::milliseconds bound) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    int state_ QYN_GUARDED_BY(mutex_);
};
