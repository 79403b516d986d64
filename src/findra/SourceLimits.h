// What one source address may cost the search library: the entries it holds
// in the device table, and the signature checks it gets per second (the
// rest of its datagrams are dropped unchecked and counted).
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace qyn::search {

class SourceLimits {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int kEntriesPerSource = 64;
    static constexpr int kChecksPerSecond = 200;

    explicit SourceLimits(int entriesPerSource = kEntriesPerSource,
                          int checksPerSecond = kChecksPerSecond, size_t maxSources = 4096);

    bool AtBudget(in_addr_t source) const;
    int Entries(in_addr_t source) const;
    // One more entry for the source; false at its budget.
    [[nodiscard]] bool TakeEntry(in_addr_t source);
    // One more entry even past the budget: a pinned device that moved.
    void ForceEntry(in_addr_t source);
    void ReleaseEntry(in_addr_t source);

    // One signature check for the source in the current second; false when
    // its checks of this second are spent.
    [[nodiscard]] bool TakeCheck(in_addr_t source, Clock::time_point now);
    uint64_t ChecksRefused() const { return refused_; }

private:
    struct Window {
        Clock::time_point start{};
        int checks = 0;
    };

    int entriesPerSource_;
    int checksPerSecond_;
    size_t maxSources_;
    std::unordered_map<in_addr_t, int> entries_;
    // Source 0 stands for every source past the cap (forged addresses must
    // not grow the map without bound).
    std::unordered_map<in_addr_t, Window> windows_;
    uint64_t refused_ = 0;
};

}  // namespace qyn::search
