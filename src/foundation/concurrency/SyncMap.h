// An ordered map whose every operation runs under its lock.
#pragma once

#include "foundation/concurrency/Mutex.h"
#include "foundation/concurrency/OptionalLock.h"

#include <cstddef>
#include <map>

template <typename K, typename V>
class CSyncMap {
public:
    explicit CSyncMap(bool threadSafe = true) : lock_(threadSafe) {}
    ~CSyncMap() = default;
    CSyncMap(const CSyncMap&) = delete;
    CSyncMap& operator=(const CSyncMap&) = delete;

    // A key that is present keeps its value.
    void Insert(const K& key, const V& value) {
        qyn::LockGuard<COptionalLock> guard(lock_);
        map_.emplace(key, value);
    }

    // 0 or 1.
    std::size_t Erase(const K& key) {
        qyn::LockGuard<COptionalLock> guard(lock_);
        return map_.erase(key);
    }

    // Copies the value out; false when the key is absent.
    bool Find(const K& key, V& value) {
        qyn::LockGuard<COptionalLock> guard(lock_);
        auto it = map_.find(key);
        if (it == map_.end()) return false;
        value = it->second;
        return true;
    }

private:
    COptionalLock lock_;
    std::map<K, V> map_ QYN_GUARDED_BY(lock_);
};
