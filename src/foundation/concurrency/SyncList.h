// A list whose every operation, callbacks included, runs under its lock, so
// no caller sees a half-done change or holds an iterator outside the lock.
// Callbacks run on the caller's thread with the lock held: they may read
// the same list (the lock is recursive) but must not add or erase elements
// of the list they walk, nor wait for a thread that needs it. What a
// callback throws is swallowed here and never leaves the lock held.
#pragma once

#include "foundation/concurrency/Mutex.h"
#include "foundation/concurrency/OptionalLock.h"

#include <cstdint>
#include <functional>
#include <list>
#include <utility>

template <typename T>
class CSyncList {
public:
    using Visitor = std::function<bool(T&)>;
    using ClearVisitor = std::function<void(T&)>;
    using Predicate = std::function<bool(const T&)>;
    using RemovedAction = std::function<void(T&)>;
    static constexpr std::uint32_t kNoLimit = 0xFFFFFFFFu;

    explicit CSyncList(bool threadSafe = true) : lock_(threadSafe) {}
    ~CSyncList() = default;
    CSyncList(const CSyncList&) = delete;
    CSyncList& operator=(const CSyncList&) = delete;

    void PushBack(const T& element) {
        qyn::LockGuard<COptionalLock> guard(lock_);
        list_.push_back(element);
    }

    void PushBack(T&& element) {
        qyn::LockGuard<COptionalLock> guard(lock_);
        list_.push_back(std::move(element));
    }

    void PushFront(const T& element) {
        qyn::LockGuard<COptionalLock> guard(lock_);
        list_.push_front(element);
    }

    void PushFront(T&& element) {
        qyn::LockGuard<COptionalLock> guard(lock_);
        list_.push_front(std::move(element));
    }

    // False on an empty list, leaving `element` untouched.
    bool PopFront(T& element) {
        qyn::LockGuard<COptionalLock> guard(lock_);
        if (list_.empty()) return false;
        // Moved out, since the element leaves the list; move-only types work.
        element = std::move(list_.front());
        list_.pop_front();
        return true;
    }

    std::uint32_t Size() {
        qyn::LockGuard<COptionalLock> guard(lock_);
        return static_cast<std::uint32_t>(list_.size());
    }

    void Clear() {
        qyn::LockGuard<COptionalLock> guard(lock_);
        list_.clear();
    }

    // Shows every element to the visitor, first to last, then erases them all.
    void Clear(const ClearVisitor& visitor) {
        qyn::LockGuard<COptionalLock> guard(lock_);
        for (T& element : list_) {
            try {
                visitor(element);
            } catch (...) {
                // A faulty visitor must not stop the others nor the clearing.
            }
        }
        list_.clear();
    }

    // Walks first to last until the visitor returns false. A visitor that
    // throws counts as one that returned true.
    void ForEach(const Visitor& visitor) {
        qyn::LockGuard<COptionalLock> guard(lock_);
        for (T& element : list_) {
            try {
                if (!visitor(element)) break;
            } catch (...) {
            }
        }
    }

    // False also when the predicate throws.
    bool Exists(const Predicate& predicate) {
        qyn::LockGuard<COptionalLock> guard(lock_);
        try {
            for (const T& element : list_) {
                if (predicate(element)) return true;
            }
        } catch (...) {
        }
        return false;
    }

    // The first match, or `fallback` when none matches or the predicate throws.
    T Find(const Predicate& predicate, const T& fallback) {
        qyn::LockGuard<COptionalLock> guard(lock_);
        try {
            for (const T& element : list_) {
                if (predicate(element)) return element;
            }
        } catch (...) {
        }
        return fallback;
    }

    std::uint32_t RemoveIf(const Predicate& predicate, std::uint32_t maximum = kNoLimit) {
        return RemoveIf(predicate, RemovedAction(), maximum);
    }

    // Erases up to `maximum` matches, first to last, calling `onRemoved`
    // with each just before it leaves the list. An element whose predicate
    // or action throws stays. Returns the number erased.
    std::uint32_t RemoveIf(const Predicate& predicate, const RemovedAction& onRemoved,
                           std::uint32_t maximum = kNoLimit) {
        qyn::LockGuard<COptionalLock> guard(lock_);
        std::uint32_t removed = 0;
        for (auto it = list_.begin(); removed < maximum && it != list_.end();) {
            bool erase = false;
            try {
                if (predicate(*it)) {
                    if (onRemoved) onRemoved(*it);
                    erase = true;
                }
            } catch (...) {
            }
            if (erase) {
                it = list_.erase(it);
                ++removed;
            } else {
                ++it;
            }
        }
        return removed;
    }

private:
    COptionalLock lock_;
    std::list<T> list_ QYN_GUARDED_BY(lock_);
};
