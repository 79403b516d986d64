/*
 * Keeps an ordered, mutex-guarded record of device requests that threads may add to and read at
 * once. Each reader takes the lock and returns a copy or a count, so no caller holds a reference
 * into the vector. Once a million entries are held, each add drops the oldest thousand. toText
 * hands back a position, so repeated calls can print only what was added since the last one.
 */
#include "devemu/Transcript.h"

namespace devemu {

void Transcript::add(TranscriptEntry e) {
    std::lock_guard g(m_lock);
    // Bounded so that a long benchmark run does not grow without end.
    if (m_entries.size() >= 1'000'000) m_entries.erase(m_entries.begin(), m_entries.begin() + 1000);
    m_entries.push_back(std::move(e));
}

std::vector<TranscriptEntry> Transcript::entries() const {
    std::lock_guard g(m_lock);
    return m_entries;
}

std::vector<TranscriptEntry> Transcript::entriesFor(const std::string& mac) const {
    std::lock_guard g(m_lock);
    std::vector<TranscriptEntry> out;
    for (auto& e : m_entries)
        if (e.mac == mac) out.push_back(e);
    return out;
}

size_t Transcript::count(const std::string& mac, const std::string& prefix) const {
    std::lock_guard g(m_lock);
    size_t n = 0;
    for (auto& e : m_entries)
        if ((mac.empty() || e.mac == mac) && e.request.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
}

void Transcript::clear() {
    std::lock_guard g(m_lock);
    m_entries.clear();
}

std::string Transcript::toText(std::size_t from, std::size_t* end) const {
    std::lock_guard g(m_lock);
    std::string s;
    // The end position is read under the same lock as the loop, so it counts exactly the entries
    // printed here.
    if (end) *end = m_entries.size();
    // A `from` at or past the size prints nothing; with three entries and from = 1, lines for
    // entries 1 and 2 come out and *end becomes 3.
    for (std::size_t i = from; i < m_entries.size(); ++i) {
        const auto& e = m_entries[i];
        // Optional parts follow only when set, so a probe prints like "m1 dsp1 PROBE -> 0".
        s += e.mac + " " + e.road + " " + e.request;
        if (!e.credentials.empty()) s += " credentials:" + e.credentials;
        if (!e.arrival.empty()) s += " at:" + e.arrival;
        if (e.bodyLength >= 0) s += " body:" + std::to_string(e.bodyLength);
        s += " -> " + std::to_string(e.result) + "\n";
    }
    return s;
}

}  // namespace devemu
