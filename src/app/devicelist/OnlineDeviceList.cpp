#include "app/devicelist/OnlineDeviceList.h"

#include <iterator>

#include "foundation/concurrency/Mutex.h"

void OnlineDeviceList::Put(const DeviceOnlivePtr& record) {
    if (!record || record->mac.isEmpty()) return;
    const QString key = record->mac.toUpper();
    qyn::LockGuard<CLock> guard(lock_);
    entries_.push_back(record);
    const auto it = index_.find(key);
    if (it != index_.end()) {
        entries_.erase(it.value());
        it.value() = std::prev(entries_.end());
    } else {
        index_.insert(key, std::prev(entries_.end()));
    }
}

bool OnlineDeviceList::Remove(const QString& mac) {
    qyn::LockGuard<CLock> guard(lock_);
    const auto it = index_.find(mac.toUpper());
    if (it == index_.end() || (*it.value())->mac != mac) return false;
    entries_.erase(it.value());
    index_.erase(it);
    return true;
}

DeviceOnlivePtr OnlineDeviceList::Find(const QString& mac) {
    if (mac.isEmpty()) return {};
    qyn::LockGuard<CLock> guard(lock_);
    const auto it = index_.constFind(mac.toUpper());
    return it == index_.cend() ? DeviceOnlivePtr{} : *it.value();
}

void OnlineDeviceList::ForEach(const Visitor& visitor) {
    qyn::LockGuard<CLock> guard(lock_);
    for (const DeviceOnlivePtr& entry : entries_) {
        DeviceOnlivePtr copy = entry;
        if (!visitor(copy)) break;
    }
}

bool OnlineDeviceList::Exists(const Predicate& predicate) {
    qyn::LockGuard<CLock> guard(lock_);
    for (const DeviceOnlivePtr& entry : entries_) {
        if (predicate(entry)) return true;
    }
    return false;
}

void OnlineDeviceList::Clear() {
    qyn::LockGuard<CLock> guard(lock_);
    index_.clear();
    entries_.clear();
}

std::size_t OnlineDeviceList::Size() {
    qyn::LockGuard<CLock> guard(lock_);
    return entries_.size();
}
