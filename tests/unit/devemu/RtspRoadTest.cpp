// The emulator's RTSP server seen by a raw client on loopback: the exchange
// with and without Digest, the channels it was asked for, and each injected
// fault as the peer meets it.
#include "RawClient.h"

#include "devemu/DevEmuFixture.h"
#include "devemu/FleetFile.h"
#include "support/TestPaths.h"

#include <netinet/tcp.h>

#include <set>

namespace devemu_test {
namespace {

using devemu::Fault;
using devemu::FaultKind;
using devemu::Road;

// Lower-case hex MD5, the form Digest authentication uses for its hashes.
std::string md5Hex(const std::string& s) {
    auto d = qyn::test::Digest(EVP_md5(), s);
    return qyn::test::HexOf(d.data(), d.size(), false);
}

// One RTSP connection: requests out, replies and interleaved packets in.
class RtspPeer {
public:
    // Closes the socket only if connect() created one.
    ~RtspPeer() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Blocking IPv4 TCP connect. True only when the connection was made.
    bool connect(const std::string& ip, uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
        return ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    void send(const std::string& method, const std::string& url, const std::string& headers = {}) {
        // CSeq rises by one for each request, starting at 1. headers must end every line with
        // "\r\n", and the blank line after them ends the request.
        const std::string m = method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq_) +
                              "\r\n" + headers + "\r\n";
        ::send(fd_, m.data(), m.size(), MSG_NOSIGNAL);
    }
    // More bytes; false at the end of the connection or after the time.
    bool more(int ms = 10000) {
        // One recv of at most 64 KiB appended to in_. Returns false on timeout, error or close.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return false;
        char buf[65536];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return false;
        in_.append(buf, static_cast<size_t>(n));
        return true;
    }
    // The next reply (interleaved packets before it are kept in packets).
    struct Reply {
        int status = -1;
        int cseq = -1;
        std::string head, body;
        // Looks for "\r\n<name>: ", so a header matches only at the start of a line and never
        // inside the status line. The +4 skips the CRLF, the colon and the space, e.g. "Session:
        // 1234;timeout=30" gives "1234;timeout=30". A missing header gives an empty string.
        std::string header(const std::string& name) const {
            const auto at = head.find("\r\n" + name + ": ");
            if (at == std::string::npos) return {};
            const auto from = at + name.size() + 4;
            return head.substr(from, head.find("\r\n", from) - from);
        }
    };
    // Each pass first moves any leading interleaved packets into packets, then takes a reply once
    // its head is complete. The head keeps the CRLF of its last header line, so header() can find
    // that header too. The body length comes from Content-Length, which is 0 when missing.
    std::optional<Reply> reply() {
        for (;;) {
            takePackets();
            const auto end = in_.find("\r\n\r\n");
            // A '$' left at the front is a packet not yet complete, so more bytes are read before
            // any reply is looked for.
            if (!in_.empty() && in_[0] != '$' && end != std::string::npos) {
                Reply r;
                r.head = in_.substr(0, end + 2);
                std::sscanf(r.head.c_str(), "RTSP/1.0 %d", &r.status);
                const auto cs = r.header("CSeq");
                r.cseq = cs.empty() ? -1 : std::atoi(cs.c_str());
                const auto len = r.header("Content-Length");
                const size_t n = len.empty() ? 0 : std::stoul(len);
                // The head may arrive before the whole body; reading goes on until Content-Length
                // bytes follow the blank line.
                while (in_.size() < end + 4 + n)
                    if (!more()) return std::nullopt;
                r.body = in_.substr(end + 4, n);
                in_.erase(0, end + 4 + n);
                return r;
            }
            if (!more()) return std::nullopt;
        }
    }
    struct Packet {
        int channel;
        std::string bytes;
        std::string before;  // stray bytes that came ahead of it
    };
    // Interleaved packets at the head of the input, stray bytes kept with
    // the packet they precede.
    void takePackets() {
        // Skips stray bytes until a '$' or a letter; a letter starts reply text, which reply()
        // takes. A packet is '$', a channel byte and a big-endian 16-bit length, e.g. "$" 0x02
        // 0x00 0x05 and then 5 bytes make a 5-byte packet on channel 2.
        for (;;) {
            size_t at = 0;
            while (at < in_.size() && in_[at] != '$' &&
                   !std::isalpha(static_cast<unsigned char>(in_[at])))
                ++at;
            // Stops at reply text, at the end of the input, or when even the 4-byte prefix is not
            // complete.
            if (at == in_.size() || in_[at] != '$' || in_.size() < at + 4) return;
            const size_t len =
                (static_cast<uint8_t>(in_[at + 2]) << 8) | static_cast<uint8_t>(in_[at + 3]);
            if (in_.size() < at + 4 + len) return;
            packets.push_back(
                {static_cast<uint8_t>(in_[at + 1]), in_.substr(at + 4, len), in_.substr(0, at)});
            in_.erase(0, at + 4 + len);
        }
    }
    // Counts every packet received so far, not only those since the call, and stops as soon as the
    // count reaches n.
    bool waitPackets(size_t n) {
        while (packets.size() < n) {
            if (!more()) return false;
            takePackets();
        }
        return true;
    }
    // Everything until the peer closes; false when it does not within the time.
    bool drainToEnd(std::string& got) {
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0) return false;
            char buf[4096];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return true;
            got.append(buf, static_cast<size_t>(n));
        }
    }
    // Half-closes the connection: the server sees the end of input while this side can still read.
    void shutdownWrite() { ::shutdown(fd_, SHUT_WR); }
    std::vector<Packet> packets;

private:
    int fd_ = -1;
    int cseq_ = 0;
    std::string in_;
};

