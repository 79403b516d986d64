// The observer list that both subjects, CObservable and CSyncObservable,
// keep: Attach, Detach and Notify under one recursive lock, in attach order.
// A Detach waits for a notification running on another thread, so once it
// returns the observer is never called again. Derived is the subject the
// observers are told of; Observer::Update takes (T, Derived*).
#pragma once

#include "foundation/concurrency/Lock.h"
#include "foundation/concurrency/Mutex.h"

#include <algorithm>
#include <list>
#include <vector>

namespace qyn {

template <typename Derived, typename Observer, typename T>
class Subject {
public:
    Subject(const Subject&) = delete;
    Subject& operator=(const Subject&) = delete;

    // Listed at most once: attaching again moves the observer to the end.
    void Attach(Observer* observer) {
        if (observer == nullptr) return;
        qyn::LockGuard<CLock> guard(lock_);
        EraseFirst(observer);
        observers_.push_back(observer);
    }

    void Detach(Observer* observer) {
        qyn::LockGuard<CLock> guard(lock_);
        EraseFirst(observer);
    }

    // Each observer gets its own copy of the message. The walk goes over the
    // observers listed when it began and skips any detached meanwhile.
    void Notify(T message) {
        qyn::LockGuard<CLock> guard(lock_);
        const std::vector<Observer*> walk(observers_.begin(), observers_.end());
        for (Observer* observer : walk) {
            if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
                continue;
            }
            observer->Update(message, static_cast<Derived*>(this));
        }
    }

protected:
    Subject() = default;
    ~Subject() = default;

    // Empties the list front first under the lock, handing each observer,
    // already dropped, to tell.
    template <typename Tell>
    void DropAll(Tell tell) {
        qyn::LockGuard<CLock> guard(lock_);
        while (!observers_.empty()) {
            Observer* observer = observers_.front();
            observers_.pop_front();
            tell(observer);
        }
    }

private:
    void EraseFirst(Observer* observer) QYN_REQUIRES(lock_) {
        auto it = std::find(observers_.begin(), observers_.end(), observer);
        if (it != observers_.end()) observers_.erase(it);
    }

    CLock lock_;
    std::list<Observer*> observers_ QYN_GUARDED_BY(lock_);
};

}  // namespace qyn
