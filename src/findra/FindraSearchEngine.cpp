#include "findra/FindraSearchEngine.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <future>
#include <iterator>
#include <memory>
#include <utility>

#include "findra/Dsp1Seal.h"
#include "findra/SearchAdapters.h"
#include "foundation/crypto/SecureWipe.h"
#include "foundation/system/NetworkAdapters.h"
#include "log/Log.h"

namespace qyn::search {

namespace {

constexpr size_t kProbeIdsKept = 64;  // late answers to earlier passes still count
constexpr int kMaxDatagramsPerWake = 256;
constexpr unsigned kBatch = 32;  // datagrams read by one call
// The socket is read at least this often while datagrams are handled:
// checks never hold the thread long enough for the kernel's queue to
// overflow, however little of a core the machine lends it. What was read
// waits in the library's own queue, where the library decides what a
// flood's excess drops. It holds more than the kernel's (about 6,500 small
// datagrams in 8 MiB): a second and a half of a flood of 20,000 a second,
// for the seconds a busy machine lends the thread less than it needs.
constexpr auto kDrainEvery = std::chrono::milliseconds(2);
constexpr size_t kQueuedDatagrams = 32768;
constexpr size_t kQueuedBytes = size_t{16} << 20;
// Read by one drain at most: the rest waits for the next.
constexpr int kDrainedAtMost = 4096;
// Before a request's deadline is judged: more than the kernel's queue holds.
constexpr int kDrainsAtADeadline = 4;
constexpr size_t kDatagramRoom = 65536;  // past the largest datagram: a larger one is cut

constexpr auto kBootBackLogEvery = std::chrono::minutes(1);
constexpr auto kAckExpectedFor = std::chrono::seconds(3);  // a late ACK is not logged as stray
constexpr size_t kAcksExpectedKept = 256;

// The request id and the MAC of a datagram's header, read before any check
// (the caller made sure a header's bytes are there).
std::pair<uint32_t, dsp1::Mac> HeaderIdAndMac(const uint8_t* data) {
    uint32_t id = 0;
    for (int i = 3; i >= 0; --i) id = (id << 8) | data[8 + i];
    dsp1::Mac mac{};
    std::memcpy(mac.data(), data + 12, mac.size());
    return {id, mac};
}

uint64_t MacKey(const dsp1::Mac& m) {
    return macToUInt64(m.data());
}

// As formatMac(m, ':', false) writes it, without a format string: a flood's
// every rejected datagram names its MAC.
std::string MacText(const dsp1::Mac& m) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out(17, ':');
    for (size_t i = 0; i < m.size(); ++i) {
        out[3 * i] = kHex[m[i] >> 4];
        out[3 * i + 1] = kHex[m[i] & 0x0f];
    }
    return out;
}

// The addresses a device reports, for finding it by address at activation.
std::vector<std::string> DocAddresses(const std::string& xml) {
    std::vector<std::string> out;
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size())) return out;
    for (pugi::xml_node item :
         doc.child("multicastSearchResult").child("tcpIp").child("ipAddr").children("item")) {
        const char* ip = item.child_value("ip");
        if (*ip != '\0' && out.size() < 4) out.emplace_back(ip);
    }
    return out;
}

// Request ids are random, so that only a peer that saw a request can answer
// it; 0 is left to NOTIFY and BYE.
bool NewRequestId(uint32_t& id) {
    do {
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&id), sizeof id) != 1) {
            QYN_LOG(3, "no random request id");
            return false;
        }
    } while (id == 0);
    return true;
}

bool SameHost(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr;
}

uint64_t ThreadNanos() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

const char* TypeName(uint8_t type) {
    switch (type) {
        case dsp1::kAnswer:
            return "ANSWER";
        case dsp1::kNotify:
            return "NOTIFY";
        case dsp1::kBye:
            return "BYE";
        default:
            return "ACK";
    }
}

}  // namespace

struct CFindraSearchEngine::Device {
    dsp1::Mac mac{};
    // Trust on first sight: the first ANSWER to one of our PROBEs pins the
    // MAC's identity for the session; an entry without one is listed only.
    bool pinned = false;
    dsp1::Key identity{};  // the pinned one, else the last sender's
    // The last sender's freshness pair (a pinned one's is the pin's).
    uint32_t boot = 0;
    uint32_t sequence = 0;
    bool hasKey = false;  // the X25519 key that `identity` signed last
    dsp1::Key key{};
    std::string xml;
    std::vector<std::string> addresses;
    sockaddr_in from{};            // the last verified sender
    Clock::time_point lastSeen{};  // on the age clock
    uint64_t heardPass = 0;        // the pass it was last heard in
    uint64_t listedSeq = 0;        // the order it was listed in
    Clock::time_point goneAt{};    // on the age clock
    bool answered = false;         // found (by ANSWER, or NOTIFY when back) since last gone
    bool present = false;          // counted as on line for the gone check
    uint64_t reportedPass = 0;     // the pass whose ANSWER was last reported
    // Every entry holds one slot of its sender's budget (`from`).
    Clock::time_point changedAt{};  // the last changed-document event (steady clock)
    bool changedPending = false;    // a change waits for the end of its period
};

CFindraSearchEngine::CFindraSearchEngine(FindraSearchConfig config)
    : config_(std::move(config)),
      received_(kQueuedDatagrams, kQueuedBytes),
      admission_({},
                 [this] {
                     DatagramAdmission::Budgets b;
                     b.documentBytes = config_.maxDocumentBytes;
                     b.checkCost = config_.timings.checkCost;
                     return b;
                 }()),
      pins_(config_.maxPins),
      rejections_(config_.timings.rejectLogEvery) {}

CFindraSearchEngine::~CFindraSearchEngine() {
    Quit();
    // Quit refuses on the library thread; nothing here may leave it running.
    if (thread_.joinable()) {
        stop_ = true;
        thread_.join();
    }
    if (sock_ >= 0) ::close(sock_);
    if (wake_ >= 0) ::close(wake_);
}

