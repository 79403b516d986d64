// The identities the search library pinned in its session, one per MAC,
// with the highest freshness pair (boot number, sequence) it accepted from
// each. A pin is never forgotten to make room for another: when the map is
// full, a new MAC stays unpinned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "findra/Dsp1Codec.h"

namespace qyn::search {

class IdentityPins {
public:
    static constexpr size_t kDefaultCapacity = 65536;

    struct Pin {
        dsp1::Key identity{};
        uint32_t boot = 0;
        uint32_t sequence = 0;
    };

    explicit IdentityPins(size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

    const Pin* Find(uint64_t mac) const;
    // Pins `identity` for the MAC with the datagram's pair; false when the
    // MAC is pinned already or the map is full.
    [[nodiscard]] bool Add(uint64_t mac, const dsp1::Key& identity, uint32_t boot,
                           uint32_t sequence);
    // True when the MAC is not pinned or the pair is newer than the highest
    // accepted for it.
    bool Fresh(uint64_t mac, uint32_t boot, uint32_t sequence) const;
    // Takes the pair as the highest accepted (a pair not newer is ignored).
    void Accept(uint64_t mac, uint32_t boot, uint32_t sequence);
    size_t Size() const { return pins_.size(); }
    bool Full() const { return pins_.size() >= capacity_; }

private:
    size_t capacity_;
    std::unordered_map<uint64_t, Pin> pins_;
};

}  // namespace qyn::search
