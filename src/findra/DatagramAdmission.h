// Whether a device datagram may cost the search library a signature check,
// whether one refused waits for its device's slot, where a new entry or a
// larger document finds room, and whose entry goes to make it. The engine
// asks it per datagram after the cheap checks and tells it the entries'
// facts; the protocol, the table and the events stay the engine's.
//
// Checks a second follow what one costs on this machine (the thread's own
// CPU time per check, and the wall time it held the thread, running
// figures), so that they take at most a quarter of one core and at most
// half of the thread's wall time, never more than the ceiling, and the
// checks of any one second never more than that: on a busy machine that
// lends the thread a third of a core, the other half of its time still
// drains the socket. The bounds hold over every window of a second,
// wherever it starts, in checks and in what they cost (a sliding log of
// the last second's checks), not only over the admission's own seconds. Half of them is the own
// pool, for a datagram of a listed, pinned MAC, from its entry's address and with its pinned
// identity. The own pool goes by slots, one after another, a second / own slots apart (longer for
// a check that costs more than its share of the core, or while the own checks of the last second
// held the thread their quarter of it, measured check by check), each the slot of the
// next listed MAC in a fixed ring: a listed MAC's slot comes every
// listed / own pool seconds, whatever the others send. A slot is its
// owner's when a datagram of its waits or comes; else it goes to the MAC
// that waits longest with a saved check, else to one that comes with one.
// An owner that lets its slot go saves it (8 at most), and may spend its
// savings at once: the slots run up to 8 ahead of the clock. So the own
// checks of any second stay within the pool, savings only ever use slots
// their owners let go, and a listed MAC's datagram that waits is checked
// before more own checks are taken than MACs were listed when it came,
// whatever joins or leaves meanwhile (a MAC listed later joins the round
// behind it): within listed / own pool seconds. An own check that fails pauses its MAC
// (4 s, doubling to 64 s). The other half is shared (SourceLimits: at most
// 200 per address, a source whose signature failed paused). A listed MAC's
// own datagram with no slot now, or paused, may still have a shared check,
// never from the part the shared pool keeps for answers to our PROBEs:
// that is for devices coming up. (An ACK needs none of these checks: its
// request's own secret proves it.) The table's documents are bounded in all;
// bytes find room as slots do.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "findra/SourceLimits.h"

namespace qyn::search {

struct AdmissionBudgets {
    int entriesPerSource = SourceLimits::kEntriesPerSource;
    int sharedPerSource = SourceLimits::kChecksPerSecond;  // shared checks per address and second
    size_t maxSources = 4096;                              // counted one by one a second
    int ceiling = 2000;                                    // checks a second, however cheap
    size_t documentBytes = size_t{32} << 20;               // the table's documents in all
    size_t waitingBytes = size_t{32} << 20;                // own datagrams waiting for a slot
    std::chrono::nanoseconds checkCost{
        0};  // a check's cost before any is measured (0: the ceiling's)
};

class DatagramAdmission {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    static constexpr int kChecksCeiling = AdmissionBudgets{}.ceiling;
    static constexpr int kOwnCredit = 8;  // checks a listed MAC may save up
    // What checks may take of one core each second, in CPU nanoseconds.
    static constexpr int64_t kCoreShareNanos = 250'000'000;
    // What checks may take of the thread's wall time each second: the rest
    // drains the socket, however little of a core the machine lends it.
    static constexpr int64_t kWallShareNanos = 500'000'000;
    // The shared bucket holds half a second of the shared pool: at the
    // ceiling the same 500 checks a fleet's answers to one search need.
    static constexpr int kSharedBucketPerSecond = 2;

    using Budgets = AdmissionBudgets;

    // `now`: the time source (empty: the steady clock).
    explicit DatagramAdmission(Now now = {}, Budgets budgets = Budgets());

    // The entries each source address holds in the table.
    SourceLimits& Sources() { return sources_; }
    const SourceLimits& Sources() const { return sources_; }

