// The search's row changes (found, gone, changed), gathered on the search
// thread and handed to the GUI thread in batches, at most one a period: a
// flood or a churn of devices costs the GUI thread a bounded number of
// batches a second, each holding one change per MAC.
//
// Per MAC the batch keeps the latest record and what the events meant: the
// final state (listed or gone), whether the device went gone before it (its
// row goes first), and whether a found event came (the upgrade waits for a
// device found again after its restart).
//
// Threads: any; every member runs under one lock and calls nothing outside.
#pragma once

#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

#include "app/devicelist/DeviceOnliveInfo.h"
#include "foundation/concurrency/Mutex.h"

struct SearchRowChange {
    DeviceOnlivePtr record;      // the latest record of the MAC
    DeviceOnlivePtr goneRecord;  // the last gone one; null when the device did not go
    bool gone = false;           // the final state: gone, else listed
    bool found = false;          // a found event came in the batch
};

class SearchRowBatch {
public:
    enum class Event { kFound, kChanged, kGone };

    // nowMs: a steady clock in milliseconds; periodMs: the shortest time
    // between two batches handed over.
    SearchRowBatch(int64_t periodMs, std::function<int64_t()> nowMs);

    // Adds one event. True when the caller must arrange a hand-over: the
    // first event since the last take. A record without a MAC is ignored.
    [[nodiscard]] bool add(Event event, const DeviceOnlivePtr& record);
    // Milliseconds until the batch may be taken, 0 when now.
    [[nodiscard]] int64_t dueInMs() const;
    // The batch, in the order the MACs first came, when it is due; empty
    // (and the hand-over still arranged) when not. Taking starts the period.
    [[nodiscard]] std::vector<SearchRowChange> take();
    // True when nothing waits and no hand-over is arranged.
    [[nodiscard]] bool idle() const;

private:
    const int64_t periodMs_;
    const std::function<int64_t()> nowMs_;
    mutable qyn::Mutex lock_;
    std::vector<SearchRowChange> changes_ QYN_GUARDED_BY(lock_);
    QHash<QString, size_t> index_ QYN_GUARDED_BY(lock_);  // upper-case MAC -> change
    bool armed_ QYN_GUARDED_BY(lock_) = false;
    bool taken_ QYN_GUARDED_BY(lock_) = false;  // a batch was taken at takenAt_
    int64_t takenAt_ QYN_GUARDED_BY(lock_) = 0;
};
