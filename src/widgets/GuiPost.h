// The one way to have work run on the GUI thread: any thread may post, the
// work runs on the GUI thread after what is queued there already (so posts
// run in the order they were made), and it is dropped when its receiver has
// gone by the time it would run.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <utility>

namespace qyn {

// receiver: an object of the GUI thread. Pass a QPointer made while the
// receiver surely lived (on the GUI thread) when it may die while this runs.
template <class T, class Work>
void postToGui(QPointer<T> receiver, Work work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    // Queued on the application object, which lives as long as the GUI
    // thread's queue: the receiver is looked at only there.
    QMetaObject::invokeMethod(
        app,
        [receiver = std::move(receiver), work = std::move(work)]() mutable {
            if (receiver) work();
        },
        Qt::QueuedConnection);
}

// For a receiver that cannot go away during the call: the window, whose
// threads and observers are stopped before it is destroyed.
template <class T, class Work>
void postToGui(T* receiver, Work work) {
    postToGui(QPointer<T>(receiver), std::move(work));
}

}  // namespace qyn
