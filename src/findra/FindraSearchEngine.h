// The search library's engine: one thread owns the UDP socket, the pass
// timer, the table of devices seen and the callback.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "findra/DatagramAdmission.h"
#include "findra/Dsp1Codec.h"
#include "findra/Dsp1Seal.h"
#include "findra/FindraSearchApi.h"
#include "findra/IdentityPins.h"
#include "findra/OutstandingRequests.h"
#include "findra/ReceiveQueue.h"
#include "findra/RejectionLog.h"
#include "foundation/concurrency/Mutex.h"

namespace qyn::search {

using Millis = std::chrono::milliseconds;

struct FindraSearchTimings {
    Millis probeGap{300};      // between the two PROBEs of a pass
    Millis collect{1500};      // after the second PROBE
    Millis keyProbeWait{500};  // for a device key before refusing a sealed request
    Millis restoreAckWait{1500};
    Millis activateAckWait{3000};
    // RESTORE and ACTIVATE until their ACK; at the first resend the device
    // is also asked for its current key (one PROBE).
    Millis resendEvery{500};
    Millis goneTimeout{0};        // 0: from GoneTimeoutSec or the auto interval
    Millis rejectLogEvery{1000};  // one line per sender and period for rejected datagrams
    // At most one changed-document event per device and period reaches the
    // callback; a later change waits for the period's end (with the latest
    // document). Found and gone always pass. 0: every change at once.
    Millis changedEventEvery{1000};
    // Where a device's age (last seen, gone since) is read for the gone and
    // drop decisions; empty: the steady clock. Tests move their own, so that
    // a slow machine cannot age a device past the time-out.
    std::function<std::chrono::steady_clock::time_point()> clock;
    // What one signature check is taken to cost (thread CPU time) when the
    // checks a second are set; 0: measured on this thread.
    std::chrono::nanoseconds checkCost{0};
    // Runs inside every signature check, on the library thread (tests: the
    // thread held there, as a suspend or a paused virtual machine holds it).
    std::function<void()> inCheck;
};

struct Destination {
    in_addr addr{};
    uint16_t port = 0;  // host order
};

struct FindraSearchConfig {
    std::string group = "239.255.77.70";
    uint16_t devicePort = 19750;
    uint16_t localPort = 19751;  // 0: any free port
    std::vector<Destination> extraDestinations;
    int multicastTtl = 1;
    int goneTimeoutSec = 0;  // 0: the greater of 3 x the interval and 15 s
    std::string adapter;     // as FINDRA_SEARCH_SetNetworkAdapter takes it
    // What the empty adapter ("all adapters") searches on, in the same form;
    // empty: every multicast-capable adapter.
    std::string allAdapters;
    // Identities pinned at most in a session; past them, new MACs are listed
    // but not pinned.
    size_t maxPins = IdentityPins::kDefaultCapacity;
    size_t maxDevices = 4096;  // entries in the device table, on line or gone
    // The documents the table's entries hold, in all.
    size_t maxDocumentBytes = size_t{32} << 20;
    FindraSearchTimings timings;
};

// Section `Search` of the program settings file: Group, DevicePort,
// LocalPort, Destinations ("ip[:port],..."), GoneTimeoutSec, Adapter (what
// "all adapters" means), MulticastTtl (0 to 255, default 1).
FindraSearchConfig LoadSearchConfig();

// "ip[:port]" items separated by commas, blanks or semicolons; bad items
// are skipped with a log line, at most 64 kept.
std::vector<Destination> ParseDestinations(std::string_view text, uint16_t defaultPort);

// The configuration FINDRA_SEARCH_Initial uses instead of the settings file
// (tests: loopback adapter, free ports, short timings); nullptr clears it.
void SetSearchConfigOverride(const FindraSearchConfig* config);
// The port the running library listens on, 0 when it is not running.
uint16_t SearchLocalPort();

// What the library thread did, for benchmarks and tests; read from any thread.
struct FindraSearchStats {
    uint64_t datagrams = 0;           // received
    uint64_t rejected = 0;            // dropped by any check
    uint64_t signatureChecks = 0;     // signatures verified (good or bad)
    uint64_t signatureNanos = 0;      // thread CPU time spent in them
    uint64_t checksRefused = 0;       // dropped unchecked: checks spent, or paused for a bad one
    uint64_t signatureWallNanos = 0;  // the thread's wall time spent in them
    uint64_t handlingNanos = 0;       // thread CPU time spent on received datagrams in all
    uint64_t threadNanos = 0;         // the library thread's CPU time since it started
    uint64_t entries = 0;             // in the device table, on line or gone
    uint64_t acksRejected = 0;        // ACKs that completed nothing: unproved, or to no request
    // Datagrams the kernel dropped at the library's socket (its receive
    // queue full), as of the last datagram read.
    uint64_t kernelDrops = 0;
    // Datagrams read but dropped unhandled, the library's own queue full.
    uint64_t queueDrops = 0;
};

class CFindraSearchEngine {
public:
    explicit CFindraSearchEngine(FindraSearchConfig config);
    ~CFindraSearchEngine();
    CFindraSearchEngine(const CFindraSearchEngine&) = delete;
    CFindraSearchEngine& operator=(const CFindraSearchEngine&) = delete;

