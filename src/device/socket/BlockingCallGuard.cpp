/*
 * Keeps one process-wide hook in an atomic, so installing, removing and calling it need no lock.
 */
#include "device/socket/BlockingCallGuard.h"

#include <atomic>

namespace qyn {

namespace {
std::atomic<BlockingCallHook> g_hook{nullptr};
}  // namespace

void setBlockingCallHook(BlockingCallHook hook) {
    g_hook.store(hook);
}

void noteBlockingCall(const char* what) {
    if (const BlockingCallHook hook = g_hook.load()) hook(what);
}

}  // namespace qyn
