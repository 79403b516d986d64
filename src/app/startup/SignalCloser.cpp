/*
 * Turns SIGINT and SIGTERM into a window close on the Qt event loop. The handler only writes one
 * byte to a non-blocking pipe. A socket notifier on the read end wakes onSignal, which drains the
 * pipe and closes the window.
 */
#include "app/startup/SignalCloser.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace qyn {

namespace {

std::atomic<int> g_writeFd{-1};
struct sigaction g_oldInt;
struct sigaction g_oldTerm;

void onCloseSignal(int) {
    // errno is saved and restored because write may change it under the interrupted code.
    const int saved = errno;
    const int fd = g_writeFd.load();
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

}  // namespace

SignalCloser::SignalCloser() {
    int fds[2];
    // Without a pipe no handlers are installed, and the destructor then restores nothing.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    m_read.reset(fds[0]);
    m_write.reset(fds[1]);
    g_writeFd = m_write.get();
    m_notifier = std::make_unique<QSocketNotifier>(m_read.get(), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &SignalCloser::onSignal);

    struct sigaction sa {};
    sa.sa_handler = onCloseSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, &g_oldInt);
    ::sigaction(SIGTERM, &sa, &g_oldTerm);
}

SignalCloser::~SignalCloser() {
    if (!m_write) return;
    ::sigaction(SIGINT, &g_oldInt, nullptr);
    ::sigaction(SIGTERM, &g_oldTerm, nullptr);
    g_writeFd = -1;
}

void SignalCloser::onSignal() {
    char buf[64];
    // The read end is non-blocking, so the loop stops once the pipe is empty; several signals in a
    // row give a single close.
    while (::read(m_read.get(), buf, sizeof buf) > 0) {
    }
    // The close road: refused while an upgrade runs, like the close button.
    if (m_window) m_window->close();
}

}  // namespace qyn
