// A subject that notifies under its lock and, when it goes away, tells each
// observer still attached. An observer's Update runs with the lock held, so
// it must not wait for a thread that notifies or destroys the same subject.
#pragma once

#include "foundation/concurrency/Lock.h"
#include "foundation/concurrency/Mutex.h"
#include "foundation/concurrency/SyncObserver.h"

#include <algorithm>
#include <list>
#include <vector>

template <typename T>
class CSyncObservable {
public:
    CSyncObservable() = default;
    CSyncObservable(const CSyncObservable&) = delete;
    CSyncObservable& operator=(const CSyncObservable&) = delete;

    virtual ~CSyncObservable() {
        qyn::LockGuard<CLock> guard(lock_);
        while (!observers_.empty()) {
            CSyncObserver<T>* observer = observers_.front();
            observers_.pop_front();
            observer->OnSubjectDestroyed(this);
        }
    }

    // Listed at most once: attaching again moves the observer to the end.
    void Attach(CSyncObserver<T>* observer) {
        if (observer == nullptr) return;
        qyn::LockGuard<CLock> guard(lock_);
        EraseFirst(observer);
        observers_.push_back(observer);
    }

    void Detach(CSyncObserver<T>* observer) {
        qyn::LockGuard<CLock> guard(lock_);
        EraseFirst(observer);
    }

    void Notify(T value) {
        qyn::LockGuard<CLock> guard(lock_);
        const std::vector<CSyncObserver<T>*> walk(observers_.begin(), observers_.end());
        for (CSyncObserver<T>* observer : walk) {
            if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
                continue;
            }
            observer->Update(value, this);
        }
    }

private:
    void EraseFirst(CSyncObserver<T>* observer) QYN_REQUIRES(lock_) {
        auto it = std::find(observers_.begin(), observers_.end(), observer);
        if (it != observers_.end()) observers_.erase(it);
    }

    CLock lock_;
    std::list<CSyncObserver<T>*> observers_ QYN_GUARDED_BY(lock_);
};
