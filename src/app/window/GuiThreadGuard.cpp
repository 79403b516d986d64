#include "app/window/GuiThreadGuard.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdlib>
#include <cstring>

#include "device/socket/BlockingCallGuard.h"
#include "log/Log.h"

namespace qyn {

namespace {

void onBlockingCall(const char* what) {
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) return;
    QYN_LOG(3, "device wait on the GUI thread: %s", what);
    if (guiThreadGuardIsFatal()) qFatal("device wait on the GUI thread: %s", what);
}

}  // namespace

bool guiThreadGuardIsFatal() {
#ifndef NDEBUG
    return true;
#else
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