    // A pinned MAC is listed (its slot joins the own pool's round) or no
    // longer.
    void SetListed(uint64_t mac, bool listed);
    size_t Listed() const { return own_.size(); }

    enum class Pool { kNone, kOwn, kShared };
    // A signature check for the datagram of `mac` from `source`, if a pool
    // has one. `own`: the datagram may draw on the MAC's own part (listed,
    // pinned, from its entry's address, the pinned identity). `answer`: an
    // ANSWER to one of our PROBEs.
    // `mayWait`, when given, tells whether a refused datagram may wait for
    // the MAC's slot (Wait): an own one of a listed MAC whose own check
    // never failed, refused because no slot is its now.
    [[nodiscard]] Pool TakeCheck(uint64_t mac, in_addr_t source, bool own, bool answer,
                                 bool* mayWait = nullptr);
    // The check's outcome and what it cost (thread CPU nanoseconds, and the
    // wall time it held the thread: 0 for as much as its CPU time): a bad
    // signature pauses the MAC's own checks or the source's shared ones.
    void Checked(Pool pool, uint64_t mac, in_addr_t source, bool good, uint64_t nanos,
                 uint64_t wallNanos = 0);
    // Why TakeCheck last refused: every pool that could check it spent, the
    // MAC's own checks paused (a bad signature of its own), or its source's
    // shared checks paused (a bad signature from that address).
    enum class Refusal { kNone, kSpent, kOwnPaused, kSourcePaused };
    Refusal LastRefusal() const { return lastRefusal_; }

    // Starts a new second when the current one is over (TakeCheck does so
    // itself): the pools are set from the cost measured so far.
    void NewSecondIfDue();

    // The checks a second of the current second, and its pools.
    int ChecksPerSecond() const { return cap_; }
    int OwnPool() const { return cap_ / 2; }
    // The own slots a second: the own checks at what a check costs of a
    // core. They pass as fast as the own checks' share of the thread's wall
    // time, measured check by check over every second, lets them, so that
    // a listed MAC's turn comes within listed / own pool seconds at the
    // wall time the checks really held the thread.
    int OwnSlots() const { return cpuCap_ / 2; }
    int SharedPool() const { return cap_ - cap_ / 2; }
    // The running figure of one check's cost (the ceiling's own before any).
    // No one check moves a figure far, however long it held the thread
    // (Checked says by how much).
    int64_t CheckNanos() const { return avgNanos_; }
    // The running figure of the wall time one check holds the thread.
    int64_t CheckWallNanos() const { return avgWall_; }
    // Checks taken in the current second.
    int OwnThisSecond() const { return ownUsed_; }
    int SharedThisSecond() const { return sources_.UsedThisSecond(); }
    bool OwnPaused(uint64_t mac) const;
    // Datagrams dropped unchecked: every pool that could check them spent.
    uint64_t Refused() const { return refused_; }

    // Where a new entry for `source` finds room in the table: a free slot,
    // an unpinned entry's (for a pinned MAC or an answer to our search), a
    // fullest address's entry (for an answer from an address that holds
    // fewer), or none. An unpinned MAC's address at its budget gets no new
    // entry; a pinned one may still take its address's unpinned entry.
    // `pinned`: the MAC is pinned; `answer`: an ANSWER to one of our
    // PROBEs (pinned by it, or listed unpinned when the pin map is full).
    struct Table {
        size_t entries = 0;
        size_t capacity = 0;
        size_t unpinned = 0;
    };
    enum class Room { kFree, kUnpinnedGoes, kFullestGoes, kTableFull, kAddressFull };
    Room RoomForNew(in_addr_t source, bool pinned, bool answer, const Table& table) const;