bool CFindraSearchEngine::Start(FINDRA_SEARCH_CALLBACK callback, void* user, int mode) {
    if (running_ || thread_.joinable() || sock_ >= 0) return false;
    if (inet_pton(AF_INET, config_.group.c_str(), &groupAddr_) != 1 ||
        !IN_MULTICAST(ntohl(groupAddr_.s_addr))) {
        QYN_LOG(3, "bad search group %s", config_.group.c_str());
        return false;
    }
    sock_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (sock_ < 0 || wake_ < 0) {
        QYN_LOG(3, "socket failed, errno: %d", errno);
        return false;
    }
    // Only a fixed port is shared: with SO_REUSEADDR, "any free port" may be
    // one another such socket already holds, and its datagrams would be split.
    if (config_.localPort != 0) {
        const int one = 1;
        ::setsockopt(sock_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    // Every device answers a group probe at once: with a large network the
    // default receive buffer overflows and devices go unreported. The kernel
    // caps the value at its own maximum.
    const int receiveBuffer = 4 * 1024 * 1024;
    ::setsockopt(sock_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    // Each datagram read says how many the kernel dropped at this socket.
    const int dropCount = 1;
    ::setsockopt(sock_, SOL_SOCKET, SO_RXQ_OVFL, &dropCount, sizeof dropCount);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(config_.localPort);
    if (::bind(sock_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        QYN_LOG(3, "bind to port %u failed, errno: %d", config_.localPort, errno);
        return false;
    }
    socklen_t len = sizeof local;
    ::getsockname(sock_, reinterpret_cast<sockaddr*>(&local), &len);
    boundPort_ = ntohs(local.sin_port);
    const unsigned char ttl = static_cast<unsigned char>(std::clamp(config_.multicastTtl, 0, 255));
    const unsigned char loop = 1;  // devices played on this host must hear us
    ::setsockopt(sock_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    ::setsockopt(sock_, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);

    callback_ = callback;
    user_ = user;
    mode_ = mode;
    stop_ = false;
    JoinAdapters();
    running_ = true;
    thread_ = std::thread([this] { Run(); });
    QYN_LOG(1, "search started, port: %u, adapters: %zu", boundPort_.load(), joined_.size());
    return true;
}

void CFindraSearchEngine::Quit() {
    if (!thread_.joinable()) return;
    if (std::this_thread::get_id() == workerId_.load()) {
        QYN_LOG(2, "quit from the search callback refused");
        return;
    }
    {
        LockGuard lock(queueMutex_);
        stop_ = true;
    }
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
    thread_.join();
    running_ = false;
}

bool CFindraSearchEngine::Post(std::function<void()> task) {
    {
        LockGuard lock(queueMutex_);
        if (stop_ || !running_) return false;
        queue_.push_back(std::move(task));
    }
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
    return true;
}

int CFindraSearchEngine::PostAndWait(std::function<void(std::function<void(int)>)> start,
                                     int fallback) {
    if (!running_ || std::this_thread::get_id() == workerId_.load()) return fallback;
    auto promise = std::make_shared<std::promise<int>>();
    std::future<int> result = promise->get_future();
    const bool posted = Post([start = std::move(start), promise] {
        start([promise](int r) {
            try {
                promise->set_value(r);
            } catch (...) {  // answered twice: the first result holds
            }
        });
    });
    if (!posted) return fallback;
    try {
        return result.get();
    } catch (...) {  // dropped at shut-down
        return fallback;
    }
}

void CFindraSearchEngine::StartAuto(int seconds) {
    if (seconds <= 0) return;
    // A stopped engine takes no more work: after Quit this has nothing to do.
    (void)Post([this, seconds] {
        autoSeconds_ = seconds;
        const auto now = Clock::now();
        StartPass(now);
        nextAuto_ = now + std::chrono::seconds(seconds);
    });
}

void CFindraSearchEngine::StopAuto() {
    // A stopped engine takes no more work: after Quit this has nothing to do.
    (void)Post([this] { autoSeconds_ = 0; });
}

void CFindraSearchEngine::Manual() {
    // A stopped engine takes no more work: after Quit this has nothing to do.
    (void)Post([this] { StartPass(Clock::now()); });
}

void CFindraSearchEngine::SetNetworkAdapter(std::string adapter) {
    // A stopped engine takes no more work: after Quit this has nothing to do.
    (void)Post([this, adapter = std::move(adapter)] {
        LeaveAdapters();
        config_.adapter = adapter;
        JoinAdapters();
    });
}

int CFindraSearchEngine::SetConfig(const dsp1::Mac& mac, std::string_view xml) {
    if (xml.empty() || xml.size() > dsp1::kMaxBody - 200) return 0;
    Request req;
    req.kind = Request::kSetCfg;
    req.mac = mac;
    req.doc.assign(xml);
    auto shared = std::make_shared<Request>(std::move(req));
    return PostAndWait(
        [this, shared](std::function<void(int)> done) {
            shared->done = std::move(done);
            BeginSealed(std::move(*shared));
        },
        0);
}

int CFindraSearchEngine::RestoreDefault(const dsp1::Mac& mac) {
    return PostAndWait(
        [this, mac](std::function<void(int)> done) {
            // Sealed, as every request: only the device that opens it can
            // prove its ACK.
            Request req;
            req.kind = Request::kRestore;
            req.mac = mac;
            req.done = std::move(done);
            BeginSealed(std::move(req));
        },
        FINDRA_ERR_NOT_RUNNING);
}

int CFindraSearchEngine::Activate(const dsp1::Mac& mac, std::string_view softwareVer,
                                  std::string_view ip, int httpPort, std::string_view password,
                                  int onvif) {
    if (MacKey(mac) == 0) return FINDRA_ERR_ARGUMENT;
    auto shared = std::make_shared<Request>();
    shared->kind = Request::kActivate;
    shared->mac = mac;
    shared->doc =
        OutstandingRequests::ActivationDocument(softwareVer, ip, httpPort, password, onvif);
    return PostAndWait(
        [this, shared](std::function<void(int)> done) {
            shared->done = std::move(done);
            BeginSealed(std::move(*shared));
        },
        FINDRA_ERR_NOT_RUNNING);
}

int CFindraSearchEngine::Activate(std::string_view softwareVer, std::string_view ip, int httpPort,
                                  std::string_view password, int onvif) {
    if (ip.empty()) return FINDRA_ERR_ARGUMENT;
    auto shared = std::make_shared<Request>();
    shared->kind = Request::kActivate;
    shared->doc =
        OutstandingRequests::ActivationDocument(softwareVer, ip, httpPort, password, onvif);
    return PostAndWait(
        [this, shared, ip = std::string(ip)](std::function<void(int)> done) {
            shared->done = std::move(done);
            const Device* dev = FindByAddress(ip);
            if (dev == nullptr) {
                OutstandingRequests::Finish(*shared, FINDRA_ERR_ARGUMENT);
                return;
            }
            shared->mac = dev->mac;
            BeginSealed(std::move(*shared));
        },
        FINDRA_ERR_NOT_RUNNING);
}

// An address names no device: a box of new cameras shares one factory
// address, and any peer may claim any address in its document or send from
// it. So the one listed device that claims it (as its source or in its
// document) is taken, and none when two or more do: this never chooses.
const CFindraSearchEngine::Device* CFindraSearchEngine::FindByAddress(std::string_view ip) const {
    const Device* found = nullptr;
    for (const auto& [k, d] : devices_) {
        char from[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &d.from.sin_addr, from, sizeof from);
        const bool match = ip == from || std::find(d.addresses.begin(), d.addresses.end(), ip) !=
                                             d.addresses.end();
        if (!match) continue;
        if (found != nullptr) {
            QYN_LOG(2,
                    "activate: devices %s and %s both claim address %s, request refused: "
                    "activate by MAC",
                    MacText(found->mac).c_str(), MacText(d.mac).c_str(), std::string(ip).c_str());
            return nullptr;
        }
        found = &d;
    }
    if (found == nullptr) QYN_LOG(2, "activate: no device at %s", std::string(ip).c_str());
    return found;
}

// The one place that maps a request to a device. Invariant: a request goes
// only to the device its caller named by MAC (req.mac, the row the user
// chose), sealed only to the X25519 key that the identity pinned for that
// MAC signed (or, for a MAC never pinned, that the one identity answering
// its key PROBE for that MAC signed, which is then pinned), and it completes
// only by an ACK for that MAC proved with the key drawn from that seal. No
// address, document or other MAC's datagram selects the device or its key,
// so no other device can open the request, and no other device's ACK, valid
// as it may be for a request of its own, can give this one its result.
//
// Without a key pinned for the MAC (its entry not pinned yet, or no entry at
// all: a device just come up, not yet listed), one PROBE for the MAC goes
// to the group and to the entry's address if there is one; the identities
// that answer within the wait decide (KeyWaitOver).
void CFindraSearchEngine::BeginSealed(Request req) {
    if (!NewRequestId(req.id)) {
        OutstandingRequests::Finish(req, req.kind == Request::kSetCfg ? 0 : FINDRA_ERR_NO_ANSWER);
        return;
    }
    auto it = devices_.find(MacKey(req.mac));
    if (it != devices_.end() && it->second.pinned && it->second.hasKey) {
        SendSealed(req, it->second.key);
        if (req.done) requests_.Add(std::move(req));
        return;
    }
    if (pins_.Find(MacKey(req.mac)) == nullptr && pins_.Full()) {
        // Nothing could be pinned for it: listed, never trusted.
        QYN_LOG(2, "pin map full, device not trusted, request refused, mac: %s",
                MacText(req.mac).c_str());
        OutstandingRequests::Finish(req, req.kind == Request::kSetCfg ? 0 : FINDRA_ERR_NO_KEY);
        return;
    }
    QYN_LOG(1, "no trusted device key, probing, mac: %s%s", MacText(req.mac).c_str(),
            it == devices_.end() ? " (not listed)" : "");
    if (!NewRequestId(req.keyProbeId)) {
        OutstandingRequests::Finish(req, req.kind == Request::kSetCfg ? 0 : FINDRA_ERR_NO_KEY);
        return;
    }
    SendKeyProbe(req);
    req.awaitingKey = true;
    req.deadline = Clock::now() + config_.timings.keyProbeWait;
    requests_.Add(std::move(req));
}

// A sealed request without its ACK at its first resend: the device may
// have restarted with a new key, its NOTIFY lost. It is asked once for its
// current key (KeyAnswer seals the request anew when a fresh ANSWER of the
// pinned identity brings another); a key that a search or NOTIFY brought
// meanwhile is taken at once.
void CFindraSearchEngine::AskKeyAgain(Request& req) {
    auto it = devices_.find(MacKey(req.mac));
    if (it != devices_.end() && it->second.pinned && it->second.hasKey &&
        it->second.key != req.sealedTo) {
        Reseal(req, it->second.key);
        if (!req.done) return;
    }
    if (!NewRequestId(req.keyProbeId)) return;
    QYN_LOG(1, "no ACK yet, asking for the device's current key, mac: %s",
            MacText(req.mac).c_str());
    SendKeyProbe(req);
}

// The request's key PROBE: to the group, and to the entry's address when
// the MAC is listed.
void CFindraSearchEngine::SendKeyProbe(const Request& req) {
    const auto probe = dsp1::BuildDatagram(dsp1::kProbe, req.keyProbeId, req.mac);
    SendToAll(probe);
    auto it = devices_.find(MacKey(req.mac));
    if (it != devices_.end()) SendTo(probe, it->second.from);
}

// The request sealed again to the device's new key, within the wait it has.
void CFindraSearchEngine::Reseal(Request& req, const dsp1::Key& deviceKey) {
    if (!OutstandingRequests::Seal(req, deviceKey)) {
        QYN_LOG(3, "sealing failed, mac: %s", MacText(req.mac).c_str());
        OutstandingRequests::Finish(req, FINDRA_ERR_NO_KEY);
        return;
    }
    QYN_LOG(1, "the device has a new key, request sealed again, mac: %s", MacText(req.mac).c_str());
    req.nextResend = Clock::now() + config_.timings.resendEvery;
}

// An ANSWER to a request's key PROBE (verified and fresh by now). For a
// pinned MAC only its identity counts: before the seal its key is used at
// once; asked after a resend, a key other than the one sealed to seals the
// request again. Otherwise each identity is noted.
void CFindraSearchEngine::KeyAnswer(Request& req, const dsp1::Message& m, const sockaddr_in& from,
                                    Clock::time_point /*now*/) {
    // A pinned MAC's other identities were refused before the signature.
    if (pins_.Find(MacKey(req.mac)) != nullptr) {
        if (!m.hasKey) return;
        auto it = devices_.find(MacKey(req.mac));
        if (it != devices_.end() && it->second.pinned) {
            it->second.hasKey = true;
            it->second.key = m.deviceKey;
        }
        if (req.awaitingKey) {
            SendSealed(req, m.deviceKey);
            return;
        }
        req.keyProbeId = 0;                       // asked once: the answer is in, no other counts
        if (m.deviceKey == req.sealedTo) return;  // the same key: the ACK is late
        Reseal(req, m.deviceKey);
        if (req.done) SendToAll(req.datagram);
        return;
    }
    OutstandingRequests::NoteCandidate(req, m, from);
}

// The key PROBE's wait is over: exactly one identity (the pinned one, or the
// only one that answered) gets the request; none or several refuse it.
void CFindraSearchEngine::KeyWaitOver(Request& req) {
    const uint64_t key = MacKey(req.mac);
    const int refused = req.kind == Request::kSetCfg ? 0 : FINDRA_ERR_NO_KEY;
    const IdentityPins::Pin* pin = pins_.Find(key);
    auto it = devices_.find(key);
    std::vector<const Request::Candidate*> others;
    for (const auto& c : req.candidates) {
        if (pin == nullptr || c.identity != pin->identity) others.push_back(&c);
    }
    const size_t identities = others.size() + (pin != nullptr ? 1 : 0);
    if (identities > 1) {
        QYN_LOG(2, "%zu identities answer for mac %s, request refused", identities,
                MacText(req.mac).c_str());
        OutstandingRequests::Finish(req, refused);
        return;
    }
    if (pin != nullptr) {
        // Pinned meanwhile by a search pass: its key, when it brought one.
        if (it != devices_.end() && it->second.pinned && it->second.hasKey) {
            SendSealed(req, it->second.key);
            return;
        }
    } else if (identities == 1 && others[0]->hasKey) {
        const Request::Candidate& c = *others[0];
        if (!Pin(key, c.identity, c.boot, c.sequence)) {
            QYN_LOG(2, "pin map full, request refused, mac: %s", MacText(req.mac).c_str());
            OutstandingRequests::Finish(req, refused);
            return;
        }
        if (it != devices_.end()) {
            Device& d = it->second;
            if (!SameHost(d.from, c.from)) {
                admission_.Sources().ForceEntry(c.from.sin_addr.s_addr);
                admission_.Sources().ReleaseEntry(d.from.sin_addr.s_addr);
            }
            MarkPinned(d, true);
            d.boot = c.boot;
            d.sequence = c.sequence;
            d.identity = c.identity;
            d.hasKey = true;
            d.key = c.key;
            SetFrom(d, c.from);
        }
        SendSealed(req, c.key);
        return;
    }
    if (it == devices_.end() && pin == nullptr && req.candidates.empty()) {
        QYN_LOG(2, "no such device, nothing answered, request refused, mac: %s",
                MacText(req.mac).c_str());
        OutstandingRequests::Finish(req, req.kind == Request::kSetCfg ? 0 : FINDRA_ERR_ARGUMENT);
        return;
    }
    QYN_LOG(2, "no device key, request refused, mac: %s", MacText(req.mac).c_str());
    OutstandingRequests::Finish(req, refused);
}

void CFindraSearchEngine::SendSealed(Request& req, const dsp1::Key& deviceKey) {
    if (!OutstandingRequests::Seal(req, deviceKey)) {
        QYN_LOG(3, "sealing failed, mac: %s", MacText(req.mac).c_str());
        OutstandingRequests::Finish(req, req.kind == Request::kSetCfg ? 0 : FINDRA_ERR_NO_KEY);
        return;
    }
    SendToAll(req.datagram);
    if (req.kind == Request::kSetCfg) {
        // Not waited for: the next search shows the result. Its ACK is
        // expected, though, and is no stranger's.
        ExpectAck(req.id, req.mac, req.ackKey, Clock::now());
        OutstandingRequests::Finish(req, 1);
        return;
    }
    OutstandingRequests::AwaitAck(req, Clock::now(),
                                  req.kind == Request::kRestore ? config_.timings.restoreAckWait
                                                                : config_.timings.activateAckWait,
                                  config_.timings.resendEvery);
}

void CFindraSearchEngine::Run() {
    workerId_ = std::this_thread::get_id();
    while (!stop_) {
        statThreadNanos_.store(ThreadNanos(), std::memory_order_relaxed);
        statEntries_.store(devices_.size(), std::memory_order_relaxed);
        const auto now = Clock::now();
        Timers(now);
        pollfd fds[2] = {{sock_, POLLIN, 0}, {wake_, POLLIN, 0}};
        // Datagrams read and not yet handled are handled without a wait.
        const int r = ::poll(fds, 2, received_.Empty() ? NextWaitMs(Clock::now()) : 0);
        if (r < 0 && errno != EINTR) {
            QYN_LOG(3, "poll failed, errno: %d", errno);
            break;
        }
        if (r > 0 && (fds[1].revents & POLLIN)) {
            uint64_t v = 0;
            [[maybe_unused]] ssize_t n = ::read(wake_, &v, sizeof v);
        }
        if (stop_) break;
        RunTasks();
        if ((r > 0 && (fds[0].revents & POLLIN)) || !received_.Empty()) Receive();
    }
    // Callers still waiting get their answer; queued work is dropped.
    requests_.FinishAll();
    for (ExpectedAck& e : acksExpected_) qyn::secureWipe(std::span(e.ackKey));
    acksExpected_.clear();
    std::deque<std::function<void()>> dropped;
    {
        LockGuard lock(queueMutex_);
        dropped.swap(queue_);
    }
    dropped.clear();
    for (const auto& line : rejections_.Due(Clock::now(), /*all=*/true)) WriteRejection(line);
    LeaveAdapters();
}

void CFindraSearchEngine::RunTasks() {
    for (;;) {
        std::function<void()> task;
        {
            LockGuard lock(queueMutex_);
            if (queue_.empty()) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
    }
}

struct CFindraSearchEngine::ReceiveBatch {
    std::unique_ptr<uint8_t[]> bytes{new uint8_t[kBatch * kDatagramRoom]};
    std::array<mmsghdr, kBatch> messages{};
    std::array<iovec, kBatch> slots{};
    std::array<sockaddr_in, kBatch> from{};
    struct alignas(cmsghdr) Control {
        char bytes[CMSG_SPACE(sizeof(uint32_t))];
    };
    std::array<Control, kBatch> control{};

    // Every slot ready for the next read.
    void Reset() {
        for (unsigned i = 0; i < kBatch; ++i) {
            slots[i] = {bytes.get() + i * kDatagramRoom, kDatagramRoom};
            msghdr& h = messages[i].msg_hdr;
            h = {};
            h.msg_name = &from[i];
            h.msg_namelen = sizeof from[i];
            h.msg_iov = &slots[i];
            h.msg_iovlen = 1;
            h.msg_control = control[i].bytes;
            h.msg_controllen = sizeof control[i].bytes;
            messages[i].msg_len = 0;
        }
    }
};

// The socket is drained into the library's own queue, and the queue's
// datagrams handled in the order they came; the socket is drained
// again every few milliseconds meanwhile (checks too drain it between
// them), so the kernel's queue never overflows however long the checks
// hold a thread the machine lends a fraction of a core. Each datagram's
// cheap checks come before its signature check, and the checks hold the
// thread at most half of its time (the admission).
// Invariant: a request whose device's ACK is at the socket when its
// deadline is judged completes, whatever floods or churn wait in the queue.
// The ACK that matches a waiting request is proved (its T7, microseconds)
// as it is read, never queued behind datagrams whose handling a busy
// machine may stretch over seconds; and a deadline is judged only once the
// socket was drained (Timers).
void CFindraSearchEngine::Receive() {
    const uint64_t start = ThreadNanos();
    Drain();
    ReceiveQueue::Datagram d;
    for (int handled = 0; handled < kMaxDatagramsPerWake && !stop_ && received_.Pop(d); ++handled) {
        HandleDatagram(d.bytes.data(), d.bytes.size(), d.from);
        DrainIfDue();
    }
    statHandlingNanos_.fetch_add(ThreadNanos() - start, std::memory_order_relaxed);
}

void CFindraSearchEngine::DrainIfDue() {
    if (Clock::now() - drainedAt_ >= kDrainEvery) Drain();
}

// Reads in batches, so that a flood costs a call per batch, not per
// datagram, until the socket is empty (true) or kDrainedAtMost were read.
bool CFindraSearchEngine::Drain() {
    if (!batch_) batch_ = std::make_unique<ReceiveBatch>();
    ReceiveBatch& b = *batch_;
    const auto dropped = [this](const sockaddr_in& from) {
        statQueueDrops_.fetch_add(1, std::memory_order_relaxed);
        Reject(from, "receive queue full, dropped unhandled", Clock::now());
    };
    bool emptied = false;
    for (int read = 0; read < kDrainedAtMost && !stop_;) {
        b.Reset();
        const int n = ::recvmmsg(sock_, b.messages.data(), kBatch, MSG_DONTWAIT, nullptr);
        if (n <= 0) {
            emptied = true;
            break;
        }
        read += n;
        statDatagrams_.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
        for (int i = 0; i < n; ++i) {
            msghdr& h = b.messages[i].msg_hdr;
            for (cmsghdr* c = CMSG_FIRSTHDR(&h); c != nullptr; c = CMSG_NXTHDR(&h, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
                    uint32_t drops = 0;
                    std::memcpy(&drops, CMSG_DATA(c), sizeof drops);
                    statKernelDrops_.store(drops, std::memory_order_relaxed);
                }
            }
            // Cut to the slot: larger than any datagram may be.
            if ((h.msg_flags & MSG_TRUNC) != 0) continue;
            const auto* data = static_cast<const uint8_t*>(b.slots[i].iov_base);
            const size_t size = b.messages[i].msg_len;
            // The ACK a request waits for is proved as it is read, ahead of
            // whatever the queue holds (see Receive).
            if (AwaitedAck(data, size)) {
                TakeAck(data, size, b.from[i]);
                continue;
            }
            received_.Push(ClassOf(data, size, b.from[i]), data, size, b.from[i], dropped);
        }
        if (static_cast<unsigned>(n) < kBatch) {
            emptied = true;
            break;
        }
    }
    drainedAt_ = Clock::now();
    return emptied;
}

bool CFindraSearchEngine::AwaitedAck(const uint8_t* data, size_t size) const {
    if (size < dsp1::kHeaderSize || std::memcmp(data, "DSP1", 4) != 0 || data[5] != dsp1::kAck) {
        return false;
    }
    const auto [id, mac] = HeaderIdAndMac(data);
    return requests_.AwaitsAck(id, mac);
}

// An ACK that matches a waiting request, taken as it is read: its proof is
// an HMAC of microseconds, outside every budget.
void CFindraSearchEngine::TakeAck(const uint8_t* data, size_t size, const sockaddr_in& from) {
    const auto now = Clock::now();
    dsp1::Message m;
    if (Parse(data, size, from, now, m)) HandleAck(m, from, now);
}

// Parses a datagram; one that does not parse is rejected with its reason.
bool CFindraSearchEngine::Parse(const uint8_t* data, size_t size, const sockaddr_in& from,
                                Clock::time_point now, dsp1::Message& m) {
    const int err = dsp1::ParseDatagram({data, size}, m);
    if (err == dsp1::kOk) return true;
    char reason[48];
    std::snprintf(reason, sizeof reason, "bad datagram, size: %zu, error: %d", size, err);
    Reject(from, reason, now);
    return false;
}

// Told from the header alone, before any check: what a full queue drops
// last is a datagram for a listed, pinned MAC from its entry's address;
// then ANSWERs to our PROBEs (devices coming up). An ACK to a request that
// waits never queues.
ReceiveQueue::Class CFindraSearchEngine::ClassOf(const uint8_t* data, size_t size,
                                                 const sockaddr_in& from) const {
    using Class = ReceiveQueue::Class;
    if (size < dsp1::kHeaderSize || std::memcmp(data, "DSP1", 4) != 0) return Class::kOther;
    const uint8_t type = data[5];
    if (type == dsp1::kAck) return Class::kOther;
    const auto [id, mac] = HeaderIdAndMac(data);
    auto it = devices_.find(MacKey(mac));
    if (it != devices_.end() && it->second.pinned && SameHost(it->second.from, from)) {
        return Class::kOwn;
    }
    if (type == dsp1::kAnswer && (IsOurProbe(id) || requests_.AwaitsKeyAnswer(id, mac))) {
        return Class::kAnswer;
    }
    return Class::kOther;
}

FindraSearchStats CFindraSearchEngine::Stats() const {
    FindraSearchStats s;
    s.datagrams = statDatagrams_.load(std::memory_order_relaxed);
    s.rejected = statRejected_.load(std::memory_order_relaxed);
    s.signatureChecks = statChecks_.load(std::memory_order_relaxed);
    s.signatureNanos = statCheckNanos_.load(std::memory_order_relaxed);
    s.checksRefused = statChecksRefused_.load(std::memory_order_relaxed);
    s.handlingNanos = statHandlingNanos_.load(std::memory_order_relaxed);
    s.threadNanos = statThreadNanos_.load(std::memory_order_relaxed);
    s.entries = statEntries_.load(std::memory_order_relaxed);
    s.acksRejected = statAcksRejected_.load(std::memory_order_relaxed);
    s.signatureWallNanos = statCheckWallNanos_.load(std::memory_order_relaxed);
    s.kernelDrops = statKernelDrops_.load(std::memory_order_relaxed);
    s.queueDrops = statQueueDrops_.load(std::memory_order_relaxed);
    return s;
}

void CFindraSearchEngine::HandleDatagram(const uint8_t* data, size_t size, const sockaddr_in& from,
                                         bool waited) {
    // Datagrams waiting for their slots go before new ones.
    if (!waited) CheckWaiting();
    const auto now = Clock::now();
    handling_ = data;
    handlingSize_ = size;
    handlingWaited_ = waited;
    dsp1::Message m;
    if (!Parse(data, size, from, now, m)) return;
    // Our own PROBEs and requests looped back, or device-bound types.
    if (!dsp1::IsDeviceSent(m.header.type)) return;
    // An ACK is proved by its request's own secret, a check of microseconds:
    // it never waits on, nor spends, the signature checks' budgets.
    if (m.header.type == dsp1::kAck) {
        if (!waited) HandleAck(m, from, now);
        return;
    }
    bool own = false;
    if (!CheapChecks(m, from, now, own)) return;
    if (waited && !own) return;  // its entry went, or its pin or address changed
    if (!TakeCheck(m, from, now, own)) return;
    // Authentic and fresh: no copy of it is taken again, nor one waiting.
    if (m.hasFreshness) {
        const uint64_t key = MacKey(m.header.mac);
        pins_.Accept(key, m.boot, m.sequence);
        if (auto w = waiting_.find(key);
            !waited && w != waiting_.end() &&
            !dsp1::Newer(w->second.boot, w->second.sequence, m.boot, m.sequence)) {
            waiting_.erase(w);
            admission_.Unwait(key);
        }
    }
    switch (m.header.type) {
        case dsp1::kAnswer:
        case dsp1::kNotify:
            HandlePresence(m, from, now);
            return;
        case dsp1::kBye:
            HandleBye(m, from, now);
            return;
        default:
            return;
    }
}

// The signature check, if the admission has one for the datagram: a listed
// device's own part first, else a shared one. A check that fails pauses
// the device's own checks or the source's shared ones.
bool CFindraSearchEngine::TakeCheck(const dsp1::Message& m, const sockaddr_in& from,
                                    Clock::time_point now, bool own) {
    const in_addr_t source = from.sin_addr.s_addr;
    const uint64_t mac = MacKey(m.header.mac);
    const bool answer = m.header.type == dsp1::kAnswer;  // to one of our PROBEs: checked before
    bool mayWait = false;
    const DatagramAdmission::Pool pool = admission_.TakeCheck(mac, source, own, answer, &mayWait);
    if (pool == DatagramAdmission::Pool::kNone) {
        // Its slot comes later: it waits for it, and then goes through
        // every step as if it came then.
        mayWait = mayWait && own && handling_ != nullptr;
        if (handlingWaited_) {
            waitsAgain_ = mayWait;
            return false;  // counted when it came
        }
        statChecksRefused_.fetch_add(1, std::memory_order_relaxed);
        // Liveness never waits on the budget: the entry's own address and
        // pinned identity keep it heard, and change nothing else.
        if (own) {
            if (auto it = devices_.find(mac); it != devices_.end()) KeepHeard(it->second, now);
        }
        if (mayWait) {
            Wait(m, from);
            return false;
        }
        using Refusal = DatagramAdmission::Refusal;
        switch (admission_.LastRefusal()) {
            case Refusal::kOwnPaused:
                Reject(from,
                       "checks of this device paused after a bad signature, mac: " +
                           MacText(m.header.mac),
                       now);
                break;
            case Refusal::kSourcePaused:
                Reject(from, "checks from this address paused after a bad signature", now);
                break;
            default:
                Reject(from, "signature checks of this second spent", now);
                break;
        }
        return false;
    }
    const Clock::time_point wallStart = Clock::now();
    const uint64_t start = ThreadNanos();
    const bool verified = dsp1::VerifySignature(m);
    if (config_.timings.inCheck) config_.timings.inCheck();
    const uint64_t nanos = ThreadNanos() - start;
    const auto wall = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - wallStart).count());
    // The socket is drained between checks: what came meanwhile waits in
    // the library's own queue, not the kernel's.
    DrainIfDue();
    statCheckNanos_.fetch_add(nanos, std::memory_order_relaxed);
    statCheckWallNanos_.fetch_add(wall, std::memory_order_relaxed);
    statChecks_.fetch_add(1, std::memory_order_relaxed);
    // A cost fixed by the timings stands for the CPU time; the wall time is
    // always this machine's, so that a busy machine still drains the socket.
    const auto cost = config_.timings.checkCost;
    admission_.Checked(pool, mac, source, verified,
                       cost.count() > 0 ? static_cast<uint64_t>(cost.count()) : nanos, wall);
    if (!verified) {
        Reject(from, "bad signature, mac: " + MacText(m.header.mac), now);
        return false;
    }
    return true;
}

// The latest own datagram of a MAC waits; a newer one takes its place.
void CFindraSearchEngine::Wait(const dsp1::Message& m, const sockaddr_in& from) {
    const uint64_t key = MacKey(m.header.mac);
    auto it = waiting_.find(key);
    if (it != waiting_.end() && m.hasFreshness &&
        !dsp1::Newer(m.boot, m.sequence, it->second.boot, it->second.sequence)) {
        return;
    }
    Waiting& w = waiting_[key];
    w.data.assign(handling_, handling_ + handlingSize_);
    w.from = from;
    w.boot = m.boot;
    w.sequence = m.sequence;
    for (uint64_t dropped : admission_.Wait(key, handlingSize_)) waiting_.erase(dropped);
}

// The waiting datagrams are checked from the own pool, each at the slot the
// admission gives it and as if it came now, before any new datagram; those
// whose slot has not come yet wait on.
void CFindraSearchEngine::CheckWaiting() {
    if (waiting_.empty() || handlingWaited_) return;
    while (!stop_) {
        const std::optional<uint64_t> next = admission_.NextWaiting();
        if (!next) break;
        const uint64_t key = *next;
        auto it = waiting_.find(key);
        if (it == waiting_.end()) {
            admission_.Unwait(key);
            continue;
        }
        const Waiting w = it->second;
        waitsAgain_ = false;
        HandleDatagram(w.data.data(), w.data.size(), w.from, true);
        handlingWaited_ = false;
        handling_ = nullptr;
        if (waitsAgain_) continue;
        // Checked, or no longer the device's own: gone, unless a newer one
        // took its place meanwhile.
        it = waiting_.find(key);
        if (it != waiting_.end() && it->second.boot == w.boot &&
            it->second.sequence == w.sequence) {
            waiting_.erase(it);
            admission_.Unwait(key);
        }
    }
}

// A pinned device's datagram with a lower boot number than the one taken
// is dropped as a replay. When it is the device's own (its signature
// holds), it restarted having lost its count: say so once a minute, with
// what to do.
void CFindraSearchEngine::BootWentBack(const dsp1::Message& m, const sockaddr_in& from,
                                       Clock::time_point now, bool own, uint32_t pinnedBoot) {
    const uint64_t key = MacKey(m.header.mac);
    auto it = bootBackLogged_.find(key);
    if (it != bootBackLogged_.end() && now - it->second < kBootBackLogEvery) return;
    handling_ = nullptr;  // a replay never waits
    if (!TakeCheck(m, from, now, own)) return;
    bootBackLogged_[key] = now;
    QYN_LOG(2,
            "device %s: boot number went back (the device lost its count, or its datagrams are "
            "replayed), %u after %u: its datagrams are dropped; to follow a device that really "
            "restarted, restart the tool",
            MacText(m.header.mac).c_str(), m.boot, pinnedBoot);
}

// The ACK to a SETCFG of ours, or a repeat of one that completed a request
// (a device may send it twice over a lossy LAN): proved with the request's
// key, nothing waits for it and nothing is wrong.
CFindraSearchEngine::Expected CFindraSearchEngine::AckExpected(const dsp1::Message& m,
                                                               Clock::time_point now) {
    while (!acksExpected_.empty() && acksExpected_.front().until <= now) {
        qyn::secureWipe(std::span(acksExpected_.front().ackKey));
        acksExpected_.pop_front();
    }
    Expected outcome = Expected::kNone;
    for (const ExpectedAck& e : acksExpected_) {
        if (e.id != m.header.requestId || e.mac != m.header.mac) continue;
        if (dsp1::VerifyAck(m, e.ackKey)) return Expected::kProved;
        outcome = Expected::kUnproved;
    }
    return outcome;
}

void CFindraSearchEngine::ExpectAck(uint32_t id, const dsp1::Mac& mac, const dsp1::AckKey& ackKey,
                                    Clock::time_point now) {
    if (acksExpected_.size() >= kAcksExpectedKept) {
        qyn::secureWipe(std::span(acksExpected_.front().ackKey));
        acksExpected_.pop_front();
    }
    acksExpected_.push_back({id, mac, ackKey, now + kAckExpectedFor});
}

// What can be told without the signature, cheapest first: whether we asked
// for it, whose identity it must carry, whether it is newer than what we
// took from that identity, whether it could change anything, and whether
// there is room for a new entry. `own` tells whether the datagram may draw
// on a listed device's own share of checks.
bool CFindraSearchEngine::CheapChecks(const dsp1::Message& m, const sockaddr_in& from,
                                      Clock::time_point now, bool& own) {
    const auto& h = m.header;
    const uint64_t key = MacKey(h.mac);
    const char* const type = TypeName(h.type);
    if (h.type == dsp1::kAnswer && !IsOurProbe(h.requestId)) {
        const bool keyProbe = requests_.AwaitsKeyAnswer(h.requestId, h.mac);
        if (!keyProbe) {
            Reject(from, "ANSWER to no PROBE of ours, mac: " + MacText(h.mac), now);
            return false;
        }
    }
    if (!dsp1::UsableIdentity(m.identity)) {
        Reject(from, std::string(type) + " with an unusable identity key, mac: " + MacText(h.mac),
               now);
        return false;
    }
    const IdentityPins::Pin* pin = pins_.Find(key);
    auto it = devices_.find(key);
    if (h.type == dsp1::kBye && (it == devices_.end() || !it->second.present)) {
        Reject(from, "BYE for no device on line, mac: " + MacText(h.mac), now);
        return false;
    }
    own = pin != nullptr && it != devices_.end() && it->second.pinned &&
          SameHost(it->second.from, from) && m.identity == pin->identity;
    // The identity it must carry: the pinned one, else, for a BYE, that of
    // the entry's last sender (taken from the lookups above: this runs for
    // every datagram of a flood).
    const dsp1::Key* expected = pin != nullptr ? &pin->identity
                                : h.type == dsp1::kBye && it != devices_.end()
                                    ? &it->second.identity
                                    : nullptr;
    if (expected != nullptr && *expected != m.identity) {
        Reject(from, std::string(type) + " with another identity, mac: " + MacText(h.mac), now);
        return false;
    }
    if (m.hasFreshness) {
        const bool stale =
            pin != nullptr
                ? !dsp1::Newer(m.boot, m.sequence, pin->boot, pin->sequence)
                : it != devices_.end() && it->second.identity == m.identity &&
                      !dsp1::Newer(m.boot, m.sequence, it->second.boot, it->second.sequence);
        if (stale) {
            if (pin != nullptr && m.boot < pin->boot) BootWentBack(m, from, now, own, pin->boot);
            Reject(from,
                   std::string(type) + " not newer than the last taken, mac: " + MacText(h.mac),
                   now);
            return false;
        }
    }
    if (h.type == dsp1::kAnswer || h.type == dsp1::kNotify) {
        const in_addr_t source = from.sin_addr.s_addr;
        // A new MAC only where HandlePresence can make room; an unpinned
        // entry that moved needs a slot at its new address.
        const auto room = it == devices_.end()
                              ? RoomForNew(source, pin != nullptr, h.type == dsp1::kAnswer)
                          : !SameHost(it->second.from, from) && pin == nullptr &&
                                  admission_.Sources().AtBudget(source)
                              ? DatagramAdmission::Room::kAddressFull
                              : DatagramAdmission::Room::kFree;
        if (!HasRoom(room, m, from, now)) return false;
    }
    return true;
}

DatagramAdmission::Room CFindraSearchEngine::RoomForNew(in_addr_t source, bool pinned,
                                                        bool answer) const {
    return admission_.RoomForNew(source, pinned, answer,
                                 {devices_.size(), config_.maxDevices, unpinned_});
}

// False, with the rejection said, when there is no room.
bool CFindraSearchEngine::HasRoom(DatagramAdmission::Room room, const dsp1::Message& m,
                                  const sockaddr_in& from, Clock::time_point now) {
    using Room = DatagramAdmission::Room;
    if (room == Room::kAddressFull) {
        Reject(from, "too many devices at this address, mac: " + MacText(m.header.mac), now);
        return false;
    }
    if (room == Room::kTableFull) {
        Reject(from, "device table full, mac: " + MacText(m.header.mac), now);
        return false;
    }
    return true;
}

// ANSWER and NOTIFY: a device reports itself, verified and fresh.
void CFindraSearchEngine::HandlePresence(const dsp1::Message& m, const sockaddr_in& from,
                                         Clock::time_point now) {
    const auto& h = m.header;
    const uint64_t key = MacKey(h.mac);
    if (!m.hasXml || key == 0) return;
    const bool answer = h.type == dsp1::kAnswer;
    if (answer) {
        if (Request* req = requests_.KeyProbeOf(h.requestId, h.mac)) {
            KeyAnswer(*req, m, from, now);
            requests_.Sweep();
            return;
        }
    }
    const IdentityPins::Pin* pin = pins_.Find(key);
    auto it = devices_.find(key);
    // A device reported gone that announces itself (back after its BYE) is
    // found again at once, as by its first ANSWER.
    const bool back = !answer && ((it != devices_.end() && !it->second.present) ||
                                  (it == devices_.end() && pin != nullptr));
    const in_addr_t source = from.sin_addr.s_addr;
    if (it == devices_.end()) {
        // Bytes find room as slots do: an answer to our search pushes out
        // documents by the takeover rule.
        if (admission_.RoomForDocument(source, 0, m.xml.size(), answer, unpinned_) ==
            DatagramAdmission::Bytes::kRefused) {
            Reject(from, "device documents at their bound, not listed, mac: " + MacText(h.mac),
                   now);
            return;
        }
        // Pinned or to be pinned: room is made by an unpinned entry, or, for
        // an answer to our search, by the fullest address's entry the
        // takeover rule picks, so that many addresses cannot keep a device
        // out. With the pin map full, the answer's MAC is listed unpinned by
        // the same rule (the pins stay).
        using Room = DatagramAdmission::Room;
        Room room = RoomForNew(source, pin != nullptr, answer);
        if ((room == Room::kUnpinnedGoes &&
             (unpinned_ == 0 || !PushOut(DatagramAdmission::Goes::kUnpinned))) ||
            (room == Room::kFullestGoes && !PushOut(DatagramAdmission::Goes::kOfFullest, source))) {
            room = Room::kTableFull;
        }
        if (!HasRoom(room, m, from, now)) return;
        if (!MakeDocumentRoom(nullptr, source, m.xml.size(), answer)) {
            Reject(from, "device documents at their bound, not listed, mac: " + MacText(h.mac),
                   now);
            return;
        }
        if (!admission_.Sources().TakeEntry(source) &&
            !(pin != nullptr && PushOut(DatagramAdmission::Goes::kUnpinnedAt, source) &&
              admission_.Sources().TakeEntry(source))) {
            Reject(from, "too many devices at this address, mac: " + MacText(h.mac), now);
            return;
        }
        it = devices_.emplace(key, Device{}).first;
        ++unpinned_;
        it->second.mac = h.mac;
        it->second.from = from;
        it->second.listedSeq = ++listings_;
    } else if (!MakeDocumentRoom(&it->second, it->second.from.sin_addr.s_addr, m.xml.size(),
                                 it->second.pinned && pin != nullptr)) {
        // Verified: a document refused never makes the device gone.
        KeepHeard(it->second, now);
        Reject(from, "device documents at their bound, change not taken, mac: " + MacText(h.mac),
               now);
        return;
    } else if (!SameHost(it->second.from, from)) {
        // Moved: a pinned device is followed at once, past the new
        // address's budget if need be; an unpinned entry needs a slot.
        if (!admission_.Sources().TakeEntry(source)) {
            if (pin == nullptr) {
                Reject(from, "too many devices at this address, mac: " + MacText(h.mac), now);
                return;
            }
            admission_.Sources().ForceEntry(source);
        }
        admission_.Sources().ReleaseEntry(it->second.from.sin_addr.s_addr);
    }
    if (pin == nullptr && answer) {
        if (Pin(key, m.identity, m.boot, m.sequence)) {
            pin = pins_.Find(key);
        } else {
            Reject(
                from,
                "pin map full, listed but not pinned, nothing sealed to it, mac: " + MacText(h.mac),
                now);
        }
    }
    Device& d = it->second;
    // The answer to the pass's second PROBE repeats the first one:
    // one report per device and pass unless its document changed.
    const bool repeat =
        answer && inPass_ && d.answered && d.reportedPass == passNumber_ && d.xml == m.xml;
    MarkPinned(d, pin != nullptr);
    d.identity = m.identity;
    d.boot = m.boot;
    d.sequence = m.sequence;
    d.hasKey = m.hasKey;
    if (m.hasKey) d.key = m.deviceKey;
    StoreDocument(d, m.xml);
    d.addresses = DocAddresses(m.xml);
    SetFrom(d, from);  // verified: a device that moved is followed at once
    d.lastSeen = Age(now);
    d.heardPass = passNumber_;
    d.present = true;
    if ((answer || back) && !d.answered) {
        d.answered = true;
        d.changedPending = false;  // the found event carries the latest document
        if (inPass_) d.reportedPass = passNumber_;
        const std::string xml = d.xml;
        Emit(h.mac, FINDRA_EVENT_FOUND, xml);
        return;
    }
    if (repeat) return;
    if (answer && inPass_) d.reportedPass = passNumber_;
    EmitChanged(d, now);
}

// A BYE reports a listed device gone once; for a MAC not listed, or one
// gone already, it changes nothing (no flood of made-up MACs reaches the
// program).
void CFindraSearchEngine::HandleBye(const dsp1::Message& m, const sockaddr_in& from,
                                    Clock::time_point now) {
    auto it = devices_.find(MacKey(m.header.mac));
    if (it == devices_.end() || !it->second.present) {
        Reject(from, "BYE for no device on line, mac: " + MacText(m.header.mac), now);
        return;
    }
    Device& dev = it->second;
    dev.boot = m.boot;
    dev.sequence = m.sequence;
    // Past the documents' bound the last one stays (it goes out with the event).
    if (m.hasXml &&
        admission_.RoomForDocument(dev.from.sin_addr.s_addr, dev.xml.size(), m.xml.size(), false,
                                   0) == DatagramAdmission::Bytes::kFit) {
        StoreDocument(dev, m.xml);
    }
    MarkGone(dev, Age(now));
    const std::string xml = dev.xml;
    if (!xml.empty()) Emit(m.header.mac, FINDRA_EVENT_GONE, xml);
}

// Whoever saw a request may answer it, from any address, before the device
// does: an ACK counts only by its proof. The first one proved under a
// waiting request's key completes it; a proved one for a request answered
// before (the device's repeat), or for a SETCFG of ours, is dropped quietly;
// every other one is a rejection and changes nothing.
void CFindraSearchEngine::HandleAck(const dsp1::Message& m, const sockaddr_in& from,
                                    Clock::time_point now) {
    const auto& h = m.header;
    OutstandingRequests::Answered answered;
    switch (requests_.Acknowledge(m, answered)) {
        case OutstandingRequests::Ack::kCompleted:
            ExpectAck(answered.id, answered.mac, answered.ackKey, now);
            qyn::secureWipe(std::span(answered.ackKey));
            return;
        case OutstandingRequests::Ack::kUnproved:
            RejectAck(from, "ACK without its request's proof, mac: " + MacText(h.mac), now);
            return;
        case OutstandingRequests::Ack::kNoRequest:
            break;
    }
    switch (AckExpected(m, now)) {
        case Expected::kProved:
            return;
        case Expected::kUnproved:
            RejectAck(from, "ACK without its request's proof, mac: " + MacText(h.mac), now);
            return;
        case Expected::kNone:
            RejectAck(from, "ACK to no request of ours, mac: " + MacText(h.mac), now);
            return;
    }
}

void CFindraSearchEngine::RejectAck(const sockaddr_in& from, std::string_view reason,
                                    Clock::time_point now) {
    statAcksRejected_.fetch_add(1, std::memory_order_relaxed);
    Reject(from, reason, now);
}

// Room for `wanted` bytes of documents in place of what `self` holds (none
// for a new entry at `source`): documents pushed out as the admission says,
// unpinned entries first, then the most bytes' address's by the takeover
// order. False when there is none.
bool CFindraSearchEngine::MakeDocumentRoom(const Device* self, in_addr_t source, size_t wanted,
                                           bool mayPush) {
    using Bytes = DatagramAdmission::Bytes;
    const size_t held = self != nullptr ? self->xml.size() : 0;
    for (;;) {
        const size_t unpinnedOthers = unpinned_ - (self != nullptr && !self->pinned ? 1 : 0);
        switch (admission_.RoomForDocument(source, held, wanted, mayPush, unpinnedOthers)) {
            case Bytes::kFit:
                return true;
            case Bytes::kRefused:
                return false;
            case Bytes::kUnpinnedGoes:
                if (!PushOut(DatagramAdmission::Goes::kUnpinned, source, self)) return false;
                break;
            case Bytes::kMostGoes:
                // A growing document pushes out others', never its own.
                if (!PushOut(self != nullptr ? DatagramAdmission::Goes::kOthersOfMostBytes
                                             : DatagramAdmission::Goes::kOfMostBytes,
                             source, self)) {
                    return false;
                }
                break;
        }
    }
}

void CFindraSearchEngine::StoreDocument(Device& d, const std::string& xml) {
    admission_.DocumentChanged(d.from.sin_addr.s_addr, d.xml.size(), xml.size());
    d.xml = xml;
}

// The entry's address: its document's bytes count there.
void CFindraSearchEngine::SetFrom(Device& d, const sockaddr_in& from) {
    if (!SameHost(d.from, from)) {
        admission_.DocumentChanged(d.from.sin_addr.s_addr, d.xml.size(), 0);
        admission_.DocumentChanged(from.sin_addr.s_addr, 0, d.xml.size());
    }
    d.from = from;
}

// A datagram of the device that tells it is there without changing
// anything: its gone time-out and its place in the takeover order.
void CFindraSearchEngine::KeepHeard(Device& d, Clock::time_point now) {
    if (!d.present) return;
    d.lastSeen = Age(now);
    d.heardPass = passNumber_;
}

void CFindraSearchEngine::Reject(const sockaddr_in& from, std::string_view reason,
                                 Clock::time_point now) {
    statRejected_.fetch_add(1, std::memory_order_relaxed);
    if (auto line = rejections_.Count(from.sin_addr.s_addr, reason, now)) WriteRejection(*line);
}

void CFindraSearchEngine::WriteRejection(const RejectionLog::Line& line) {
    char addr[INET_ADDRSTRLEN] = "other senders";
    if (line.source != 0) {
        in_addr a{};
        a.s_addr = line.source;
        inet_ntop(AF_INET, &a, addr, sizeof addr);
    }
    QYN_LOG(2, "rejected %llu datagram(s) from %s, last: %s",
            static_cast<unsigned long long>(line.count), addr, line.reason.c_str());
}

// Off the list: its sender's slot is free again; its pin stays.
void CFindraSearchEngine::Unlist(std::map<uint64_t, Device>::iterator it) {
    admission_.Sources().ReleaseEntry(it->second.from.sin_addr.s_addr);
    if (it->second.pinned) {
        admission_.SetListed(it->first, false);
    } else {
        --unpinned_;
    }
    admission_.DocumentChanged(it->second.from.sin_addr.s_addr, it->second.xml.size(), 0);
    admission_.Unwait(it->first);
    waiting_.erase(it->first);
    devices_.erase(it);
}

void CFindraSearchEngine::MarkPinned(Device& d, bool pinned) {
    if (d.pinned == pinned) return;
    d.pinned = pinned;
    admission_.SetListed(MacKey(d.mac), pinned);
    if (!pinned) waiting_.erase(MacKey(d.mac));  // its own part, and what waits for it, end
    if (pinned) {
        --unpinned_;
    } else {
        ++unpinned_;
    }
}

// Gone: its X25519 key died with it, its identity stays pinned, and its
// next ANSWER is a first sighting again.
void CFindraSearchEngine::MarkGone(Device& dev, Clock::time_point age) {
    dev.present = false;
    dev.goneAt = age;
    dev.hasKey = false;
    dev.answered = false;
    dev.changedPending = false;  // the gone event carries the last document
}

// Pins are never forgotten to make room: with the map full, the MAC stays
// listed only.
bool CFindraSearchEngine::Pin(uint64_t mac, const dsp1::Key& identity, uint32_t boot,
                              uint32_t sequence) {
    return pins_.Add(mac, identity, boot, sequence);
}

// Makes room: the entry the admission picks of those `goes` names goes
// (reported gone when it was on line; a pin stays).
bool CFindraSearchEngine::PushOut(DatagramAdmission::Goes goes, in_addr_t source,
                                  const Device* self) {
    using Entry = DatagramAdmission::Entry;
    const auto victim = admission_.Victim(
        goes, source, self != nullptr ? MacKey(self->mac) : 0,
        [this](const std::function<void(const Entry&)>& each) {
            for (const auto& [key, d] : devices_) {
                each({key, d.from.sin_addr.s_addr, d.pinned, {d.heardPass, d.listedSeq}});
            }
        },
        self != nullptr ? self->xml.size() : 0);
    if (!victim) return false;
    auto it = devices_.find(*victim);
    if (it == devices_.end()) return false;
    const dsp1::Mac mac = it->second.mac;
    const bool present = it->second.present;
    const std::string xml = it->second.xml;
    Unlist(it);
    if (present) Emit(mac, FINDRA_EVENT_GONE, xml);
    return true;
}

// A changed document reaches the program at most once per device and
// period; a later one waits for the period's end and goes out with the
// latest document then.
void CFindraSearchEngine::EmitChanged(Device& dev, Clock::time_point now) {
    const Millis every = config_.timings.changedEventEvery;
    if (every.count() <= 0 || dev.changedAt == Clock::time_point{} ||
        now - dev.changedAt >= every) {
        dev.changedAt = now;
        dev.changedPending = false;
        const std::string xml = dev.xml;
        Emit(dev.mac, FINDRA_EVENT_CHANGED, xml);
        return;
    }
    if (dev.changedPending) return;
    dev.changedPending = true;
    const Clock::time_point due = dev.changedAt + every;
    if (changedPending_.empty() || due < nextChangedFlush_) nextChangedFlush_ = due;
    changedPending_.push_back(MacKey(dev.mac));
}

void CFindraSearchEngine::FlushChanged(Clock::time_point now) {
    if (changedPending_.empty() || now < nextChangedFlush_) return;
    const Millis every = config_.timings.changedEventEvery;
    std::vector<uint64_t> waiting;
    Clock::time_point next = Clock::time_point::max();
    for (uint64_t key : changedPending_) {
        auto it = devices_.find(key);
        if (it == devices_.end() || !it->second.changedPending) continue;
        Device& d = it->second;
        const Clock::time_point due = d.changedAt + every;
        if (now < due) {
            waiting.push_back(key);
            next = std::min(next, due);
            continue;
        }
        d.changedPending = false;
        d.changedAt = now;
        const std::string xml = d.xml;
        Emit(d.mac, FINDRA_EVENT_CHANGED, xml);
    }
    changedPending_.swap(waiting);
    nextChangedFlush_ = next;
}

bool CFindraSearchEngine::NewProbeId(uint32_t& id) {
    if (!NewRequestId(id)) return false;
    probeIds_.push_back(id);
    if (probeIds_.size() > kProbeIdsKept) probeIds_.pop_front();
    return true;
}

bool CFindraSearchEngine::IsOurProbe(uint32_t id) const {
    return std::find(probeIds_.begin(), probeIds_.end(), id) != probeIds_.end();
}

void CFindraSearchEngine::Emit(const dsp1::Mac& mac, int event, const std::string& xml) {
    if (callback_ == nullptr) return;
    const std::string text = event == FINDRA_EVENT_PASS_END ? std::string() : MacText(mac);
    callback_(text.c_str(), event, xml.c_str(), user_);
}

// The time on the age clock; the loop's own time when none is set.
CFindraSearchEngine::Clock::time_point CFindraSearchEngine::Age(Clock::time_point now) const {
    return config_.timings.clock ? config_.timings.clock() : now;
}

Millis CFindraSearchEngine::GoneTimeout() const {
    if (config_.timings.goneTimeout.count() > 0) return config_.timings.goneTimeout;
    if (config_.goneTimeoutSec > 0) return std::chrono::seconds(config_.goneTimeoutSec);
    return std::chrono::seconds(std::max(3 * autoSeconds_, 15));
}

void CFindraSearchEngine::StartPass(Clock::time_point now) {
    inPass_ = true;
    ++passNumber_;
    secondProbeDue_ = true;
    secondProbeAt_ = now + config_.timings.probeGap;
    passEndAt_ = secondProbeAt_ + config_.timings.collect;
    SendProbe();
}

void CFindraSearchEngine::SendProbe() {
    uint32_t id = 0;
    if (NewProbeId(id)) SendToAll(dsp1::BuildDatagram(dsp1::kProbe, id, dsp1::Mac{}));
}

void CFindraSearchEngine::Timers(Clock::time_point now) {
    if (!waiting_.empty()) {
        // Without waiting for new traffic; their checks are datagram work.
        const uint64_t start = ThreadNanos();
        CheckWaiting();
        statHandlingNanos_.fetch_add(ThreadNanos() - start, std::memory_order_relaxed);
    }
    if (autoSeconds_ > 0 && now >= nextAuto_) {
        StartPass(now);
        nextAuto_ = now + std::chrono::seconds(autoSeconds_);
    }
    if (inPass_ && secondProbeDue_ && now >= secondProbeAt_) {
        secondProbeDue_ = false;
        SendProbe();
    }
    if (inPass_ && now >= passEndAt_) {
        inPass_ = false;
        const Millis gone = GoneTimeout();
        const Clock::time_point age = Age(now);
        for (auto it = devices_.begin(); it != devices_.end();) {
            Device& d = it->second;
            if (d.present && age - d.lastSeen > gone) {
                MarkGone(d, age);
                const std::string xml = d.xml;
                Emit(d.mac, FINDRA_EVENT_GONE, xml);
            } else if (!d.present && age - d.goneAt > gone) {
                // Long gone: the slot goes back to its sender; a pinned
                // identity stays.
                auto next = std::next(it);
                Unlist(it);
                it = next;
                continue;
            }
            ++it;
        }
        Emit(dsp1::Mac{}, FINDRA_EVENT_PASS_END, std::string());
    }
    FlushChanged(now);
    for (const auto& line : rejections_.Due(now)) WriteRejection(line);
    // A deadline passes only for an ACK not at the socket: one read now is
    // taken first (Drain), however long the thread went without a core.
    if (requests_.Next(Clock::time_point::max()) <= now) {
        for (int i = 0; i < kDrainsAtADeadline; ++i)
            if (Drain()) break;
    }
    requests_.Due(
        now, config_.timings.resendEvery, [this](Request& req) { KeyWaitOver(req); },
        [this](const std::vector<uint8_t>& datagram) { SendToAll(datagram); },
        [this](Request& req) { AskKeyAgain(req); });
}

int CFindraSearchEngine::NextWaitMs(Clock::time_point now) const {
    Clock::time_point next = now + std::chrono::seconds(1);
    if (autoSeconds_ > 0) next = std::min(next, nextAuto_);
    if (inPass_) next = std::min(next, secondProbeDue_ ? secondProbeAt_ : passEndAt_);
    if (!changedPending_.empty()) next = std::min(next, nextChangedFlush_);
    if (!waiting_.empty()) next = std::min(next, admission_.WaitingAt());
    next = requests_.Next(next);
    if (next <= now) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count());
}

void CFindraSearchEngine::SendTo(const std::vector<uint8_t>& datagram, const sockaddr_in& to) {
    if (::sendto(sock_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to) < 0) {
        QYN_LOG(2, "send failed, errno: %d", errno);
    }
}

void CFindraSearchEngine::SendToAll(const std::vector<uint8_t>& datagram) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = groupAddr_;
    to.sin_port = htons(config_.devicePort);
    for (const in_addr& a : joined_) {
        ::setsockopt(sock_, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof a);
        SendTo(datagram, to);
    }
    for (const Destination& d : config_.extraDestinations) {
        sockaddr_in u{};
        u.sin_family = AF_INET;
        u.sin_addr = d.addr;
        u.sin_port = htons(d.port != 0 ? d.port : config_.devicePort);
        SendTo(datagram, u);
    }
}

void CFindraSearchEngine::JoinAdapters() {
    const std::string& chosen = config_.adapter.empty() ? config_.allAdapters : config_.adapter;
    for (const in_addr& a : ResolveAdapters(chosen)) {
        ip_mreq mreq{};
        mreq.imr_multiaddr = groupAddr_;
        mreq.imr_interface = a;
        if (::setsockopt(sock_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) {
            char addr[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &a, addr, sizeof addr);
            QYN_LOG(2, "join group on %s failed, errno: %d", addr, errno);
            continue;
        }
        joined_.push_back(a);
    }
}

void CFindraSearchEngine::LeaveAdapters() {
    for (const in_addr& a : joined_) {
        ip_mreq mreq{};
        mreq.imr_multiaddr = groupAddr_;
        mreq.imr_interface = a;
        ::setsockopt(sock_, IPPROTO_IP, IP_DROP_MEMBERSHIP, &mreq, sizeof mreq);
    }
    joined_.clear();
}

}  // namespace qyn::search
