// Result codes of the waits on events, semaphores and mutexes, and the
// time-out value that means "no limit".
#pragma once

namespace qyn {

// The first object of the wait was signalled; a wait over several objects
// returns kWaitSignalled + index of the one that released it.
inline constexpr int kWaitSignalled = 0;
// The time ran out first.
inline constexpr int kWaitTimeout = 258;
// No object to wait on, or the wait could not be made.
inline constexpr int kWaitFailed = -1;
// Any negative time-out waits without limit.
inline constexpr int kWaitForever = -1;

}  // namespace qyn