// Value of a quoted parameter, e.g. name "nonce" in 'Digest realm="r", nonce="abc"' gives "abc". A
// missing or unquoted parameter gives an empty string.
std::string param(const std::string& challenge, const std::string& name) {
    const auto at = challenge.find(name + "=\"");
    if (at == std::string::npos) return {};
    const auto from = at + name.size() + 2;
    return challenge.substr(from, challenge.find('"', from) - from);
}

class RtspRoad : public devemu::DevEmuFixture {
protected:
    // Starts a fleet of one device, using the default H.264 clip when no stream is set, and keeps
    // it in dev_ for url(), connect() and auth().
    devemu::EmulatedDevice& one(devemu::DeviceConfig cfg = {}) {
        if (cfg.streamFile.empty())
            cfg.streamFile = qyn::test::SourcePath("/tests/fixtures/video/testsrc2_320x240.h264");
        dev_ = startFleet({device(0, cfg)}).devices()[0];
        return *dev_;
    }
    std::string url(const std::string& path = "/profile1") const {
        return "rtsp://" + dev_->config().ip + ":" + std::to_string(dev_->rtspPort()) + path;
    }
    bool connect(RtspPeer& p) { return p.connect(dev_->config().ip, dev_->rtspPort()); }
    // Digest response without qop: MD5(HA1:nonce:HA2), with HA1 = MD5(user:realm:password) and HA2
    // = MD5(method:uri). The uri is always the base /profile1 URL, even when the request line
    // names a track.
    std::string auth(const std::string& method, const std::string& nonce,
                     const std::string& password) const {
        const auto& c = dev_->config();
        const std::string uri = url();
        const std::string response = md5Hex(md5Hex(c.user + ":" + c.realm + ":" + password) + ":" +
                                            nonce + ":" + md5Hex(method + ":" + uri));
        return "Authorization: Digest username=\"" + c.user + "\", realm=\"" + c.realm +
               "\", nonce=\"" + nonce + "\", uri=\"" + uri + "\", response=\"" + response +
               "\"\r\n";
    }
    // OPTIONS, DESCRIBE (after the challenge), SETUP of the video track on
    // the given channels and PLAY; the session id, or empty on a failure.
    std::string play(RtspPeer& p, int channel = 0) {
        // DESCRIBE must first be challenged with 401, so this helper fails on a device that does
        // not ask for authorization. The nonce is kept in nonce_.
        p.send("OPTIONS", url());
        if (auto r = p.reply(); !r || r->status != 200) return {};
        p.send("DESCRIBE", url());
        auto r = p.reply();
        if (!r || r->status != 401) return {};
        nonce_ = param(r->header("WWW-Authenticate"), "nonce");
        const std::string pw = dev_->config().password;
        p.send("DESCRIBE", url(), auth("DESCRIBE", nonce_, pw));
        if (r = p.reply(); !r || r->status != 200) return {};
        p.send("SETUP", url("/profile1/trackID=0"),
               auth("SETUP", nonce_, pw) + "Transport: RTP/AVP/TCP;unicast;interleaved=" +
                   std::to_string(channel) + "-" + std::to_string(channel + 1) + "\r\n");
        if (r = p.reply(); !r || r->status != 200) return {};
        // Only the part before ';' is the session id; a ";timeout=" part is dropped.
        const std::string session = r->header("Session").substr(0, r->header("Session").find(';'));
        p.send("PLAY", url(), auth("PLAY", nonce_, pw) + "Session: " + session + "\r\n");
        if (r = p.reply(); !r || r->status != 200) return {};
        return session;
    }
    devemu::EmulatedDevice* dev_ = nullptr;
    std::string nonce_;
};

