#include "findra/DatagramAdmission.h"

#include <algorithm>

#include "findra/Dsp1Codec.h"

namespace qyn::search {

namespace {

constexpr auto kSecond = std::chrono::seconds(1);
constexpr auto kFirstPause = std::chrono::seconds(4);
constexpr auto kLongestPause = std::chrono::seconds(64);
// The running figure of a check's cost moves by an eighth of each new one.
constexpr int64_t kCostWeight = 8;
// A check counts in the running figures for at most this many times the
// figure or the check before it, as that one counted.
constexpr int64_t kSampleBound = 2;
// The figures stay within what the smallest window (the answers' quarter of
// the shared half) takes in a second, so that every window has room for a
// check when no check of the last second is in it.
constexpr int64_t kMostNanos = DatagramAdmission::kCoreShareNanos / 8;
constexpr int64_t kMostWall = DatagramAdmission::kWallShareNanos / 8;

}  // namespace

DatagramAdmission::DatagramAdmission(Now now, Budgets budgets)
    : now_(std::move(now)),
      ceiling_(std::max(2, budgets.ceiling)),
      sources_(budgets.entriesPerSource, budgets.sharedPerSource, budgets.maxSources,
               ceiling_ - ceiling_ / 2, kSharedBucketPerSecond),
      cap_(ceiling_),
      cpuCap_(ceiling_),
      next_(ring_.end()),
      slotAt_(Now_()),
      waitingBudget_(budgets.waitingBytes),
      documentBudget_(budgets.documentBytes),
      avgNanos_(std::min<int64_t>(
          budgets.checkCost.count() > 0 ? budgets.checkCost.count() : kCoreShareNanos / ceiling_,
          kMostNanos)),
      avgWall_(avgNanos_),
      lastNanos_(avgNanos_),
      lastWall_(avgWall_) {}

DatagramAdmission::Clock::time_point DatagramAdmission::Now_() const {
    return now_ ? now_() : Clock::now();
}

void DatagramAdmission::Window::Add(Clock::time_point at, Cost cost) {
    taken.push_back({at, cost.nanos, cost.wall});
    ++count;
    nanos += cost.nanos;
    wall += cost.wall;
}

void DatagramAdmission::Window::Expire(Clock::time_point now) {
    while (!taken.empty() && now - taken.front().at >= kSecond) {
        --count;
        nanos -= taken.front().nanos;
        wall -= taken.front().wall;
        taken.pop_front();
    }
}

bool DatagramAdmission::Window::Room(int checks, Cost budget, Cost cost) const {
    return count < checks && nanos + cost.nanos <= budget.nanos && wall + cost.wall <= budget.wall;
}

void DatagramAdmission::Expire(Clock::time_point now) {
    ownWindow_.Expire(now);
    sharedWindow_.Expire(now);
    answerWindow_.Expire(now);
}

// The own pool's half of a core's quarter and of the thread's wall time's
// half, in any second up to now, at most as many as the CPU share lets in.
// The wall time is bounded by what the checks really held the thread, not
// by a count from a running figure of it as well: on a busy machine one
// check the machine took the core from moves that figure far past what
// most checks hold the thread, the count then left a third of the wall
// share unspent, and a listed device's turn came far later than the share
// allows.
bool DatagramAdmission::OwnWindowRoom() const {
    return ownWindow_.Room(OwnSlots(), {kCoreShareNanos / 2, kWallShareNanos / 2}, Expected());
}

// The shared pool's half, of which other datagrams than answers leave a
// quarter. A check may hold the thread far longer than expected (the
// machine lent the core to another thread meanwhile): what others overran
// never takes the answers' quarter.
bool DatagramAdmission::SharedWindowRoom(bool answer) const {
    const int pool = SharedPool();
    const Cost budget{kCoreShareNanos - kCoreShareNanos / 2, kWallShareNanos - kWallShareNanos / 2};
    const Cost quarter{budget.nanos / 4, budget.wall / 4};
    if (!answer) {
        return sharedWindow_.Room(pool - pool / 4,
                                  {budget.nanos - quarter.nanos, budget.wall - quarter.wall},
                                  Expected());
    }
    return sharedWindow_.Room(pool, budget, Expected()) ||
           answerWindow_.Room(pool / 4, quarter, Expected());
}

// As many as a quarter of a core and half of the thread's wall time hold
// at what a check costs in each: on a machine that lends the thread a
// fraction of a core, a check holds the thread longer than it costs.
int DatagramAdmission::CapFromCost() const {
    return static_cast<int>(std::clamp<int64_t>(
        std::min(kCoreShareNanos / avgNanos_, kWallShareNanos / avgWall_), 2, ceiling_));
}

// The pools are set for the second from the cost measured so far.
void DatagramAdmission::StartSecond(Clock::time_point now) {
    started_ = true;
    secondStart_ = now;
    ownUsed_ = 0;
    cap_ = CapFromCost();
    cpuCap_ = static_cast<int>(std::clamp<int64_t>(kCoreShareNanos / avgNanos_, 2, ceiling_));
    sources_.SetChecksInAll(SharedPool());
    sources_.NewSecond(now);
    // Pauses long over are forgotten, and with them their strikes.
    for (auto& [mac, o] : own_) {
        if (o.strikes > 0 && now - o.pausedUntil >= kLongestPause) o.strikes = 0;
    }
}

void DatagramAdmission::NewSecondIfDue() {
    const Clock::time_point now = Now_();
    if (!started_ || now - secondStart_ >= kSecond) StartSecond(now);
}

void DatagramAdmission::SetListed(uint64_t mac, bool listed) {
    if (!listed) {
        auto o = own_.find(mac);
        if (o == own_.end()) return;
        const auto at = o->second.inRing;
        own_.erase(o);
        Unwait(mac);
        if (at == next_) {
            next_ = ring_.erase(at);
            if (next_ == ring_.end()) next_ = ring_.begin();
        } else {
            ring_.erase(at);
        }
        return;
    }
    auto [it, added] = own_.try_emplace(mac);
    if (!added) return;
    // One check to start with: a newly listed MAC saves up the rest.
    it->second.credit = 1;
    // Behind every MAC listed before it: the fault was an order by MAC, in
    // which MACs joining ahead of a device (a churn of identities answering
    // in turn) put its slot off again and again, far past a round.
    it->second.inRing = ring_.insert(next_, mac);
    if (next_ == ring_.end()) next_ = ring_.begin();
}

bool DatagramAdmission::OwnPaused(uint64_t mac) const {
    auto it = own_.find(mac);
    return it != own_.end() && Now_() < it->second.pausedUntil;
}

// A slot of the own pool lasts a second / own slots, longer for a check that
// costs more than the pool's share of a core lets one cost.
DatagramAdmission::Clock::duration DatagramAdmission::Slot() const {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(1'000'000'000 / std::max(1, OwnSlots())));
}

// A MAC may spend what it saved at once: the slots run at most that many
// ahead of the clock.
DatagramAdmission::Clock::duration DatagramAdmission::Ahead() const {
    return (kOwnCredit - 1) * Slot();
}

bool DatagramAdmission::SlotFree(Clock::time_point now) const {
    return !ring_.empty() && slotAt_ <= now + Ahead() && OwnWindowRoom();
}

// The ring moves on past the owner of the slot just used or let pass; an
// owner that let its slot go (not paused) saved it.
void DatagramAdmission::Step(Clock::time_point now, bool ownerUsed) {
    if (ring_.empty()) return;
    const uint64_t owner = *next_;
    Own& o = own_.at(owner);
    if (!ownerUsed && now >= o.pausedUntil && o.credit < kOwnCredit) {
        ++o.credit;
        CreditChanged(owner);
    }
    if (++next_ == ring_.end()) next_ = ring_.begin();
}

// A waiting MAC with a saved check is among those a slot its owner lets go
// may be given to, in the order they came.
void DatagramAdmission::CreditChanged(uint64_t mac) {
    auto w = waiting_.find(mac);
    if (w == waiting_.end()) return;
    if (own_.at(mac).credit > 0) {
        withCredit_.insert(w->second.key);
    } else {
        withCredit_.erase(w->second.key);
    }
}

// The free slot goes to its owner if a datagram of its waits, else to the
// first waiting MAC that saved a check.
bool DatagramAdmission::Grant(Clock::time_point now) {
    if (granted_) return true;
    if (!SlotFree(now)) return false;
    const uint64_t owner = *next_;
    if (waiting_.count(owner) != 0 && now >= own_.at(owner).pausedUntil) {
        granted_ = owner;
        return true;
    }
    for (const WaitKey& key : withCredit_) {
        const uint64_t mac = waitOrder_.at(key);
        if (now >= own_.at(mac).pausedUntil) {
            granted_ = mac;
            return true;
        }
    }
    return false;
}

// Slots that passed while nobody could use them go by: the ring moves on and
// their owners save them. With datagrams waiting, each slot in turn goes to
// one of them if it may.
void DatagramAdmission::Advance(Clock::time_point now) {
    if (ring_.empty() || granted_) return;
    // No room in the second up to now: the slots wait for it, and the ring
    // with them.
    if (!OwnWindowRoom()) {
        slotAt_ = std::max(slotAt_, now);
        return;
    }
    const Clock::duration slot = Slot();
    if (slotAt_ + slot <= now) {
        int64_t idle = (now - slotAt_) / slot;
        const auto listed = static_cast<int64_t>(ring_.size());
        // A lap at most: every waiting MAC's slot comes in it.
        for (int64_t k = waiting_.empty() ? 0 : std::min(idle, listed); k > 0; --k, --idle) {
            if (Grant(now)) return;
            Step(now, false);
            slotAt_ += slot;
        }
        // The rest pass with nobody to use them.
        if (const int64_t laps = std::min<int64_t>(idle / listed, kOwnCredit); laps > 0) {
            for (auto& [mac, o] : own_) {
                if (now >= o.pausedUntil) {
                    o.credit = static_cast<int>(std::min<int64_t>(kOwnCredit, o.credit + laps));
                    CreditChanged(mac);
                }
            }
        }
        for (int64_t k = idle % listed; k > 0; --k) Step(now, false);
        slotAt_ += idle * slot;
    }
    (void)Grant(now);
}

DatagramAdmission::Pool DatagramAdmission::TakeCheck(uint64_t mac, in_addr_t source, bool own,
                                                     bool answer, bool* mayWait) {
    NewSecondIfDue();
    const Clock::time_point now = Now_();
    Expire(now);
    lastTaken_ = nullptr;
    lastAnswer_ = false;
    lastRefusal_ = Refusal::kNone;
    if (mayWait != nullptr) *mayWait = false;
    bool ownPaused = false;
    if (own) {
        auto it = own_.find(mac);
        if (it != own_.end() && now >= it->second.pausedUntil) {
            Own& o = it->second;
            // The own checks go by slots, one listed MAC's after another's:
            // its owner's when a datagram of its waits or comes, else the
            // first that waits with a saved check, else the first that comes
            // with one. Every listed MAC's slot comes within listed / own pool
            // seconds, whatever the others send or saved.
            Advance(now);
            bool take = false;
            bool spare = false;
            if (granted_) {
                // Given while the second had room: it still must.
                take = *granted_ == mac && OwnWindowRoom();
                spare = take && mac != *next_;
            } else if (SlotFree(now)) {
                spare = mac != *next_;
                take = !spare || o.credit > 0;
            }
            if (take) {
                granted_.reset();
                if (spare) {
                    --o.credit;
                    CreditChanged(mac);
                }
                Step(now, !spare);
                slotAt_ += Slot();
                ++ownUsed_;
                ownWindow_.Add(now, Expected());
                lastTaken_ = &ownWindow_;
                return Pool::kOwn;
            }
            // Its slot comes later: the datagram may wait for it (a MAC
            // whose check failed may not).
            if (mayWait != nullptr && o.strikes == 0) *mayWait = true;
        }
        ownPaused = it != own_.end() && now < it->second.pausedUntil;
        // Past its part (or paused), a listed MAC's datagram may have a
        // shared check, but never from the part kept for answers: those
        // are for devices coming up, however many listed ones answer.
        if (it != own_.end()) answer = false;
    }
    // An answer's room is the others' and more.
    const bool anyRoom = SharedWindowRoom(true);
    const bool room = answer ? anyRoom : SharedWindowRoom(false);
    // With no room for any shared check, not even an answer's, the shared
    // bucket does not fill (SourceLimits says why).
    if (!anyRoom) {
        if (!sharedStalledSince_) sharedStalledSince_ = now;
        sources_.Stalled(*sharedStalledSince_, now);
    } else {
        sharedStalledSince_.reset();
    }
    if (room && sources_.TakeCheck(source, now, answer)) {
        sharedWindow_.Add(now, Expected());
        if (answer) answerWindow_.Add(now, Expected());
        lastTaken_ = &sharedWindow_;
        lastAnswer_ = answer;
        return Pool::kShared;
    }
    ++refused_;
    lastRefusal_ = ownPaused                      ? Refusal::kOwnPaused
                   : sources_.Paused(source, now) ? Refusal::kSourcePaused
                                                  : Refusal::kSpent;
    return Pool::kNone;
}

std::vector<uint64_t> DatagramAdmission::Wait(uint64_t mac, size_t bytes) {
    std::vector<uint64_t> dropped;
    auto o = own_.find(mac);
    if (o == own_.end()) {
        dropped.push_back(mac);
        return dropped;
    }
    auto [it, added] = waiting_.try_emplace(mac);
    if (added) {
        it->second.key = {Now_(), ++waits_};
        waitOrder_.emplace(it->second.key, mac);
        CreditChanged(mac);
    }
    waitingBytes_ = waitingBytes_ - it->second.bytes + bytes;
    it->second.bytes = bytes;
    // Bounded: one per listed MAC and the bytes' budget; the longest
    // waiting go first.
    while (!waitOrder_.empty() &&
           (waiting_.size() > own_.size() || waitingBytes_ > waitingBudget_)) {
        const uint64_t first = waitOrder_.begin()->second;
        Unwait(first);
        dropped.push_back(first);
    }
    return dropped;
}

void DatagramAdmission::Unwait(uint64_t mac) {
    auto it = waiting_.find(mac);
    if (it == waiting_.end()) return;
    if (granted_ == mac) granted_.reset();
    waitOrder_.erase(it->second.key);
    withCredit_.erase(it->second.key);
    waitingBytes_ -= it->second.bytes;
    waiting_.erase(it);
}

std::optional<uint64_t> DatagramAdmission::NextWaiting() {
    NewSecondIfDue();
    const Clock::time_point now = Now_();
    Expire(now);
    if (waiting_.empty()) return std::nullopt;
    Advance(now);
    if (granted_ && waiting_.count(*granted_) == 0) granted_.reset();
    if (!OwnWindowRoom()) return std::nullopt;
    return granted_;
}

DatagramAdmission::Clock::time_point DatagramAdmission::WaitingAt() const {
    if (waiting_.empty() || ring_.empty()) return Clock::time_point::max();
    const Clock::time_point now = Now_();
    // The own checks' room comes back as the oldest of them leaves the
    // second up to now.
    if (!OwnWindowRoom() && !ownWindow_.taken.empty()) {
        return std::max(now, ownWindow_.taken.front().at + kSecond);
    }
    if (granted_) return now;
    if (slotAt_ > now + Ahead()) return slotAt_ - Ahead();
    // The next slot, which may be a waiting MAC's or let go to one.
    return std::max(now, slotAt_ + Slot());
}

void DatagramAdmission::Checked(Pool pool, uint64_t mac, in_addr_t source, bool good,
                                uint64_t nanos, uint64_t wallNanos) {
    if (pool == Pool::kNone) return;
    // A check holds the thread at least as long as it costs.
    const auto wall = static_cast<int64_t>(std::max(wallNanos, nanos));
    // The window holds what the check really cost, in place of the figure
    // it was taken at.
    const auto actual = [&](Window& w) {
        if (w.taken.empty()) return;
        Taken& t = w.taken.back();
        w.nanos += static_cast<int64_t>(nanos) - t.nanos;
        w.wall += wall - t.wall;
        t.nanos = static_cast<int64_t>(nanos);
        t.wall = wall;
    };
    std::optional<Clock::time_point> takenAt;
    if (lastTaken_ != nullptr && !lastTaken_->taken.empty()) takenAt = lastTaken_->taken.back().at;
    if (lastTaken_ != nullptr) actual(*lastTaken_);
    if (lastAnswer_) actual(answerWindow_);
    lastTaken_ = nullptr;
    lastAnswer_ = false;
    // Running figures from the ceiling's own cost on, so that the first
    // search pass keeps its checks (one check that ran cold, the crypto
    // library's first use, moves them little) and the next second's pools
    // follow what the checks cost.
    //
    // No estimate can stop the checks. Invariant: one check counts in each
    // running figure for at most twice the figure or the check before it (as
    // that one counted), whatever it cost or held the thread, so it moves the
    // figure by at most an eighth of that; and no figure exceeds what the
    // smallest window takes in a second (kMostNanos, kMostWall), so every
    // window has room for a check once the checks of the last second left
    // it; the windows hold each check's real cost for the second after it
    // began, never longer. So a check the machine held for any time (a stall
    // of the thread, a suspend, a paused virtual machine; in wall time, or in
    // CPU time where the pause counts as the thread's) lifts the figures by
    // about an eighth of a usual check and is out of the windows a
    // second after it began: after a hold of any length the checks are back
    // at their usual rate within one second. The fault was an average moved
    // by an eighth of the whole hold: 2 s lifted the wall figure past every
    // window's budget, no check was taken again, and nothing brought it back.
    // A machine that really got slower is followed all the same: its checks
    // count in full after a few, each doubling what the one before counted.
    const auto cost =
        std::min(static_cast<int64_t>(nanos), kSampleBound * std::max(avgNanos_, lastNanos_));
    const int64_t held = std::min(wall, kSampleBound * std::max(avgWall_, lastWall_));
    lastNanos_ = cost;
    lastWall_ = held;
    // Past what the figures took of it, the check held the thread: no
    // shared check could be taken meanwhile, and the shared bucket does not
    // fill for that time (SourceLimits says why).
    if (takenAt && wall > held) {
        sources_.Stalled(*takenAt + std::chrono::nanoseconds(held),
                         *takenAt + std::chrono::nanoseconds(wall));
    }
    avgNanos_ = std::clamp<int64_t>(avgNanos_ + (cost - avgNanos_) / kCostWeight, 1, kMostNanos);
    avgWall_ =
        std::clamp<int64_t>(avgWall_ + (held - avgWall_) / kCostWeight, avgNanos_, kMostWall);
    const Clock::time_point now = Now_();
    if (pool == Pool::kShared) {
        if (!good) sources_.CheckFailed(source, now);
        return;
    }
    // A check that cost more than a slot's share of the own pool's core
    // holds its slot longer: the slots keep to that share, whatever the
    // checks cost. Its wall time does not: a check the machine took the core
    // from midway is chance, not the device's, and one slot held long for
    // each would stretch the round past listed / own pool; the checks a
    // second follow the wall time, and the window bounds it. It is held for
    // the cost the figures took (bounded): the windows hold the rest for the
    // second after the check began.
    const auto slotHeld = std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(cost * 1'000'000'000 / (kCoreShareNanos / 2)));
    if (slotHeld > Slot()) slotAt_ += slotHeld - Slot();
    auto it = own_.find(mac);
    if (it == own_.end()) return;
    Own& o = it->second;
    if (good) {
        o.strikes = 0;
        return;
    }
    o.strikes = std::min(o.strikes + 1, 5);
    o.pausedUntil =
        now + std::min<Clock::duration>(kFirstPause * (1 << (o.strikes - 1)), kLongestPause);
}

DatagramAdmission::Room DatagramAdmission::RoomForNew(in_addr_t source, bool pinned, bool answer,
                                                      const Table& table) const {
    if (!pinned && sources_.AtBudget(source)) return Room::kAddressFull;
    if (table.entries < table.capacity) return Room::kFree;
    if (!pinned && !answer) return Room::kTableFull;
    if (table.unpinned > 0) return Room::kUnpinnedGoes;
    if (answer && MayPushOut(source)) return Room::kFullestGoes;
    return Room::kTableFull;
}

bool DatagramAdmission::PushOutBefore(const Occupant& a, const Occupant& b) {
    if (a.heardPass != b.heardPass) return a.heardPass < b.heardPass;
    return a.listedSeq > b.listedSeq;
}

std::optional<uint64_t> DatagramAdmission::Victim(Goes goes, in_addr_t source, uint64_t self,
                                                  const Entries& entries, size_t held) const {
    if (goes == Goes::kOfFullest && !MayPushOut(source)) return std::nullopt;
    // A growing document's own bytes do not count: others' go by the rule.
    const size_t most = goes == Goes::kOthersOfMostBytes ? MostBytesBut(source, held) : 0;
    const auto othersAmongMost = [&](in_addr_t at) {
        const size_t bytes = BytesAt(at) - (at == source ? std::min(held, BytesAt(at)) : 0);
        return bytes > 0 && bytes + dsp1::kMaxBody > most;
    };
    const auto may = [&](const Entry& e) {
        if (e.mac == self) return false;
        switch (goes) {
            case Goes::kUnpinned:
                return !e.pinned;
            case Goes::kUnpinnedAt:
                return !e.pinned && e.source == source;
            case Goes::kOfFullest:
                return OfFullest(e.source);
            case Goes::kOfMostBytes:
                return AmongMostBytes(e.source, source);
            case Goes::kOthersOfMostBytes:
                return othersAmongMost(e.source);
        }
        return false;
    };
    std::optional<Entry> first;
    entries([&](const Entry& e) {
        if (may(e) && (!first || PushOutBefore(e.order, first->order))) first = e;
    });
    if (!first) return std::nullopt;
    return first->mac;
}

DatagramAdmission::Bytes DatagramAdmission::RoomForDocument(in_addr_t source, size_t held,
                                                            size_t wanted, bool mayPush,
                                                            size_t unpinnedOthers) const {
    if (documentBytes_ - held + wanted <= documentBudget_) return Bytes::kFit;
    if (!mayPush || wanted > documentBudget_) return Bytes::kRefused;
    if (unpinnedOthers > 0) return Bytes::kUnpinnedGoes;
    // A listed device's document that grows finds room whatever its own
    // address holds: others' documents go (Victim, kOthersOfMostBytes). The
    // fault was to ask that its address stay below the most: a device alone
    // at the address holding the most could never grow, while a newcomer
    // as large got room.
    if (held > 0) return documentBytes_ > held ? Bytes::kMostGoes : Bytes::kRefused;
    // As with slots: a new entry pushes out when its address holds fewer
    // bytes than the most, whatever its own document.
    const size_t most = sourcesWithBytes_.empty() ? 0 : sourcesWithBytes_.rbegin()->first;
    return BytesAt(source) < most ? Bytes::kMostGoes : Bytes::kRefused;
}

size_t DatagramAdmission::MostBytesBut(in_addr_t source, size_t held) const {
    if (sourcesWithBytes_.empty()) return 0;
    const size_t mine = BytesAt(source);
    auto top = sourcesWithBytes_.rbegin();
    // Another address holds the most, or as much as `source`.
    if (top->first != mine || top->second > 1) return top->first;
    const size_t next = std::next(top) != sourcesWithBytes_.rend() ? std::next(top)->first : 0;
    return std::max(next, mine - std::min(held, mine));
}

void DatagramAdmission::DocumentChanged(in_addr_t source, size_t before, size_t after) {
    if (before == after) return;
    documentBytes_ = documentBytes_ - before + after;
    size_t& n = bytesAt_[source];
    if (n > 0) {
        auto w = sourcesWithBytes_.find(n);
        if (w != sourcesWithBytes_.end() && --w->second == 0) sourcesWithBytes_.erase(w);
    }
    n = n - std::min(n, before) + after;
    if (n == 0) {
        bytesAt_.erase(source);
        return;
    }
    ++sourcesWithBytes_[n];
}

size_t DatagramAdmission::BytesAt(in_addr_t source) const {
    auto at = bytesAt_.find(source);
    return at != bytesAt_.end() ? at->second : 0;
}

// Addresses less than one document apart hold the most alike, as addresses
// with as many entries are alike the fullest: a device alone at its address
// whose one document is a few bytes over a flood's goes by the takeover
// order, last while it is heard in every pass, not first for its size.
bool DatagramAdmission::AmongMostBytes(in_addr_t source, in_addr_t than) const {
    const size_t bytes = BytesAt(source);
    const size_t most = sourcesWithBytes_.empty() ? 0 : sourcesWithBytes_.rbegin()->first;
    return bytes > 0 && bytes + dsp1::kMaxBody > most && bytes >= BytesAt(than);
}

bool DatagramAdmission::MayPushOut(in_addr_t source) const {
    return sources_.Entries(source) < sources_.Fullest();
}

bool DatagramAdmission::OfFullest(in_addr_t source) const {
    return sources_.Entries(source) == sources_.Fullest();
}

}  // namespace qyn::search
