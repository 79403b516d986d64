/*
 * Runs an RTSP session over one TCP link and feeds the interleaved RTP it receives to the
 * CRtpReceiver base. Start sends OPTIONS and blocks. Each answer then triggers the next request
 * (DESCRIBE, SETUP, PLAY), answering Digest challenges along the way, until the session plays,
 * fails, is cancelled or the wait times out. All session state lives under lock_. The link's
 * receive thread enters through OnData, which feeds the demultiplexer under that lock and only
 * collects outgoing requests in an Outbox; they are sent after the lock is released. Captured talk
 * audio goes back over the same link as interleaved RTP on channel 0.
 */
#include "preview/rtsp/RtspClient.h"

#include "foundation/crypto/Digests.h"
#include "foundation/crypto/SecureWipe.h"
#include "foundation/system/DebugTrace.h"
#include "log/Log.h"
#include "preview/rtsp/DigestChallenge.h"
#include "preview/rtsp/SdpInfo.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// Holds one request's text; a request that would need this many bytes or more fails in emit and is
// never cut short.
constexpr std::size_t kRequestBuffer = 1024;

// Steady-clock milliseconds, used only to time-stamp the trace lines of the exchange.
long long tickMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Index 0 to 4 follows the order of the states; any other value yields "?", so logging never reads
// past the table.
const char* methodOf(int state) {
    static const char* const kNames[] = {"OPTIONS", "DESCRIBE", "SETUP", "PLAY", "TEARDOWN"};
    return state >= 0 && state <= 4 ? kNames[state] : "?";
}

// The video's FourCC by its encoding name, or by its payload type when the
// description names none (26 is JPEG's static type); 0 when no depacketiser
// here takes it apart.
std::uint32_t fourCCOf(const qyn::SdpMedia& video) {
    // With no encoding name, payload type 26 gives MJPG and any other type gives H.264.
    if (video.codec.empty())
        return video.payloadType == 26 ? CRtpReceiver::kFourCCMJPG : CRtpReceiver::kFourCCH264;
    if (qyn::EqualsNoCase(video.codec, "H265") || qyn::EqualsNoCase(video.codec, "HEVC"))
        return CRtpReceiver::kFourCCHEVC;
    if (qyn::EqualsNoCase(video.codec, "JPEG")) return CRtpReceiver::kFourCCMJPG;
    if (qyn::EqualsNoCase(video.codec, "H264")) return CRtpReceiver::kFourCCH264;
    // An unknown encoding name gives 0, and OnDescribeReply then fails the session.
    return 0;
}

// The joined digest input is wiped after use: HA1's input holds the password.
bool md5Hex(const std::string& input, std::span<char, 33> out) {
    // Callers chain the three digests with &&, so one failing digest fails the whole response.
    return CalcMd5Hex(input.data(), input.size(), out, false);
}

}  // namespace

// Copies text and a terminating NUL into out, and fails when they do not fit. With a 128-byte
// buffer, 127 characters fit and 128 do not. Empty text zero-fills the whole buffer.
bool ToOemText(std::string_view text, std::span<char> out) {
    if (text.size() + 1 > out.size()) return false;
    if (text.empty()) {
        std::fill(out.begin(), out.end(), '\0');
        return true;
    }
    std::memcpy(out.data(), text.data(), text.size());
    out[text.size()] = '\0';
    return true;
}

// Connects the demultiplexer's callbacks to the client: frames go to the receiver's queue, and
// answers are parsed and handled, with the requests they produce gathered in out.
struct CRtspClient::DemuxSink final : qyn::RtspDemux::Sink {
    DemuxSink(CRtspClient& c, Outbox& o) : client(c), out(o) {}
    void onPacket(std::span<const std::uint8_t> frame) override { client.SplitInterleaved(frame); }
    // The demultiplexer calls these inside OnData, under the client's lock.
    void onMessage(std::string_view message, std::size_t headLength) override
        QYN_REQUIRES(client.lock_) {
        client.OnReply(qyn::RtspMessage::parse(message, headLength), out);
    }
    void onRefused() override QYN_REQUIRES(client.lock_) {
        client.Fail("answer over the size limit", 0);
    }
    CRtspClient& client;
    Outbox& out;
};

