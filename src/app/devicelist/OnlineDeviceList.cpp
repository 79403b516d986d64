/*
 * Keeps the records in a std::list in insertion order, with a QHash from upper-case MAC to list
 * iterator. A list iterator stays valid while other elements are added or erased, which lets the
 * index hold them. Each public method takes lock_ itself; PutLocked and RemoveLocked expect it to
 * be held.
 */
#include "app/devicelist/OnlineDeviceList.h"

#include <iterator>

#include "foundation/concurrency/Mutex.h"

void OnlineDeviceList::Put(const DeviceOnlivePtr& record) {
    if (!record || record->mac.isEmpty()) return;
    // The key is upper-cased before the lock is taken.
    const QString key = record->mac.toUpper();
    qyn::LockGuard<CLock> guard(lock_);
    PutLocked(record, key);
}

bool OnlineDeviceList::Remove(const QString& mac) {
    qyn::LockGuard<CLock> guard(lock_);
    return RemoveLocked(mac);
}

void OnlineDeviceList::Apply(const std::vector<QString>& gone,
                             const std::vector<DeviceOnlivePtr>& listed) {
    // The keys are made before the lock is taken: it is held for the list's
    // own steps only.
    std::vector<QString> keys;
    keys.reserve(listed.size());
    for (const DeviceOnlivePtr& record : listed) {
        // A null record gets an empty key and is skipped below, as is a record with no MAC.
        keys.push_back(record ? record->mac.toUpper() : QString());
    }
    qyn::LockGuard<CLock> guard(lock_);
    // Removals come first, so a MAC that is both gone and listed ends up present.
    for (const QString& mac : gone) RemoveLocked(mac);
    for (size_t i = 0; i < listed.size(); ++i) {
        if (!keys[i].isEmpty()) PutLocked(listed[i], keys[i]);
    }
}

void OnlineDeviceList::PutLocked(const DeviceOnlivePtr& record, const QString& key) {
    // The new record is appended before the old one is erased. A replaced device therefore moves
    // to the end: with A, B, C, putting B' gives A, C, B'.
    entries_.push_back(record);
    const auto it = index_.find(key);
    if (it != index_.end()) {
        entries_.erase(it.value());
        // The index entry is pointed at the new node; its key does not change.
        it.value() = std::prev(entries_.end());
    } else {
        index_.insert(key, std::prev(entries_.end()));
    }
}

bool OnlineDeviceList::RemoveLocked(const QString& mac) {
    const auto it = index_.find(mac.toUpper());
    // The look-up ignores case, but removal needs the stored MAC to match exactly:
    // "aa:bb:cc:dd:ee:ff" does not remove a record stored as "AA:BB:CC:DD:EE:FF".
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
        // The visitor gets a copy of the pointer, so reassigning it leaves the entry alone; the
        // record it points to is shared.
        DeviceOnlivePtr copy = entry;
        if (!visitor(copy)) break;
    }
}

bool OnlineDeviceList::Exists(const Predicate& predicate) {
    qyn::LockGuard<CLock> guard(lock_);
    for (const DeviceOnlivePtr& entry : entries_) {
        // Stops at the first record the predicate accepts.
        if (predicate(entry)) return true;
    }
    return false;
}

void OnlineDeviceList::Clear() {
    qyn::LockGuard<CLock> guard(lock_);
    // Clears the index along with the list, so no stored iterator outlives its node.
    index_.clear();
    entries_.clear();
}

std::size_t OnlineDeviceList::Size() {
    qyn::LockGuard<CLock> guard(lock_);
    return entries_.size();
}
