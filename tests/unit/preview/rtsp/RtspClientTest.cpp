// The RTSP client against a scripted peer on loopback: the exact bytes of
// every request, Digest answers checked against an MD5 of the test's own,
// the SDP readings, answers cut and joined in every way, and each way the
// exchange can fail.
#include "preview/rtsp/RtspClient.h"
#include "preview/rtsp/SdpInfo.h"

#include "RtspTestSupport.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace {

using rtsptest::ScriptedPeer;

// Two media sections, each with its own a=control. The tests expect SETUPs to base/track1 on
// channels 0-1 and base/track2 on 2-3, an audioLaw of 1 and an audioClockRate of 8000.
const char* const kVideoAudioSdp =
    "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=Media\r\nt=0 0\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n"
    "a=control:track1\r\n"
    "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:track2\r\n";

// Builds one answer: status line, CSeq, the extra headers verbatim (each must end in CRLF),
// Content-Length only for a body, a blank line, then the body. For example, reply(4) gives
// "RTSP/1.0 200 OK\r\nCSeq: 4\r\n\r\n".
std::string reply(int cseq, std::string_view extra = {}, std::string_view body = {},
                  std::string_view status = "200 OK") {
    std::string r =
        "RTSP/1.0 " + std::string(status) + "\r\nCSeq: " + std::to_string(cseq) + "\r\n";
    r += extra;
    // With no body there is no Content-Length, so a bodiless answer ends at its blank line.
    if (!body.empty()) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    r += "\r\n";
    r += body;
    return r;
}

std::string sdpReply(int cseq, std::string_view sdp) {
    // The SDP text goes out as the body, with its length counted by reply.
    return reply(cseq, "Content-Type: application/sdp\r\n", sdp);
}