CRtspClient::CRtspClient(const RtspTimings& timings, const MEDIA_PLAY_API& api)
    : CRtpReceiver(api), timings_(timings) {}

// The link is closed before the packet thread is stopped; the password is wiped last.
CRtspClient::~CRtspClient() {
    CloseLink();
    CRtpReceiver::Stop();
    qyn::secureWipe(password_);
}

// Computes HA1 = MD5(user:realm:password), HA2 = MD5(method:uri) and the response
// MD5(HA1:nonce:HA2), with no qop. The result is false when a field overruns its buffer (127
// characters, or 255 for the URI) or a digest fails.
bool CRtspClient::CalcDigestResponse(std::string_view method, std::string_view user,
                                     std::string_view password, std::string_view realm,
                                     std::string_view nonce, std::string_view uri,
                                     std::span<char, 33> out) {
    // Bounded copies: a field that does not fit fails, it is never cut.
    char userText[128], passwordText[128], realmText[128], nonceText[128], uriText[256];
    const bool fits = ToOemText(user, userText) && ToOemText(password, passwordText) &&
                      ToOemText(realm, realmText) && ToOemText(nonce, nonceText) &&
                      ToOemText(uri, uriText);
    bool ok = false;
    if (fits) {
        char ha1[33], ha2[33];
        std::string input = std::string(userText) + ':' + realmText + ':' + passwordText;
        ok = md5Hex(input, ha1);
        // This input holds the password, so it is wiped before the string is reused for HA2.
        qyn::secureWipe(input);
        input = std::string(method) + ':' + uriText;
        ok = ok && md5Hex(input, ha2);
        input = std::string(ha1) + ':' + nonceText + ':' + ha2;
        ok = ok && md5Hex(input, out);
        qyn::secureWipe(input);
        // HA1 is wiped because it stands in for the password; HA2 and the response are not.
        qyn::secureWipe(ha1, sizeof ha1);
    }
    // Wiped on every path, including when a field did not fit and no digest was computed.
    qyn::secureWipe(passwordText, sizeof passwordText);
    return ok;
}

// Resolves the host to a dotted IPv4 address, IPv4 only. If the lookup fails, the host text is
// kept as given, and link creation then decides whether it is usable.
void CRtspClient::SetParams(std::string_view user, std::string_view password, std::string_view host,
                            int port, const MEDIA_PLAY_WINDOW& window) {
    std::string address(host);
    char hostText[128];
    if (ToOemText(host, hostText) && hostText[0] != '\0') {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(hostText, nullptr, &hints, &found) == 0 && found) {
            const auto* a = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
            // sin_addr is in network byte order, so b[0] is the leftmost part of the dotted
            // address.
            const auto* b = reinterpret_cast<const std::uint8_t*>(&a->sin_addr.s_addr);
            char dotted[16];
            std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
            address = dotted;
        }
        if (found) ::freeaddrinfo(found);
    }
    // The old link is taken out under the lock but destroyed outside it. Its receive thread may be
    // waiting for lock_ in OnData, so joining it while holding the lock could wait forever.
    std::unique_ptr<CRtspTcpLink> old;
    {
        qyn::LockGuard guard(lock_);
        old = std::move(link_);
    }
    old.reset();  // joins its receive thread before the next link exists
    // Without a port Start refuses: a session would run and show nothing.
    if (CreatePort(window) == 0) QYN_LOG(2, "RTSP preview has no player port");
    // Created before taking the lock; link_ takes it only after the credentials and URL are set,
    // under the same guard.
    std::unique_ptr<CRtspTcpLink> link =
        CRtspTcpLink::Create(address, static_cast<std::uint16_t>(port), timings_);
    if (!link) QYN_LOG(2, "RTSP host %s is no IPv4 address", address.c_str());
    qyn::LockGuard guard(lock_);
    user_.assign(user);
    // The old password is wiped before its buffer is overwritten by the new one.
    qyn::secureWipe(password_);
    password_.assign(password);
    char url[300];
    // Paths are appended to this later as "/profile" plus the stream suffix.
    std::snprintf(url, sizeof url, "rtsp://%s:%d", address.c_str(), port);
    url_ = url;
    link_ = std::move(link);
}

