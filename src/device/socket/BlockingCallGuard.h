// A hook the application may install to catch a device wait on a thread that
// must never wait, such as its GUI thread. The device layer reports each
// connect, port probe, greeting read, log-in and blocking receive here
// before it waits;
// without a hook nothing happens.
#pragma once

namespace qyn {

// Called on the waiting thread with what is about to wait ("connect",
// "probe", "greeting", "login", "receive"). It may abort the process.
using BlockingCallHook = void (*)(const char* what);

// Any thread; null removes the hook.
void setBlockingCallHook(BlockingCallHook hook);
void noteBlockingCall(const char* what);

}  // namespace qyn
