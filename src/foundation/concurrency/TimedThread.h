// A thread that runs its body once per interval, after an initial delay,
// until it is asked to stop.
#pragma once

#include "foundation/concurrency/Event.h"
#include "foundation/concurrency/Thread.h"

namespace qyn {

class TimedThread : public Thread {
public:
    // With startNow the thread starts at once (without waiting for it).
    TimedThread(int intervalMs, Body body, int initialDelayMs = 0, bool startNow = false);
    // Stops and joins before the wake event goes.
    ~TimedThread() override;

    // Also wakes the thread from its pause, so it leaves at once.
    void requestStop() override;

protected:
    void run() override;

private:
    const int initialDelayMs_;
    const int intervalMs_;
    Event wake_{false, false};
};

}  // namespace qyn