// Returns 0 when cancelled, when there is no link or port, or when the session failed. Returns 1
// when PLAY was answered, and also when playWaitMs passes with the outcome still pending.
int CRtspClient::Start(int stream, std::uint64_t ticket) {
    CRtspTcpLink* link = nullptr;
    std::string url;
    {
        qyn::LockGuard guard(lock_);
        // Tickets below cancelBelow_ were cancelled by CancelStartsBefore, before or during their
        // wait.
        if (ticket < cancelBelow_) return 0;
        link = link_.get();
        url = url_;
    }
    if (!link || !hasPort()) return 0;
    // Called outside the lock, so the old receive thread can finish any OnData that is waiting for
    // lock_.
    link->Stop();  // the last session's receive thread is gone after this
    {
        qyn::LockGuard guard(lock_);
        // cseq_ is incremented before each send, so OPTIONS goes out with CSeq 2. firstCseq_ 0
        // accepts any answer until the first request sets it.
        cseq_ = 1;
        firstCseq_ = 0;
        state_ = kOptions;
        ticket_ = ticket;
        outcome_ = Outcome::Pending;
        teardownDone_ = false;
        realm_.clear();
        nonce_.clear();
        opaque_.clear();
        staleRetried_ = false;
        tracks_[0] = {};
        tracks_[1] = {};
        session_.clear();
        demux_.reset();
        // Stream 1 asks for "/profile1"; stream 0 asks for "/profile_talk".
        suffix_ = stream != 0 ? std::to_string(stream) : "_talk";
    }
    // Started before the link, so interleaved packets that arrive first find a packet thread
    // running.
    CRtpReceiver::Start();
    if (!link->Start(this, &CRtspClient::OnData, url, stream)) return 0;
    TracePrint("############### 开始发送rtsp命令 = %lld\n", tickMs());
    Outbox out;
    {
        qyn::LockGuard guard(lock_);
        SendRequest(kOptions, out);
    }
    Transmit(link, out);
    qyn::LockGuard guard(lock_);
    // The predicate is checked again on every wake, so spurious wakes do not end the wait; Fail,
    // OnPlayReply, CloseLink and CancelStartsBefore all notify.
    changed_.wait_for(guard.native(), std::chrono::milliseconds(timings_.playWaitMs),
                      [&]() QYN_REQUIRES(lock_) {
                          return outcome_ != Outcome::Pending || ticket < cancelBelow_;
                      });
    if (outcome_ == Outcome::Failed || ticket < cancelBelow_) return 0;
    if (outcome_ == Outcome::Played) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
        // Whole seconds of wall-clock microseconds, kept modulo 2^32. SendTalkPacket uses this as
        // the SSRC and as the base of its time stamps.
        talkStart_ = static_cast<std::uint32_t>(us / 1000000 * 1000000);
    }
    return 1;
}

void CRtspClient::CancelStartsBefore(std::uint64_t ticket) {
    {
        qyn::LockGuard guard(lock_);
        // The floor only rises: a lower ticket passed later cannot revive starts already
        // cancelled.
        cancelBelow_ = std::max(cancelBelow_, ticket);
    }
    changed_.notify_all();
}

// TEARDOWN goes out only on a connected link; otherwise teardownDone_ stays true and the wait
// returns at once. The receiver and talk capture are stopped after the wait.
int CRtspClient::Stop() {
    CRtspTcpLink* link = nullptr;
    Outbox out;
    {
        qyn::LockGuard guard(lock_);
        teardownDone_ = true;
        link = link_.get();
        if (link && link->connected()) {
            teardownDone_ = false;
            // Credentials that do not fit are reported by Fail; the TEARDOWN
            // goes all the same.
            (void)Respond("TEARDOWN");
            SendRequest(kTeardown, out);
        }
        // Set even when nothing was sent, so a later close is not reported by OnClosed as a failed
        // exchange.
        state_ = kTeardown;
    }
    Transmit(link, out);
    {
        qyn::LockGuard guard(lock_);
        changed_.wait_for(guard.native(), std::chrono::milliseconds(timings_.teardownWaitMs),
                          [this]() QYN_REQUIRES(lock_) { return teardownDone_; });
    }
    CRtpReceiver::Stop();
    bool talk = false;
    {
        qyn::LockGuard guard(lock_);
        talk = std::exchange(talk_, false);
    }
    if (talk) StopTalk();
    return 0;
}

