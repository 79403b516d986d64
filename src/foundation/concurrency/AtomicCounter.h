// A signed 32-bit counter shared between threads.
#pragma once

#include <atomic>
#include <cstdint>

class CAtomicCounter {
public:
    explicit CAtomicCounter(std::int32_t initial = 0) : value_(initial) {}
    CAtomicCounter(const CAtomicCounter&) = delete;
    CAtomicCounter& operator=(const CAtomicCounter&) = delete;

    std::int32_t Get() const { return value_.load(); }
    // Both return the new value.
    std::int32_t Increment() { return value_.fetch_add(1) + 1; }
    std::int32_t Decrement() { return value_.fetch_sub(1) - 1; }
    void Set(std::int32_t value) { value_.store(value); }

private:
    std::atomic<std::int32_t> value_;
};
