#include "foundation/concurrency/TimedThread.h"

#include "foundation/concurrency/WaitResult.h"

namespace qyn {

TimedThread::TimedThread(int intervalMs, Body body, int initialDelayMs, bool startNow)
    : Thread(std::move(body)), initialDelayMs_(initialDelayMs), intervalMs_(intervalMs) {
    if (startNow) start(0);
}

TimedThread::~TimedThread() {
    stop(false);
}

void TimedThread::requestStop() {
    Thread::requestStop();
    wake_.set();
}

void TimedThread::run() {
    // Reset before anything can see the thread up, and look at the stop flag
    // after it: a stop requested around start-up then never waits out the delay.
    wake_.reset();
    startedEvent().set();
    if (initialDelayMs_ > 0 && !stopRequested()) wake_.wait(initialDelayMs_);
    for (;;) {
        if (stopRequested()) break;
        Body task = body();
        try {
            if (task) task();
        } catch (...) {
            // A failing period must not end the schedule.
        }
        if (wake_.wait(intervalMs_) != kWaitTimeout) break;
    }
}

}  // namespace qyn