// Fails a pending start, wakes every waiter and wipes the credentials under the lock. The link is
// destroyed outside the lock for the same reason as in SetParams.
void CRtspClient::CloseLink() {
    std::unique_ptr<CRtspTcpLink> link;
    {
        qyn::LockGuard guard(lock_);
        if (outcome_ == Outcome::Pending) outcome_ = Outcome::Failed;
        teardownDone_ = true;
        link = std::move(link_);
        qyn::secureWipe(password_);
        password_.clear();
        qyn::secureWipe(response_, sizeof response_);
    }
    changed_.notify_all();
    if (link) link->Destroy();
    link.reset();
}

bool CRtspClient::SetVolume(int volume) {
    return CVideoPlayProc::SetVolume(volume);
}

int CRtspClient::state() const {
    qyn::LockGuard guard(lock_);
    return state_;
}

std::string CRtspClient::url() const {
    qyn::LockGuard guard(lock_);
    return url_;
}

int CRtspClient::cseq() const {
    qyn::LockGuard guard(lock_);
    return cseq_;
}

bool CRtspClient::playing() const {
    qyn::LockGuard guard(lock_);
    return outcome_ == Outcome::Played;
}

std::string CRtspClient::session() const {
    qyn::LockGuard guard(lock_);
    return session_;
}

void CRtspClient::OnData(void* user, const std::uint8_t* bytes, int length) {
    auto* self = static_cast<CRtspClient*>(user);
    // A negative length or null bytes is how the link reports that the connection closed.
    if (length < 0 || !bytes) {
        self->OnClosed();
        return;
    }
    Outbox out;
    CRtspTcpLink* link = nullptr;
    {
        qyn::LockGuard guard(self->lock_);
        if (length > 60000) TracePrint("iLen = %d\n", length);
        DemuxSink sink(*self, out);
        self->demux_.feed(std::span(bytes, static_cast<std::size_t>(length)), sink);
        // Read under the same lock as the feed, so the requests in out go to the link the answers
        // came on.
        link = self->link_.get();
    }
    Transmit(link, out);
}

void CRtspClient::OnClosed() {
    bool ended = false;
    std::uint64_t ticket = kNoTicket;
    {
        qyn::LockGuard guard(lock_);
        // After our own TEARDOWN, a close is no failure.
        if (outcome_ == Outcome::Pending && state_ != kTeardown) Fail("the connection closed", 0);
        // A session that played ended with no TEARDOWN of ours: its pictures
        // stopped, which the owner must hear of.
        ended = outcome_ == Outcome::Played && state_ == kPlay;
        ticket = ticket_;
        teardownDone_ = true;
        changed_.notify_all();
    }
    if (!ended) return;
    // Called outside the lock, so the owner's callback may call back into the client.
    if (ended_) ended_(ticket);
}

void CRtspClient::Transmit(CRtspTcpLink* link, Outbox& out) {
    if (!link) return;
    // A request that does not leave gets no answer, and the wait for it ends.
    for (const std::string& request : out) (void)link->Send(request.data(), request.size());
}

// Only the first failure is logged and recorded. The notify happens every time, so waiters on
// teardownDone_ also recheck.
void CRtspClient::Fail(const char* why, int status) {
    if (outcome_ == Outcome::Pending) {
        // The method and status only: never a URL with a session, never a
        // header of the exchange.
        QYN_LOG(2, "RTSP %s failed: %s (%d)", methodOf(state_), why, status);
        outcome_ = Outcome::Failed;
    }
    changed_.notify_all();
}

// "12345678;timeout=60" becomes "12345678"; trailing spaces are also dropped.
std::string_view CRtspClient::SessionId(std::string_view session) {
    session = session.substr(0, session.find(';'));
    while (!session.empty() && session.back() == ' ') session.remove_suffix(1);
    return session;
}

