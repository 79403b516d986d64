// A subject that tells its observers of each message, in attach order (the
// list and its lock: qyn::Subject). An observer may detach itself (or others)
// from inside its Update; it must not wait there for a thread that attaches,
// detaches or notifies on the same subject.
#pragma once

#include "foundation/concurrency/Observer.h"
#include "foundation/concurrency/Subject.h"

template <typename T>
class CObservable : public qyn::Subject<CObservable<T>, CObserver<T>, T> {
public:
    CObservable() = default;
    virtual ~CObservable() = default;
};
