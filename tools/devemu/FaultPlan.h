// Faults of one device, by road: one for every attempt, or one for a given
// attempt (counted from 1 per road since the device started).
#pragma once

#include "devemu/Fault.h"

#include <map>
#include <mutex>

namespace devemu {

enum class Road { Dsp1 = 0, Binary = 1, Http = 2, Rtsp = 3 };

class FaultPlan {
public:
    void always(Road road, Fault fault);
    void onAttempt(Road road, int attempt, Fault fault);
    void clear();
    // Counts one attempt on the road and gives the fault that applies to it.
    Fault next(Road road);
    int attempts(Road road) const;
    // Gives back a fault that its attempt never reached (an HTTP connection
    // that ended after the challenge); the next attempt takes it first.
    void putBack(Road road, Fault fault);

private:
    mutable std::mutex m_lock;
    std::map<int, Fault> m_always;
    std::map<std::pair<int, int>, Fault> m_byAttempt;
    std::map<int, int> m_counts;
    std::map<int, Fault> m_pending;
};

}  // namespace devemu