    // Opens the socket and starts the thread; false when the socket fails.
    [[nodiscard]] bool Start(FINDRA_SEARCH_CALLBACK callback, void* user, int mode);
    void StartAuto(int seconds);
    void StopAuto();
    void Manual();
    void SetNetworkAdapter(std::string adapter);
    // Joins the thread; a no-op when not running or on the library thread.
    void Quit();

    [[nodiscard]] int SetConfig(const dsp1::Mac& mac, std::string_view xml);
    [[nodiscard]] int RestoreDefault(const dsp1::Mac& mac);
    // The activation of the device with this MAC (the row the user chose),
    // sealed to the key pinned for it; `ip` is only what the document says.
    [[nodiscard]] int Activate(const dsp1::Mac& mac, std::string_view softwareVer,
                               std::string_view ip, int httpPort, std::string_view password,
                               int onvif);
    // The activation of the one listed device that claims the address;
    // refused when none or several do.
    [[nodiscard]] int Activate(std::string_view softwareVer, std::string_view ip, int httpPort,
                               std::string_view password, int onvif);

    uint16_t LocalPort() const { return boundPort_.load(); }
    FindraSearchStats Stats() const;
    bool Running() const { return running_.load(); }

private:
    using Clock = std::chrono::steady_clock;
    struct Device;
    using Request = OutstandingRequests::Request;

    [[nodiscard]] bool Post(std::function<void()> task);
    [[nodiscard]] int PostAndWait(std::function<void(std::function<void(int)>)> start,
                                  int fallback);
    void Run();
    void RunTasks();
    void Receive();
    bool Drain();
    void DrainIfDue();
    bool AwaitedAck(const uint8_t* data, size_t size) const;
    void TakeAck(const uint8_t* data, size_t size, const sockaddr_in& from);
    bool Parse(const uint8_t* data, size_t size, const sockaddr_in& from, Clock::time_point now,
               dsp1::Message& m);
    ReceiveQueue::Class ClassOf(const uint8_t* data, size_t size, const sockaddr_in& from) const;
    void HandleDatagram(const uint8_t* data, size_t size, const sockaddr_in& from,
                        bool waited = false);
    void CheckWaiting();
    void HandlePresence(const dsp1::Message& m, const sockaddr_in& from, Clock::time_point now);
    void HandleBye(const dsp1::Message& m, const sockaddr_in& from, Clock::time_point now);
    void HandleAck(const dsp1::Message& m, const sockaddr_in& from, Clock::time_point now);
    bool CheapChecks(const dsp1::Message& m, const sockaddr_in& from, Clock::time_point now,
                     bool& own);
    bool TakeCheck(const dsp1::Message& m, const sockaddr_in& from, Clock::time_point now,
                   bool own);
    void Wait(const dsp1::Message& m, const sockaddr_in& from);
    DatagramAdmission::Room RoomForNew(in_addr_t source, bool pinned, bool answer) const;
    bool HasRoom(DatagramAdmission::Room room, const dsp1::Message& m, const sockaddr_in& from,
                 Clock::time_point now);
    void BootWentBack(const dsp1::Message& m, const sockaddr_in& from, Clock::time_point now,
                      bool own, uint32_t pinnedBoot);
    [[nodiscard]] bool Pin(uint64_t mac, const dsp1::Key& identity, uint32_t boot,
                           uint32_t sequence);
    bool PushOut(DatagramAdmission::Goes goes, in_addr_t source = 0, const Device* self = nullptr);
    void MarkPinned(Device& d, bool pinned);
    enum class Expected { kNone, kUnproved, kProved };
    Expected AckExpected(const dsp1::Message& m, Clock::time_point now);
    void ExpectAck(uint32_t id, const dsp1::Mac& mac, const dsp1::AckKey& ackKey,
                   Clock::time_point now);
    [[nodiscard]] bool MakeDocumentRoom(const Device* self, in_addr_t source, size_t wanted,
                                        bool mayPush);
    void StoreDocument(Device& d, const std::string& xml);
    void SetFrom(Device& d, const sockaddr_in& from);
    void KeepHeard(Device& d, Clock::time_point now);
    bool Listed(const Device& d, const sockaddr_in& from);
    void Unlist(std::map<uint64_t, Device>::iterator it);
    void Reject(const sockaddr_in& from, std::string_view reason, Clock::time_point now);
    void RejectAck(const sockaddr_in& from, std::string_view reason, Clock::time_point now);
    void WriteRejection(const RejectionLog::Line& line);
    void MarkGone(Device& dev, Clock::time_point age);
    Clock::time_point Age(Clock::time_point now) const;
    [[nodiscard]] bool NewProbeId(uint32_t& id);
    bool IsOurProbe(uint32_t id) const;
    void Timers(Clock::time_point now);
    int NextWaitMs(Clock::time_point now) const;
    void StartPass(Clock::time_point now);
    void SendProbe();
    void SendToAll(const std::vector<uint8_t>& datagram);
    void SendTo(const std::vector<uint8_t>& datagram, const sockaddr_in& to);
    void JoinAdapters();
    void LeaveAdapters();
    void Emit(const dsp1::Mac& mac, int event, const std::string& xml);
    void EmitChanged(Device& dev, Clock::time_point now);
    void FlushChanged(Clock::time_point now);
    Millis GoneTimeout() const;
    void BeginSealed(Request req);
    void KeyAnswer(Request& req, const dsp1::Message& m, const sockaddr_in& from,
                   Clock::time_point now);
    void KeyWaitOver(Request& req);
    void SendSealed(Request& req, const dsp1::Key& deviceKey);
    void AskKeyAgain(Request& req);
    void SendKeyProbe(const Request& req);
    void Reseal(Request& req, const dsp1::Key& deviceKey);
    const Device* FindByAddress(std::string_view ip) const;

