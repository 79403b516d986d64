/*
 * Folds each event into one change slot per upper-cased MAC, and index_ keeps the slots in
 * first-seen order. The first add after a take arms a single hand-over. take drains the slots and
 * restarts the period, and dueInMs tells the caller how long to wait before taking.
 */
#include "app/devicelist/SearchRowBatch.h"

#include <utility>

SearchRowBatch::SearchRowBatch(int64_t periodMs, std::function<int64_t()> nowMs)
    : periodMs_(periodMs), nowMs_(std::move(nowMs)) {}

bool SearchRowBatch::add(Event event, const DeviceOnlivePtr& record) {
    if (!record || record->mac.isEmpty()) return false;
    // Upper-casing makes MACs that differ only in letter case share one change.
    const QString key = record->mac.toUpper();
    qyn::LockGuard guard(lock_);
    auto it = index_.find(key);
    if (it == index_.end()) {
        // The new slot's index is the vector's size before the append, which keeps index_ in step
        // with changes_.
        it = index_.insert(key, changes_.size());
        changes_.emplace_back();
    }
    SearchRowChange& change = changes_[it.value()];
    change.record = record;
    switch (event) {
        case Event::kGone:
            change.gone = true;
            change.goneRecord = record;
            break;
        case Event::kFound:
            change.found = true;
            // A later found event cancels an earlier gone one, but goneRecord stays, so the old
            // row is still removed first.
            change.gone = false;
            break;
        case Event::kChanged:
            change.gone = false;
            break;
    }
    if (armed_) return false;
    armed_ = true;
    return true;
}

int64_t SearchRowBatch::dueInMs() const {
    qyn::LockGuard guard(lock_);
    if (!taken_) return 0;
    const int64_t left = takenAt_ + periodMs_ - nowMs_();
    return left > 0 ? left : 0;
}

std::vector<SearchRowChange> SearchRowBatch::take() {
    const int64_t now = nowMs_();
    qyn::LockGuard guard(lock_);
    // Inside the period nothing is drained and armed_ stays set, so the caller tries again after
    // dueInMs.
    if (taken_ && now - takenAt_ < periodMs_) return {};
    std::vector<SearchRowChange> batch;
    batch.swap(changes_);
    index_.clear();
    armed_ = false;
    taken_ = true;
    takenAt_ = now;
    return batch;
}

bool SearchRowBatch::idle() const {
    qyn::LockGuard guard(lock_);
    return !armed_ && changes_.empty();
}
