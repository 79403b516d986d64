#include "foundation/concurrency/TimedThread.h"

#include "foundation/concurrency/WaitResult.h"

namespace qyn {

TimedThread::TimedThread(int intervalMs, Body body, int initialDelayMs, bool startNow)
    : Thread(std::move(body)), initialDelayMs_(initialDelayMs), intervalMs_(intervalMs) {
    // A constructor cannot answer: isRunning() tells whether the thread came up.
    if (startNow) (void)start(0);
}

TimedThread::~TimedThread() {
    stop(false);
}

void TimedThread::requestStop() {
    Thread::requestStop();
    wake_.set();
}

void TimedThread::run() {
    // Copies, not members: a period may destroy this object from inside its
    // own thread, and the loop must then end on what it holds.
    const RunContext context = runContext();
    Event wake = wake_;
    const int initialDelayMs = initialDelayMs_;
    const int intervalMs = intervalMs_;
    // Reset before anything can see the thread up, and look at the stop flag
    // after it: a stop requested around start-up then never waits out the delay.
    wake.reset();
    context.startedEvent().set();
    if (initialDelayMs > 0 && !context.stopRequested()) wake.wait(initialDelayMs);
    for (;;) {
        if (context.stopRequested()) break;
        try {
            if (context.body()) context.body()();
        } catch (...) {
            // A failing period must not end the schedule.
        }
        if (wake.wait(intervalMs) != kWaitTimeout) break;
    }
}

}  // namespace qyn
