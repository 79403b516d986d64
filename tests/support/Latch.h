// A one-way gate for test threads: wait() blocks until open() is called;
// opening again does nothing.
#pragma once

#include <condition_variable>
#include <mutex>

namespace qyntest {

class Latch {
public:
    void open() {
        std::lock_guard<std::mutex> g(m_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> g(m_);
        cv_.wait(g, [&] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

}  // namespace qyntest
