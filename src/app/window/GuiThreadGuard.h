// The guard against device waits on the GUI thread: once installed, a
// connect, greeting read, log-in or blocking receive made on the GUI thread
// is logged at level 3 and, in debug builds and wherever the environment sets
// QYN_GUI_THREAD_GUARD=1 (every registered test), ends the process.
#pragma once

namespace qyn {

// Any thread; the GUI thread is the application object's.
void installGuiThreadGuard();
void removeGuiThreadGuard();
// True when a device wait on the GUI thread ends the process.
bool guiThreadGuardIsFatal();

}  // namespace qyn
