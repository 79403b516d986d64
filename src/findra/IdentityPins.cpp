/*
 * Remembers, per MAC, the identity key first pinned for it and the highest (boot, sequence) pair
 * accepted from it, with pairs ordered by dsp1::Newer.
 */
#include "findra/IdentityPins.h"

namespace qyn::search {

const IdentityPins::Pin* IdentityPins::Find(uint64_t mac) const {
    auto it = pins_.find(mac);
    return it != pins_.end() ? &it->second : nullptr;
}

bool IdentityPins::Add(uint64_t mac, const dsp1::Key& identity, uint32_t boot, uint32_t sequence) {
    // A MAC already pinned keeps its identity: a second Add never replaces it, even with another
    // key.
    if (Full() || pins_.count(mac) != 0) return false;
    pins_.emplace(mac, Pin{identity, boot, sequence});
    return true;
}

bool IdentityPins::Fresh(uint64_t mac, uint32_t boot, uint32_t sequence) const {
    const Pin* pin = Find(mac);
    return pin == nullptr || dsp1::Newer(boot, sequence, pin->boot, pin->sequence);
}

void IdentityPins::Accept(uint64_t mac, uint32_t boot, uint32_t sequence) {
    auto it = pins_.find(mac);
    // Only Add creates pins, so an unpinned MAC is ignored here.
    if (it == pins_.end() || !dsp1::Newer(boot, sequence, it->second.boot, it->second.sequence)) {
        return;
    }
    it->second.boot = boot;
    it->second.sequence = sequence;
}

}  // namespace qyn::search
