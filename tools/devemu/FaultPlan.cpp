/*
 * Keeps one device's injected faults per road under one lock: set by always or onAttempt, taken
 * one per attempt by next, handed back by putBack. next prefers a put-back fault, then the fault
 * for this attempt's number, then the road's standing fault, else a default Fault of kind None.
 */
#include "devemu/FaultPlan.h"

namespace devemu {

void FaultPlan::always(Road road, Fault fault) {
    std::lock_guard g(m_lock);
    m_always[static_cast<int>(road)] = fault;
}

void FaultPlan::onAttempt(Road road, int attempt, Fault fault) {
    std::lock_guard g(m_lock);
    m_byAttempt[{static_cast<int>(road), attempt}] = fault;
}

void FaultPlan::clear() {
    std::lock_guard g(m_lock);
    m_always.clear();
    m_byAttempt.clear();
    m_pending.clear();
}

Fault FaultPlan::next(Road road) {
    std::lock_guard g(m_lock);
    int r = static_cast<int>(road);
    if (auto it = m_pending.find(r); it != m_pending.end()) {
        Fault f = it->second;
        m_pending.erase(it);
        return f;
    }
    // Counted only when nothing was put back, so a returned fault does not use up an attempt
    // number; clear keeps the counts, so attempt numbers go on rising after it.
    int n = ++m_counts[r];
    if (auto it = m_byAttempt.find({r, n}); it != m_byAttempt.end()) return it->second;
    if (auto it = m_always.find(r); it != m_always.end()) return it->second;
    return {};
}

void FaultPlan::putBack(Road road, Fault fault) {
    std::lock_guard g(m_lock);
    m_pending[static_cast<int>(road)] = fault;
}

int FaultPlan::attempts(Road road) const {
    std::lock_guard g(m_lock);
    auto it = m_counts.find(static_cast<int>(road));
    return it == m_counts.end() ? 0 : it->second;
}

}  // namespace devemu
