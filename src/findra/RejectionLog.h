// Rejected datagrams counted per source address, so that a flood from one
// sender writes one log line per period with a count instead of a line per
// datagram.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qyn::search {

class RejectionLog {
public:
    using Clock = std::chrono::steady_clock;

    // What one log line says. Source 0 stands for every source beyond the
    // cap on sources followed one by one.
    struct Line {
        in_addr_t source = 0;  // network order
        uint64_t count = 0;
        std::string reason;  // of the last rejection counted
    };

    explicit RejectionLog(std::chrono::milliseconds every, size_t maxSources = 256);

    // Counts one rejection. The first of a source's period is reported at
    // once; later ones are summed into the next line.
    std::optional<Line> Count(in_addr_t source, std::string_view reason, Clock::time_point now);
    // Lines for the counts whose period ended (every count still held when
    // `all`, at shut-down); sources with a quiet period are forgotten.
    std::vector<Line> Due(Clock::time_point now, bool all = false);
    size_t Sources() const { return sources_.size(); }

private:
    struct Entry {
        Clock::time_point quietUntil = Clock::time_point::min();
        uint64_t pending = 0;
        std::string reason;
    };

    std::chrono::milliseconds every_;
    size_t maxSources_;
    std::unordered_map<in_addr_t, Entry> sources_;
};

}  // namespace qyn::search
