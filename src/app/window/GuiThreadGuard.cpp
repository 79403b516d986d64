/*
 * Installs a hook on blocking device calls that logs a call made on the application object's
 * thread and, when the guard is fatal, ends the process with qFatal; removing the guard clears the
 * hook.
 */
#include "app/window/GuiThreadGuard.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdlib>
#include <cstring>

#include "app/window/WindowLog.h"
#include "device/socket/BlockingCallGuard.h"

namespace qyn {

namespace {

void onBlockingCall(const char* what) {
    const QCoreApplication* app = QCoreApplication::instance();
    // Before the application exists, or on any other thread, a wait passes unlogged.
    if (!app || QThread::currentThread() != app->thread()) return;
    // The window installs the guard: a wait on its thread is its line.
    QYN_WINDOW_LOG(__LINE__, "guardGuiThread", 3, "device wait on the GUI thread: %s", what);
    if (guiThreadGuardIsFatal()) qFatal("device wait on the GUI thread: %s", what);
}

}  // namespace

bool guiThreadGuardIsFatal() {
#ifndef NDEBUG
    return true;
#else
    // In release builds only the exact value "1" makes it fatal; unset or "0" only logs.
    const char* on = std::getenv("QYN_GUI_THREAD_GUARD");
    return on && std::strcmp(on, "1") == 0;
#endif
}

void installGuiThreadGuard() {
    setBlockingCallHook(&onBlockingCall);
}

void removeGuiThreadGuard() {
    setBlockingCallHook(nullptr);
}

}  // namespace qyn
