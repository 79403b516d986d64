// The consumer side of CSyncObservable.
#pragma once

template <typename T>
class CSyncObservable;

template <typename T>
class CSyncObserver {
public:
    virtual ~CSyncObserver() = default;
    virtual void Update(T value, CSyncObservable<T>* subject) = 0;
    // The subject is going away; it has already dropped this observer.
    virtual void OnSubjectDestroyed(CSyncObservable<T>* subject) = 0;
};