TEST_F(RtspRoad, DigestWithoutQopAndTheChannelsAsked) {
    devemu::DeviceConfig cfg;
    cfg.audioFrames = true;
    auto& d = one(cfg);
    RtspPeer p;
    ASSERT_TRUE(connect(p));
    p.send("DESCRIBE", url());
    auto r = p.reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    // A fresh peer numbers its first request 1, and the reply must echo it.
    EXPECT_EQ(r->cseq, 1);
    const std::string challenge = r->header("WWW-Authenticate");
    EXPECT_EQ(challenge.rfind("Digest ", 0), 0u) << challenge;
    // No qop in the challenge, so the response that auth() computes without cnonce or nc is the
    // one expected.
    EXPECT_EQ(challenge.find("qop"), std::string::npos);
    EXPECT_EQ(param(challenge, "realm"), d.config().realm);
    // A wrong password gets the same nonce again: one per connection.
    const std::string nonce = param(challenge, "nonce");
    p.send("DESCRIBE", url(), auth("DESCRIBE", nonce, "wrong-password"));
    ASSERT_TRUE(r = p.reply());
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(param(r->header("WWW-Authenticate"), "nonce"), nonce);
    p.send("DESCRIBE", url(), auth("DESCRIBE", nonce, d.config().password));
    ASSERT_TRUE(r = p.reply());
    ASSERT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("a=rtpmap:96 H264/90000"), std::string::npos) << r->body;
    EXPECT_NE(r->body.find("a=fmtp:96 packetization-mode=1;profile-level-id="), std::string::npos);
    EXPECT_NE(r->body.find("sprop-parameter-sets="), std::string::npos);
    EXPECT_NE(r->body.find("a=rtpmap:0 PCMU/8000"), std::string::npos);
    EXPECT_NE(r->body.find("a=control:trackID=1"), std::string::npos);
    // Audio on the channels asked for, video too.
    for (auto [track, channels] : {std::pair{"0", "6-7"}, std::pair{"1", "2-3"}}) {
        p.send("SETUP", url(std::string("/profile1/trackID=") + track),
               auth("SETUP", nonce, d.config().password) +
                   "Transport: RTP/AVP/TCP;unicast;interleaved=" + channels + "\r\n");
        ASSERT_TRUE(r = p.reply());
        ASSERT_EQ(r->status, 200);
        EXPECT_NE(r->header("Transport").find(std::string("interleaved=") + channels),
                  std::string::npos);
        EXPECT_EQ(r->header("Session").find(';'), std::string::npos);  // no timeout by default
    }
    const std::string session = r->header("Session");
    p.send("PLAY", url(),
           auth("PLAY", nonce, d.config().password) + "Session: " + session + "\r\n");
    ASSERT_TRUE(r = p.reply());
    ASSERT_EQ(r->status, 200);
    ASSERT_TRUE(p.waitPackets(60));
    std::set<int> channels;
    for (auto& k : p.packets) channels.insert(k.channel);
    // Both channels of each pair must carry packets.
    EXPECT_EQ(channels, (std::set<int>{2, 3, 6, 7}));
    p.send("TEARDOWN", url(),
           auth("TEARDOWN", nonce, d.config().password) + "Session: " + session + "\r\n");
    ASSERT_TRUE(r = p.reply());
    EXPECT_EQ(r->status, 200);
    const auto& t = fleet().transcript();
    EXPECT_EQ(t.count(d.mac(), "TEARDOWN /profile1"), 1u);
    size_t wrong = 0;
    // The one wrong-password DESCRIBE must be the only request logged as "wrong".
    for (auto& e : t.entriesFor(d.mac())) wrong += e.credentials == "wrong";
    EXPECT_EQ(wrong, 1u);
}

