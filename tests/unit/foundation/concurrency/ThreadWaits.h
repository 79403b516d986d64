// Waiting aids shared by the thread and thread-pool tests.
#pragma once

#include <chrono>
#include <future>
#include <thread>

#include "support/Eventually.h"

namespace qyn::test {

// Polls a condition for up to 10 s; generous so that loaded or sanitized
// runs never fail on time.
template <typename F>
bool WaitFor(F condition) {
    return qyntest::Eventually(condition, std::chrono::seconds(10));
}

// A one-shot gate that blocking bodies and tasks wait on.
struct Gate {
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    void Open() { open.set_value(); }
    void Wait() const { opened.wait(); }
};

}  // namespace qyn::test
