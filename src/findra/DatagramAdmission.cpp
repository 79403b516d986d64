#include "findra/DatagramAdmission.h"

#include <algorithm>

#include "findra/Dsp1Codec.h"

namespace qyn::search {

namespace {

constexpr auto kSecond = std::chrono::seconds(1);
constexpr auto kFirstPause = std::chrono::seconds(4);
constexpr auto kLongestPause = std::chrono::seconds(64);
constexpr int64_t kCheck = 1'000'000'000;  // credit of one check
// The running figure of a check's cost moves by an eighth of each new one.
constexpr int64_t kCostWeight = 8;
// A request of ours waits for its ACK 3 s at most; its reserve is kept
// longer, then forgotten.
constexpr auto kReplyKept = std::chrono::seconds(64);
// The waiting MACs are offered anew ten times a second: one whose turn
// came just after an offering waits no longer than that.
constexpr auto kOfferEvery = std::chrono::milliseconds(100);

}  // namespace

DatagramAdmission::DatagramAdmission(Now now, Budgets budgets)
    : now_(std::move(now)),
      ceiling_(std::max(2, budgets.ceiling)),
      sources_(budgets.entriesPerSource, budgets.sharedPerSource, budgets.maxSources,
               ceiling_ - ceiling_ / 2, kSharedBucketPerSecond),
      cap_(ceiling_),
      waitingBudget_(budgets.waitingBytes),
      documentBudget_(budgets.documentBytes),
      avgNanos_(budgets.checkCost.count() > 0 ? budgets.checkCost.count()
                                              : kCoreShareNanos / ceiling_),
      earnedAt_(Now_()) {}

DatagramAdmission::Clock::time_point DatagramAdmission::Now_() const {
    return now_ ? now_() : Clock::now();
}

void DatagramAdmission::Window::Add(Clock::time_point at, int64_t cost) {
    taken.push_back({at, cost});
    ++count;
    nanos += cost;
}

void DatagramAdmission::Window::Expire(Clock::time_point now) {
    while (!taken.empty() && now - taken.front().at >= kSecond) {
        --count;
        nanos -= taken.front().nanos;
        taken.pop_front();
    }
}

bool DatagramAdmission::Window::Room(int checks, int64_t budget, int64_t cost) const {
    return count < checks && nanos + cost <= budget;
}

void DatagramAdmission::Expire(Clock::time_point now) {
    ownWindow_.Expire(now);
    sharedWindow_.Expire(now);
}

// The own pool's half of a core's quarter, in any second up to now.
bool DatagramAdmission::OwnWindowRoom() const {
    return ownWindow_.Room(OwnPool(), kCoreShareNanos / 2, avgNanos_);
}

// The shared pool's half, of which other datagrams than answers leave a
// quarter; the reserve's checks count in it.
bool DatagramAdmission::SharedWindowRoom(bool answer) const {
    const int pool = SharedPool();
    const int64_t budget = kCoreShareNanos - kCoreShareNanos / 2;
    return answer ? sharedWindow_.Room(pool, budget, avgNanos_)
                  : sharedWindow_.Room(pool - pool / 4, budget - budget / 4, avgNanos_);
}

int DatagramAdmission::CapFromCost() const {
    return static_cast<int>(std::clamp<int64_t>(kCoreShareNanos / avgNanos_, 2, ceiling_));
}

// The pools are set for the second from the cost measured so far.
void DatagramAdmission::StartSecond(Clock::time_point now) {
    Accrue(now);  // what the parts earned at the pool now ending
    started_ = true;
    secondStart_ = now;
    ownUsed_ = 0;
    struckUsed_ = 0;
    reserveUsed_ = 0;
    for (auto r = replies_.begin(); r != replies_.end();) {
        r = now - r->second.since >= kReplyKept ? replies_.erase(r) : std::next(r);
    }
    cap_ = CapFromCost();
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

// One listed MAC's fair part grows by pool / listed a second: the sum of it
// since the start, brought up to date whenever the pool or the listed MACs
// change, so that each MAC's credit is what it earned at the rates of the
// time, however long it was quiet.
void DatagramAdmission::Accrue(Clock::time_point now) {
    if (now <= earnedAt_) return;
    const int64_t nanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now - earnedAt_).count();
    earned_ += static_cast<__int128>(nanos) * OwnPool() /
               static_cast<__int128>(std::max<size_t>(own_.size(), 1));
    earnedAt_ = now;
}

void DatagramAdmission::SetListed(uint64_t mac, bool listed) {
    Accrue(Now_());  // at the rate before the change
    if (!listed) {
        own_.erase(mac);
        Unwait(mac);
        return;
    }
    auto [it, added] = own_.try_emplace(mac);
    if (!added) return;
    // One check to start with: a newly listed MAC saves up the rest.
    it->second.credit = kCheck;
    it->second.earnedMark = earned_;
}

void DatagramAdmission::Refill(Own& o, Clock::time_point now) {
    Accrue(now);
    o.credit = static_cast<int64_t>(std::min<__int128>(
        kOwnCredit * kCheck, static_cast<__int128>(o.credit) + (earned_ - o.earnedMark)));
    o.earnedMark = earned_;
}

bool DatagramAdmission::OwnPaused(uint64_t mac) const {
    auto it = own_.find(mac);
    return it != own_.end() && Now_() < it->second.pausedUntil;
}

DatagramAdmission::Pool DatagramAdmission::TakeCheck(uint64_t mac, in_addr_t source, bool own,
                                                     bool answer, bool* mayWait) {
    NewSecondIfDue();
    const Clock::time_point now = Now_();
    Expire(now);
    lastTaken_ = nullptr;
    if (mayWait != nullptr) *mayWait = false;
    if (own) {
        auto it = own_.find(mac);
        if (it != own_.end() && now >= it->second.pausedUntil) {
            Own& o = it->second;
            Refill(o, now);
            // The second's own checks are never exceeded: credit waits for
            // a second with room. A MAC whose turn came may take any of
            // them; savings and MACs back from a pause only what
            // SavingsRoom leaves, so that many MACs' savings spent at once
            // leave the others their turns. Entries whose own check failed
            // come back from their pauses together: they share at most half
            // of a second's own pool.
            const bool struck = o.strikes > 0;
            const bool due = Due(o, now);
            if (OwnRoom(o, now)) {
                o.credit -= kCheck;
                o.checked = true;
                o.checkedAt = now;
                ++ownUsed_;
                struckUsed_ += struck ? 1 : 0;
                ownWindow_.Add(now, avgNanos_);
                lastTaken_ = &ownWindow_;
                return Pool::kOwn;
            }
            // A MAC whose turn came waits for the pool: until it had a
            // check, nobody spends savings.
            if (due && o.credit >= kCheck && ownUsed_ >= OwnPool()) {
                dueRefused_ = true;
                dueRefusedAt_ = now;
            }
            // Its turn comes in a later second: the datagram may wait for
            // it (a paused MAC's may not).
            if (mayWait != nullptr && !struck) *mayWait = true;
        }
        // Past its part (or paused), a listed MAC's datagram may have a
        // shared check, but never from the part kept for answers: those
        // are for devices coming up, however many listed ones answer.
        if (it != own_.end()) answer = false;
    }
    if (SharedWindowRoom(answer) && sources_.TakeCheck(source, now, answer)) {
        sharedWindow_.Add(now, avgNanos_);
        lastTaken_ = &sharedWindow_;
        return Pool::kShared;
    }
    ++refused_;
    return Pool::kNone;
}

DatagramAdmission::Pool DatagramAdmission::TakeReplyCheck(uint32_t requestId, bool own) {
    NewSecondIfDue();
    lastTaken_ = nullptr;
    auto [it, added] = replies_.try_emplace(requestId);
    if (added) it->second.since = Now_();
    if (it->second.checks >= (own ? kRepliesPerRequest : kRepliesPerRequest - 2)) {
        ++refused_;
        return Pool::kNone;
    }
    ++it->second.checks;
    ++reserveUsed_;
    // Never refused for the pools' room, but counted in the shared one's.
    const Clock::time_point now = Now_();
    Expire(now);
    sharedWindow_.Add(now, avgNanos_);
    lastTaken_ = &sharedWindow_;
    return Pool::kReserve;
}

bool DatagramAdmission::Due(const Own& o, Clock::time_point now) const {
    return o.strikes == 0 && (!o.checked || now - o.checkedAt >= FairInterval());
}

bool DatagramAdmission::OwnRoom(const Own& o, Clock::time_point now) const {
    const bool struck = o.strikes > 0;
    const int room = Due(o, now) ? OwnPool() : SavingsRoom(now);
    return now >= o.pausedUntil && o.credit >= kCheck && ownUsed_ < room && OwnWindowRoom() &&
           (!struck || struckUsed_ < OwnPool() / 2);
}

bool DatagramAdmission::OwnCheckNow(uint64_t mac) {
    NewSecondIfDue();
    auto it = own_.find(mac);
    if (it == own_.end()) return false;
    const Clock::time_point now = Now_();
    Expire(now);
    Refill(it->second, now);
    return OwnRoom(it->second, now);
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
    }
    waitingBytes_ = waitingBytes_ - it->second.bytes + bytes;
    it->second.bytes = bytes;
    // Bounded: one per listed MAC and the bytes' budget; the longest
    // entitled go first.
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
    waitOrder_.erase(it->second.key);
    waitingBytes_ -= it->second.bytes;
    waiting_.erase(it);
}