// With authorization turned off, DESCRIBE is answered at once. An unknown path gets 404, PLAY with
// an unknown session 454, and SETUP with a UDP transport 461.
TEST_F(RtspRoad, WithoutAuthorizationAndWrongSessions) {
    devemu::DeviceConfig cfg;
    cfg.rtspAuth = "none";
    one(cfg);
    RtspPeer p;
    ASSERT_TRUE(connect(p));
    p.send("DESCRIBE", url());
    auto r = p.reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    p.send("DESCRIBE", url("/elsewhere"));
    ASSERT_TRUE(r = p.reply());
    EXPECT_EQ(r->status, 404);
    p.send("PLAY", url(), "Session: 1234\r\n");
    ASSERT_TRUE(r = p.reply());
    EXPECT_EQ(r->status, 454);
    p.send("SETUP", url("/profile1/trackID=0"),
           "Transport: RTP/AVP;unicast;client_port=5000-5001\r\n");
    ASSERT_TRUE(r = p.reply());
    EXPECT_EQ(r->status, 461);  // interleaved TCP only
}

// What the peer meets under each fault.
enum class Seen {
    NothingTillClose,  // no byte, then the end once the peer closes its side
    Reset,             // the connection is refused at once
    Answers,           // the whole exchange still works
    DropAtDescribe,    // OPTIONS answered, then closed on DESCRIBE
    StatusAtDescribe,  // OPTIONS 200, DESCRIBE the fault's status
    SessionTimeout,    // SETUP's Session carries the timeout
    AbsoluteControl,   // the controls are absolute URLs
    Garbage,           // stray bytes ahead of the packets
    Oversized,         // a packet over 1512 bytes
    Stale,             // the first authorised request is answered with a stale nonce
};

struct FaultCase {
    const char* name;
    Fault fault;
    Seen seen;
    // Text that must appear at least once in this device's transcript after the fault has acted.
    const char* transcript;  // an entry the fault leaves
};