// Each test plays the server on a loopback listener of its own. Start blocks until the exchange
// settles, so it runs on another thread while the test thread reads each request and writes the
// scripted answers.
class RtspClientTest : public ::testing::Test {
protected:
    // The client is built before SetUp runs, so SetParams cannot happen here: the listener's port
    // is only read in SetUp.
    RtspClientTest() : client(timings(), rtsptest::recordingApi()) {}
    // The waits are long so that every result comes from the scripted answers, not from a timer.
    // SilenceStillStarts shows that a wait running out makes Start return 1.
    static RtspTimings timings() {
        RtspTimings t;
        t.playWaitMs = 20000;  // the exchange ends it long before
        t.teardownWaitMs = 20000;
        return t;
    }
    void SetUp() override {
        // The port is the fixture listener's, so the client connects back to the peer the test
        // scripts.
        client.SetParams("admin", "secret", "127.0.0.1", listener.Port(), {});
        // Every expected request names this URL, including the SETUP targets built on it.
        base = "rtsp://127.0.0.1:" + std::to_string(listener.Port()) + "/profile1";
    }
    // CloseLink also joins the receive thread (see PeerCloseFailsAndEndsTheThread), so no client
    // thread outlives the test.
    void TearDown() override { client.CloseLink(); }
    ScriptedPeer start(int stream = 1) {
        // Start returns 1 on success and 0 on failure; tests read it through started.get() only
        // after the script has answered.
        started = std::async(std::launch::async, [this, stream] { return client.Start(stream); });
        // Exactly one connection is expected per Start; a failed accept leaves a negative
        // descriptor in the peer and fails the expectation.
        const int fd = listener.Accept();
        EXPECT_GE(fd, 0);
        return ScriptedPeer(fd);
    }
    // OPTIONS answered; the DESCRIBE that follows is read and checked.
    void throughOptions(ScriptedPeer& peer, int cseq = 2) {
        // OPTIONS carries no Authorization and no Accept. The first request of a fresh session has
        // CSeq 2, hence the default.
        EXPECT_EQ(peer.readRequest(), "OPTIONS " + base +
                                          " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) +
                                          "\r\nUser-Agent: Halcyte.QYN\r\n\r\n");
        peer.write(reply(cseq));
    }
    std::string describe(int cseq, std::string_view auth = {}) {
        // The Authorization line, when present, sits between CSeq and User-Agent. Requests are
        // compared byte for byte, so header order matters.
        return "DESCRIBE " + base + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n" +
               std::string(auth) + "User-Agent: Halcyte.QYN\r\nAccept: application/sdp\r\n\r\n";
    }
    std::string setup(std::string_view target, int cseq, int channel, std::string_view auth = {}) {
        // Channel n asks for the pair n and n+1; channel 2, for example, yields "interleaved=2-3".
        return "SETUP " + std::string(target) + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) +
               "\r\n" + std::string(auth) +
               "User-Agent: Halcyte.QYN\r\nTransport: RTP/AVP/TCP;unicast;interleaved=" +
               std::to_string(channel) + "-" + std::to_string(channel + 1) + "\r\n\r\n";
    }
    std::string play(int cseq, std::string_view session, std::string_view auth = {}) {
        // The Session value must be the bare id, and Range always asks from npt 0.
        return "PLAY " + base + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n" +
               std::string(auth) + "User-Agent: Halcyte.QYN\r\nSession: " + std::string(session) +
               "\r\nRange: npt=0.000-\r\n\r\n";
    }
    std::string teardown(int cseq, std::string_view session, std::string_view auth = {}) {
        // TEARDOWN is built like PLAY, but without Range.
        return "TEARDOWN " + base + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n" +
               std::string(auth) + "User-Agent: Halcyte.QYN\r\nSession: " + std::string(session) +
               "\r\n\r\n";
    }
    // The Authorization line for method under the test's own MD5.
    std::string auth(std::string_view method, std::string_view nonce,
                     std::string_view opaque = {}) {
        // printf '%s' 'admin:IP Camera:secret' | md5sum
        const std::string ha1 = "a0e299ba84b5fc6c1698c4dafe4b4bdd";
        // Checks the test's MD5 helper against the fixed HA1, so a faulty helper fails here
        // instead of as mismatched requests. The realm is fixed to "IP Camera", so every challenge
        // answered through auth() must name that realm.
        EXPECT_EQ(rtsptest::md5("admin:IP Camera:secret"), ha1);
        // The digest URI is always base, even for a SETUP sent to base/track1.
        const std::string ha2 = rtsptest::md5(std::string(method) + ":" + base);
        // The response is MD5 of HA1:nonce:HA2 only, with no qop, cnonce or nc fields.
        const std::string response = rtsptest::md5(ha1 + ":" + std::string(nonce) + ":" + ha2);
        std::string line =
            "Authorization: Digest username=\"admin\", realm=\"IP Camera\", nonce=\"" +
            std::string(nonce) + "\", uri=\"" + base + "\", response=\"" + response + "\"";
        // The opaque field is echoed only when the challenge carried one; no algorithm field is
        // ever expected.
        if (!opaque.empty()) line += ", opaque=\"" + std::string(opaque) + "\"";
        return line + "\r\n";
    }
    // A whole exchange without authorization on one video track; returns
    // the next CSeq.
    int playVideoOnly(ScriptedPeer& peer) {
        // Sends CSeq 2 OPTIONS, 3 DESCRIBE, 4 SETUP and 5 PLAY, which is why 6 is returned for the
        // TEARDOWN.
        throughOptions(peer);
        EXPECT_EQ(peer.readRequest(), describe(3));
        peer.write(sdpReply(3,
                            "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                            "a=control:trackID=0\r\n"));
        // The relative control is joined to base with a slash, and the only track takes channels
        // 0-1.
        EXPECT_EQ(peer.readRequest(), setup(base + "/trackID=0", 4, 0));
        peer.write(reply(4,
                         "Session: 1234ABCD;timeout=60\r\nTransport: "
                         "RTP/AVP/TCP;unicast;interleaved=0-1\r\n"));
        // The ";timeout=60" from the SETUP answer must not reach PLAY's Session line.
        EXPECT_EQ(peer.readRequest(), play(5, "1234ABCD"));
        peer.write(reply(5, "Session: 1234ABCD\r\n"));
        return 6;
    }

    // The client's only peer; its port is fed to SetParams.
    qyn::test::Listener listener;
    CRtspClient client;
    std::string base;
    // Holds the latest async Start. Assigning a new one replaces it, so each test reads it with
    // get() before starting again.
    std::future<int> started;
};

// Without a player port there is nothing to show: the start fails before it
// connects.
TEST(RtspClientWithoutPort, StartFailsWithoutConnecting) {
    MEDIA_PLAY_API api = rtsptest::recordingApi();
    // A port that cannot be created must stop Start before any socket is opened.
    api.CreatePort = [](int*) { return false; };
    qyn::test::Listener listener;
    RtspTimings timings;
    timings.playWaitMs = 500;  // bounds the wait of a start that would connect
    CRtspClient client(timings, api);
    client.SetParams("admin", "secret", "127.0.0.1", listener.Port(), {});
    EXPECT_EQ(client.Start(1), 0);
    // A listener that saw no connection returns a negative descriptor.
    EXPECT_LT(listener.Accept(0), 0) << "no connection was made";
    client.CloseLink();
}

TEST_F(RtspClientTest, WholeExchangeWithoutAuthorizationByteForByte) {
    ScriptedPeer peer = start();
    const int next = playVideoOnly(peer);
    EXPECT_EQ(started.get(), 1);
    EXPECT_EQ(client.session(), "1234ABCD");  // without ";timeout="
    // Stop waits for the TEARDOWN answer, so it runs off the test thread while the peer answers.
    auto stopped = std::async(std::launch::async, [this] { return client.Stop(); });
    EXPECT_EQ(peer.readRequest(), teardown(next, "1234ABCD"));
    peer.write(reply(next, "Session: 1234ABCD\r\n"));
    // A TEARDOWN answered with 200 makes Stop return 0.
    EXPECT_EQ(stopped.get(), 0);
    // A confirmed TEARDOWN starts the count again: the next session's first
    // request carries CSeq 2 on the same object.
    client.CloseLink();
    // Confirms the old link is gone before a new one is accepted on the same listener.
    EXPECT_TRUE(peer.waitClosed());
    // Parameters are set again after CloseLink before each new Start, here and in every loop that
    // restarts.
    client.SetParams("admin", "secret", "127.0.0.1", listener.Port(), {});
    ScriptedPeer again = start();
    // playVideoOnly checks CSeq 2 through 5 again, which proves the count was reset.
    playVideoOnly(again);
    EXPECT_EQ(started.get(), 1);
}

TEST_F(RtspClientTest, DigestAnswersEveryMethodAfterOneChallenge) {
    ScriptedPeer peer = start();
    throughOptions(peer);
    EXPECT_EQ(peer.readRequest(), describe(3));  // nothing unasked
    // A Basic header comes first, then a Digest header whose header name, scheme and parameter
    // names are in other cases. The client must pick the Digest one regardless of case and keep
    // both its nonce and opaque.
    peer.write(reply(3,
                     "WWW-Authenticate: Basic realm=\"IP Camera\"\r\n"
                     "WWW-AUTHENTICATE: digest REALM=\"IP Camera\", Nonce=\"n0nce\", "
                     "opaque=\"0p\"\r\n",
                     {}, "401 Unauthorized"));
    // The retried DESCRIBE takes the next CSeq, 4, rather than reusing 3.
    EXPECT_EQ(peer.readRequest(), describe(4, auth("DESCRIBE", "n0nce", "0p")));
    peer.write(sdpReply(4, kVideoAudioSdp));
    // Both tracks at once, video on 0-1 and audio on 2-3.
    EXPECT_EQ(peer.readRequest(), setup(base + "/track1", 5, 0, auth("SETUP", "n0nce", "0p")));
    EXPECT_EQ(peer.readRequest(), setup(base + "/track2", 6, 2, auth("SETUP", "n0nce", "0p")));
    // Only SETUP 5 is answered here, and PLAY 7 must follow even while SETUP 6 is still open.
    peer.write(reply(5, "Session: 77\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"));
    EXPECT_EQ(peer.readRequest(), play(7, "77", auth("PLAY", "n0nce", "0p")));
    // Two answers arrive in one write; the client must split them by message.
    peer.write(reply(6, "Session: 77\r\nTransport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n") +
               reply(7, "Session: 77\r\n"));
    EXPECT_EQ(started.get(), 1);
    EXPECT_EQ(client.audioLaw(), 1);
    EXPECT_EQ(client.audioClockRate(), 8000);
    auto stopped = std::async(std::launch::async, [this] { return client.Stop(); });
    EXPECT_EQ(peer.readRequest(), teardown(8, "77", auth("TEARDOWN", "n0nce", "0p")));
    peer.write(reply(8, "Session: 77\r\n"));
    EXPECT_EQ(stopped.get(), 0);
}

// After one answered challenge, a fresh non-stale 401 ends the start with 0. The empty leftover
// shows that no third DESCRIBE was sent.
TEST_F(RtspClientTest, SecondChallengeForTheSameCredentialsFails) {
    ScriptedPeer peer = start();
    throughOptions(peer);
    EXPECT_EQ(peer.readRequest(), describe(3));
    const std::string challenge = "WWW-Authenticate: Digest realm=\"IP Camera\", nonce=\"a1\"\r\n";
    peer.write(reply(3, challenge, {}, "401 Unauthorized"));
    EXPECT_EQ(peer.readRequest(), describe(4, auth("DESCRIBE", "a1")));
    peer.write(reply(4, "WWW-Authenticate: Digest realm=\"IP Camera\", nonce=\"a2\"\r\n", {},
                     "401 Unauthorized"));
    EXPECT_EQ(started.get(), 0);
    client.CloseLink();
    // Nothing more was sent before the close: no third DESCRIBE.
    EXPECT_TRUE(peer.waitClosed());
    EXPECT_EQ(peer.leftover(), "");
}

// A stale challenge earns one retry with its new nonce (CSeq 5); a second stale challenge fails.
// "TRUE" and "true" are both read as stale.
TEST_F(RtspClientTest, StaleNonceEarnsOneRetryOnly) {
    ScriptedPeer peer = start();
    throughOptions(peer);
    EXPECT_EQ(peer.readRequest(), describe(3));
    peer.write(reply(3, "WWW-Authenticate: Digest realm=\"IP Camera\", nonce=\"a1\"\r\n", {},
                     "401 Unauthorized"));
    EXPECT_EQ(peer.readRequest(), describe(4, auth("DESCRIBE", "a1")));
    peer.write(reply(4,
                     "WWW-Authenticate: Digest realm=\"IP Camera\", nonce=\"b2\", "
                     "stale=TRUE\r\n",
                     {}, "401 Unauthorized"));
    EXPECT_EQ(peer.readRequest(), describe(5, auth("DESCRIBE", "b2")));
    peer.write(reply(5,
                     "WWW-Authenticate: Digest realm=\"IP Camera\", nonce=\"c3\", "
                     "stale=true\r\n",
                     {}, "401 Unauthorized"));
    EXPECT_EQ(started.get(), 0);
    client.CloseLink();
    EXPECT_TRUE(peer.waitClosed());
    EXPECT_EQ(peer.leftover(), "");
}

struct ChallengeCase {
    const char* name;
    std::string header;
};

class BadChallenge : public RtspClientTest, public ::testing::WithParamInterface<ChallengeCase> {};

// Each header below makes the client give up on the first 401 with 0 and send nothing more.
TEST_P(BadChallenge, FailsWithoutAnswering) {
    ScriptedPeer peer = start();
    throughOptions(peer);
    EXPECT_EQ(peer.readRequest(), describe(3));
    // The NoHeader case writes a 401 with no WWW-Authenticate line at all.
    peer.write(reply(3, GetParam().header, {}, "401 Unauthorized"));
    EXPECT_EQ(started.get(), 0);
    client.CloseLink();
    EXPECT_TRUE(peer.waitClosed());
    EXPECT_EQ(peer.leftover(), "");
}

// Covers a missing header, Basic only, Digest without a nonce, an unclosed quote, SHA-256, and a
// nonce or realm of 128 bytes. Together with FieldsOf127BytesStillAnswer, this makes 128 the first
// length refused.
INSTANTIATE_TEST_SUITE_P(
    Challenges, BadChallenge,
    ::testing::Values(
        ChallengeCase{"NoHeader", ""},
        ChallengeCase{"BasicOnly", "WWW-Authenticate: Basic realm=\"IP Camera\"\r\n"},
        ChallengeCase{"NoNonce", "WWW-Authenticate: Digest realm=\"IP Camera\"\r\n"},
        ChallengeCase{"Unclosed", "WWW-Authenticate: Digest realm=\"IP Camera, nonce=\"x\r\n"},
        ChallengeCase{"Sha256",
                      "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", "
                      "algorithm=SHA-256\r\n"},
        ChallengeCase{"NonceOf128", "WWW-Authenticate: Digest realm=\"r\", nonce=\"" +
                                        std::string(128, 'n') + "\"\r\n"},
        ChallengeCase{"RealmOf128", "WWW-Authenticate: Digest realm=\"" + std::string(128, 'r') +
                                        "\", nonce=\"n\"\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A 127-byte nonce is still answered, which places the bound between 127 and 128.
TEST_F(RtspClientTest, FieldsOf127BytesStillAnswer) {
    ScriptedPeer peer = start();
    throughOptions(peer);
    EXPECT_EQ(peer.readRequest(), describe(3));
    const std::string nonce(127, 'n');
    peer.write(reply(3, "WWW-Authenticate: Digest realm=\"IP Camera\", nonce=\"" + nonce + "\"\r\n",
                     {}, "401 Unauthorized"));
    EXPECT_EQ(peer.readRequest(), describe(4, auth("DESCRIBE", nonce)));
    // Any error status other than a challenge simply fails the start.
    peer.write(reply(4, {}, {}, "454 Session Not Found"));
    EXPECT_EQ(started.get(), 0);
}

// law and rate are the expected audio readings; cases without an audio track expect 0 for both.
struct SdpCase {
    const char* name;
    std::string sdp;
    std::vector<std::string> setups;  // targets; channels follow in pairs from 0
    std::uint32_t fourcc;
    int law;
    int rate;
};

class SdpReading : public RtspClientTest, public ::testing::WithParamInterface<SdpCase> {};

TEST_P(SdpReading, SetsUpTheTracksItNames) {
    const SdpCase& c = GetParam();
    ScriptedPeer peer = start();
    throughOptions(peer);
    EXPECT_EQ(peer.readRequest(), describe(3));
    peer.write(sdpReply(3, c.sdp));
    int cseq = 4;
    for (std::size_t i = 0; i < c.setups.size(); ++i) {
        const std::string target =
            c.setups[i].starts_with("rtsp://") ? c.setups[i] : base + "/" + c.setups[i];
        EXPECT_EQ(peer.readRequest(), setup(target, cseq++, static_cast<int>(2 * i)));
    }
    // Only the first SETUP (CSeq 4) is answered, and its Transport lacks "unicast", yet PLAY
    // follows. After the loop cseq is 4 plus the track count, for example 6 for two tracks.
    peer.write(reply(4, "Session: s\r\nTransport: RTP/AVP/TCP;interleaved=0-1\r\n"));
    EXPECT_EQ(peer.readRequest(), play(cseq, "s"));
    peer.write(reply(cseq, "Session: s\r\n"));
    EXPECT_EQ(started.get(), 1);
    EXPECT_EQ(client.videoFourCC(), c.fourcc);
    EXPECT_EQ(client.audioLaw(), c.law);
    EXPECT_EQ(client.audioClockRate(), c.rate);
}

// The audio-only case still expects the same videoFourCC as the H264 case, even though it has no
// video track. Lower-case codec names are accepted, pcmu/16000 gives a rate of 16000, and payload
// 26 is read as JPEG with no rtpmap and with bare LF line ends.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, SdpReading,
    ::testing::Values(
        SdpCase{"VideoAndPcmu", kVideoAudioSdp, {"track1", "track2"}, 0x34363248, 1, 8000},
        SdpCase{"AudioOnlyOnChannelZero",
                "v=0\r\nm=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=control:a\r\n",
                {"a"},
                0x34363248,
                0,
                8000},
        SdpCase{"H265",
                "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H265/90000\r\na=control:v\r\n",
                {"v"},
                0x43564548,
                0,
                0},
        SdpCase{"LowerCaseNames",
                "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 h265/90000\r\na=control:v\r\n"
                "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 pcmu/16000\r\na=control:a\r\n",
                {"v", "a"},
                0x43564548,
                1,
                16000},
        SdpCase{"Jpeg",
                "v=0\r\nm=video 0 RTP/AVP 26\r\na=rtpmap:26 JPEG/90000\r\na=control:v\r\n",
                {"v"},
                0x47504A4D,
                0,
                0},
        SdpCase{"StaticJpegWithoutRtpmap",
                "v=0\nm=video 0 RTP/AVP 26\na=control:v\n",
                {"v"},
                0x47504A4D,
                0,
                0},
        SdpCase{"AbsoluteControl",
                "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                "a=control:rtsp://127.0.0.1:1/elsewhere/video\r\n",
                {"rtsp://127.0.0.1:1/elsewhere/video"},
                0x34363248,
                0,
                0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RtspClientTest, DescriptionWithoutTrackFails) {
    ScriptedPeer peer = start();
    throughOptions(peer);
    EXPECT_EQ(peer.readRequest(), describe(3));
    // The video has no a=control, so there is nothing to set up and Start returns 0.
    peer.write(sdpReply(3, "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"));
    EXPECT_EQ(started.get(), 0);
}

// Video that no depacketiser here takes apart fails the start, rather than
// playing a black window: nothing is set up.
TEST_F(RtspClientTest, VideoNothingTakesApartFailsTheStart) {
    // The second description also carries an audio track, which does not rescue the start.
    for (const char* sdp :
         {"v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 VP8/90000\r\na=control:v\r\n",
          "v=0\r\nm=video 0 RTP/AVP 97\r\na=rtpmap:97 MP4V-ES/90000\r\n"
          "a=control:v\r\nm=audio 0 RTP/AVP 0\r\na=control:a\r\n"}) {
        SCOPED_TRACE(sdp);
        ScriptedPeer peer = start();
        throughOptions(peer);
        EXPECT_EQ(peer.readRequest(), describe(3));
        peer.write(sdpReply(3, sdp));
        EXPECT_EQ(started.get(), 0);
        // A short wait finds no request, so no SETUP was sent.
        EXPECT_EQ(peer.readRequest(200), "");
        // Stop still says TEARDOWN on the open link; answered, it ends at once.
        auto stopped = std::async(std::launch::async, [this] { return client.Stop(); });
        // DESCRIBE used CSeq 3, so TEARDOWN takes 4. Only the prefix is compared, via rfind at 0,
        // leaving the rest of the request unchecked.
        EXPECT_EQ(peer.readRequest().rfind("TEARDOWN " + base + " RTSP/1.0\r\nCSeq: 4\r\n", 0), 0u);
        peer.write(reply(4));
        EXPECT_EQ(stopped.get(), 0);
        client.CloseLink();
        client.SetParams("admin", "secret", "127.0.0.1", listener.Port(), {});
    }
}

TEST_F(RtspClientTest, ErrorStatusFails) {
    ScriptedPeer peer = start();
    throughOptions(peer);
    EXPECT_EQ(peer.readRequest(), describe(3));
    peer.write(sdpReply(3, kVideoAudioSdp));
    // The two SETUPs are read but not checked; this test only cares that a 454 for the first fails
    // the start.
    peer.readRequest();
    peer.readRequest();
    peer.write(reply(4, {}, {}, "454 Session Not Found"));
    EXPECT_EQ(started.get(), 0);
}

TEST_F(RtspClientTest, OversizedAnswerFails) {
    ScriptedPeer peer = start();
    throughOptions(peer);
    EXPECT_EQ(peer.readRequest(), describe(3));
    // A body of 100 KiB is more than the client takes; RtspDemux refuses a body of 70000 bytes.
    peer.write(sdpReply(3, std::string(100 * 1024, 'a')));
    EXPECT_EQ(started.get(), 0);
}

TEST_F(RtspClientTest, SilenceStillStarts) {
    RtspTimings t;
    t.playWaitMs = 200;
    // A separate client with a 200 ms wait; the fixture's client never connects in this test.
    CRtspClient quiet(t, rtsptest::recordingApi());
    quiet.SetParams("admin", "secret", "127.0.0.1", listener.Port(), {});
    auto result = std::async(std::launch::async, [&] { return quiet.Start(1); });
    ScriptedPeer peer(listener.Accept());
    // The OPTIONS arrives but is never answered; the wait running out still counts as a start.
    EXPECT_FALSE(peer.readRequest().empty());
    EXPECT_EQ(result.get(), 1);  // the exchange goes on in the background
    quiet.CloseLink();
}

TEST_F(RtspClientTest, RefusedConnectFails) {
    std::uint16_t port = 0;
    {
        // The listener is destroyed at the closing brace, so nothing listens on its port when
        // Start connects.
        qyn::test::Listener gone;
        port = gone.Port();
    }
    client.SetParams("admin", "secret", "127.0.0.1", port, {});
    EXPECT_EQ(client.Start(1), 0);
}

TEST_F(RtspClientTest, PeerCloseFailsAndEndsTheThread) {
    ScriptedPeer peer = start();
    throughOptions(peer);
    EXPECT_EQ(peer.readRequest(), describe(3));
    // The peer closes while DESCRIBE awaits its answer; the start fails with 0.
    peer.close();
    EXPECT_EQ(started.get(), 0);
    client.CloseLink();  // joins the receive thread, which ended at the close
}

TEST_F(RtspClientTest, NoLinkWithoutParams) {
    // With no SetParams there is no address, so Start and Stop both return 0 without a link.
    CRtspClient fresh(timings(), rtsptest::recordingApi());
    EXPECT_EQ(fresh.Start(1), 0);
    EXPECT_EQ(fresh.Stop(), 0);
}

// Answers delivered in two pieces cut at every offset, doubled, and joined
// with interleaved packets: the exchange and the packets come out the same.
TEST_F(RtspClientTest, AnswersCutAtEveryOffsetStillPlay) {
    const std::string describeReply = sdpReply(3, kVideoAudioSdp);
    // Cut points step by 7 from 1 through the DESCRIBE answer, and each one gets a full new
    // exchange.
    for (std::size_t cut = 1; cut < describeReply.size(); cut += 7) {
        SCOPED_TRACE(cut);
        ScriptedPeer peer = start();
        EXPECT_EQ(peer.readRequest(),
                  "OPTIONS " + base + " RTSP/1.0\r\nCSeq: 2\r\nUser-Agent: Halcyte.QYN\r\n\r\n");
        // Doubled: the second copy answers an older request and is ignored.
        peer.write(reply(2) + reply(2));
        EXPECT_EQ(peer.readRequest(), describe(3));
        peer.write(describeReply.substr(0, cut));
        peer.write(describeReply.substr(cut));
        EXPECT_EQ(peer.readRequest(), setup(base + "/track1", 4, 0));
        EXPECT_EQ(peer.readRequest(), setup(base + "/track2", 5, 2));
        // Only the first SETUP is answered, as in SdpReading.
        peer.write(reply(4, "Session: 9\r\nTransport: RTP/AVP/TCP;interleaved=0-1\r\n"));
        EXPECT_EQ(peer.readRequest(), play(6, "9"));
        // An interleaved packet on channel 1 follows the PLAY answer in the same write and must
        // not disturb the start.
        peer.write(reply(6, "Session: 9\r\n") + rtsptest::interleaved(1, std::string(20, 'x')));
        EXPECT_EQ(started.get(), 1);
        client.CloseLink();
        EXPECT_TRUE(peer.waitClosed());
        // Stop after CloseLink finds no link, so its result is ignored.
        client.Stop();
        client.SetParams("admin", "secret", "127.0.0.1", listener.Port(), {});
    }
}

TEST_F(RtspClientTest, SecondSetParamsDropsTheOldPort) {
    std::vector<std::string> calls;
    {
        // The recorded calls are shared across clients and guarded by this lock, so they are
        // cleared before counting.
        std::lock_guard g(rtsptest::record().lock);
        rtsptest::record().calls.clear();
    }
    // SetUp has already called SetParams once, so this second call must first destroy the old port
    // and then create a new one, giving exactly two calls in that order. Only prefixes are matched
    // because the recorded strings carry more text after the call's name.
    client.SetParams("admin", "secret", "127.0.0.1", listener.Port(), {});
    {
        std::lock_guard g(rtsptest::record().lock);
        calls = rtsptest::record().calls;
    }
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].starts_with("DestroyPort"));
    EXPECT_TRUE(calls[1].starts_with("CreatePort"));
}

// A player that holds the packet thread in its first hand-over until the
// test lets it go, so that nothing drains the packet queue meanwhile.
struct HeldPlayer {
    // The InputData lambda captures nothing, so its state lives in function-local statics shared
    // by every client built from api().
    static std::mutex& lock() {
        static std::mutex m;
        return m;
    }
    static std::condition_variable& changed() {
        static std::condition_variable c;
        return c;
    }
    static bool& held() {
        static bool h = true;
        return h;
    }
    // held is cleared under the lock before notify_all, so a waiter cannot miss the change.
    static void release() {
        {
            std::lock_guard g(lock());
            held() = false;
        }
        changed().notify_all();
    }
    static MEDIA_PLAY_API api() {
        MEDIA_PLAY_API a = rtsptest::recordingApi();
        // Blocks each hand-over until release(); held starts true and is set true again for each
        // loop pass.
        a.InputData = [](int, const std::uint8_t*, std::uint32_t) {
            std::unique_lock g(lock());
            changed().wait(g, [] { return !held(); });
            return true;
        };
        return a;
    }
};

// A server that floods empty and one-byte "$" frames while the packet
// thread is busy: every queued packet counts against the cap, so the queue
// stays under its bytes and its packet count and the rest is dropped.
TEST_F(RtspClientTest, FloodOfTinyFramesStaysUnderTheQueueCap) {
    for (const std::size_t length : {std::size_t{0}, std::size_t{1}}) {
        SCOPED_TRACE(length);
        // A previous pass released the player, so the hold is set again before the new client can
        // hand anything over.
        HeldPlayer::held() = true;
        CRtspClient held(timings(), HeldPlayer::api());
        held.SetParams("admin", "secret", "127.0.0.1", listener.Port(), {});
        started = std::async(std::launch::async, [&] { return held.Start(1); });
        ScriptedPeer peer(listener.Accept());
        // next is 6; it answers the TEARDOWN that Stop sends at the end.
        const int next = playVideoOnly(peer);
        ASSERT_EQ(started.get(), 1);
        // Two audio packets: the second is handed over, which holds the
        // packet thread (whatever the queue drops meanwhile).
        std::string audio(20, '\0');
        // These are RTP fixed headers of version 2 with payload type 0. Byte 7 is the low byte of
        // the timestamp, so the two packets carry timestamps 1 and 2.
        audio[0] = static_cast<char>(0x80);
        audio[1] = 0;  // PCMU
        audio[7] = 1;
        peer.write(rtsptest::interleaved(0, audio));
        audio[7] = 2;
        peer.write(rtsptest::interleaved(0, audio));
        // Sends 200000 frames, in 200 writes of 1000 frames each, each frame being the 4-byte
        // interleaved header plus 0 or 1 byte.
        constexpr std::size_t kFlood = 200000;
        const std::string tiny = rtsptest::interleaved(0, std::string(length, '\x80'));
        std::string burst;
        for (std::size_t i = 0; i < 1000; ++i) burst += tiny;
        for (std::size_t i = 0; i < kFlood / 1000; ++i) peer.write(burst);
        // All but what the queue may hold is dropped.
        EXPECT_TRUE(qyntest::Eventually(
            [&] { return held.packetsDropped() >= kFlood - CRtpReceiver::kMaxQueuedPackets; }));
        EXPECT_GE(held.packetsDropped(), kFlood - CRtpReceiver::kMaxQueuedPackets)
            << "queued " << held.queuedPackets() << ", handed over " << held.framesHandedOver();
        EXPECT_LE(held.queuedPackets(), CRtpReceiver::kMaxQueuedPackets);
        EXPECT_LE(held.queuedBytes(), CRtpReceiver::kMaxQueuedBytes);
        HeldPlayer::release();
        // The TEARDOWN answer is written ahead of Stop, so it is already waiting when Stop asks.
        peer.write(reply(next, "Session: 1234ABCD\r\n"));
        held.CloseLink();
        held.Stop();
    }
}

TEST(RtspDigest, ResponseOfTheKnownExample) {
    // 32 hex digits and a terminating NUL.
    char out[33];
    ASSERT_TRUE(CRtspClient::CalcDigestResponse("DESCRIBE", "admin", "secret", "IP Camera", "n",
                                                "rtsp://h/profile1", out));
    const std::string ha1 = "a0e299ba84b5fc6c1698c4dafe4b4bdd";
    // The result is the same chain as auth(), computed here with a URI other than base.
    EXPECT_EQ(std::string(out),
              rtsptest::md5(ha1 + ":n:" + rtsptest::md5("DESCRIBE:rtsp://h/profile1")));
    // A 128-byte username and a 256-byte URI are refused with false.
    EXPECT_FALSE(CRtspClient::CalcDigestResponse("DESCRIBE", std::string(128, 'u'), "p", "r", "n",
                                                 "u", out));
    EXPECT_FALSE(CRtspClient::CalcDigestResponse("DESCRIBE", "u", "p", "r", "n",
                                                 std::string(256, 'u'), out));
}

struct FmtpCase {
    const char* name;
    std::string media;              // the video section after its m= line
    std::vector<std::string> sets;  // decoded, in order
    bool refused;
};

// Makes gtest print a failing case by its name rather than as raw bytes.
void PrintTo(const FmtpCase& c, std::ostream* os) {
    *os << c.name;
}

class SdpParameterSets : public ::testing::TestWithParam<FmtpCase> {};

// The parameter sets of the video format's a=fmtp line: RFC 6184's list,
// RFC 7798's three, Base64 checked and bounded; a value that is none is
// refused whole, and another format's line is not read.
TEST_P(SdpParameterSets, ReadFromTheFormatsFmtpLine) {
    const FmtpCase& c = GetParam();
    // The case's lines go between the m= line and a=control, so each case describes only the video
    // section's attributes.
    const qyn::SdpInfo sdp =
        qyn::ParseSdp("v=0\r\nm=video 0 RTP/AVP 96\r\n" + c.media + "a=control:v\r\n");
    ASSERT_TRUE(sdp.video.present);
    std::vector<std::string> sets;
    // Byte sets are turned into strings so they compare against the literals.
    for (const auto& set : sdp.video.parameterSets) sets.emplace_back(set.begin(), set.end());
    EXPECT_EQ(sets, c.sets);
    EXPECT_EQ(sdp.video.parameterSetsRefused, c.refused);
}

// The H264 list is split on commas, and parameters are split on semicolons even with a following
// space. H265 names match regardless of case (SPROP-SPS), and unpadded Base64 is accepted. A bad
// or empty entry is dropped, its good neighbours are kept, and refused is set. The 96 line is read
// while the 97 line is ignored.
INSTANTIATE_TEST_SUITE_P(
    Fmtp, SdpParameterSets,
    ::testing::Values(
        FmtpCase{"H264List",
                 "a=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1; "
                 "sprop-parameter-sets=Z0IAHg==,aM4=;profile-level-id=42001e\r\n",
                 {std::string("gB\x00\x1e", 4), "h\xce"},
                 false},
        FmtpCase{"H265ThreeInOrder",
                 "a=rtpmap:96 H265/90000\r\na=fmtp:96 sprop-pps=RAHB;sprop-vps=QAEM;"
                 "SPROP-SPS=QgEB\r\n",
                 {"@\x01\x0c", "B\x01\x01", "D\x01\xc1"},
                 false},
        FmtpCase{"WithoutPadding",
                 "a=fmtp:96 sprop-parameter-sets=Z0IAHg,aM4\r\n",
                 {std::string("gB\x00\x1e", 4), "h\xce"},
                 false},
        FmtpCase{"NoBase64", "a=fmtp:96 sprop-parameter-sets=Z0I*Hg==,aM4=\r\n", {"h\xce"}, true},
        FmtpCase{"BadPadding", "a=fmtp:96 sprop-parameter-sets=Z0IAH===\r\n", {}, true},
        FmtpCase{"Empty", "a=fmtp:96 sprop-parameter-sets=,aM4=\r\n", {"h\xce"}, true},
        FmtpCase{"OverTheBound",
                 "a=fmtp:96 sprop-parameter-sets=" + std::string(5464, 'A') + "\r\n",
                 {},
                 true},
        FmtpCase{"AnotherFormatsLine",
                 "a=fmtp:97 sprop-parameter-sets=Z0IAHg==\r\n"
                 "a=fmtp:96 sprop-parameter-sets=aM4=\r\n",
                 {"h\xce"},
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RtspOemText, BoundedCopy) {
    char buffer[4] = {'x', 'x', 'x', 'x'};
    // A 4-byte string does not fit a 4-byte buffer with its terminator, so nothing is written and
    // false is returned.
    EXPECT_FALSE(ToOemText("abcd", buffer));
    EXPECT_EQ(buffer[0], 'x');  // nothing written
    EXPECT_TRUE(ToOemText("abc", buffer));
    EXPECT_STREQ(buffer, "abc");
    EXPECT_TRUE(ToOemText("", buffer));
    // The empty string clears all four bytes, not just the first, so the rest of the buffer is
    // zero-filled.
    EXPECT_EQ(std::string(buffer, 4), std::string(4, '\0'));
}

}  // namespace