void CRtspClient::OnReply(const qyn::RtspMessage& reply, Outbox& out) {
    // Requests sent by the server, and messages with no status, get no handling.
    if (reply.status <= 0) return;  // a request of the server's, or no status
    // firstCseq_ is the CSeq of the first request of the current state. An answer with no CSeq
    // (below 0) is still taken.
    if (reply.cseq >= 0 && reply.cseq < firstCseq_) return;  // answers an older request
    // A 401 to OPTIONS is not answered with credentials; it falls through as a refusal.
    if (reply.status == 401 && state_ != kOptions) {
        OnChallenge(reply, out);
        return;
    }
    if (reply.status < 200 || reply.status > 299) {
        // A refused TEARDOWN still ends Stop's wait instead of failing.
        if (state_ == kTeardown) {
            teardownDone_ = true;
            changed_.notify_all();
            return;
        }
        Fail("refused", reply.status);
        return;
    }
    switch (state_) {
        case kOptions:
            OnOptionsReply(reply, out);
            break;
        case kDescribe:
            OnDescribeReply(reply, out);
            break;
        case kSetup:
            OnSetupReply(reply, out);
            break;
        case kPlay:
            OnPlayReply(reply);
            break;
        case kTeardown:
            OnTeardownReply(reply);
            break;
        default:
            break;
    }
}

void CRtspClient::OnChallenge(const qyn::RtspMessage& reply, Outbox& out) {
    qyn::DigestChallenge challenge;
    bool parsed = false;
    // The first WWW-Authenticate header that parses as a Digest challenge is used; the others are
    // ignored.
    for (const std::string_view h : reply.headers("WWW-Authenticate")) {
        if (qyn::ParseDigestChallenge(h, challenge)) {
            parsed = true;
            break;
        }
    }
    if (!parsed) {
        if (state_ == kTeardown) {
            teardownDone_ = true;
            changed_.notify_all();
        }
        Fail("no usable Digest challenge", 401);
        return;
    }
    // One answer to a fresh challenge, and one more to a stale nonce; a
    // further 401 means the credentials are wrong, and retrying them would
    // only count against the account.
    if (!realm_.empty()) {
        if (!challenge.stale || staleRetried_) {
            if (state_ == kTeardown) {
                teardownDone_ = true;
                changed_.notify_all();
            }
            Fail("credentials refused", 401);
            return;
        }
        staleRetried_ = true;
    }
    realm_ = std::move(challenge.realm);
    nonce_ = std::move(challenge.nonce);
    opaque_ = std::move(challenge.opaque);
    // On failure Respond has already called Fail, so nothing is resent.
    if (!Respond(methodOf(state_))) return;
    SendRequest(state_, out);
}

// Without a challenge seen there is nothing to compute, and requests go out without Authorization.
// The user must be quotable because it is placed between quotes in the header.
bool CRtspClient::Respond(const char* method) {
    if (realm_.empty()) return true;
    if (!qyn::IsQuotableText(user_) ||
        !CalcDigestResponse(method, user_, password_, realm_, nonce_, Uri(), response_)) {
        realm_.clear();
        Fail("credentials do not fit the digest", 0);
        return false;
    }
    return true;
}

std::string CRtspClient::Uri() const {
    return url_ + "/profile" + suffix_;
}

std::string CRtspClient::AuthorizationLine() const {
    if (realm_.empty()) return {};
    std::string line = "Authorization: Digest username=\"" + user_ + "\", realm=\"" + realm_ +
                       "\", nonce=\"" + nonce_ + "\", uri=\"" + Uri() + "\", response=\"" +
                       response_ + "\"";
    if (!opaque_.empty()) line += ", opaque=\"" + opaque_ + "\"";
    return line + "\r\n";
}

