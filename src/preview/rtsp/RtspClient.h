// The live video of one device over RTSP: one TCP connection, OPTIONS,
// DESCRIBE, SETUP and PLAY (Digest authorization when the device asks for
// it), RTP interleaved in the same connection handed to the receiver, which
// feeds the player port. SetParams, Start, Stop and CloseLink are called by
// one thread at a time; the answers are handled, and the next requests sent,
// on the link's receive thread.
#pragma once

#include "foundation/concurrency/Mutex.h"
#include "preview/rtsp/RtpReceiver.h"
#include "preview/rtsp/RtspDemux.h"
#include "preview/rtsp/RtspTcpLink.h"
#include "preview/rtsp/RtspTimings.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The text with its terminator into out; false without writing when it needs
// more than out.size() bytes. An empty text zero-fills out.
[[nodiscard]] bool ToOemText(std::string_view text, std::span<char> out);

class CRtspClient : public CRtpReceiver {
public:
    enum State : int { kOptions = 0, kDescribe = 1, kSetup = 2, kPlay = 3, kTeardown = 4 };

    explicit CRtspClient(const RtspTimings& timings = {},
                         const MEDIA_PLAY_API& api = MEDIA_PLAY_GetApi());
    // Stops the link, the packet thread and the player stream before the
    // bases go: their threads call into this object.
    ~CRtspClient() override;
    CRtspClient(const CRtspClient&) = delete;
    CRtspClient& operator=(const CRtspClient&) = delete;

    // host: a name or dotted address, looked up here. Replaces the port and
    // the link of an earlier call.
    void SetParams(std::string_view user, std::string_view password, std::string_view host,
                   int port, const MEDIA_PLAY_WINDOW& window);
    // 1: playing, or no answer yet within the wait (the exchange goes on);
    // 0: no player port (SetParams could not make one), no connection, or the exchange failed
    // (refused, not authorized, closed, no track), or the start was cancelled. ticket: the caller's
    // number for this start, for CancelStartsBefore.
    [[nodiscard]] int Start(int stream, std::uint64_t ticket = kNoTicket);
    // From any thread: a start whose ticket is below ticket, running now or
    // still to come, gives up its wait and returns 0. The caller then stops
    // the client as after any start.
    void CancelStartsBefore(std::uint64_t ticket);
    static constexpr std::uint64_t kNoTicket = ~std::uint64_t{0};
    // Told when the connection closes (the server closed or reset it) after
    // the PLAY of a session was answered and before a Stop: the ticket of
    // the start that began that session. Runs on the link's receive thread,
    // so it must not stop the client or close its link; it may post. Set
    // before the first Start.
    using EndedHandler = std::function<void(std::uint64_t ticket)>;
    void SetEndedHandler(EndedHandler handler) { ended_ = std::move(handler); }
    // TEARDOWN, a short wait for its answer, then the receiver stops.
    int Stop();
    // Releases any waiter, drops the connection and wipes the password.
    void CloseLink();
    bool SetVolume(int volume);

    // Observed by tests.
    int state() const;
    std::string url() const;
    std::string session() const;
    // The CSeq counter: back at 1 after a TEARDOWN was answered.
    int cseq() const;
    // The PLAY of the current session was answered.
    bool playing() const;

    // Digest without qop (RFC 2617), 32 lower-case hex digits and a
    // terminator into out. False when a field is over 127 bytes or the uri
    // over 255.
    [[nodiscard]] static bool CalcDigestResponse(std::string_view method, std::string_view user,
                                                 std::string_view password, std::string_view realm,
                                                 std::string_view nonce, std::string_view uri,
                                                 std::span<char, 33> out);

private:
    enum class Outcome { Pending, Played, Failed };
    using Outbox = std::vector<std::string>;
    struct Track {
        std::string control;  // as the SDP gave it
        bool wanted = false;  // still to be set up
        int channel = 0;
    };
    struct DemuxSink;

    static void OnData(void* user, const std::uint8_t* bytes, int length);
    // The connection closed or was reset; on the receive thread.
    void OnClosed();
    void OnReply(const qyn::RtspMessage& reply, Outbox& out) QYN_REQUIRES(lock_);
    void OnOptionsReply(const qyn::RtspMessage& reply, Outbox& out) QYN_REQUIRES(lock_);
    void OnDescribeReply(const qyn::RtspMessage& reply, Outbox& out) QYN_REQUIRES(lock_);
    void OnSetupReply(const qyn::RtspMessage& reply, Outbox& out) QYN_REQUIRES(lock_);
    void OnPlayReply(const qyn::RtspMessage& reply) QYN_REQUIRES(lock_);
    void OnTeardownReply(const qyn::RtspMessage& reply) QYN_REQUIRES(lock_);
    void OnChallenge(const qyn::RtspMessage& reply, Outbox& out) QYN_REQUIRES(lock_);
    void Fail(const char* why, int status) QYN_REQUIRES(lock_);
    // Builds the request(s) of the state into out; sent once the lock is
    // released.
    void SendRequest(int state, Outbox& out) QYN_REQUIRES(lock_);
    [[nodiscard]] bool Respond(const char* method) QYN_REQUIRES(lock_);
    std::string AuthorizationLine() const QYN_REQUIRES(lock_);
    std::string Uri() const QYN_REQUIRES(lock_);
    static void Transmit(CRtspTcpLink* link, Outbox& out);
    static std::string_view SessionId(std::string_view session);

    void StartTalk(int law);
    void StopTalk();
    static void OnTalkCapture(std::uint32_t value, const std::uint8_t* data, int length,
                              void* user);
    void SendTalkPacket(const std::uint8_t* data, int length);

    const RtspTimings timings_;
    mutable qyn::Mutex lock_;
    std::condition_variable changed_;
    int cseq_ QYN_GUARDED_BY(lock_) = 1;
    std::string url_ QYN_GUARDED_BY(lock_);
    int state_ QYN_GUARDED_BY(lock_) = kTeardown;
    std::unique_ptr<CRtspTcpLink> link_ QYN_GUARDED_BY(lock_);
    Outcome outcome_ QYN_GUARDED_BY(lock_) = Outcome::Pending;
    std::uint64_t cancelBelow_ QYN_GUARDED_BY(lock_) = 0;
    std::uint64_t ticket_ QYN_GUARDED_BY(lock_) = kNoTicket;  // of the session's start
    EndedHandler ended_;                                      // set before the link's thread runs
    bool teardownDone_ QYN_GUARDED_BY(lock_) = false;
    std::uint16_t talkSequence_ QYN_GUARDED_BY(lock_) = 0;
    std::uint32_t talkStart_ QYN_GUARDED_BY(lock_) = 0;
    bool talk_ QYN_GUARDED_BY(lock_) = false;
    std::string user_ QYN_GUARDED_BY(lock_);
    std::string password_ QYN_GUARDED_BY(lock_);
    std::string realm_ QYN_GUARDED_BY(lock_);
    std::string nonce_ QYN_GUARDED_BY(lock_);
    std::string opaque_ QYN_GUARDED_BY(lock_);
    bool staleRetried_ QYN_GUARDED_BY(lock_) = false;
    char response_[33] QYN_GUARDED_BY(lock_) = {};
    Track tracks_[2] QYN_GUARDED_BY(lock_);  // [0] video, [1] audio
    std::string session_ QYN_GUARDED_BY(lock_);
    std::string suffix_ QYN_GUARDED_BY(lock_) = "1";
    int firstCseq_ QYN_GUARDED_BY(lock_) = 0;  // the first CSeq of the requests now answered
    qyn::RtspDemux demux_ QYN_GUARDED_BY(lock_);
};