    // Own datagrams waiting for their MAC's slot: the latest per MAC (the
    // caller keeps it), at most one per listed MAC and waitingBytes in all.
    // They are checked before new datagrams: each at its MAC's slot, or at
    // a slot let go, in the order they came, when it saved a check. A
    // waiting change so waits listed / own pool seconds at most.
    // Keeps `mac`'s of `bytes` (in place of its earlier one, which keeps
    // its place); returns the MACs whose waiting datagrams are dropped to
    // keep the bounds, the longest waiting first (possibly `mac`'s own).
    std::vector<uint64_t> Wait(uint64_t mac, size_t bytes);
    void Unwait(uint64_t mac);
    size_t Waiting() const { return waiting_.size(); }
    size_t WaitingBytes() const { return waitingBytes_; }
    // The MAC whose waiting datagram has the own pool's slot now: its own
    // datagram has an own check at once (TakeCheck), until it is checked or
    // no longer waits.
    std::optional<uint64_t> NextWaiting();
    // When NextWaiting may next have one (the far future with none waiting).
    Clock::time_point WaitingAt() const;

    // Whose slot a newcomer takes in a full table: an entry of a fullest
    // address, and of those the one heard least recently (by pass), and
    // between entries heard in the same pass the one listed most recently,
    // so that a device listed long ago and heard in every pass goes last.
    struct Occupant {
        uint64_t heardPass = 0;  // the pass it was last heard in
        uint64_t listedSeq = 0;  // order of listing: larger is later
    };
    static bool PushOutBefore(const Occupant& a, const Occupant& b);

    // The entry that goes to make room, of those of the kind `goes` names:
    // unpinned ones (for a pinned device or an answer to our search, or
    // documents' bytes), the unpinned ones of `source` (a pinned device at
    // its address's budget), those of a fullest address (for a newcomer
    // from an address that holds fewer), or those of the addresses holding
    // the most document bytes (AmongMostBytes, no fewer than `source`), or,
    // for a listed device at `source` whose document of `held` bytes grows,
    // those of the addresses holding the most but for that document,
    // whatever its own address holds; by the takeover order, never `self`
    // (0: none). The engine tells every entry's facts; none: nothing may go.
    enum class Goes { kUnpinned, kUnpinnedAt, kOfFullest, kOfMostBytes, kOthersOfMostBytes };
    struct Entry {
        uint64_t mac = 0;
        in_addr_t source = 0;
        bool pinned = false;
        Occupant order;
    };
    using Entries = std::function<void(const std::function<void(const Entry&)>&)>;
    std::optional<uint64_t> Victim(Goes goes, in_addr_t source, uint64_t self,
                                   const Entries& entries, size_t held = 0) const;

