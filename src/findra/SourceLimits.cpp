#include "findra/SourceLimits.h"

#include <iterator>

namespace qyn::search {

SourceLimits::SourceLimits(int entriesPerSource, int checksPerSecond, size_t maxSources)
    : entriesPerSource_(entriesPerSource),
      checksPerSecond_(checksPerSecond),
      maxSources_(maxSources) {}

int SourceLimits::Entries(in_addr_t source) const {
    auto it = entries_.find(source);
    return it != entries_.end() ? it->second : 0;
}

bool SourceLimits::AtBudget(in_addr_t source) const {
    return Entries(source) >= entriesPerSource_;
}

bool SourceLimits::TakeEntry(in_addr_t source) {
    if (AtBudget(source)) return false;
    ++entries_[source];
    return true;
}

void SourceLimits::ForceEntry(in_addr_t source) {
    ++entries_[source];
}

void SourceLimits::ReleaseEntry(in_addr_t source) {
    auto it = entries_.find(source);
    if (it != entries_.end() && --it->second <= 0) entries_.erase(it);
}

bool SourceLimits::TakeCheck(in_addr_t source, Clock::time_point now) {
    const auto second = std::chrono::seconds(1);
    auto it = windows_.find(source);
    if (it == windows_.end()) {
        if (windows_.size() >= maxSources_) {
            // Windows of a quiet second are forgotten first.
            for (auto w = windows_.begin(); w != windows_.end();) {
                w = now - w->second.start >= second ? windows_.erase(w) : std::next(w);
            }
        }
        if (windows_.size() >= maxSources_) source = 0;
        it = windows_.try_emplace(source, Window{now, 0}).first;
    }
    Window& w = it->second;
    if (now - w.start >= second) w = Window{now, 0};
    if (w.checks >= checksPerSecond_) {
        ++refused_;
        return false;
    }
    ++w.checks;
    return true;
}

}  // namespace qyn::search