std::optional<uint64_t> DatagramAdmission::NextWaiting() {
    NewSecondIfDue();
    const Clock::time_point now = Now_();
    Expire(now);
    if (!offering_ || now - offeredAt_ >= kOfferEvery) {
        offering_ = true;
        offeredAt_ = now;
        offeredUpTo_.reset();
        offeredAll_ = false;
    }
    if (offeredAll_) return std::nullopt;
    auto w = offeredUpTo_ ? waitOrder_.upper_bound(*offeredUpTo_) : waitOrder_.begin();
    for (; w != waitOrder_.end(); ++w) {
        // No room now: the offering goes on when there is.
        if (ownUsed_ >= OwnPool() || !OwnWindowRoom()) return std::nullopt;
        offeredUpTo_ = w->first;
        auto o = own_.find(w->second);
        if (o == own_.end()) continue;
        Refill(o->second, now);
        if (OwnRoom(o->second, now)) return w->second;
    }
    offeredAll_ = true;
    return std::nullopt;
}

DatagramAdmission::Clock::time_point DatagramAdmission::WaitingAt() const {
    if (waiting_.empty()) return Clock::time_point::max();
    if (!offering_) return Now_();
    const Clock::time_point next = offeredAt_ + kOfferEvery;
    if (offeredAll_) return next;
    if (ownUsed_ >= OwnPool()) return std::max(next, SecondEndsAt());
    // The own checks' room comes back as the oldest of them leaves the
    // second up to now.
    if (!OwnWindowRoom() && !ownWindow_.taken.empty()) {
        return std::min(next, ownWindow_.taken.front().at + kSecond);
    }
    return std::min(next, Now_());
}