class RtspFaults : public RtspRoad, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(RtspFaults, PeerMeetsTheFault) {
    const FaultCase& c = GetParam();
    auto& d = one();
    // The fault is set for attempt 1 on the RTSP road, the peer's first connection below. The
    // check at the end opens a second connection that must be served as usual.
    d.faults().onAttempt(Road::Rtsp, 1, c.fault);
    RtspPeer p;
    ASSERT_TRUE(connect(p));
    const std::string pw = d.config().password;
    switch (c.seen) {
        case Seen::NothingTillClose: {
            p.send("OPTIONS", url());
            // Waiting for the transcript entry makes sure the server has read OPTIONS before the
            // half-close, so its silence is checked, not an early end of input.
            ASSERT_TRUE(
                waitFor([&] { return fleet().transcript().count(d.mac(), c.transcript) == 1; }));
            p.shutdownWrite();
            std::string got;
            ASSERT_TRUE(p.drainToEnd(got));
            EXPECT_EQ(got, "");
            break;
        }
        case Seen::Reset: {
            std::string got;
            // Only the absence of bytes is checked; how the refused connection ends is not.
            p.drainToEnd(got);
            EXPECT_EQ(got, "");
            break;
        }
        case Seen::Answers:
            EXPECT_FALSE(play(p).empty());
            EXPECT_TRUE(p.waitPackets(30));
            break;
        case Seen::DropAtDescribe: {
            p.send("OPTIONS", url());
            auto r = p.reply();
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, 200);
            p.send("DESCRIBE", url());
            std::string got;
            ASSERT_TRUE(p.drainToEnd(got));
            EXPECT_EQ(got, "");
            break;
        }
        case Seen::StatusAtDescribe: {
            p.send("OPTIONS", url());
            auto r = p.reply();
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, 200);
            p.send("DESCRIBE", url());
            ASSERT_TRUE(r = p.reply());
            // The reply carries the fault's status, 503 in the table.
            EXPECT_EQ(r->status, c.fault.value);
            break;
        }
        case Seen::SessionTimeout: {
            p.send("OPTIONS", url());
            ASSERT_TRUE(p.reply());
            p.send("DESCRIBE", url());
            auto r = p.reply();
            ASSERT_TRUE(r);
            const std::string nonce = param(r->header("WWW-Authenticate"), "nonce");
            // SETUP goes out with the first challenge's nonce, without an authorised DESCRIBE
            // before it.
            p.send("SETUP", url("/profile1/trackID=0"),
                   auth("SETUP", nonce, pw) + "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
            ASSERT_TRUE(r = p.reply());
            // The timeout in Session equals the fault's value, e.g. 30 gives ";timeout=30".
            EXPECT_NE(r->header("Session").find(";timeout=" + std::to_string(c.fault.value)),
                      std::string::npos)
                << r->head;
            break;
        }
        case Seen::AbsoluteControl: {
            p.send("DESCRIBE", url());
            auto r = p.reply();
            ASSERT_TRUE(r);
            const std::string nonce = param(r->header("WWW-Authenticate"), "nonce");
            p.send("DESCRIBE", url(), auth("DESCRIBE", nonce, pw));
            ASSERT_TRUE(r = p.reply());
            // The track control is the full request URL plus "/trackID=0", not a relative
            // "trackID=0".
            EXPECT_NE(r->body.find("a=control:" + url() + "/trackID=0\r\n"), std::string::npos)
                << r->body;
            break;
        }
        case Seen::Garbage: {
            ASSERT_FALSE(play(p).empty());
            ASSERT_TRUE(p.waitPackets(30));
            size_t stray = 0;
            // Counts packets that had stray bytes in front of them.
            for (auto& k : p.packets) stray += !k.before.empty();
            EXPECT_GT(stray, 0u);
            break;
        }
        case Seen::Oversized: {
            ASSERT_FALSE(play(p).empty());
            ASSERT_TRUE(p.waitPackets(30));
            size_t biggest = 0;
            for (auto& k : p.packets) biggest = std::max(biggest, k.bytes.size());
            // The table sets 30000 for this fault, and any packet over 1512 bytes passes.
            EXPECT_GT(biggest, 1512u);
            break;
        }
        // The first authorised DESCRIBE, with a valid nonce, is refused as stale with a new nonce.
        // A retry with the new nonce must then succeed.
        case Seen::Stale: {
            p.send("DESCRIBE", url());
            auto r = p.reply();
            ASSERT_TRUE(r);
            const std::string first = param(r->header("WWW-Authenticate"), "nonce");
            p.send("DESCRIBE", url(), auth("DESCRIBE", first, pw));
            ASSERT_TRUE(r = p.reply());
            ASSERT_EQ(r->status, 401);
            const std::string challenge = r->header("WWW-Authenticate");
            EXPECT_NE(challenge.find("stale=TRUE"), std::string::npos) << challenge;
            const std::string fresh = param(challenge, "nonce");
            EXPECT_NE(fresh, first);
            p.send("DESCRIBE", url(), auth("DESCRIBE", fresh, pw));
            ASSERT_TRUE(r = p.reply());
            EXPECT_EQ(r->status, 200);
            break;
        }
    }
    // At least one entry, since some cases log the same request more than once.
    EXPECT_TRUE(waitFor([&] { return fleet().transcript().count(d.mac(), c.transcript) >= 1; }))
        << fleet().transcript().toText();
    // The next connection is served as usual.
    RtspPeer next;
    ASSERT_TRUE(connect(next));
    EXPECT_FALSE(play(next).empty()) << fleet().transcript().toText();
}

