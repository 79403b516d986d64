// A subject that tells its observers of each message, in attach order.
// Attach, Detach and Notify share one recursive lock: a Detach waits for a
// notification running on another thread, so once Detach returns the
// observer is never called again and may go away. An observer may detach
// itself (or others) from inside its Update; it must not wait there for a
// thread that attaches, detaches or notifies on the same subject.
#pragma once

#include "foundation/concurrency/Lock.h"
#include "foundation/concurrency/Mutex.h"
#include "foundation/concurrency/Observer.h"

#include <algorithm>
#include <list>
#include <vector>

template <typename T>
class CObservable {
public:
    CObservable() = default;
    virtual ~CObservable() = default;
    CObservable(const CObservable&) = delete;
    CObservable& operator=(const CObservable&) = delete;

    // Listed at most once: attaching again moves the observer to the end.
    void Attach(CObserver<T>* observer) {
        if (observer == nullptr) return;
        qyn::LockGuard<CLock> guard(lock_);
        EraseFirst(observer);
        observers_.push_back(observer);
    }

    void Detach(CObserver<T>* observer) {
        qyn::LockGuard<CLock> guard(lock_);
        EraseFirst(observer);
    }

    // Each observer gets its own copy of the message. The walk goes over the
    // observers listed when it began and skips any detached meanwhile.
    void Notify(T message) {
        qyn::LockGuard<CLock> guard(lock_);
        const std::vector<CObserver<T>*> walk(observers_.begin(), observers_.end());
        for (CObserver<T>* observer : walk) {
            if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
                continue;
            }
            observer->Update(message, this);
        }
    }

private:
    void EraseFirst(CObserver<T>* observer) QYN_REQUIRES(lock_) {
        auto it = std::find(observers_.begin(), observers_.end(), observer);
        if (it != observers_.end()) observers_.erase(it);
    }

    CLock lock_;
    std::list<CObserver<T>*> observers_ QYN_GUARDED_BY(lock_);
};
