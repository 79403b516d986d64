// Waiting aids shared by the thread and thread-pool tests.
#pragma once

#include <chrono>
#include <future>
#include <thread>

namespace qyn::test {

// Polls a condition for up to 10 s; generous so that loaded or sanitized
// runs never fail on time.
template <typename F>
bool WaitFor(F condition) {
    for (int i = 0; i < 2000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// A one-shot gate that blocking bodies and tasks wait on.
struct Gate {
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    void Open() { open.set_value(); }
    void Wait() const { opened.wait(); }
};

}  // namespace qyn::test