INSTANTIATE_TEST_SUITE_P(
    Table, RtspFaults,
    ::testing::Values(
        FaultCase{
            "Silence", {FaultKind::Silence}, Seen::NothingTillClose, "OPTIONS /profile1 (silence)"},
        FaultCase{"Delay", {FaultKind::Delay, 50}, Seen::Answers, "PLAY /profile1"},
        FaultCase{"Refuse", {FaultKind::Refuse}, Seen::Reset, "refused"},
        FaultCase{
            "Drop", {FaultKind::DropLink, 2}, Seen::DropAtDescribe, "DESCRIBE /profile1 (dropped)"},
        FaultCase{"StatusAtDescribe",
                  {FaultKind::RtspStatus, 503, 2},
                  Seen::StatusAtDescribe,
                  "DESCRIBE /profile1"},
        FaultCase{"SessionTimeout",
                  {FaultKind::SessionTimeout, 30},
                  Seen::SessionTimeout,
                  "SETUP /profile1/trackID=0"},
        FaultCase{"AbsoluteControl",
                  {FaultKind::AbsoluteControl},
                  Seen::AbsoluteControl,
                  "DESCRIBE /profile1"},
        FaultCase{"ByteWrites", {FaultKind::ByteWrites}, Seen::Answers, "PLAY /profile1"},
        FaultCase{"Garbage", {FaultKind::GarbageInterleaved}, Seen::Garbage, "PLAY /profile1"},
        FaultCase{"Oversized",
                  {FaultKind::OversizedInterleaved, 30000},
                  Seen::Oversized,
                  "PLAY /profile1"},
        FaultCase{"StaleNonce",
                  {FaultKind::StaleNonce},
                  Seen::Stale,
                  "DESCRIBE /profile1 (stale nonce)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Parses a fleet JSON with RTSP keys: the port and auth setting are read, and both faults are kept
// with their road and kind. The method PLAY is stored so that value2 reads 4. rtspAuth "basic" and
// a rtspStatus fault with method "GET" must be rejected.
TEST(RtspFleetFile, RtspKeysAndFaults) {
    devemu::FleetPlan plan;
    std::string error;
    ASSERT_TRUE(devemu::parseFleetJson(
        R"({"devices": [{"rtspPort": 8554, "rtspAuth": "none",
             "faults": [{"road": "rtsp", "attempt": 2, "kind": "rtspStatus", "value": 503,
                         "method": "PLAY"},
                        {"road": "rtsp", "kind": "sessionTimeout", "value": 60}]}]})",
        plan, error))
        << error;
    ASSERT_EQ(plan.devices.size(), 1u);
    const auto& d = plan.devices[0];
    EXPECT_EQ(d.config.rtspPort, 8554);
    EXPECT_EQ(d.config.rtspAuth, "none");
    ASSERT_EQ(d.faults.size(), 2u);
    EXPECT_EQ(d.faults[0].road, Road::Rtsp);
    EXPECT_EQ(d.faults[0].attempt, 2);
    EXPECT_EQ(d.faults[0].fault.kind, FaultKind::RtspStatus);
    // The "method" key of a fault is stored in value2.
    EXPECT_EQ(d.faults[0].fault.value2, 4);
    EXPECT_EQ(d.faults[1].fault.kind, FaultKind::SessionTimeout);
    EXPECT_FALSE(devemu::parseFleetJson(R"({"devices": [{"rtspAuth": "basic"}]})", plan, error));
    EXPECT_FALSE(devemu::parseFleetJson(
        R"({"devices": [{"faults": [{"road": "rtsp", "kind": "rtspStatus", "method": "GET"}]}]})",
        plan, error));
}

}  // namespace
}  // namespace devemu_test
