/*
 * Keeps the entry count each source holds in the device table and rations the shared signature
 * checks. sourcesWith_ counts sources per entry count, so Fullest reads its last key. A shared
 * check must pass, in order: the pause set by CheckFailed, the second's cap, a token bucket
 * refilled from elapsed time and held back by Stalled, and a per-source quota.
 */
#include "findra/SourceLimits.h"

#include <algorithm>

namespace qyn::search {

namespace {

constexpr auto kSecond = std::chrono::seconds(1);
constexpr auto kFirstPause = std::chrono::seconds(4);
constexpr auto kLongestPause = std::chrono::seconds(64);
// The bucket counts in check-nanoseconds: a check takes 10^9 of them, and
// each nanosecond adds as many as the shared checks a second.
constexpr int64_t kCheck = 1'000'000'000;

}  // namespace

SourceLimits::SourceLimits(int entriesPerSource, int checksPerSecond, size_t maxSources,
                           int checksInAll, int bucketPerSecond)
    : entriesPerSource_(entriesPerSource),
      checksPerSecond_(checksPerSecond),
      maxSources_(maxSources),
      checksInAll_(std::max(1, checksInAll)),
      bucketPerSecond_(std::max(1, bucketPerSecond)) {}

int SourceLimits::Entries(in_addr_t source) const {
    auto it = entries_.find(source);
    return it != entries_.end() ? it->second : 0;
}

int SourceLimits::Fullest() const {
    return sourcesWith_.empty() ? 0 : sourcesWith_.rbegin()->first;
}

bool SourceLimits::AtBudget(in_addr_t source) const {
    return Entries(source) >= entriesPerSource_;
}

bool SourceLimits::TakeEntry(in_addr_t source) {
    if (AtBudget(source)) return false;
    ForceEntry(source);
    return true;
}

void SourceLimits::ForceEntry(in_addr_t source) {
    int& n = entries_[source];
    // A source's first entry has no old count to move out of. Otherwise the source moves from
    // bucket n to n+1, and an emptied bucket is erased so Fullest only reads a count someone
    // holds.
    if (n > 0 && --sourcesWith_[n] == 0) sourcesWith_.erase(n);
    ++n;
    ++sourcesWith_[n];
}

void SourceLimits::ReleaseEntry(in_addr_t source) {
    auto it = entries_.find(source);
    if (it == entries_.end()) return;
    const int n = it->second;
    if (--sourcesWith_[n] == 0) sourcesWith_.erase(n);
    if (n <= 1) {
        entries_.erase(it);
        return;
    }
    it->second = n - 1;
    ++sourcesWith_[n - 1];
}

bool SourceLimits::SecondOver(Clock::time_point now) const {
    return !started_ || now - secondStart_ >= kSecond;
}

void SourceLimits::NewSecond(Clock::time_point now) {
    started_ = true;
    secondStart_ = now;
    usedInAll_ = 0;
    sharedBy_.clear();
    for (auto p = paused_.begin(); p != paused_.end();) {
        // A pause is kept until 64 s after it ends, so a repeat failure within that time continues
        // from its strikes. After that it starts again at 4 s.
        p = now - p->second.until >= kLongestPause ? paused_.erase(p) : std::next(p);
    }
}

bool SourceLimits::Refuse() {
    ++refused_;
    return false;
}

void SourceLimits::SetChecksInAll(int checksInAll) {
    checksInAll_ = std::max(1, checksInAll);
    // Lowering the rate shrinks the bucket, so tokens above the new depth are dropped.
    tokens_ = std::min(tokens_, BucketDepth() * kCheck);
}

int64_t SourceLimits::BucketDepth() const {
    return std::max(1, checksInAll_ / bucketPerSecond_);
}

// Never filled before, the bucket fills up at once: its last filling counts
// from the clock's start, more than a second ago.
void SourceLimits::Refill(Clock::time_point now) {
    if (now <= filledAt_) return;
    const int64_t full = BucketDepth() * kCheck;
    const int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::min<Clock::duration>(now - filledAt_, kSecond))
                              .count();
    // Elapsed time is capped at one second, so at 2000 checks a second the product is at most 2e12
    // and fits in int64. Example: 250 ms at that rate adds 500 checks, the default depth.
    tokens_ = std::min(full, tokens_ + nanos * checksInAll_);
    filledAt_ = now;
}

// The time up to `from` counts as ever; from then on, none until `until`.
void SourceLimits::Stalled(Clock::time_point from, Clock::time_point until) {
    Refill(from);
    // max keeps filledAt_ from moving back when a later stall was already recorded.
    filledAt_ = std::max(filledAt_, until);
}

bool SourceLimits::Paused(in_addr_t source, Clock::time_point now) const {
    auto p = paused_.find(source);
    return p != paused_.end() && now < p->second.until;
}

bool SourceLimits::TakeCheck(in_addr_t source, Clock::time_point now, bool answer) {
    if (SecondOver(now)) NewSecond(now);
    if (Paused(source, now)) return Refuse();
    // Example at 2000: answers may use all 2000 checks of the second and other datagrams 1500.
    // With a depth of 500, the token test below needs 1 check's worth for an answer and 126 for
    // others.
    const int cap = answer ? checksInAll_ : checksInAll_ - checksInAll_ / 4;
    if (usedInAll_ >= cap) return Refuse();
    // Other datagrams leave a quarter of the bucket to answers.
    Refill(now);
    if (tokens_ < (1 + (answer ? 0 : BucketDepth() / 4)) * kCheck) return Refuse();
    auto it = sharedBy_.find(source);
    if (it == sharedBy_.end()) {
        // Past maxSources_, a new source shares the quota kept under 0.
        if (sharedBy_.size() >= maxSources_) source = 0;
        it = sharedBy_.try_emplace(source, 0).first;
    }
    if (it->second >= checksPerSecond_) return Refuse();
    ++it->second;
    tokens_ -= kCheck;
    ++usedInAll_;
    return true;
}

void SourceLimits::CheckFailed(in_addr_t source, Clock::time_point now) {
    auto it = paused_.find(source);
    if (it == paused_.end()) {
        if (paused_.size() >= kMaxPaused) return;  // past the cap: the address budget holds
        it = paused_.try_emplace(source).first;
    }
    Pause& p = it->second;
    p.strikes = std::min(p.strikes + 1, 5);
    p.until = now + std::min<Clock::duration>(kFirstPause * (1 << (p.strikes - 1)), kLongestPause);
}

}  // namespace qyn::search
