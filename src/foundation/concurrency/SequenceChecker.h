// Asserts, in debug builds, that an object bound to one thread is called only
// from that thread. The first checked call binds it; Detach() lets the next
// call bind it anew (after a hand-over to another thread).
#pragma once

#include <atomic>
#include <cassert>
#include <thread>

namespace qyn {

class SequenceChecker {
public:
#ifndef NDEBUG
    bool CalledOnValidSequence() const {
        const std::thread::id self = std::this_thread::get_id();
        std::thread::id expected{};
        if (owner_.compare_exchange_strong(expected, self)) return true;
        return expected == self;
    }
    void Detach() {
        owner_.store(std::thread::id{});
    }

private:
    mutable std::atomic<std::thread::id> owner_{};
#else
    bool CalledOnValidSequence() const {
        return true;
    }
    void Detach() {}
#endif
};

}  // namespace qyn

#define QYN_DCHECK_SEQUENCE(checker) assert((checker).CalledOnValidSequence())
