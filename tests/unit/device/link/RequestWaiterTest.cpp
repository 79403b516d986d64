// The request state's wait: woken by the states it waits for, deaf to the
// others, bounded.
#include "device/link/RequestWaiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(RequestWaiter, AStateAlreadyReachedEndsTheWaitAtOnce) {
    RequestWaiter w(2);
    EXPECT_EQ(w.Wait({2, 3}, 0ms), 2);
}

TEST(RequestWaiter, OtherStatesDoNotEndTheWait) {
    RequestWaiter w(1);
    std::thread setter([&] {
        w.Set(3);  // not waited for
        w.Set(1);
        w.Set(4);
    });
    // The bound is far beyond any delivery: only state 4 may end this wait.
    EXPECT_EQ(w.Wait({2, 4}, 60s), 4);
    setter.join();
    EXPECT_EQ(w.State(), 4);
}

TEST(RequestWaiter, TheBoundEndsAWaitThatNothingAnswers) {
    RequestWaiter w(1);
    w.Set(3);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(w.Wait({2}, 50ms).has_value());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    EXPECT_EQ(w.State(), 3);  // the wait leaves the state as it is
}

TEST(RequestWaiter, EveryWaiterWakes) {
    RequestWaiter w(1);
    std::optional<int> a, b;
    std::thread ta([&] { a = w.Wait({2}, 60s); });
    std::thread tb([&] { b = w.Wait({2}, 60s); });
    w.Set(2);
    ta.join();
    tb.join();
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 2);
}

}  // namespace
