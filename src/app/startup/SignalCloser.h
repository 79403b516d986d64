// SIGINT and SIGTERM close the window as its close button does: the handler
// only writes a byte into a pipe, and the GUI thread reads it and closes.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "foundation/system/UniqueFd.h"

class QSocketNotifier;

namespace qyn {

class SignalCloser : public QObject {
    Q_OBJECT
public:
    // One at a time in a process; the previous handlers come back when it
    // goes. A signal that comes before the window is set closes the window
    // once the event loop runs.
    SignalCloser();
    ~SignalCloser() override;

    void setWindow(QWidget* window) { m_window = window; }

private:
    void onSignal();

    QPointer<QWidget> m_window;
    UniqueFd m_read;
    UniqueFd m_write;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace qyn
