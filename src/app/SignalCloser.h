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
    // One at a time in a process; the previous handlers come back when it goes.
    explicit SignalCloser(QWidget* window);
    ~SignalCloser() override;

private:
    void onSignal();

    QPointer<QWidget> m_window;
    UniqueFd m_read;
    UniqueFd m_write;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace qyn
