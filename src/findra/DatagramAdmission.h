// Whether a device datagram may cost the search library a signature check,
// whether one refused waits for its device's turn, where a new entry or a
// larger document finds room, and whose entry goes to make it. The engine
// asks it per datagram after the cheap checks and tells it the entries'
// facts; the protocol, the table and the events stay the engine's.
//
// Checks a second follow what one costs on this machine (the thread's own
// CPU time per check, a running figure), so that they take at most a
// quarter of one core, never more than the ceiling, and the checks of any
// one second never more than that: the bounds hold over every window of a
// second, wherever it starts, in checks and in what they cost (a sliding
// log of the last second's checks), not only over the admission's own
// seconds. Half of them is the own pool: a
// datagram of a listed, pinned MAC, from its entry's address and with its
// pinned identity, draws on that MAC's fair part (its credit grows by
// pool / listed MACs a second, up to 8), which no other datagram can spend.
// Credit saved waits for a second with room: a MAC not checked for its
// fair interval (listed / pool seconds) has its turn and may take any of
// the second's own checks; one spending what it saved, or back from a
// pause its failed check set (4 s, doubling to 64 s), only the first half
// of them, and none for a fair interval after a MAC whose turn came was
// refused, so that what many MACs saved never keeps another from its turn.
// MACs back from such pauses share at most half of a second's own pool.
// The other half is shared (SourceLimits: at most 200 per address, a
// source whose signature failed paused). A listed MAC's own datagram whose
// credit is spent or paused may still have a shared check, never from the
// part the shared pool keeps for answers to our PROBEs: that is for devices
// coming up. An ACK to a request of ours that waits for it is checked from
// a reserve apart from both pools, at most 4 checks per request id. The
// table's documents are bounded in all; bytes find room as slots do.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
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
    size_t waitingBytes = size_t{32} << 20;                // own datagrams waiting for a turn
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
    // The shared bucket holds half a second of the shared pool: at the
    // ceiling the same 500 checks a fleet's answers to one search need.
    static constexpr int kSharedBucketPerSecond = 2;
    // Checks of the reserve for the ACKs to one request of ours.
    static constexpr int kRepliesPerRequest = 4;

    using Budgets = AdmissionBudgets;

    // `now`: the time source (empty: the steady clock).
    explicit DatagramAdmission(Now now = {}, Budgets budgets = Budgets());

    // The entries each source address holds in the table.
    SourceLimits& Sources() { return sources_; }
    const SourceLimits& Sources() const { return sources_; }

    // A pinned MAC is listed (its own part of the pool starts) or no longer.
    void SetListed(uint64_t mac, bool listed);
    size_t Listed() const { return own_.size(); }

    enum class Pool { kNone, kOwn, kShared, kReserve };
    // A signature check for the datagram of `mac` from `source`, if a pool
    // has one. `own`: the datagram may draw on the MAC's own part (listed,
    // pinned, from its entry's address, the pinned identity). `answer`: an
    // ANSWER to one of our PROBEs.
    // `mayWait`, when given, tells whether a refused datagram may wait for
    // the MAC's turn in a later second (Wait): an own one of a listed MAC
    // not paused, refused because this second's own checks or its part are
    // spent.
    [[nodiscard]] Pool TakeCheck(uint64_t mac, in_addr_t source, bool own, bool answer,
                                 bool* mayWait = nullptr);
    // A check from the reserve for an ACK whose request id and MAC match a
    // request of ours that waits for it: kReserve, or kNone once that
    // request id had its 4. `own`: from the device's entry address with
    // its pinned identity; ACKs from elsewhere (a stranger who saw the
    // request) leave the last 2 checks to those.
    [[nodiscard]] Pool TakeReplyCheck(uint32_t requestId, bool own = false);
    // The check's outcome and what it cost (thread CPU nanoseconds): a bad
    // signature pauses the MAC's own checks or the source's shared ones.
    void Checked(Pool pool, uint64_t mac, in_addr_t source, bool good, uint64_t nanos);

    // Starts a new second when the current one is over (TakeCheck does so
    // itself): the pools are set from the cost measured so far.
    void NewSecondIfDue();

    // The checks a second of the current second, and its pools.
    int ChecksPerSecond() const { return cap_; }
    int OwnPool() const { return cap_ / 2; }
    int SharedPool() const { return cap_ - cap_ / 2; }
    // The running figure of one check's cost (the ceiling's own before any).
    int64_t CheckNanos() const { return avgNanos_; }
    // Checks taken in the current second.
    int OwnThisSecond() const { return ownUsed_; }
    int ReservedThisSecond() const { return reserveUsed_; }
    int SharedThisSecond() const { return sources_.UsedThisSecond(); }
    bool OwnPaused(uint64_t mac) const;
    // Datagrams dropped unchecked: every pool that could check them spent.
    uint64_t Refused() const { return refused_; }
    // The fair interval: listed / own pool seconds, in which a listed MAC
    // earns one check.
    Clock::duration FairInterval() const;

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

    // Own datagrams waiting for their MAC's turn: the latest per MAC (the
    // caller keeps it), at most one per listed MAC and waitingBytes in all.
    // They are checked later, before new datagrams, in the order they came,
    // each once its MAC has a check of its part: those that send later wait
    // behind it, however long they kept quiet. A waiting change so waits for
    // its MAC's turn (listed / own pool seconds at most) and for one check
    // at most of each MAC that waited before it.
    // Keeps `mac`'s of `bytes` (in place of its earlier one, which keeps
    // its place); returns the MACs whose waiting datagrams are dropped to
    // keep the bounds, the longest waiting first (possibly `mac`'s own).
    std::vector<uint64_t> Wait(uint64_t mac, size_t bytes);
    void Unwait(uint64_t mac);
    size_t Waiting() const { return waiting_.size(); }
    size_t WaitingBytes() const { return waitingBytes_; }
    // The MAC whose waiting datagram is checked next, in the order they
    // came: ten times a second the waiting MACs are offered once, those
    // whose turn came, as long as the own checks have room; none while they
    // have none (the offering goes on when they have, WaitingAt), nor once
    // every waiting MAC was offered in this tenth.
    std::optional<uint64_t> NextWaiting();
    // When NextWaiting may next have one (the far future with none waiting).
    Clock::time_point WaitingAt() const;
    // Whether an own datagram of `mac` would have an own check now.
    bool OwnCheckNow(uint64_t mac);
    // When the current second ends.
    Clock::time_point SecondEndsAt() const { return secondStart_ + std::chrono::seconds(1); }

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
    // the most document bytes (AmongMostBytes, no fewer than `source`); by
    // the takeover order, never `self` (0: none). The engine tells every
    // entry's facts; none: nothing may go.
    enum class Goes { kUnpinned, kUnpinnedAt, kOfFullest, kOfMostBytes };
    struct Entry {
        uint64_t mac = 0;
        in_addr_t source = 0;
        bool pinned = false;
        Occupant order;
    };
    using Entries = std::function<void(const std::function<void(const Entry&)>&)>;
    std::optional<uint64_t> Victim(Goes goes, in_addr_t source, uint64_t self,
                                   const Entries& entries) const;

    // The documents' bytes: bytes find room as slots do. A document of
    // `wanted` bytes in place of `held` at `source` fits, or makes room by
    // pushing out documents when `mayPush` (a new MAC answering our PROBE,
    // or a listed pinned device whose document grows): an unpinned entry's
    // first (`unpinnedOthers`: unpinned entries but the one that grows),
    // then an entry of an address holding the most bytes (Victim), when
    // the source's own bytes stay fewer than the most. Else refused.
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
    // Whether a newcomer from `source` may push out an entry of a fullest
    // address (its own address holds fewer entries).
    bool MayPushOut(in_addr_t source) const;
    bool OfFullest(in_addr_t source) const;