void CRtspClient::SendRequest(int state, Outbox& out) {
    state_ = state;
    // Answers to requests sent before this one have lower CSeqs, and OnReply ignores them.
    firstCseq_ = cseq_ + 1;
    const std::string auth = AuthorizationLine();
    char text[kRequestBuffer];
    auto emit = [&](int n) QYN_REQUIRES(lock_) {
        char buffer[kRequestBuffer];
        // snprintf returns the length it needed, so a value at or above the buffer size means the
        // text was cut, and the request fails instead of going out.
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof text ||
            !ToOemText(std::string_view(text, static_cast<std::size_t>(n)), buffer)) {
            Fail("request too long", 0);
            return false;
        }
        out.emplace_back(buffer, static_cast<std::size_t>(n));
        return true;
    };
    switch (state) {
        case kOptions:
            emit(std::snprintf(text, sizeof text,
                               "OPTIONS %s/profile%s RTSP/1.0\r\nCSeq: %d\r\nUser-Agent: "
                               "Halcyte.QYN\r\n\r\n",
                               url_.c_str(), suffix_.c_str(), ++cseq_));
            break;
        case kDescribe:
            emit(std::snprintf(text, sizeof text,
                               "DESCRIBE %s/profile%s RTSP/1.0\r\nCSeq: %d\r\n%sUser-Agent: "
                               "Halcyte.QYN\r\nAccept: application/sdp\r\n\r\n",
                               url_.c_str(), suffix_.c_str(), ++cseq_, auth.c_str()));
            break;
        case kSetup: {
            int channel = 0;
            // Each wanted track gets its own pair of channels and its own CSeq. With both tracks,
            // video takes 0-1 and audio 2-3; audio alone takes 0-1.
            for (Track& t : tracks_) {
                if (!t.wanted) continue;
                t.channel = channel;
                // An absolute control is the track's URL as it stands.
                const std::string target = t.control.starts_with("rtsp://")
                                               ? t.control
                                               : url_ + "/profile" + suffix_ + "/" + t.control;
                if (!emit(std::snprintf(text, sizeof text,
                                        "SETUP %s RTSP/1.0\r\nCSeq: %d\r\n%sUser-Agent: "
                                        "Halcyte.QYN\r\nTransport: "
                                        "RTP/AVP/TCP;unicast;interleaved=%d-%d\r\n\r\n",
                                        target.c_str(), ++cseq_, auth.c_str(), channel,
                                        channel + 1)))
                    return;
                channel += 2;
            }
            break;
        }
        case kPlay:
            emit(std::snprintf(text, sizeof text,
                               "PLAY %s/profile%s RTSP/1.0\r\nCSeq: %d\r\n%sUser-Agent: "
                               "Halcyte.QYN\r\nSession: %s\r\nRange: npt=0.000-\r\n\r\n",
                               url_.c_str(), suffix_.c_str(), ++cseq_, auth.c_str(),
                               session_.c_str()));
            break;
        case kTeardown:
            emit(std::snprintf(text, sizeof text,
                               "TEARDOWN %s/profile%s RTSP/1.0\r\nCSeq: %d\r\n%sUser-Agent: "
                               "Halcyte.QYN\r\nSession: %s\r\n\r\n",
                               url_.c_str(), suffix_.c_str(), ++cseq_, auth.c_str(),
                               session_.c_str()));
            break;
        default:
            break;
    }
}

void CRtspClient::OnOptionsReply(const qyn::RtspMessage&, Outbox& out) {
    SendRequest(kDescribe, out);
}

void CRtspClient::OnDescribeReply(const qyn::RtspMessage& reply, Outbox& out) {
    const qyn::SdpInfo sdp = qyn::ParseSdp(reply.body);
    // The third field zeroes the channel; SendRequest sets it when SETUP goes out.
    tracks_[0] = {sdp.video.control, sdp.video.present, 0};
    tracks_[1] = {sdp.audio.control, sdp.audio.present, 0};
    if (!sdp.video.present && !sdp.audio.present) {
        Fail("no track in the description", reply.status);
        return;
    }
    if (sdp.video.present) {
        // A stream nothing here takes apart would only show a black window.
        const std::uint32_t fourcc = fourCCOf(sdp.video);
        if (fourcc == 0) {
            Fail("video codec not supported", reply.status);
            return;
        }
        SetVideoFourCC(fourcc);
        // The receiver is set up before SETUP, so the first packet after PLAY already finds the
        // codec, payload type and parameter sets.
        SetVideoPayloadType(sdp.video.payloadType >= 0 ? sdp.video.payloadType : kVideoPayloadType);
        // Key units that come without them get these put before them.
        if (sdp.video.parameterSetsRefused)
            QYN_LOG(2,
                    "RTSP description: a parameter set of the video is no Base64 or too large; "
                    "left out");
        SetParameterSets(sdp.video.parameterSets);
    }
    if (sdp.audio.present) {
        // PCMU gives law 1 and any other codec gives 0; the same value configures talk capture and
        // the receiver.
        const int law = qyn::EqualsNoCase(sdp.audio.codec, "PCMU") ? 1 : 0;
        if (talk_) StartTalk(law);
        SetAudioFormat(law, sdp.audio.clockRate);
    }
    if (!Respond("SETUP")) return;
    SendRequest(kSetup, out);
}

