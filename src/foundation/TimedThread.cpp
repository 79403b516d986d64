/*
 * Runs the body on its own thread, first after the initial delay and then once per interval. It
 * stops when requestStop sets wake_, which cuts short whichever wait is running.
 */
#include "foundation/TimedThread.h"

#include "foundation/WaitResult.h"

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
    startedEvent().set();
    wake_.reset();
    if (initialDelayMs_ > 0) wake_.wait(initialDelayMs_);
    for (;;) {
        if (stopRequested()) break;
        Body task = body();
        try {
            if (task) task();
        } catch (...) {
            // A failing period must not end the schedule.
        }
        // Any result but a timeout ends the schedule, whether it is a stop's wake or a failed
        // wait.
        if (wake_.wait(intervalMs_) != kWaitTimeout) break;
    }
}

}  // namespace qyn