    // The documents' bytes: bytes find room as slots do. A document of
    // `wanted` bytes in place of `held` at `source` fits, or makes room by
    // pushing out documents when `mayPush` (a new MAC answering our PROBE,
    // or a listed pinned device whose document grows): an unpinned entry's
    // first (`unpinnedOthers`: unpinned entries but the one that grows),
    // then an entry of an address holding the most bytes (Victim): for a new
    // entry when the source's own bytes are fewer than the most; for a
    // growing document whatever its address holds, others' documents
    // (kOthersOfMostBytes), never its own. Else refused.
    enum class Bytes { kFit, kUnpinnedGoes, kMostGoes, kRefused };
    Bytes RoomForDocument(in_addr_t source, size_t held, size_t wanted, bool mayPush,
                          size_t unpinnedOthers) const;
    // Bytes held at `source` went from `before` to `after`.
    void DocumentChanged(in_addr_t source, size_t before, size_t after);
    size_t DocumentBytes() const { return documentBytes_; }
    size_t DocumentBudget() const { return documentBudget_; }
    // The document bytes `source` holds.
    size_t BytesAt(in_addr_t source) const;
    // Whether `source` holds the most document bytes of all addresses, or
    // less than the largest document fewer, and no fewer than `than`.
    bool AmongMostBytes(in_addr_t source, in_addr_t than) const;
    // The most bytes an address holds, `held` of them at `source` not
    // counted.
    size_t MostBytesBut(in_addr_t source, size_t held) const;
    // Whether a newcomer from `source` may push out an entry of a fullest
    // address (its own address holds fewer entries).
    bool MayPushOut(in_addr_t source) const;
    bool OfFullest(in_addr_t source) const;

private:
    struct Own {
        int credit = 0;  // slots it let go, saved
        Clock::time_point pausedUntil{};
        int strikes = 0;
        std::list<uint64_t>::iterator inRing;  // its place in the round
    };
    // A waiting datagram's place: when its MAC's first waiting datagram
    // came, then the order they came in.
    using WaitKey = std::pair<Clock::time_point, uint64_t>;
    struct Waiter {
        WaitKey key;
        size_t bytes = 0;
    };
    // The checks of the last second, oldest first, and their sum.
    struct Taken {
        Clock::time_point at;
        int64_t nanos = 0;
        int64_t wall = 0;
    };
    // What a check costs, or a pool may spend in a second.
    struct Cost {
        int64_t nanos = 0;  // thread CPU time
        int64_t wall = 0;   // the thread's wall time
    };
    struct Window {
        std::deque<Taken> taken;
        int count = 0;
        int64_t nanos = 0;
        int64_t wall = 0;
        void Add(Clock::time_point at, Cost cost);
        void Expire(Clock::time_point now);
        // Room for one more check of about `cost` under `checks` and `budget`.
        bool Room(int checks, Cost budget, Cost cost) const;
    };
    Clock::time_point Now_() const;
    void Expire(Clock::time_point now);
    Cost Expected() const { return {avgNanos_, avgWall_}; }
    bool OwnWindowRoom() const;
    bool SharedWindowRoom(bool answer) const;
    void StartSecond(Clock::time_point now);
    int CapFromCost() const;
    Clock::duration Slot() const;
    Clock::duration Ahead() const;
    bool SlotFree(Clock::time_point now) const;
    void Step(Clock::time_point now, bool ownerUsed);
    void CreditChanged(uint64_t mac);
    bool Grant(Clock::time_point now);
    void Advance(Clock::time_point now);

    Now now_;
    int ceiling_;
    SourceLimits sources_;
    std::unordered_map<uint64_t, Own> own_;
    bool started_ = false;
    Clock::time_point secondStart_{};
    int cap_;
    int cpuCap_;  // the checks a second at what a check costs of a core
    int ownUsed_ = 0;
    // The own pool's slots: the listed MACs in a fixed order, the owner of
    // the next slot, when that slot starts, and the waiting MAC it was
    // given to, if any. A newly listed MAC joins just behind the next slot:
    // its first slot comes after every MAC listed before it had one, so no
    // churn of MACs joining puts anyone's slot off.
    std::list<uint64_t> ring_;
    std::list<uint64_t>::iterator next_;
    Clock::time_point slotAt_{};
    std::optional<uint64_t> granted_;
    std::unordered_map<uint64_t, Waiter> waiting_;  // by MAC
    std::map<WaitKey, uint64_t> waitOrder_;
    std::set<WaitKey> withCredit_;  // of them, those that saved a check
    size_t waitingBudget_;
    size_t waitingBytes_ = 0;
    uint64_t waits_ = 0;
    Window ownWindow_;
    Window sharedWindow_;
    // Of them, answers to our PROBEs: their quarter stays theirs, however
    // far other checks outran what they were expected to cost.
    Window answerWindow_;
    // Since when the windows have had room for no shared check (none: they
    // have).
    std::optional<Clock::time_point> sharedStalledSince_;
    Window* lastTaken_ = nullptr;  // the window of the check Checked reports
    bool lastAnswer_ = false;      // and whether it was an answer's
    // Document bytes in all and per address, and how many addresses hold
    // each count of bytes (the most first to find).
    size_t documentBudget_;
    size_t documentBytes_ = 0;
    std::unordered_map<in_addr_t, size_t> bytesAt_;
    std::map<size_t, int> sourcesWithBytes_;
    int64_t avgNanos_;  // the running cost of a check
    int64_t avgWall_;   // and the wall time it holds the thread
    // What the last check counted for in each.
    int64_t lastNanos_;
    int64_t lastWall_;
    uint64_t refused_ = 0;
    Refusal lastRefusal_ = Refusal::kNone;
};

}  // namespace qyn::search
