// Waiting for what a test expects: Eventually(pred) is true once pred holds,
// false when it never does within the bound (the bound only ends a broken
// test, it is not a timing). The caller asserts the result:
//
//   ASSERT_TRUE(qyntest::Eventually([&] { return sink.count() == 3; }));
//   ASSERT_TRUE(qyntest::Eventually([&] { return row(mac); }, 20s, qyntest::kPumpQtEvents));
//   ASSERT_TRUE(qyntest::Eventually(cv, lock, [&] { return done; }));
//
// Without a pump the predicate is polled from a plain thread; with
// kPumpQtEvents the calling thread's Qt events run between the checks (the
// GUI thread's posts and timers go on while the test waits). The form over a
// condition variable is woken by each change instead of polling.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#ifdef QT_CORE_LIB
#include <QCoreApplication>
#include <QEventLoop>
#endif

namespace qyntest {

inline constexpr std::chrono::milliseconds kEventuallyBound = std::chrono::seconds(30);

template <typename Pred>
[[nodiscard]] bool Eventually(Pred&& pred, std::chrono::milliseconds bound = kEventuallyBound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the poll step
    }
    return true;
}

// The predicate checked under the lock each time cv is notified.
template <typename Pred>
[[nodiscard]] bool Eventually(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                              Pred&& pred, std::chrono::milliseconds bound = kEventuallyBound) {
    return cv.wait_for(lock, bound, [&] { return static_cast<bool>(pred()); });
}

#ifdef QT_CORE_LIB
// Asks Eventually to run the calling thread's Qt events between the checks.
struct PumpQtEvents {};
inline constexpr PumpQtEvents kPumpQtEvents{};

template <typename Pred>
[[nodiscard]] bool Eventually(Pred&& pred, std::chrono::milliseconds bound, PumpQtEvents) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}
#endif

}  // namespace qyntest