    FindraSearchConfig config_;
    FINDRA_SEARCH_CALLBACK callback_ = nullptr;
    void* user_ = nullptr;
    int mode_ = 0;
    int sock_ = -1;
    int wake_ = -1;  // eventfd
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<std::thread::id> workerId_{};
    std::atomic<bool> stop_{false};
    std::atomic<uint16_t> boundPort_{0};

    qyn::Mutex queueMutex_;
    std::deque<std::function<void()>> queue_ QYN_GUARDED_BY(queueMutex_);

    // Owned by the library thread.
    std::map<uint64_t, Device> devices_;
    // The socket is read in batches: a slot per datagram, each as large as
    // a datagram may be (pages are touched only as datagrams fill them).
    struct ReceiveBatch;
    std::unique_ptr<ReceiveBatch> batch_;
    // What was read and not yet handled; the socket is drained into it
    // every few milliseconds, between checks too.
    ReceiveQueue received_;
    Clock::time_point drainedAt_{};
    OutstandingRequests requests_;  // SETCFG, RESTORE and ACTIVATE not yet done
    std::vector<in_addr> joined_;
    in_addr groupAddr_{};
    int autoSeconds_ = 0;
    Clock::time_point nextAuto_{};
    bool inPass_ = false;
    bool secondProbeDue_ = false;
    Clock::time_point secondProbeAt_{};
    Clock::time_point passEndAt_{};
    uint64_t passNumber_ = 0;
    std::deque<uint32_t> probeIds_;         // our latest PROBEs, oldest first
    DatagramAdmission admission_;           // entries and signature checks per sender address
    size_t unpinned_ = 0;                   // entries in devices_ without a pinned identity
    uint64_t listings_ = 0;                 // entries listed so far: each one's order
    IdentityPins pins_;                     // identities pinned this session, by MAC
    std::vector<uint64_t> changedPending_;  // devices whose change waits for its period
    Clock::time_point nextChangedFlush_{};
    RejectionLog rejections_;
    std::unordered_map<uint64_t, Clock::time_point> bootBackLogged_;  // by MAC
    struct ExpectedAck {
        uint32_t id = 0;
        dsp1::Mac mac{};
        dsp1::AckKey ackKey{};  // wiped when it leaves
        Clock::time_point until{};
    };
    // ACKs expected but not waited for: to a SETCFG, or repeated for a
    // request already acknowledged.
    std::deque<ExpectedAck> acksExpected_;
    // Own datagrams of listed devices waiting for their slots (the
    // admission keeps their order and bounds): the latest per MAC.
    struct Waiting {
        std::vector<uint8_t> data;
        sockaddr_in from{};
        uint32_t boot = 0;
        uint32_t sequence = 0;
    };
    std::unordered_map<uint64_t, Waiting> waiting_;
    // The datagram being handled: its bytes (for one that waits), and
    // whether it waited already and is to wait again.
    const uint8_t* handling_ = nullptr;
    size_t handlingSize_ = 0;
    bool handlingWaited_ = false;
    bool waitsAgain_ = false;

    std::atomic<uint64_t> statDatagrams_{0}, statRejected_{0}, statChecks_{0}, statCheckNanos_{0},
        statChecksRefused_{0}, statHandlingNanos_{0}, statThreadNanos_{0}, statEntries_{0},
        statAcksRejected_{0}, statCheckWallNanos_{0}, statKernelDrops_{0}, statQueueDrops_{0};
};

}  // namespace qyn::search
