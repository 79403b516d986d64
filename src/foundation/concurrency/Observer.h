// The consumer side of CObservable: told of each message on the producer's
// thread, with a copy of its own. It should copy what it needs, hand it to
// its own thread and return.
#pragma once

template <typename T>
class CObservable;

template <typename T>
class CObserver {
public:
    virtual ~CObserver() = default;
    virtual void Update(T message, CObservable<T>* subject) {
        (void)message;
        (void)subject;
    }
};