private:
    struct Own {
        int64_t credit = 0;       // in check-nanoseconds, as the shared bucket
        __int128 earnedMark = 0;  // the fair part earned when it was last filled
        Clock::time_point pausedUntil{};
        int strikes = 0;
        Clock::time_point checkedAt{};  // its last own check
        bool checked = false;
    };
    // A waiting datagram's place: when its MAC's first waiting datagram
    // came, then the order they came in.
    using WaitKey = std::pair<Clock::time_point, uint64_t>;
    struct Waiter {
        WaitKey key;
        size_t bytes = 0;
    };
    struct Reply {
        int checks = 0;
        Clock::time_point since{};
    };
    // The checks of the last second, oldest first, and their sum.
    struct Taken {
        Clock::time_point at;
        int64_t nanos = 0;
    };
    struct Window {
        std::deque<Taken> taken;
        int count = 0;
        int64_t nanos = 0;
        void Add(Clock::time_point at, int64_t cost);
        void Expire(Clock::time_point now);
        // Room for one more check of about `cost` under `checks` and `budget`.
        bool Room(int checks, int64_t budget, int64_t cost) const;
    };
    Clock::time_point Now_() const;
    void Expire(Clock::time_point now);
    bool OwnWindowRoom() const;
    bool SharedWindowRoom(bool answer) const;
    bool Due(const Own& o, Clock::time_point now) const;
    bool OwnRoom(const Own& o, Clock::time_point now) const;
    void StartSecond(Clock::time_point now);
    void Accrue(Clock::time_point now);
    void Refill(Own& o, Clock::time_point now);
    int CapFromCost() const;
    int SavingsRoom(Clock::time_point now) const;

    Now now_;
    int ceiling_;
    SourceLimits sources_;
    std::unordered_map<uint64_t, Own> own_;
    bool started_ = false;
    Clock::time_point secondStart_{};
    int cap_;
    int ownUsed_ = 0;
    int struckUsed_ = 0;  // of them, by MACs whose own check failed
    int reserveUsed_ = 0;
    bool dueRefused_ = false;  // a MAC whose turn came was refused for the pool
    Clock::time_point dueRefusedAt_{};
    std::unordered_map<uint32_t, Reply> replies_;   // by request id
    std::unordered_map<uint64_t, Waiter> waiting_;  // by MAC
    std::map<WaitKey, uint64_t> waitOrder_;
    size_t waitingBudget_;
    size_t waitingBytes_ = 0;
    uint64_t waits_ = 0;
    // The latest offering of the waiting MACs: when it began, the last one
    // offered, and whether every one was.
    bool offering_ = false;
    Clock::time_point offeredAt_{};
    std::optional<WaitKey> offeredUpTo_;
    bool offeredAll_ = false;
    Window ownWindow_;
    Window sharedWindow_;          // shared and reserve checks
    Window* lastTaken_ = nullptr;  // the window of the check Checked reports
    // Document bytes in all and per address, and how many addresses hold
    // each count of bytes (the most first to find).
    size_t documentBudget_;
    size_t documentBytes_ = 0;
    std::unordered_map<in_addr_t, size_t> bytesAt_;
    std::map<size_t, int> sourcesWithBytes_;
    int64_t avgNanos_;  // the running cost of a check
    uint64_t refused_ = 0;
    // One listed MAC's fair part since the start (check-nanoseconds), and
    // when it was last brought up to date.
    __int128 earned_ = 0;
    Clock::time_point earnedAt_;
};

}  // namespace qyn::search