// What checks spending savings (or of MACs back from a pause) may take of
// the second's own pool: the first half of it, and none for a fair
// interval after a MAC whose turn came was refused, so that however the
// others time their datagrams, such a MAC waits for the others' turns
// alone.
int DatagramAdmission::SavingsRoom(Clock::time_point now) const {
    if (dueRefused_ && now - dueRefusedAt_ < std::max<Clock::duration>(kSecond, FairInterval())) {
        return 0;
    }
    return OwnPool() / 2;
}

DatagramAdmission::Clock::duration DatagramAdmission::FairInterval() const {
    const auto listed = static_cast<int64_t>(std::max<size_t>(own_.size(), 1));
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(listed * 1'000'000'000 / std::max(1, OwnPool())));
}

void DatagramAdmission::Checked(Pool pool, uint64_t mac, in_addr_t source, bool good,
                                uint64_t nanos) {
    if (pool == Pool::kNone) return;
    // The window holds what the check really cost, in place of the figure
    // it was taken at.
    if (lastTaken_ != nullptr && !lastTaken_->taken.empty()) {
        Taken& t = lastTaken_->taken.back();
        lastTaken_->nanos += static_cast<int64_t>(nanos) - t.nanos;
        t.nanos = static_cast<int64_t>(nanos);
    }
    lastTaken_ = nullptr;
    // A running figure from the ceiling's own cost on: one check that ran
    // cold (the crypto library's first use, a page fault) moves it by an
    // eighth, so the first search pass keeps its checks; the next second's
    // pools follow what the checks cost.
    const auto cost = static_cast<int64_t>(nanos);
    avgNanos_ = std::max<int64_t>(avgNanos_ + (cost - avgNanos_) / kCostWeight, 1);
    const Clock::time_point now = Now_();
    if (pool == Pool::kShared) {
        if (!good) sources_.CheckFailed(source, now);
        return;
    }
    if (pool == Pool::kReserve) return;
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
                                                  const Entries& entries) const {
    if (goes == Goes::kOfFullest && !MayPushOut(source)) return std::nullopt;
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
    // As with slots: a new entry pushes out when its address holds fewer
    // bytes than the most, whatever its own document; a document that
    // grows, when its address stays below the most.
    const size_t before = BytesAt(source);
    const size_t mine = held == 0 ? before : before - held + wanted;
    const size_t most = sourcesWithBytes_.empty() ? 0 : sourcesWithBytes_.rbegin()->first;
    return mine < most ? Bytes::kMostGoes : Bytes::kRefused;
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
