// The window's found devices, one record per MAC, in the order they were
// last listed, with an index by upper-case MAC: a search event and a look-up
// by MAC take the same short time however many devices are listed.
//
// Threads: any. Every operation, callbacks included, runs under one
// recursive lock: a callback may read the list again but must not change it,
// nor wait for a thread that needs it.
#pragma once

#include <QHash>
#include <QString>

#include <cstddef>
#include <functional>
#include <list>
#include <vector>

#include "app/devicelist/DeviceOnliveInfo.h"
#include "foundation/concurrency/Lock.h"

class OnlineDeviceList {
public:
    using Visitor = std::function<bool(DeviceOnlivePtr&)>;
    using Predicate = std::function<bool(const DeviceOnlivePtr&)>;

    OnlineDeviceList() = default;
    OnlineDeviceList(const OnlineDeviceList&) = delete;
    OnlineDeviceList& operator=(const OnlineDeviceList&) = delete;

    // The record goes in last, and the record it replaces (the same MAC in
    // any letter case) goes out in the same step: a look-up meanwhile finds
    // one of them, never none. A null record or one without a MAC is ignored.
    void Put(const DeviceOnlivePtr& record);
    // Takes out the record whose MAC is exactly mac; false when there is none.
    bool Remove(const QString& mac);
    // Takes out the records of gone (as Remove), then puts in each of listed
    // (as Put), all under one taking of the lock: a batch of rows costs its
    // caller one wait for a reader, not one per row.
    void Apply(const std::vector<QString>& gone, const std::vector<DeviceOnlivePtr>& listed);
    // The record of the MAC in any letter case; null when none.
    DeviceOnlivePtr Find(const QString& mac);
    // Walks first to last until the visitor returns false. The visitor gets
    // the list's pointer by value: changing the pointer changes no entry.
    void ForEach(const Visitor& visitor);
    bool Exists(const Predicate& predicate);
    void Clear();
    std::size_t Size();

private:
    using Entries = std::list<DeviceOnlivePtr>;

    void PutLocked(const DeviceOnlivePtr& record, const QString& key) QYN_REQUIRES(lock_);
    bool RemoveLocked(const QString& mac) QYN_REQUIRES(lock_);

    CLock lock_;
    Entries entries_ QYN_GUARDED_BY(lock_);
    QHash<QString, Entries::iterator> index_ QYN_GUARDED_BY(lock_);  // upper-case MAC
};
