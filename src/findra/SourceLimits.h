// What senders may cost the search library: the entries a source address
// holds in the device table, and the shared signature checks a second (the
// checks that are no listed device's own: DatagramAdmission keeps those
// apart). Shared checks are at most so many per address, and a quarter of
// them is kept for answers to our searches (a device that comes up is
// listed through a flood of other datagrams). A source whose signature
// failed gets no shared check for a while. Shared checks come out of a
// bucket that fills at the shared rate and holds a part of a second's worth
// (a quarter unless told otherwise): a fleet that answers a search at once
// is checked at once, while a flood's checks are spread over the second and
// never hold the thread long enough for the socket to overflow.
// Invariant: the bucket fills only for time in which a shared check could
// have been taken. Time the thread was held in a check past what one is
// expected to hold it, or the admission's windows had room for none, adds
// nothing (Stalled), so no stall turns into a burst: after a hold of any
// length the shared checks come at the rate they came before it, and
// answers keep their share. The fault was a bucket that filled while no
// check could be taken: when the checks resumed it was full, other
// datagrams, which in a steady flood get none, took three quarters of it at
// once, and the shared pool they spent was the answers' for two seconds
// (the second's, and through the window of the last second the next). What
// exceeds a budget is dropped unchecked and counted. The per-second counts
// are swept once a second, never walked per datagram.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>

namespace qyn::search {

class SourceLimits {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int kEntriesPerSource = 64;
    static constexpr int kChecksPerSecond = 200;  // per source, shared checks
    static constexpr int kChecksInAll = 2000;     // per second, shared checks
    static constexpr size_t kMaxPaused = 65536;   // sources paused for a bad signature
    static constexpr int kBucketPerSecond = 4;    // the bucket: a quarter second

    explicit SourceLimits(int entriesPerSource = kEntriesPerSource,
                          int checksPerSecond = kChecksPerSecond, size_t maxSources = 4096,
                          int checksInAll = kChecksInAll, int bucketPerSecond = kBucketPerSecond);

    bool AtBudget(in_addr_t source) const;
    int Entries(in_addr_t source) const;
    // The most entries any one source holds (0 with none).
    int Fullest() const;
    // One more entry for the source; false at its budget.
    [[nodiscard]] bool TakeEntry(in_addr_t source);
    // One more entry even past the budget: a pinned device that moved.
    void ForceEntry(in_addr_t source);
    void ReleaseEntry(in_addr_t source);

    // A new second: the counts of the last one are dropped. Paused sources
    // whose time is long over are forgotten. Called at most once a second;
    // TakeCheck starts the second itself when nobody did.
    void NewSecond(Clock::time_point now);
    bool SecondOver(Clock::time_point now) const;
    // The shared checks a second from now on (the bucket's depth follows).
    void SetChecksInAll(int checksInAll);
    int ChecksInAll() const { return checksInAll_; }
    // Shared checks taken in the current second.
    int UsedThisSecond() const { return usedInAll_; }

    // One shared signature check for the source in the current second;
    // false when the source's or everyone's checks are spent, or the source
    // is paused. `answer`: an ANSWER to one of our PROBEs.
    [[nodiscard]] bool TakeCheck(in_addr_t source, Clock::time_point now, bool answer = false);
    // No shared check could be taken from `from` up to `until`: the thread
    // was held past what a check is expected to hold it, or the admission's
    // windows had room for none. That time adds nothing to the bucket.
    void Stalled(Clock::time_point from, Clock::time_point until);
    // A shared check from the source found a bad signature: its shared
    // checks pause, longer at each repeat (4 s doubling to 64 s).
    void CheckFailed(in_addr_t source, Clock::time_point now);
    // Whether the source's shared checks are paused for a bad signature.
    bool Paused(in_addr_t source, Clock::time_point now) const;

    uint64_t ChecksRefused() const { return refused_; }

private:
    struct Pause {
        Clock::time_point until{};
        int strikes = 0;
    };
    bool Refuse();
    // Fills the bucket for the time since it was last filled.
    void Refill(Clock::time_point now);
    int64_t BucketDepth() const;  // in checks

    int entriesPerSource_;
    int checksPerSecond_;
    size_t maxSources_;
    int checksInAll_;
    int bucketPerSecond_;
    std::unordered_map<in_addr_t, int> entries_;
    std::map<int, int> sourcesWith_;  // entry count -> sources holding that many

    // The current second.
    Clock::time_point secondStart_{};
    bool started_ = false;
    int usedInAll_ = 0;
    Clock::time_point filledAt_{};
    int64_t tokens_ = 0;  // the bucket's checks now, in nanoseconds of the shared rate
    // Source 0 stands for every source past the cap (forged addresses must
    // not grow the map without bound).
    std::unordered_map<in_addr_t, int> sharedBy_;
    std::unordered_map<in_addr_t, Pause> paused_;
    uint64_t refused_ = 0;
};

}  // namespace qyn::search
