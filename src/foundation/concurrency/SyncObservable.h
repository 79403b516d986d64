// A subject that notifies under its lock (qyn::Subject) and, when it goes
// away, tells each observer still attached. An observer's Update runs with
// the lock held, so it must not wait for a thread that notifies or destroys
// the same subject.
#pragma once

#include "foundation/concurrency/Subject.h"
#include "foundation/concurrency/SyncObserver.h"

template <typename T>
class CSyncObservable : public qyn::Subject<CSyncObservable<T>, CSyncObserver<T>, T> {
public:
    CSyncObservable() = default;

    virtual ~CSyncObservable() {
        this->DropAll([this](CSyncObserver<T>* observer) { observer->OnSubjectDestroyed(this); });
    }
};
