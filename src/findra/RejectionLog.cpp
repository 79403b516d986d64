/*
 * Limits rejection log lines to one per source per quiet period. Count reports a rejection at once
 * when its source is quiet and otherwise only counts it. Due later reports the counts whose period
 * has ended and forgets idle sources.
 */
#include "findra/RejectionLog.h"

namespace qyn::search {

RejectionLog::RejectionLog(std::chrono::milliseconds every, size_t maxSources)
    : every_(every), maxSources_(maxSources) {}

std::optional<RejectionLog::Line> RejectionLog::Count(in_addr_t source, std::string_view reason,
                                                      Clock::time_point now) {
    auto it = sources_.find(source);
    if (it == sources_.end()) {
        // Forged source addresses must not grow the table without bound.
        if (sources_.size() >= maxSources_) source = 0;
        it = sources_.try_emplace(source).first;
    }
    Entry& e = it->second;
    ++e.pending;
    // Only the latest reason is kept for a batch.
    e.reason.assign(reason);
    if (now < e.quietUntil) return std::nullopt;
    Line line{source, e.pending, e.reason};
    e.pending = 0;
    e.quietUntil = now + every_;
    return line;
}

std::vector<RejectionLog::Line> RejectionLog::Due(Clock::time_point now, bool all) {
    std::vector<Line> out;
    for (auto it = sources_.begin(); it != sources_.end();) {
        Entry& e = it->second;
        if (e.pending > 0 && (all || now >= e.quietUntil)) {
            out.push_back({it->first, e.pending, e.reason});
            e.pending = 0;
            e.quietUntil = now + every_;
        } else if (e.pending == 0 && now >= e.quietUntil) {
            it = sources_.erase(it);
            continue;
        }
        ++it;
    }
    return out;
}

}  // namespace qyn::search
