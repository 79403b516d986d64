// The connection's demultiplexer: whatever the receive blocks' cuts, the
// same packets and messages come out in the same order; long packets pass,
// garbage is skipped, over-long messages are refused and skipped whole.
#include "preview/rtsp/RtspDemux.h"

#include "RtspTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Logs each event in order: "P" followed by the whole frame (including its 4-byte '$' header), "M"
// followed by the head length, a colon and the message, or "R" for a refusal.
struct Recorder : qyn::RtspDemux::Sink {
    std::vector<std::string> events;
    void onPacket(std::span<const std::uint8_t> frame) override {
        events.push_back("P" +
                         std::string(reinterpret_cast<const char*>(frame.data()), frame.size()));
    }
    void onMessage(std::string_view message, std::size_t headLength) override {
        events.push_back("M" + std::to_string(headLength) + ":" + std::string(message));
    }
    void onRefused() override { events.push_back("R"); }
};

std::span<const std::uint8_t> bytesOf(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Mixes messages with and without bodies, long and empty packets, garbage, refused messages and a
// request from the server.
std::string stream() {
    std::string s;
    s += "RTSP/1.0 200 OK\r\nCSeq: 3\r\nContent-Length: 10\r\n\r\nv=0\r\nm=x\r\n";
    s += rtsptest::interleaved(0, std::string(2000, 'v'));  // well over 1512
    s += rtsptest::interleaved(1, "");
    s += std::string("\x00\xff\x10\r\n", 5);  // garbage
    s += "RTSP/1.0 200 OK\r\nCSeq: 4\r\nSession: 1\r\n\r\n";
    s += rtsptest::interleaved(2, std::string(65535, 'a'));
    // The 70000-byte body exceeds the limit, so the message is refused and its body skipped.
    s += "RTSP/1.0 200 OK\r\nCSeq: 5\r\ncontent-length: 70000\r\n\r\n" + std::string(70000, 'b');
    // This Content-Length is not a number, so the message is refused; no body follows it.
    s += "RTSP/1.0 200 OK\r\nCSeq: 6\r\nContent-Length: x1\r\n\r\n";
    s += "GET_PARAMETER rtsp://h/ RTSP/1.0\r\nCSeq: 9\r\n\r\n";
    s += rtsptest::interleaved(3, "tail");
    return s;
}

std::vector<std::string> wholeFeed(const std::string& s) {
    qyn::RtspDemux d;
    Recorder r;
    d.feed(bytesOf(s), r);
    return r.events;
}

TEST(RtspDemux, WholeStreamGivesEveryPart) {
    const auto events = wholeFeed(stream());
    // The garbage gives no event, which is why there are nine.
    ASSERT_EQ(events.size(), 9u);
    // The head of 48 bytes runs through the blank line, and the 10-byte body follows it.
    EXPECT_EQ(events[0].substr(0, 4), "M48:");
    EXPECT_TRUE(events[0].ends_with("\r\n\r\nv=0\r\nm=x\r\n"));
    EXPECT_EQ(events[1].size(), 1u + 4 + 2000);
    // An empty packet still gives its 4-byte header: '$', the channel, and a zero length.
    EXPECT_EQ(events[2], std::string("P$\x01\x00\x00", 5));
    EXPECT_EQ(events[3], "M40:RTSP/1.0 200 OK\r\nCSeq: 4\r\nSession: 1\r\n\r\n");
    EXPECT_EQ(events[4].size(), 1u + 4 + 65535);
    EXPECT_EQ(events[5], "R");  // the 70000-byte body, skipped whole
    EXPECT_EQ(events[6], "R");  // Content-Length no number
    EXPECT_EQ(events[7].substr(0, 18), "M45:GET_PARAMETER ");
    EXPECT_EQ(events[8], "P" + rtsptest::interleaved(3, "tail"));
}

TEST(RtspDemux, CutsAtAnyOffsetChangeNothing) {
    const std::string s = stream();
    const auto expected = wholeFeed(s);
    // Every single cut near the parts' edges, and a stride elsewhere.
    for (std::size_t cut = 1; cut < s.size();
         cut += (cut < 2200 || cut > s.size() - 300) ? 1 : 97) {
        qyn::RtspDemux d;
        Recorder r;
        d.feed(bytesOf(std::string_view(s).substr(0, cut)), r);
        d.feed(bytesOf(std::string_view(s).substr(cut)), r);
        ASSERT_EQ(r.events, expected) << "cut at " << cut;
    }
    qyn::RtspDemux d;
    Recorder r;
    // One byte per feed is the extreme cut.
    for (char c : s) d.feed(bytesOf(std::string_view(&c, 1)), r);
    EXPECT_EQ(r.events, expected);
}

TEST(RtspDemux, OverlongHeadIsRefusedAndTheStreamResumes) {
    // A head of over 20000 bytes with no end in reach is refused, and the packet after it still
    // arrives.
    std::string s = "RTSP/1.0 200 OK\r\nX: " + std::string(20000, 'h') + "\r\n\r\n";
    s += rtsptest::interleaved(0, "after");
    const auto events = wholeFeed(s);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "R");
    EXPECT_EQ(events.back(), "P" + rtsptest::interleaved(0, "after"));
}

TEST(RtspMessage, StatusCSeqAndHeadersInAnyCase) {
    const std::string text =
        "RTSP/1.0 401 Unauthorized\r\ncseq: 7\r\nWWW-Authenticate: Basic "
        "x\r\nwww-authenticate:  Digest y \r\n\r\nbody";
    // The head length is the size minus 4, so the last four bytes form the body.
    const auto m = qyn::RtspMessage::parse(text, text.size() - 4);
    EXPECT_EQ(m.status, 401);
    EXPECT_EQ(m.cseq, 7);
    EXPECT_EQ(m.body, "body");
    // The lookup ignores case, returns every value in order, and trims spaces: "  Digest y "
    // becomes "Digest y".
    const auto all = m.headers("WWW-AUTHENTICATE");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1], "Digest y");
    // A request line gives a status of 0, and a status that is not a number gives -1.
    EXPECT_EQ(qyn::RtspMessage::parse("OPTIONS * RTSP/1.0\r\n\r\n", 22).status, 0);
    EXPECT_EQ(qyn::RtspMessage::parse("RTSP/1.0 x\r\n\r\n", 14).status, -1);
}

}  // namespace
