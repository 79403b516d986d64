#include "device/link/RequestWaiter.h"

#include <algorithm>

int RequestWaiter::State() const {
    std::lock_guard<std::mutex> g(mutex_);
    return state_;
}

void RequestWaiter::Set(int state) {
    {
        std::lock_guard<std::mutex> g(mutex_);
        state_ = state;
    }
    changed_.notify_all();
}

std::optional<int> RequestWaiter::Wait(std::initializer_list<int> endStates,
                                       std::chrono::milliseconds bound) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::unique_lock<std::mutex> g(mutex_);
    const auto ended = [&] {
        return std::find(endStates.begin(), endStates.end(), state_) != endStates.end();
    };
    if (!changed_.wait_until(g, deadline, ended)) return std::nullopt;
    return state_;
}