void CRtspClient::OnSetupReply(const qyn::RtspMessage& reply, Outbox& out) {
    const std::string_view session = reply.header("Session");
    if (!session.empty()) {
        const std::string_view id = SessionId(session);
        if (id.size() > 255 || !qyn::IsQuotableText(id)) {
            Fail("unusable session", reply.status);
            return;
        }
        session_.assign(id);
    }
    // The first reply whose Transport names interleaved channels clears both tracks, so PLAY
    // follows that one reply.
    if (reply.header("Transport").find("interleaved=") != std::string_view::npos) {
        tracks_[0].wanted = tracks_[1].wanted = false;
    }
    // A reply naming no interleaved transport leaves the tracks wanted and sends nothing more.
    if (tracks_[0].wanted || tracks_[1].wanted) return;
    if (!Respond("PLAY")) return;
    SendRequest(kPlay, out);
}

void CRtspClient::OnPlayReply(const qyn::RtspMessage& reply) {
    // An answer that names another session does not end Start's wait.
    if (SessionId(reply.header("Session")) != session_) return;
    TracePrint("############### rtsp交互完成 = %lld\n", tickMs());
    outcome_ = Outcome::Played;
    changed_.notify_all();
}

void CRtspClient::OnTeardownReply(const qyn::RtspMessage& reply) {
    if (SessionId(reply.header("Session")) != session_) return;
    // The next session starts its CSeqs again and is unauthenticated until it is challenged anew.
    cseq_ = 1;
    realm_.clear();
    teardownDone_ = true;
    changed_.notify_all();
}

void CRtspClient::StartTalk(int law) {
    StartAudioCapture(law, &CRtspClient::OnTalkCapture, this);
}

void CRtspClient::StopTalk() {
    StopAudioCapture();
}

void CRtspClient::OnTalkCapture(std::uint32_t, const std::uint8_t* data, int length, void* user) {
    static_cast<CRtspClient*>(user)->SendTalkPacket(data, length);
}

void CRtspClient::SendTalkPacket(const std::uint8_t* data, int n) {
    // Packets of fewer than 4 bytes or more than 60000 are not sent.
    if (!data || n < 4 || n > 60000) return;
    std::vector<std::uint8_t> p(static_cast<std::size_t>(n) + 12);
    CRtspTcpLink* link = nullptr;
    {
        qyn::LockGuard guard(lock_);
        link = link_.get();
        const std::uint16_t seq = talkSequence_++;
        // Each packet advances the time stamp by 3600 from the base, and the sequence wraps at
        // 65536 as uint16_t.
        const std::uint32_t ts = seq * 3600u + talkStart_;
        p[0] = '$';
        p[1] = 0;
        // The interleave length is the 12-byte RTP header plus the n-4 payload bytes, that is n+8.
        // For example, n = 164 gives 160 payload bytes, a 172-byte RTP packet and a 176-byte
        // buffer.
        p[2] = static_cast<std::uint8_t>((n + 8) >> 8);
        p[3] = static_cast<std::uint8_t>(n + 8);
        p[4] = 0x80;
        p[5] = 0x88;
        p[6] = static_cast<std::uint8_t>(seq >> 8);
        p[7] = static_cast<std::uint8_t>(seq);
        for (int i = 0; i < 4; ++i) {
            p[8 + i] = static_cast<std::uint8_t>(ts >> (24 - 8 * i));
            p[12 + i] = static_cast<std::uint8_t>(talkStart_ >> (24 - 8 * i));
        }
    }
    // The first 4 captured bytes are skipped; the rest follows the 12-byte RTP header.
    std::memcpy(p.data() + 16, data + 4, static_cast<std::size_t>(n) - 4);
    // A lost talk packet is a gap in the sound; the next one goes on.
    if (link) (void)link->Send(p.data(), p.size());
}
