// The RTP depacketiser on hand-built packets (header lengths, padding,
// aggregation and fragmentation of both codecs, the caps), on the packets of
// GStreamer's payloaders for the test clips, and the SPS size against
// ffprobe.
#include "preview/rtsp/JpegDepacketizer.h"
#include "preview/rtsp/RtpReceiver.h"
#include "preview/rtsp/SpsSize.h"

#include "RtspTestSupport.h"
#include "support/ClipSupport.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The numbers of packets a test does not number itself: one after the
// other, as a sender counts.
std::uint16_t& nextSequence() {
    static std::uint16_t next = 0;
    return next;
}

struct RtpHeader {
    int payloadType = 96;
    std::uint32_t timestamp = 1000;
    int sequence = -1;  // -1: the next of nextSequence()
    bool marker = false;
    int csrc = 0;             // CSRC count
    int extensionWords = -1;  // -1: no extension
    int padding = 0;          // padding bytes; the last holds the count
    int version = 2;
    int paddingCount = -1;    // a count other than the padding's length
    int extensionClaim = -1;  // a length field other than the words present
};

Bytes rtp(const Bytes& payload, const RtpHeader& h = {}) {
    Bytes p(12);
    p[0] = static_cast<std::uint8_t>((h.version << 6) | (h.padding ? 0x20 : 0) |
                                     (h.extensionWords >= 0 ? 0x10 : 0) | h.csrc);
    p[1] = static_cast<std::uint8_t>(h.payloadType | (h.marker ? 0x80 : 0));
    const std::uint16_t sequence =
        h.sequence >= 0 ? static_cast<std::uint16_t>(h.sequence) : nextSequence()++;
    p[2] = static_cast<std::uint8_t>(sequence >> 8);
    p[3] = static_cast<std::uint8_t>(sequence);
    for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<std::uint8_t>(h.timestamp >> (24 - 8 * i));
    p.insert(p.end(), static_cast<std::size_t>(4 * h.csrc), 0xCC);
    if (h.extensionWords >= 0) {
        const int claim = h.extensionClaim >= 0 ? h.extensionClaim : h.extensionWords;
        p.insert(p.end(), {0xBE, 0xDE, 0, static_cast<std::uint8_t>(claim)});
        p.insert(p.end(), static_cast<std::size_t>(4 * h.extensionWords), 0xEE);
    }
    p.insert(p.end(), payload.begin(), payload.end());
    if (h.padding) {
        p.insert(p.end(), static_cast<std::size_t>(h.padding - 1), 0);
        p.push_back(static_cast<std::uint8_t>(h.paddingCount >= 0 ? h.paddingCount : h.padding));
    }
    return p;
}

// RFC 6184 STAP-A of the units.
Bytes stapA(std::initializer_list<Bytes> nals) {
    Bytes out = {0x18};
    for (const Bytes& n : nals) {
        out.push_back(static_cast<std::uint8_t>(n.size() >> 8));
        out.push_back(static_cast<std::uint8_t>(n.size()));
        out.insert(out.end(), n.begin(), n.end());
    }
    return out;
}

Bytes withStartCodes(std::initializer_list<Bytes> nals) {
    Bytes out;
    for (const Bytes& n : nals) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), n.begin(), n.end());
    }
    return out;
}

// Writes an H.264 SPS bit by bit.
struct SpsWriter {
    Bytes bytes{0x67};
    int bit = 8;
    void bits(std::uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if (bit == 8) {
                bytes.push_back(0);
                bit = 0;
            }
            if ((v >> i) & 1) bytes.back() |= static_cast<std::uint8_t>(0x80 >> bit);
            ++bit;
        }
    }
    void ue(std::uint32_t v) {
        const std::uint64_t x = std::uint64_t{v} + 1;
        int len = 0;
        while ((x >> len) > 1) ++len;
        bits(0, len);
        bits(static_cast<std::uint32_t>(x), len + 1);
    }
};

// A baseline SPS of the coded size; crop bottom rows (in units of 2) when set.
Bytes makeSps(int widthMbs, int heightMapUnits, bool frameMbsOnly = true, int cropBottom = 0) {
    SpsWriter w;
    w.bits(66, 8);
    w.bits(0, 8);
    w.bits(40, 8);
    w.ue(0);  // sps id
    w.ue(0);  // log2_max_frame_num_minus4
    w.ue(2);  // pic_order_cnt_type
    w.ue(1);  // max_num_ref_frames
    w.bits(0, 1);
    w.ue(static_cast<std::uint32_t>(widthMbs - 1));
    w.ue(static_cast<std::uint32_t>(heightMapUnits - 1));
    w.bits(frameMbsOnly ? 1 : 0, 1);
    if (!frameMbsOnly) w.bits(0, 1);
    w.bits(1, 1);  // direct_8x8_inference_flag
    w.bits(cropBottom ? 1 : 0, 1);
    if (cropBottom) {
        w.ue(0);
        w.ue(0);
        w.ue(0);
        w.ue(static_cast<std::uint32_t>(cropBottom));
    }
    w.bits(0, 1);  // vui_parameters_present_flag
    w.bits(1, 1);  // rbsp_stop_one_bit
    return w.bytes;
}

// The fields of an H.265 SPS up to its conformance window.
struct H265Sps {
    std::uint8_t header[2] = {0x42, 0x01};  // type 33, layer 0, tid 1
    int subLayers = 0;                      // sps_max_sub_layers_minus1
    std::uint8_t subProfiles = 0;           // bit i: sub-layer i's profile is present
    std::uint8_t subLevels = 0;             // bit i: sub-layer i's level is present
    int spsId = 0;
    int chroma = 1;
    bool separatePlanes = false;
    int width = 1920, height = 1088;
    int window[4] = {-1, 0, 0, 0};  // left, right, top, bottom; -1: no window
};

// The unit as an encoder writes it: emulation prevention added, and no
// bits after the window's last offset, so any shorter prefix is truncated.
Bytes makeH265Sps(const H265Sps& s) {
    SpsWriter w{{s.header[0], s.header[1]}};
    w.bits(0, 4);  // sps_video_parameter_set_id
    w.bits(static_cast<std::uint32_t>(s.subLayers), 3);
    w.bits(1, 1);  // sps_temporal_id_nesting_flag
    const auto profile = [&w] {
        w.bits(0x01600000, 32);  // Main; compatible with Main and Main 10
        w.bits(0x90000000, 32);  // progressive, frame only
        w.bits(0, 24);
    };
    profile();
    w.bits(93, 8);  // level 3.1
    for (int i = 0; i < s.subLayers; ++i) {
        w.bits((s.subProfiles >> i) & 1, 1);
        w.bits((s.subLevels >> i) & 1, 1);
    }
    if (s.subLayers > 0) w.bits(0, 2 * (8 - s.subLayers));
    for (int i = 0; i < s.subLayers; ++i) {
        if ((s.subProfiles >> i) & 1) profile();
        if ((s.subLevels >> i) & 1) w.bits(90, 8);
    }
    w.ue(static_cast<std::uint32_t>(s.spsId));
    w.ue(static_cast<std::uint32_t>(s.chroma));
    if (s.chroma == 3) w.bits(s.separatePlanes ? 1 : 0, 1);
    w.ue(static_cast<std::uint32_t>(s.width));
    w.ue(static_cast<std::uint32_t>(s.height));
    w.bits(s.window[0] >= 0 ? 1 : 0, 1);
    if (s.window[0] >= 0)
        for (const int offset : s.window) w.ue(static_cast<std::uint32_t>(offset));
    return cliptest::addEmulationPrevention(w.bytes);
}

class RtpReceiverTest : public ::testing::Test {
protected:
    void SetUp() override {
        rtsptest::clearFrames();
        nextSequence() = 0;
        ASSERT_EQ(receiver.CreatePort({}), 1);
    }
    void feed(const Bytes& packet, int channel = 0) {
        if (packet.size() >= 4 && channel == 0)
            lastFed = static_cast<std::uint16_t>((packet[2] << 8) | packet[3]);
        receiver.HandleRtpPacket(packet, channel);
    }
    // Delimiters of a new timestamp, numbered on after the last one fed,
    // hand the frame over; as many as pass the reorder window, so that
    // numbers skipped count as lost (and a frame without its marker, which
    // waits as long, goes over).
    std::vector<Bytes> flush() {
        nextSequence() = std::max<std::uint16_t>(nextSequence(), lastFed + 1);
        const bool h265 = receiver.videoFourCC() == CRtpReceiver::kFourCCHEVC;
        for (std::size_t i = 0; i <= CRtpReceiver::kReorderPackets + 1; ++i)
            feed(rtp(h265 ? Bytes{0x46, 0x01, 0x50} : Bytes{0x09, 0xF0},
                     {.timestamp = 0xFFFFFFF0u}));
        return rtsptest::videoPayloads();
    }
    std::uint16_t lastFed = 0;
    CRtpReceiver receiver{rtsptest::recordingApi()};
};

struct OffsetCase {
    const char* name;
    RtpHeader header;
    std::size_t extra;  // bytes appended to the packet after the payload (none for most)
    bool handedOver;
};

class PayloadOffset : public RtpReceiverTest, public ::testing::WithParamInterface<OffsetCase> {};

TEST_P(PayloadOffset, FindsThePayloadOrDropsThePacket) {
    const Bytes nal = {0x65, 0xAA, 0xBB, 0xCC};
    feed(rtp(nal, GetParam().header));
    const auto frames = flush();
    if (GetParam().handedOver) {
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0], withStartCodes({nal}));
    } else {
        EXPECT_TRUE(frames.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Headers, PayloadOffset,
    ::testing::Values(
        OffsetCase{"Plain", {}, 0, true}, OffsetCase{"TwoCsrc", {.csrc = 2}, 0, true},
        OffsetCase{"FifteenCsrc", {.csrc = 15}, 0, true},
        OffsetCase{"Extension", {.extensionWords = 2}, 0, true},
        OffsetCase{"EmptyExtension", {.extensionWords = 0}, 0, true},
        OffsetCase{"CsrcAndExtension", {.csrc = 1, .extensionWords = 1}, 0, true},
        OffsetCase{"Padding", {.padding = 3}, 0, true},
        OffsetCase{"PaddingPastPayload", {.padding = 3, .paddingCount = 200}, 0, false},
        OffsetCase{"PaddingCountZero", {.padding = 1, .paddingCount = 0}, 0, false},
        OffsetCase{"VersionOne", {.version = 1}, 0, false},
        OffsetCase{"ExtensionPastEnd", {.extensionWords = 1, .extensionClaim = 200}, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RtpReceiverTest, ShortPacketsAndRtcpGiveNothing) {
    Bytes twelve = rtp({});
    feed(twelve);
    feed(Bytes(twelve.begin(), twelve.begin() + 11));
    feed(rtp({0x41}));           // 13 bytes: a NAL header alone, under 14
    feed(rtp({0x41, 0x01}), 1);  // RTCP channel
    EXPECT_TRUE(flush().empty());
    feed(rtp({0x41, 0x02}, {.timestamp = 7, .marker = true}));  // 14 bytes: taken
    rtsptest::clearFrames();  // the flush's own frame, which has no marker, may follow
    const auto frames = flush();
    ASSERT_FALSE(frames.empty());
    // After the delimiter before it, which opened its picture.
    const Bytes slice = withStartCodes({{0x41, 0x02}});
    ASSERT_GE(frames.back().size(), slice.size());
    EXPECT_TRUE(std::equal(slice.begin(), slice.end(),
                           frames.back().end() - static_cast<long>(slice.size())));
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) EXPECT_EQ(frames[i][4], 0x09) << i;
}

// A key frame is a unit that can start a decoder: an IDR picture from its
// first slice (first_mb_in_slice 0) with the parameter sets known. It goes
// over with the format block; a key unit that lacks the parameter sets gets
// the last ones known put before its slices.
TEST_F(RtpReceiverTest, KeyFlagNeedsAnIdrPictureAndItsParameterSets) {
    const Bytes sps = makeSps(20, 15);
    const Bytes pps = {0x68, 0xCE, 0x38, 0x80};
    feed(rtp({0x65, 0x88, 1}, {.timestamp = 1}));  // no parameter set known yet
    feed(rtp(sps, {.timestamp = 2}));
    feed(rtp({0x65, 0x88, 2}, {.timestamp = 2}));  // no PPS
    feed(rtp(stapA({sps, pps}), {.timestamp = 3}));
    feed(rtp({0x65, 0x88, 3}, {.timestamp = 3}));  // key
    feed(rtp(stapA({sps, pps}), {.timestamp = 4}));
    feed(rtp({0x41, 0x88, 4}, {.timestamp = 4}));  // parameter sets, no IDR slice
    // A delimiter, then an IDR slice that is not the picture's first.
    feed(rtp(stapA({{0x09, 0xF0}, {0x65, 0x08, 5}}), {.timestamp = 5}));
    feed(rtp({0x65, 0x88, 6}, {.timestamp = 6}));  // key: the sets go before it
    const auto frames = flush();
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_EQ(frames[5], withStartCodes({sps, pps, {0x65, 0x88, 6}}));
    std::lock_guard g(rtsptest::record().lock);
    ASSERT_EQ(rtsptest::record().frames.size(), 6u);
    const bool keys[] = {false, false, true, false, false, true};
    for (std::size_t i = 0; i < 6; ++i) {
        qyn::shfl::View v;
        ASSERT_EQ(qyn::shfl::parse(rtsptest::record().frames[i], &v), qyn::shfl::Error::kNone);
        EXPECT_EQ(v.hasFormat, keys[i]) << i;
    }
}

// A frame past 305,688 bytes grows the buffer by one 307,200-byte step and
// keeps what was assembled; the next session starts at one step again.
TEST_F(RtpReceiverTest, FrameBufferGrowsInSteps) {
    EXPECT_EQ(receiver.frameBufferSize(), 307200u);
    Bytes chunk(1402, 0);
    chunk[0] = 0x7C;
    chunk[1] = 0x85;
    for (std::size_t i = 2; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(i);
    Bytes expected = {0, 0, 0, 1, 0x65};
    std::size_t pieces = 0;
    while (expected.size() < 305688) {
        feed(rtp(chunk, {.timestamp = 1}));
        expected.insert(expected.end(), chunk.begin() + 2, chunk.end());
        chunk[1] = 0x05;
        ++pieces;
        EXPECT_EQ(receiver.frameBufferSize(), expected.size() >= 305688 ? 614400u : 307200u)
            << pieces;
    }
    // The fragment's end.
    feed(rtp({0x7C, 0x45, 0xEE}, {.timestamp = 1}));
    expected.push_back(0xEE);
    const auto frames = flush();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], expected);
    receiver.Start();
    receiver.Stop();
    EXPECT_EQ(receiver.frameBufferSize(), 307200u);
}

TEST_F(RtpReceiverTest, StapAUnpacksAndTheSpsSetsTheSize) {
    // SPS of a 1920x1088 picture without cropping: taken as 1080.
    const Bytes sps = makeSps(120, 68);
    int w = 0, h = 0;
    ASSERT_TRUE(qyn::ParseSpsSize(sps, &w, &h));
    ASSERT_EQ(w, 1920);
    ASSERT_EQ(h, 1088);
    const Bytes pps = {0x68, 0xCE, 0x38, 0x80};
    Bytes stap = {0x18, 0, static_cast<std::uint8_t>(sps.size())};
    stap.insert(stap.end(), sps.begin(), sps.end());
    stap.insert(stap.end(), {0, static_cast<std::uint8_t>(pps.size())});
    stap.insert(stap.end(), pps.begin(), pps.end());
    feed(rtp(stap));
    feed(rtp({0x65, 0x88, 2, 3}));
    const auto frames = flush();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], withStartCodes({sps, pps, {0x65, 0x88, 2, 3}}));
    EXPECT_EQ(receiver.width(), 1920);
    EXPECT_EQ(receiver.height(), 1080);
    // A key frame carries the format block.
    std::lock_guard g(rtsptest::record().lock);
    qyn::shfl::View v;
    ASSERT_EQ(qyn::shfl::parse(rtsptest::record().frames.front(), &v), qyn::shfl::Error::kNone);
    EXPECT_TRUE(v.hasFormat);
    EXPECT_EQ(v.height, 1080);
}

TEST_F(RtpReceiverTest, FuARebuildsTheUnitAndDropsHeadlessFragments) {
    // Start, middle, end of one IDR slice (NRI 3).
    feed(rtp({0x7C, 0x85, 1, 2}));
    feed(rtp({0x7C, 0x05, 3, 4}));
    feed(rtp({0x7C, 0x45, 5}));
    // A middle and an end whose start never came.
    feed(rtp({0x7C, 0x01, 9, 9}));
    feed(rtp({0x7C, 0x41, 9}));
    // A truncated FU.
    feed(rtp({0x7C, 0x81}));
    const auto frames = flush();
    ASSERT_EQ(frames.size(), 1u);
    Bytes expected = withStartCodes({{0x65, 1, 2, 3, 4, 5}});
    EXPECT_EQ(frames[0], expected);
}

TEST_F(RtpReceiverTest, H265AggregationAndFragmentsByRfc7798) {
    receiver.SetVideoFourCC(CRtpReceiver::kFourCCHEVC);
    const Bytes vps = {0x40, 0x01, 0x0C};
    const Bytes sps = {0x42, 0x01, 0x01};
    Bytes ap = {0x60, 0x01};  // type 48
    for (const Bytes& n : {vps, sps}) {
        ap.insert(ap.end(), {0, static_cast<std::uint8_t>(n.size())});
        ap.insert(ap.end(), n.begin(), n.end());
    }
    feed(rtp(ap));
    // FU (type 49) of an IDR_W_RADL (19) slice, layer 0, tid 1.
    feed(rtp({0x62, 0x01, 0x80 | 19, 0xAF, 0x01}));
    feed(rtp({0x62, 0x01, 0x40 | 19, 0x02}));
    feed(rtp({0x62, 0x01, 19, 0x77}));  // headless
    const auto frames = flush();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], withStartCodes({vps, sps, {0x26, 0x01, 0xAF, 0x01, 0x02}}));
}

// The first SPS gives the size, cropped by its window; a later one of
// another size does not change it. Only the SPS makes the key frame.
TEST_F(RtpReceiverTest, H265SpsSetsTheSizeOnce) {
    receiver.SetVideoFourCC(CRtpReceiver::kFourCCHEVC);
    const Bytes vps = {0x40, 0x01, 0x0C};
    const Bytes sps = makeH265Sps({.window = {0, 0, 0, 4}});
    const Bytes pps = {0x44, 0x01, 0xC1};
    feed(rtp({0x26, 0x01, 0xAF, 0x01}, {.timestamp = 1}));  // IDR slice, no SPS yet
    EXPECT_FALSE(receiver.sizeKnown());
    Bytes ap = {0x60, 0x01};
    for (const Bytes& n : {vps, sps, pps}) {
        ap.insert(ap.end(), {0, static_cast<std::uint8_t>(n.size())});
        ap.insert(ap.end(), n.begin(), n.end());
    }
    feed(rtp(ap, {.timestamp = 2}));
    feed(rtp({0x26, 0x01, 0xAF, 0x02}, {.timestamp = 2}));
    EXPECT_TRUE(receiver.sizeKnown());
    feed(rtp(makeH265Sps({.width = 640, .height = 480}), {.timestamp = 3}));
    feed(rtp({0x26, 0x01, 0xAF, 0x03}, {.timestamp = 3}));
    ASSERT_EQ(flush().size(), 3u);
    EXPECT_EQ(receiver.width(), 1920);
    EXPECT_EQ(receiver.height(), 1080);
    std::lock_guard g(rtsptest::record().lock);
    ASSERT_EQ(rtsptest::record().frames.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        qyn::shfl::View v;
        ASSERT_EQ(qyn::shfl::parse(rtsptest::record().frames[i], &v), qyn::shfl::Error::kNone);
        EXPECT_EQ(v.hasFormat, i > 0);
        if (v.hasFormat) {
            EXPECT_EQ(v.width, 1920);
            EXPECT_EQ(v.height, 1080);
        }
    }
}

TEST_F(RtpReceiverTest, OversizedFrameIsDroppedUntilTheNextKeyFrame) {
    Bytes chunk(1400, 0x11);
    chunk[0] = 0x7C;
    chunk[1] = 0x85;
    feed(rtp(chunk, {.timestamp = 1}));
    chunk[1] = 0x05;
    const std::size_t pieces = CRtpReceiver::kMaxFrameBytes / 1398 + 2;
    for (std::size_t i = 0; i < pieces; ++i) feed(rtp(chunk, {.timestamp = 1}));
    feed(rtp({0x41, 0x22}, {.timestamp = 2}));  // not a key frame: skipped
    feed(rtp({0x65, 0xA2}, {.timestamp = 3}));  // no parameter sets, no key frame: skipped
    const Bytes sps = makeSps(20, 15);
    const Bytes pps = {0x68, 0xCE, 0x38, 0x80};
    feed(rtp(stapA({sps, pps}), {.timestamp = 4}));  // key frame: handed over
    feed(rtp({0x65, 0xB3}, {.timestamp = 4}));
    const auto frames = flush();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], withStartCodes({sps, pps, {0x65, 0xB3}}));
    EXPECT_GE(receiver.framesDropped(), 1u);
}

// Sequence numbers that jump ahead lose packets: a frame the last packet
// ended goes over whole, one left open is dropped, and so is every frame up
// to the next key frame; the port is told of the loss just before that key
// frame. The numbers wrap.
TEST_F(RtpReceiverTest, LostPacketsSkipToTheKeyFrameAndTellThePort) {
    {
        std::lock_guard g(rtsptest::record().lock);
        rtsptest::record().calls.clear();
    }
    const Bytes sets = stapA({makeSps(20, 15), {0x68, 0xCE, 0x38, 0x80}});
    const Bytes withSets = withStartCodes({makeSps(20, 15), {0x68, 0xCE, 0x38, 0x80}});
    // Frame 1 in two slices, only the second marked: the sender marks
    // pictures, not NAL units, so a marker vouches for a frame's end.
    feed(rtp({0x41, 0x81}, {.timestamp = 1, .sequence = 0xFFFD}));
    feed(rtp({0x41, 0x01}, {.timestamp = 1, .sequence = 0xFFFE, .marker = true}));
    feed(rtp({0x41, 0x82}, {.timestamp = 2, .sequence = 0xFFFF, .marker = true}));
    // Number 0, a whole frame, is lost: frame 2 ended and goes over.
    feed(rtp({0x41, 0x84}, {.timestamp = 4, .sequence = 1, .marker = true}));  // skipped
    feed(rtp(sets, {.timestamp = 5, .sequence = 2}));
    feed(rtp({0x65, 0x85}, {.timestamp = 5, .sequence = 3, .marker = true}));
    feed(rtp({0x7C, 0x85, 0x86}, {.timestamp = 6, .sequence = 4}));  // FU-A start
    // Number 5, the fragment's end, is lost: frame 6 is dropped.
    feed(rtp({0x41, 0x87}, {.timestamp = 7, .sequence = 6, .marker = true}));  // skipped
    feed(rtp(sets, {.timestamp = 8, .sequence = 7}));
    feed(rtp({0x65, 0x88}, {.timestamp = 8, .sequence = 8, .marker = true}));
    const auto frames = flush();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0], withStartCodes({{0x41, 0x81}, {0x41, 0x01}}));
    EXPECT_EQ(frames[1], withStartCodes({{0x41, 0x82}}));
    Bytes key = withSets;
    for (const std::uint8_t last : {0x85, 0x88}) {
        key = withSets;
        key.insert(key.end(), {0, 0, 0, 1, 0x65, last});
        EXPECT_EQ(frames[last == 0x85 ? 2 : 3], key);
    }
    EXPECT_EQ(receiver.framesDropped(), 3u);
    std::lock_guard g(rtsptest::record().lock);
    std::vector<std::string> losses;
    for (const auto& call : rtsptest::record().calls)
        if (call.starts_with("InputLoss")) losses.push_back(call);
    EXPECT_EQ(losses, (std::vector<std::string>{"InputLoss after 2", "InputLoss after 3"}));
}

// A sender counting by one waits for nothing: a frame goes over when the
// next frame's first packet comes.
TEST_F(RtpReceiverTest, FrameByOneGoesOverAtTheNextFramesFirstPacket) {
    feed(rtp({0x7C, 0x85, 0x81}, {.timestamp = 1}));
    feed(rtp({0x7C, 0x45, 2}, {.timestamp = 1, .marker = true}));
    EXPECT_TRUE(rtsptest::videoPayloads().empty());
    feed(rtp({0x41, 0x83}, {.timestamp = 2}));
    const auto frames = rtsptest::videoPayloads();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], withStartCodes({{0x65, 0x81, 2}}));
}

struct StrayCase {
    const char* name;
    int sequence;        // the stray's number: -1 none
    std::uint32_t ssrc;  // the stray's source
};

void PrintTo(const StrayCase& c, std::ostream* os) {
    *os << c.name;
}

class StrayPacket : public RtpReceiverTest, public ::testing::WithParamInterface<StrayCase> {};

// One packet numbered far away, late beyond the window or of another source,
// in the middle of a frame: dropped; it neither ends, starts nor completes a
// frame, and the frame around it goes over whole.
TEST_P(StrayPacket, NeitherEndsNorStartsAFrame) {
    const StrayCase& c = GetParam();
    nextSequence() = 1000;
    feed(rtp({0x7C, 0x85, 1}, {.timestamp = 1}));
    feed(rtp({0x7C, 0x05, 2}, {.timestamp = 1}));
    Bytes stray = rtp({0x7C, 0x45, 9}, {.timestamp = 7, .sequence = c.sequence, .marker = true});
    for (int i = 0; i < 4; ++i) stray[8 + i] = static_cast<std::uint8_t>(c.ssrc >> (24 - 8 * i));
    feed(stray);
    feed(rtp({0x7C, 0x45, 3}, {.timestamp = 1, .marker = true}));
    const auto frames = flush();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], withStartCodes({{0x65, 1, 2, 3}}));
    // One in the window passes on at its number, and the packet of that
    // number that comes next loses what it touched: the flush's units.
    if (c.sequence < 1002 || c.sequence > 1010) {
        EXPECT_EQ(receiver.framesDropped(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Strays, StrayPacket,
                         ::testing::Values(StrayCase{"FarAhead", 1002 + 4097, 0},
                                           StrayCase{"FarBehind", 65536 + 1002 - 5000, 0},
                                           StrayCase{"RepeatThreeHundredLate", 1002 - 300, 0},
                                           StrayCase{"RepeatThousandLate", 1002 - 1000, 0},
                                           StrayCase{"OtherSourceInSequence", 1002, 0x0BADF00D},
                                           // In the window: it waits there, and the packet
                                           // that comes with its number loses it.
                                           StrayCase{"FiveAhead", 1006, 0},
                                           // Past the window: on probation, and the next
                                           // packet does not follow it.
                                           StrayCase{"TenAhead", 1011, 0},
                                           StrayCase{"FortyAhead", 1042, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TwinCase {
    const char* name;
    int sequence;  // the second packet's number
    bool otherBytes;
    bool first;       // it comes before the packet of its number
    bool handedOver;  // the frame around it
    std::uint32_t timestamp;
};

void PrintTo(const TwinCase& c, std::ostream* os) {
    *os << c.name;
}

class TwoPacketsOfOneNumber : public RtpReceiverTest,
                              public ::testing::WithParamInterface<TwinCase> {};

// A packet that comes again with the bytes passed on is a repeat and is
// dropped; with other bytes, which of the two the sender sent is unknown,
// and the frame the number is in is lost.
TEST_P(TwoPacketsOfOneNumber, RepeatIsDroppedAndTwinsLoseTheirFrame) {
    const TwinCase& c = GetParam();
    nextSequence() = 2000;
    const Bytes middle = rtp({0x7C, 0x05, 2}, {.timestamp = 1, .sequence = 2001});
    feed(rtp({0x7C, 0x85, 1}, {.timestamp = 1}));
    feed(middle);
    Bytes twin = c.sequence == 2001
                     ? middle
                     : rtp({0x7C, 0x05, 2}, {.timestamp = c.timestamp, .sequence = c.sequence});
    if (c.otherBytes) twin.back() ^= 0x5A;
    if (c.first) feed(twin);
    feed(rtp({0x7C, 0x45, 3}, {.timestamp = 1, .sequence = 2002, .marker = true}));
    if (!c.first) feed(twin);
    nextSequence() = 2003;
    const auto frames = flush();
    if (c.handedOver) {
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0], withStartCodes({{0x65, 1, 2, 3}}));
    } else {
        EXPECT_TRUE(frames.empty());
        EXPECT_EQ(receiver.framesDropped(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Twins, TwoPacketsOfOneNumber,
    ::testing::Values(TwinCase{"RepeatOfTheMiddle", 2001, false, false, true, 1},
                      TwinCase{"OtherBytesUnderTheMiddlesNumber", 2001, true, false, false, 1},
                      TwinCase{"OtherBytesUnderTheLastsNumberFirst", 2002, true, true, false, 1},
                      TwinCase{"OtherBytesUnderTheLastsNumberAfter", 2002, true, false, false, 1},
                      // Of the frame, numbered on after its end: it joins the frame, which
                      // the packet of its number then loses.
                      TwinCase{"OtherBytesAfterTheEndOfTheFrame", 2003, true, true, false, 1},
                      // Of another frame: it waits in the window, then loses that one.
                      TwinCase{"OtherBytesOfAnotherFrameTwoAhead", 2003, true, true, true, 9}),
    [](const auto& info) { return std::string(info.param.name); });

// Two packets in sequence far from the count start a new one there: the
// frame being built is lost, and the new count's key frame goes over after
// the port is told.
TEST_F(RtpReceiverTest, TwoStraysInSequenceStartANewCount) {
    {
        std::lock_guard g(rtsptest::record().lock);
        rtsptest::record().calls.clear();
    }
    const Bytes sps = makeSps(20, 15);
    const Bytes pps = {0x68, 0xCE, 0x38, 0x80};
    feed(rtp({0x41, 0x81}, {.timestamp = 1, .marker = true}));
    feed(rtp({0x7C, 0x81, 0x82}, {.timestamp = 2}));  // cut short by the new count
    nextSequence() = 30000;
    feed(rtp(stapA({sps, pps}), {.timestamp = 3}));
    feed(rtp({0x65, 0x83}, {.timestamp = 3, .marker = true}));
    const auto frames = flush();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], withStartCodes({{0x41, 0x81}}));
    EXPECT_EQ(frames[1], withStartCodes({sps, pps, {0x65, 0x83}}));
    EXPECT_EQ(receiver.framesDropped(), 1u);
    std::lock_guard g(rtsptest::record().lock);
    EXPECT_NE(std::find(rtsptest::record().calls.begin(), rtsptest::record().calls.end(),
                        "InputLoss after 1"),
              rtsptest::record().calls.end());
}

struct RestartCase {
    const char* name;
    int offset;  // the new count's first number less the number of the packet it cuts short
    std::uint32_t ssrc;
};

void PrintTo(const RestartCase& c, std::ostream* os) {
    *os << c.name;
}

class EncoderRestart : public RtpReceiverTest, public ::testing::WithParamInterface<RestartCase> {};

// An encoder that starts again, with its source or another, numbering from
// anywhere: the frame it cuts short is lost, nothing of the new stream goes
// onto the old one's pictures, and the new stream comes back at its first
// key unit (other parameter sets, its own).
TEST_P(EncoderRestart, ComesBackAtItsFirstKeyUnit) {
    const RestartCase& c = GetParam();
    {
        std::lock_guard g(rtsptest::record().lock);
        rtsptest::record().calls.clear();
    }
    const Bytes pps = {0x68, 0xCE, 0x38, 0x80};
    const Bytes oldSps = makeSps(20, 15), newSps = makeSps(40, 30);
    nextSequence() = 5000;
    feed(rtp(stapA({oldSps, pps, {0x65, 0x88, 1}}), {.timestamp = 100, .marker = true}));
    constexpr int kUnits = 120;  // so that numbers as far back as MAX_MISORDER were passed on
    for (int i = 1; i <= kUnits; ++i)
        feed(rtp({0x41, 0x9A, static_cast<std::uint8_t>(i)},
                 {.timestamp = 100 + 3600u * static_cast<std::uint32_t>(i), .marker = true}));
    const int cut = nextSequence();
    feed(rtp({0x7C, 0x81, 0xF7}, {.timestamp = 900}));  // cut short
    const Bytes key = stapA({newSps, pps, {0x65, 0x88, 0x99}});
    const Bytes next = {0x41, 0x9A, 0x99};
    for (int k = 0; k < 2; ++k) {
        Bytes packet =
            rtp(k == 0 ? key : next, {.timestamp = 7000000u + 3600u * static_cast<std::uint32_t>(k),
                                      .sequence = static_cast<std::uint16_t>(cut + c.offset + k),
                                      .marker = true});
        for (int i = 0; i < 4; ++i)
            packet[8 + i] = static_cast<std::uint8_t>(c.ssrc >> (24 - 8 * i));
        feed(packet);
    }
    // Delimiters of the new source, one unit: the last unit goes over, and
    // the window passes.
    for (int k = 2; k < 14; ++k) {
        Bytes packet = rtp(
            {0x09, 0xF0},
            {.timestamp = 7100000u, .sequence = static_cast<std::uint16_t>(cut + c.offset + k)});
        for (int i = 0; i < 4; ++i)
            packet[8 + i] = static_cast<std::uint8_t>(c.ssrc >> (24 - 8 * i));
        feed(packet);
    }
    const auto frames = rtsptest::videoPayloads();
    ASSERT_EQ(frames.size(), kUnits + 3u);
    EXPECT_EQ(frames[kUnits], withStartCodes({{0x41, 0x9A, kUnits}}));
    EXPECT_EQ(frames[kUnits + 1], withStartCodes({newSps, pps, {0x65, 0x88, 0x99}}));
    EXPECT_EQ(frames[kUnits + 2], withStartCodes({next}));
    EXPECT_EQ(receiver.framesDropped(), 1u);
    std::lock_guard g(rtsptest::record().lock);
    std::vector<std::string> losses;
    for (const auto& call : rtsptest::record().calls)
        if (call.starts_with("InputLoss")) losses.push_back(call);
    EXPECT_EQ(losses, (std::vector<std::string>{"InputLoss after " + std::to_string(kUnits + 1)}));
}

INSTANTIATE_TEST_SUITE_P(
    Restarts, EncoderRestart,
    ::testing::Values(RestartCase{"OnTheNextNumber", 1, 0}, RestartCase{"FiveAhead", 5, 0},
                      RestartCase{"FortyAhead", 40, 0}, RestartCase{"FiveThousandAhead", 5000, 0},
                      RestartCase{"OnTheNumberItCuts", 0, 0}, RestartCase{"OneBehind", -1, 0},
                      RestartCase{"TwentyBehind", -20, 0}, RestartCase{"NinetyNineBehind", -99, 0},
                      RestartCase{"HundredBehind", -100, 0},
                      RestartCase{"HundredAndOneBehind", -101, 0},
                      RestartCase{"ThreeThousandBehind", -3000, 0},
                      RestartCase{"OtherSourceOnTheNextNumber", 1, 0x0BADF00D},
                      RestartCase{"OtherSourceTwentyBehind", -20, 0x0BADF00D}),
    [](const auto& info) { return std::string(info.param.name); });

// After a loss the next key unit goes over whatever its first NAL unit (an
// SEI, a delimiter or none), with the session's parameter sets put before
// its slices when it lacks them: from the description, from the first unit
// only, or its own.
TEST(RtpKeyUnits, AfterALossTheNextGoesOverWithTheParameterSets) {
    enum class Sets { kDescription, kFirstUnit, kEveryKeyUnit };
    enum class First { kSlice, kSei, kDelimiter };
    for (const bool h265 : {false, true}) {
        const Bytes vps = {0x40, 0x01, 0x0C, 0x01};
        const Bytes sps = h265 ? makeH265Sps({}) : makeSps(20, 15);
        const Bytes pps = h265 ? Bytes{0x44, 0x01, 0xC1} : Bytes{0x68, 0xCE, 0x38, 0x80};
        const Bytes sei =
            h265 ? Bytes{0x4E, 0x01, 0x06, 0x01, 0xC4, 0x80} : Bytes{0x06, 0x06, 0x01, 0xC4, 0x80};
        const Bytes aud = h265 ? Bytes{0x46, 0x01, 0x50} : Bytes{0x09, 0xF0};
        const auto idr = [h265](std::uint8_t tag) {
            return h265 ? Bytes{21 << 1, 0x01, 0x80, tag} : Bytes{0x65, 0x88, tag};
        };
        const auto inter = [h265](std::uint8_t tag) {
            return h265 ? Bytes{0x02, 0x01, 0x80, tag} : Bytes{0x41, 0x9A, tag};
        };
        // A picture's second slice.
        const auto interTail = [h265](std::uint8_t tag) {
            return h265 ? Bytes{0x02, 0x01, 0x00, tag} : Bytes{0x41, 0x1A, tag};
        };
        std::vector<Bytes> sets = {sps, pps};
        if (h265) sets.insert(sets.begin(), vps);
        const auto aggregate = [&] {
            Bytes out = h265 ? Bytes{48 << 1, 0x01} : Bytes{0x18};
            for (const Bytes& n : sets) {
                out.push_back(static_cast<std::uint8_t>(n.size() >> 8));
                out.push_back(static_cast<std::uint8_t>(n.size()));
                out.insert(out.end(), n.begin(), n.end());
            }
            return out;
        };
        const auto annexB = [](const std::vector<Bytes>& nals) {
            Bytes out;
            for (const Bytes& n : nals) {
                out.insert(out.end(), {0, 0, 0, 1});
                out.insert(out.end(), n.begin(), n.end());
            }
            return out;
        };
        for (const Sets where : {Sets::kDescription, Sets::kFirstUnit, Sets::kEveryKeyUnit}) {
            for (const First first : {First::kSlice, First::kSei, First::kDelimiter}) {
                SCOPED_TRACE(::testing::Message() << (h265 ? "H.265" : "H.264") << " sets "
                                                  << int(where) << " first " << int(first));
                rtsptest::clearFrames();
                {
                    std::lock_guard g(rtsptest::record().lock);
                    rtsptest::record().calls.clear();
                }
                CRtpReceiver receiver{rtsptest::recordingApi()};
                ASSERT_EQ(receiver.CreatePort({}), 1);
                if (h265) receiver.SetVideoFourCC(CRtpReceiver::kFourCCHEVC);
                if (where == Sets::kDescription) receiver.SetParameterSets(sets);
                std::uint16_t number = 100;
                const auto send = [&](const Bytes& payload, std::uint32_t timestamp, bool marker) {
                    receiver.HandleRtpPacket(
                        rtp(payload,
                            {.timestamp = timestamp, .sequence = number++, .marker = marker}),
                        0);
                };
                // A key unit as sent, and as it must go over.
                const auto keyUnit = [&](std::uint8_t tag, bool withSets, std::uint32_t ts,
                                         std::vector<Bytes>* handed) {
                    std::vector<Bytes> nals;
                    if (first == First::kSei) send(sei, ts, false), nals.push_back(sei);
                    if (first == First::kDelimiter) send(aud, ts, false), nals.push_back(aud);
                    if (withSets) send(aggregate(), ts, false);
                    send(idr(tag), ts, true);
                    // Given sets go after the delimiter; before an SEI that has none.
                    std::vector<Bytes> out;
                    if (first == First::kDelimiter) out.push_back(aud);
                    if (withSets && first == First::kSei) out.push_back(sei);
                    out.insert(out.end(), sets.begin(), sets.end());
                    if (!withSets && first == First::kSei) out.push_back(sei);
                    out.push_back(idr(tag));
                    *handed = out;
                };
                std::vector<Bytes> keyA, keyD;
                keyUnit(1, where != Sets::kDescription, 1000, &keyA);
                // Two slices, only the second marked: the sender marks
                // pictures, so the marker vouches for unit 2's end.
                send(inter(2), 2000, false);
                send(interTail(2), 2000, true);
                ++number;  // unit 3 is lost whole
                keyUnit(4, where == Sets::kEveryKeyUnit, 4000, &keyD);
                send(inter(5), 5000, true);
                // Hand unit 5 over, and pass the window so that number 3 counts as lost.
                for (std::size_t k = 0; k <= CRtpReceiver::kReorderPackets + 2; ++k)
                    send(aud, 6000, false);
                const auto frames = rtsptest::videoPayloads();
                ASSERT_EQ(frames.size(), 4u);
                EXPECT_EQ(frames[0], annexB(keyA));
                EXPECT_EQ(frames[1], annexB({inter(2), interTail(2)}));
                EXPECT_EQ(frames[2], annexB(keyD));
                EXPECT_EQ(frames[3], annexB({inter(5)}));
                std::lock_guard g(rtsptest::record().lock);
                EXPECT_NE(std::find(rtsptest::record().calls.begin(),
                                    rtsptest::record().calls.end(), "InputLoss after 2"),
                          rtsptest::record().calls.end());
            }
        }
    }
}

// A key unit whose first slice was lost with the numbers before it is no
// unit to start at: the next one is.
TEST_F(RtpReceiverTest, KeyUnitWithoutItsFirstSliceIsNoPlaceToStart) {
    const Bytes sps = makeSps(20, 15);
    const Bytes pps = {0x68, 0xCE, 0x38, 0x80};
    feed(rtp(stapA({sps, pps}), {.timestamp = 1}));
    feed(rtp({0x65, 0x88, 1}, {.timestamp = 1, .marker = true}));
    ++nextSequence();  // the next unit's parameter sets and first slice are lost
    ++nextSequence();
    feed(rtp({0x65, 0x20, 2}, {.timestamp = 2, .marker = true}));  // its second slice
    feed(rtp({0x41, 0x9A, 3}, {.timestamp = 3, .marker = true}));
    feed(rtp({0x65, 0x88, 4}, {.timestamp = 4, .marker = true}));
    const auto frames = flush();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], withStartCodes({sps, pps, {0x65, 0x88, 1}}));
    EXPECT_EQ(frames[1], withStartCodes({sps, pps, {0x65, 0x88, 4}}));
}

TEST_F(RtpReceiverTest, AudioFromTheSecondPacketSizedPerPacket) {
    receiver.SetAudioFormat(1, 8000);
    feed(rtp(Bytes(160, 0x55), {.payloadType = 0, .timestamp = 10}));
    feed(rtp(Bytes(1000, 0x66), {.payloadType = 0, .timestamp = 20}));
    std::lock_guard g(rtsptest::record().lock);
    ASSERT_EQ(rtsptest::record().frames.size(), 1u);
    qyn::shfl::View v;
    ASSERT_EQ(qyn::shfl::parse(rtsptest::record().frames[0], &v), qyn::shfl::Error::kNone);
    EXPECT_EQ(v.kind, 1);
    ASSERT_EQ(v.payload.size(), 1004u);
    EXPECT_EQ(Bytes(v.payload.begin(), v.payload.begin() + 4), (Bytes{0x00, 0x01, 0xA0, 0x00}));
}

TEST_F(RtpReceiverTest, QueuedPacketsReachThePacketThread) {
    receiver.Start();
    std::string frames;
    frames += rtsptest::interleaved(
        0, std::string(reinterpret_cast<const char*>(rtp({0x65, 7}, {.marker = true}).data()), 14));
    frames += rtsptest::interleaved(1, "rtcp-rtcp-rtcp");
    const Bytes sentinel = rtp({0x41, 0x88}, {.timestamp = 5000});
    frames += rtsptest::interleaved(0, std::string(sentinel.begin(), sentinel.end()));
    receiver.SplitInterleaved(
        std::span(reinterpret_cast<const std::uint8_t*>(frames.data()), frames.size()));
    ASSERT_TRUE(qyn::test::WaitFor([&] { return receiver.framesHandedOver() == 1; }));
    receiver.Stop();
    EXPECT_EQ(rtsptest::videoPayloads().at(0), withStartCodes({{0x65, 7}}));
}

// --- JPEG over RTP (RFC 2435) --------------------------------------------

bool haveGst();

// The parts of a baseline JPEG file that RFC 2435 carries.
struct JpegParts {
    Bytes tables;  // 8-bit tables in order, 64 bytes each
    int width = 0, height = 0;
    int type = -1;  // 0: 4:2:2, 1: 4:2:0
    int restartInterval = 0;
    Bytes scan;  // entropy-coded data up to the end of the picture
};

JpegParts jpegParts(const Bytes& f) {
    JpegParts parts;
    std::size_t at = 2;
    while (at + 4 <= f.size() && f[at] == 0xFF) {
        const int marker = f[at + 1];
        const std::size_t length = (std::size_t{f[at + 2]} << 8) | f[at + 3];
        const std::uint8_t* body = f.data() + at + 4;
        if (marker == 0xDB) {
            for (std::size_t i = 0; i + 65 <= length - 2; i += 65)
                parts.tables.insert(parts.tables.end(), body + i + 1, body + i + 65);
        } else if (marker == 0xC0) {
            parts.height = (body[1] << 8) | body[2];
            parts.width = (body[3] << 8) | body[4];
            // The two samplings the RFC's types stand for: 2x1 or 2x2 luma
            // with 1x1 chroma.
            const bool chroma11 = body[10] == 0x11 && body[13] == 0x11;
            parts.type = !chroma11 ? -1 : body[7] == 0x21 ? 0 : body[7] == 0x22 ? 1 : -1;
        } else if (marker == 0xDD) {
            parts.restartInterval = (body[0] << 8) | body[1];
        } else if (marker == 0xDA) {
            parts.scan.assign(f.begin() + static_cast<long>(at + 2 + length), f.end());
            while (parts.scan.size() >= 2 &&
                   !(parts.scan[parts.scan.size() - 2] == 0xFF && parts.scan.back() == 0xD9))
                parts.scan.pop_back();
            parts.scan.resize(parts.scan.size() - 2);
            break;
        }
        at += 2 + length;
    }
    // One table for every component: it serves both kinds.
    if (parts.tables.size() == 64)
        parts.tables.insert(parts.tables.end(), parts.tables.begin(), parts.tables.end());
    return parts;
}

// RFC 2435 packets of one frame: the tables in-band (Q 255) or by a Q.
std::vector<Bytes> jpegPackets(const JpegParts& j, std::uint32_t timestamp, int q,
                               std::size_t fragment, int restartInterval = 0) {
    std::vector<Bytes> packets;
    for (std::size_t offset = 0; offset < j.scan.size(); offset += fragment) {
        Bytes payload = {0,
                         static_cast<std::uint8_t>(offset >> 16),
                         static_cast<std::uint8_t>(offset >> 8),
                         static_cast<std::uint8_t>(offset),
                         static_cast<std::uint8_t>(j.type + (restartInterval ? 64 : 0)),
                         static_cast<std::uint8_t>(q),
                         static_cast<std::uint8_t>(j.width / 8),
                         static_cast<std::uint8_t>(j.height / 8)};
        if (restartInterval)
            payload.insert(payload.end(), {static_cast<std::uint8_t>(restartInterval >> 8),
                                           static_cast<std::uint8_t>(restartInterval), 0xFF, 0xFF});
        if (offset == 0 && q >= 128) {
            payload.insert(payload.end(), {0, 0, 0, 128});
            payload.insert(payload.end(), j.tables.begin(), j.tables.begin() + 128);
        }
        const std::size_t n = std::min(fragment, j.scan.size() - offset);
        payload.insert(payload.end(), j.scan.begin() + static_cast<long>(offset),
                       j.scan.begin() + static_cast<long>(offset + n));
        Bytes packet = rtp(payload, {.payloadType = 26, .timestamp = timestamp});
        if (offset + n == j.scan.size()) packet[1] |= 0x80;  // the marker ends the frame
        packets.push_back(std::move(packet));
    }
    return packets;
}

class JpegOverRtp : public RtpReceiverTest {
protected:
    void SetUp() override {
        RtpReceiverTest::SetUp();
        receiver.SetVideoFourCC(CRtpReceiver::kFourCCMJPG);
        receiver.SetVideoPayloadType(26);
        dir =
            std::filesystem::temp_directory_path() / ("qyn_rtp_jpeg_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // One picture of GStreamer's JPEG encoder (libjpeg: the standard Huffman
    // tables, which are all the RFC can carry) in a raw format.
    Bytes makeJpeg(const std::string& name, const std::string& rawFormat) {
        const std::string path = (dir / name).string();
        const std::string make =
            "gst-launch-1.0 -q videotestsrc num-buffers=1 ! video/x-raw,format=" + rawFormat +
            ",width=320,height=240 ! jpegenc quality=80 ! filesink location='" + path + "'";
        if (std::system(make.c_str()) != 0) return {};
        return cliptest::readFile(path);
    }
    // The CLI's pictures of a JPEG file.
    std::vector<std::uint8_t> decoded(const Bytes& jpeg, const std::string& name) {
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<long>(jpeg.size()));
        const auto pictures = cliptest::cliPictures(path, 320, 240, false);
        return pictures.empty() ? std::vector<std::uint8_t>{} : pictures[0];
    }
    std::filesystem::path dir;
};

// The rebuilt file decodes to the very picture of the original, whether
// the tables come in-band or from Q, cut into fragments of any size.
TEST_F(JpegOverRtp, RebuiltFramesDecodeAsTheOriginal) {
    if (!haveGst()) GTEST_SKIP() << "no GStreamer or ffmpeg CLI";
    for (const char* format : {"I420", "Y42B"}) {
        SCOPED_TRACE(format);
        rtsptest::clearFrames();
        const Bytes original = makeJpeg(std::string(format) + ".jpg", format);
        const JpegParts parts = jpegParts(original);
        ASSERT_GE(parts.type, 0);
        ASSERT_EQ(parts.tables.size(), 128u);
        const auto reference = decoded(original, "reference.jpg");
        ASSERT_FALSE(reference.empty());
        std::uint32_t ts = 100;
        for (const std::size_t fragment : {std::size_t{1000}, std::size_t{97}}) {
            for (const auto& p : jpegPackets(parts, ts += 3600, 255, fragment)) feed(p);
        }
        // Frames each end at their marker; no later packet is needed.
        const auto frames = rtsptest::videoPayloads();
        ASSERT_EQ(frames.size(), 2u);
        for (const auto& frame : frames) EXPECT_EQ(decoded(frame, "rebuilt.jpg"), reference);
        EXPECT_EQ(receiver.width(), 320);
        EXPECT_EQ(receiver.height(), 240);
    }
}

TEST_F(JpegOverRtp, TablesFromQFollowTheAppendix) {
    std::uint8_t luma[64], chroma[64];
    qyn::JpegDepacketizer::MakeTables(50, luma, chroma);
    EXPECT_EQ((Bytes{luma, luma + 8}), (Bytes{16, 11, 12, 14, 12, 10, 16, 14}));
    EXPECT_EQ((Bytes{chroma, chroma + 8}), (Bytes{17, 18, 18, 24, 21, 24, 47, 26}));
    qyn::JpegDepacketizer::MakeTables(10, luma, chroma);  // scale 500
    EXPECT_EQ(luma[0], 80);
    EXPECT_EQ(chroma[63], 255);                           // 99 * 5, limited
    qyn::JpegDepacketizer::MakeTables(99, luma, chroma);  // scale 2
    EXPECT_EQ(luma[1], 1);                                // (11 * 2 + 50) / 100 = 0, raised to 1

    JpegParts parts;
    parts.type = 1;
    parts.width = 64;
    parts.height = 32;
    parts.scan = {1, 2, 3, 4, 5};
    for (const auto& p : jpegPackets(parts, 1, 50, 1000, 4)) feed(p);
    const auto frames = rtsptest::videoPayloads();
    ASSERT_EQ(frames.size(), 1u);
    const JpegParts rebuilt = jpegParts(frames[0]);
    qyn::JpegDepacketizer::MakeTables(50, luma, chroma);
    Bytes expected(luma, luma + 64);
    expected.insert(expected.end(), chroma, chroma + 64);
    EXPECT_EQ(rebuilt.tables, expected);
    EXPECT_EQ(rebuilt.width, 64);
    EXPECT_EQ(rebuilt.height, 32);
    EXPECT_EQ(rebuilt.type, 1);
    EXPECT_EQ(rebuilt.restartInterval, 4);
    EXPECT_EQ(rebuilt.scan, parts.scan);
}

// Frames that cannot be rebuilt whole are dropped, and the next whole one
// still comes through.
TEST_F(JpegOverRtp, BrokenFramesAreDropped) {
    JpegParts parts;
    parts.type = 1;
    parts.width = 64;
    parts.height = 32;
    parts.tables.assign(128, 7);
    parts.scan.assign(300, 0x33);
    auto packets = jpegPackets(parts, 1, 255, 100);
    ASSERT_EQ(packets.size(), 3u);
    feed(packets[0]);
    feed(packets[2]);  // the middle one was lost
    auto wrongType = jpegPackets(parts, 2, 50, 1000);
    wrongType[0][12 + 4] = 2;  // a type the RFC does not define
    feed(wrongType[0]);
    auto noTables = jpegPackets(parts, 3, 200, 1000);  // Q 200 with no tables sent yet
    noTables[0][12 + 8 + 3] = 0;                       // table length 0
    noTables[0].erase(noTables[0].begin() + 12 + 12, noTables[0].begin() + 12 + 12 + 128);
    feed(noTables[0]);
    auto reserved = jpegPackets(parts, 4, 110, 1000);  // a reserved Q
    feed(reserved[0]);
    feed(rtp({1, 2, 3}, {.payloadType = 26, .timestamp = 5}));  // under the main header
    EXPECT_TRUE(rtsptest::videoPayloads().empty());
    EXPECT_GE(receiver.framesDropped(), 1u);
    for (const auto& p : jpegPackets(parts, 6, 255, 100)) feed(p);
    const auto frames = rtsptest::videoPayloads();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(jpegParts(frames[0]).scan, parts.scan);
}

// --- GStreamer's payloaders over the test clips ---------------------------

bool haveGst() {
    return std::system("gst-launch-1.0 --version > /dev/null 2>&1") == 0 && cliptest::haveCli();
}

// RFC 4571 framing (16-bit length, packet) of rtpstreampay.
std::vector<Bytes> readStream(const std::string& path) {
    const Bytes all = cliptest::readFile(path);
    std::vector<Bytes> packets;
    std::size_t at = 0;
    while (at + 2 <= all.size()) {
        const std::size_t n = (std::size_t{all[at]} << 8) | all[at + 1];
        at += 2;
        if (at + n > all.size()) break;
        packets.emplace_back(all.begin() + static_cast<long>(at),
                             all.begin() + static_cast<long>(at + n));
        at += n;
    }
    return packets;
}

std::vector<Bytes> nalsOf(const Bytes& annexB) {
    std::vector<Bytes> out;
    std::size_t i = 0, start = std::string::npos;
    while (i + 3 <= annexB.size()) {
        if (annexB[i] == 0 && annexB[i + 1] == 0 && annexB[i + 2] == 1) {
            if (start != std::string::npos) {
                std::size_t end = i;
                while (end > start && annexB[end - 1] == 0) --end;
                out.emplace_back(annexB.begin() + static_cast<long>(start),
                                 annexB.begin() + static_cast<long>(end));
            }
            start = i + 3;
            i += 3;
        } else {
            ++i;
        }
    }
    if (start != std::string::npos && start < annexB.size()) {
        // Trailing zero bytes are the stream's, not the unit's, at the end
        // as before a start code.
        std::size_t end = annexB.size();
        while (end > start && annexB[end - 1] == 0) --end;
        out.emplace_back(annexB.begin() + static_cast<long>(start),
                         annexB.begin() + static_cast<long>(end));
    }
    return out;
}

// The units' slices (and other non-parameter-set units): the payloader
// repeats parameter sets, so those are compared apart.
std::vector<Bytes> withoutParameterSets(const std::vector<Bytes>& nals, bool h265) {
    std::vector<Bytes> out;
    for (const Bytes& n : nals) {
        const int type = h265 ? (n[0] >> 1) & 0x3F : n[0] & 0x1F;
        const bool ps = h265 ? (type >= 32 && type <= 34) : (type == 7 || type == 8);
        if (!ps) out.push_back(n);
    }
    return out;
}

// "type:size" of each unit: a short message when lists differ.
std::string shape(const std::vector<Bytes>& nals, bool h265) {
    std::string out;
    for (const Bytes& n : nals)
        out += std::to_string(h265 ? (n[0] >> 1) & 0x3F : n[0] & 0x1F) + ":" +
               std::to_string(n.size()) + " ";
    return out;
}

struct RoundTrip {
    const char* name;
    const char* clip;
    bool h265;
    const char* payloader;
};

class GstRoundTrip : public RtpReceiverTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(GstRoundTrip, EveryFrameButTheLastCarriesTheClipsUnits) {
    if (!haveGst()) GTEST_SKIP() << "no gst-launch-1.0 or ffmpeg";
    const RoundTrip& c = GetParam();
    const std::string dir = qyn::test::BinaryPath("/rtp_round_trip");
    std::filesystem::create_directories(dir);
    const std::string mkv = dir + "/" + c.clip + ".mkv";
    const std::string out = dir + "/" + c.name + ".rtp";
    // Matroska gives the payloader the timestamps a raw stream lacks; each
    // clip's is made once per process.
    static std::set<std::string> made;
    if (!made.count(mkv)) {
        const std::string remux = "ffmpeg -nostdin -loglevel error -y -r 25 -i " +
                                  cliptest::fixture(c.clip) + " -c copy " + mkv;
        ASSERT_EQ(std::system(remux.c_str()), 0) << remux;
        made.insert(mkv);
    }
    const std::string make = "gst-launch-1.0 -q filesrc location=" + mkv + " ! matroskademux ! " +
                             (c.h265 ? "h265parse" : "h264parse") + " ! " + c.payloader +
                             " ! rtpstreampay ! filesink location=" + out;
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    if (c.h265) receiver.SetVideoFourCC(CRtpReceiver::kFourCCHEVC);
    const auto packets = readStream(out);
    ASSERT_GE(packets.size(), 25u);
    for (const Bytes& p : packets) feed(p);
    const auto frames = rtsptest::videoPayloads();
    const auto units = cliptest::clipUnits(c.clip);
    ASSERT_EQ(frames.size(), units.size() - 1);  // the last waits for a next frame
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const auto got = withoutParameterSets(nalsOf(frames[i]), c.h265);
        const auto want = withoutParameterSets(nalsOf(units[i].data), c.h265);
        ASSERT_EQ(shape(got, c.h265), shape(want, c.h265));
        EXPECT_TRUE(got == want);
        if (units[i].key) {
            const auto nals = nalsOf(frames[i]);
            ASSERT_FALSE(nals.empty());
            const int first = c.h265 ? (nals[0][0] >> 1) & 0x3F : nals[0][0] & 0x1F;
            EXPECT_EQ(first, c.h265 ? 32 : 7);  // parameter sets lead the key frame
        }
    }
    EXPECT_TRUE(receiver.sizeKnown());
    EXPECT_EQ(receiver.width(), 320);
    EXPECT_EQ(receiver.height(), 240);
}

INSTANTIATE_TEST_SUITE_P(
    Payloaders, GstRoundTrip,
    ::testing::Values(
        RoundTrip{"H264Single", "testsrc2_320x240.h264", false,
                  "rtph264pay mtu=1400 config-interval=-1 aggregate-mode=none"},
        RoundTrip{"H264StapA", "testsrc2_320x240.h264", false,
                  "rtph264pay mtu=1400 config-interval=-1 aggregate-mode=zero-latency"},
        RoundTrip{"H264Mtu4000", "testsrc2_320x240.h264", false,
                  "rtph264pay mtu=4000 config-interval=-1 aggregate-mode=zero-latency"},
        RoundTrip{"H264Slices", "testsrc2_320x240_slices.h264", false,
                  "rtph264pay mtu=1400 config-interval=-1 aggregate-mode=zero-latency"},
        RoundTrip{"H264SlicesSmallMtu", "testsrc2_320x240_slices.h264", false,
                  "rtph264pay mtu=400 config-interval=-1 aggregate-mode=none"},
        RoundTrip{"H265", "testsrc2_320x240.h265", true,
                  "rtph265pay mtu=1400 config-interval=-1 aggregate-mode=zero-latency"},
        RoundTrip{"H265Single", "testsrc2_320x240.h265", true,
                  "rtph265pay mtu=1400 config-interval=-1 aggregate-mode=none"}),
    [](const auto& info) { return std::string(info.param.name); });

// A camera's H.265 stream whose coded size is larger than the shown one:
// the receiver reports the shown size before the first frame goes over.
TEST_F(RtpReceiverTest, H265PayloaderStreamGivesTheCroppedSize) {
    if (!haveGst()) GTEST_SKIP() << "no gst-launch-1.0 or ffmpeg";
    const std::string dir = qyn::test::BinaryPath("/rtp_round_trip");
    std::filesystem::create_directories(dir);
    const std::string mkv = dir + "/h265_1282x722.mkv";
    const std::string out = dir + "/h265_1282x722.rtp";
    const std::string make =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1282x722:rate=25 "
        "-frames:v 3 -c:v libx265 -preset ultrafast -x265-params log-level=error " +
        mkv + " && gst-launch-1.0 -q filesrc location=" + mkv +
        " ! matroskademux ! h265parse ! rtph265pay mtu=1400 config-interval=-1 ! rtpstreampay"
        " ! filesink location=" +
        out;
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    receiver.SetVideoFourCC(CRtpReceiver::kFourCCHEVC);
    for (const Bytes& p : readStream(out)) feed(p);
    ASSERT_TRUE(receiver.sizeKnown());
    EXPECT_EQ(receiver.width(), 1282);
    EXPECT_EQ(receiver.height(), 722);
    std::lock_guard g(rtsptest::record().lock);
    ASSERT_FALSE(rtsptest::record().frames.empty());
    qyn::shfl::View v;
    ASSERT_EQ(qyn::shfl::parse(rtsptest::record().frames.front(), &v), qyn::shfl::Error::kNone);
    EXPECT_TRUE(v.hasFormat);
    EXPECT_EQ(v.width, 1282);
    EXPECT_EQ(v.height, 722);
}

// --- the SPS size against ffprobe -----------------------------------------

struct SpsCase {
    const char* name;
    const char* size;
    const char* options;
    bool h265 = false;
    const char* x265Params = "";  // after log-level=error
};

class SpsAgainstFfprobe : public ::testing::TestWithParam<SpsCase> {};

// Every SPS of a clip from the encoder gives the size ffprobe shows.
TEST_P(SpsAgainstFfprobe, SameSize) {
    if (!cliptest::haveCli()) GTEST_SKIP() << "no ffmpeg";
    const SpsCase& c = GetParam();
    const std::string dir = qyn::test::BinaryPath("/sps_sizes");
    std::filesystem::create_directories(dir);
    const std::string clip = dir + "/" + c.name + (c.h265 ? ".h265" : ".h264");
    const std::string encoder =
        c.h265 ? std::string("libx265 -x265-params log-level=error") + c.x265Params + " -f hevc "
               : std::string("libx264 -f h264 ");
    const std::string make =
        std::string("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=") + c.size +
        ":rate=25 -frames:v 1 -preset ultrafast " + c.options + " -c:v " + encoder + clip;
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    const std::string probe =
        "ffprobe -v error -select_streams v:0 -show_entries "
        "stream=width,height -of csv=p=0 " +
        clip;
    FILE* f = ::popen(probe.c_str(), "r");
    ASSERT_NE(f, nullptr);
    int pw = 0, ph = 0;
    ASSERT_EQ(std::fscanf(f, "%d,%d", &pw, &ph), 2);
    ::pclose(f);
    const auto nals = nalsOf(cliptest::readFile(clip));
    bool found = false;
    for (const Bytes& n : nals) {
        if ((c.h265 ? (n[0] >> 1) & 0x3F : n[0] & 0x1F) != (c.h265 ? 33 : 7)) continue;
        found = true;
        int w = 0, h = 0;
        ASSERT_TRUE(c.h265 ? qyn::ParseH265SpsSize(n, &w, &h) : qyn::ParseSpsSize(n, &w, &h));
        EXPECT_EQ(w, pw);
        EXPECT_EQ(h, ph);
    }
    EXPECT_TRUE(found);
}

INSTANTIATE_TEST_SUITE_P(
    Clips, SpsAgainstFfprobe,
    ::testing::Values(SpsCase{"p240", "320x240", ""}, SpsCase{"p720", "1280x720", ""},
                      SpsCase{"p1080", "1920x1080", ""}, SpsCase{"odd", "322x202", ""},
                      SpsCase{"baseline", "640x360", "-profile:v baseline"},
                      SpsCase{"scalingLists", "640x480", "-profile:v high -x264-params cqm=jvt"},
                      SpsCase{"interlaced", "720x576", "-flags +ildct+ilme -x264-params tff=1"},
                      SpsCase{"yuv444", "352x288", "-pix_fmt yuv444p"}),
    [](const auto& info) { return std::string(info.param.name); });

// libx265 codes whole 16-sample blocks here: most of these sizes come
// through the conformance window, in chroma units of each format.
INSTANTIATE_TEST_SUITE_P(
    H265Clips, SpsAgainstFfprobe,
    ::testing::Values(SpsCase{"h265p240", "320x240", "", true},
                      SpsCase{"h265p1080", "1920x1080", "", true},
                      SpsCase{"h265p2160", "3840x2160", "", true},
                      SpsCase{"h265w642", "642x362", "", true},
                      SpsCase{"h265w1282", "1282x722", "", true},
                      SpsCase{"h265yuv422", "1282x722", "-pix_fmt yuv422p", true},
                      SpsCase{"h265yuv444", "642x362", "-pix_fmt yuv444p", true},
                      SpsCase{"h265gray", "642x362", "-pix_fmt gray", true},
                      SpsCase{"h265tenBit", "642x362", "-pix_fmt yuv420p10le", true},
                      SpsCase{"h265subLayers", "642x362", "", true, ":temporal-layers=1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SpsSize, BitReadersAndBrokenUnits) {
    const Bytes bits = {0b10100110, 0b01000000};  // ue: 0, 1, 2, then se of 3 -> 2
    qyn::BitReader r{bits};
    EXPECT_EQ(qyn::BitReadUe(r), 0u);
    EXPECT_EQ(qyn::BitReadUe(r), 1u);
    EXPECT_EQ(qyn::BitReadUe(r), 2u);
    EXPECT_EQ(qyn::BitReadSe(r), 2);
    EXPECT_FALSE(r.overrun);
    EXPECT_EQ(qyn::BitReadBits(r, 16), 0u);
    EXPECT_TRUE(r.overrun);
    qyn::BitReader zeros{bits};
    const Bytes none(8, 0);
    zeros.bytes = none;
    qyn::BitReadUe(zeros);
    EXPECT_TRUE(zeros.overrun);
    EXPECT_EQ(qyn::RemoveEmulationPrevention(Bytes{0, 0, 3, 1, 0, 0, 3}), (Bytes{0, 0, 1, 0, 0}));
    int w = 0, h = 0;
    EXPECT_FALSE(qyn::ParseSpsSize(Bytes{0x68, 0x42}, &w, &h));  // a PPS
    // Cut before the last size field ends.
    const Bytes sps = makeSps(120, 68, true, 4);
    ASSERT_TRUE(qyn::ParseSpsSize(sps, &w, &h));
    EXPECT_EQ(h, 1080);
    for (std::size_t n = 0; n + 2 < sps.size(); ++n)
        EXPECT_FALSE(qyn::ParseSpsSize(std::span(sps).first(n), &w, &h)) << n;
    // Fields: two rows per map unit, and crop units of two rows.
    ASSERT_TRUE(qyn::ParseSpsSize(makeSps(45, 18, false, 0), &w, &h));
    EXPECT_EQ(w, 720);
    EXPECT_EQ(h, 576);
    ASSERT_TRUE(qyn::ParseSpsSize(makeSps(120, 34, false, 2), &w, &h));
    EXPECT_EQ(h, 1080);
}

struct H265SpsCase {
    const char* name;
    H265Sps sps;
    int width, height;  // 0: refused
};

class H265SpsUnits : public ::testing::TestWithParam<H265SpsCase> {};

// Roads real encoders do not take (sub-layer profiles, separate planes) and
// values out of range; every shorter prefix of a unit is refused.
TEST_P(H265SpsUnits, SizeOrRefusal) {
    const H265SpsCase& c = GetParam();
    const Bytes sps = makeH265Sps(c.sps);
    int w = -1, h = -1;
    EXPECT_EQ(qyn::ParseH265SpsSize(sps, &w, &h), c.width != 0);
    if (c.width != 0) {
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
    for (std::size_t n = 0; n < sps.size(); ++n) {
        // A copy of exactly n bytes: the sanitizers see a read past it.
        const Bytes cut(sps.begin(), sps.begin() + static_cast<long>(n));
        EXPECT_FALSE(qyn::ParseH265SpsSize(cut, &w, &h)) << n;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, H265SpsUnits,
    ::testing::Values(
        H265SpsCase{"Plain", {}, 1920, 1088},
        H265SpsCase{"Window420", {.window = {1, 2, 3, 4}}, 1914, 1074},
        H265SpsCase{"Window422", {.chroma = 2, .window = {1, 2, 3, 4}}, 1914, 1081},
        H265SpsCase{"Window444", {.chroma = 3, .window = {1, 2, 3, 4}}, 1917, 1081},
        H265SpsCase{"Monochrome", {.chroma = 0, .window = {1, 2, 3, 4}}, 1917, 1081},
        H265SpsCase{"SeparatePlanes",
                    {.chroma = 3, .separatePlanes = true, .window = {1, 2, 3, 4}},
                    1917,
                    1081},
        H265SpsCase{
            "SubLayerProfilesAndLevels",
            {.subLayers = 3, .subProfiles = 0b101, .subLevels = 0b110, .window = {0, 0, 0, 4}},
            1920,
            1080},
        H265SpsCase{"SixSubLayers",
                    {.subLayers = 6, .subProfiles = 0b111111, .subLevels = 0b111111},
                    1920,
                    1088},
        H265SpsCase{"LargestSides", {.spsId = 15, .width = 16888, .height = 16888}, 16888, 16888},
        H265SpsCase{"SevenSubLayers", {.subLayers = 7}, 0, 0},
        H265SpsCase{"SpsIdPast15", {.spsId = 16}, 0, 0},
        H265SpsCase{"ChromaFour", {.chroma = 4}, 0, 0},
        H265SpsCase{"ZeroWidth", {.width = 0}, 0, 0},
        H265SpsCase{"ZeroHeight", {.height = 0}, 0, 0},
        H265SpsCase{"WidthPastBound", {.width = 16889}, 0, 0},
        H265SpsCase{"HugeHeight", {.height = 0x7FFFFFFF}, 0, 0},
        H265SpsCase{"WindowTakesTheWidth", {.width = 64, .window = {16, 16, 0, 0}}, 0, 0},
        H265SpsCase{"WindowPastTheHeight", {.window = {0, 0, 0, 0x7FFFFFFF}}, 0, 0},
        H265SpsCase{"PictureParameterSet", {.header = {0x44, 0x01}}, 0, 0},
        H265SpsCase{"H264HeaderByte", {.header = {0x67, 0x01}}, 0, 0},
        H265SpsCase{"EnhancementLayer", {.header = {0x42, 0x09}}, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(H265SpsSize, GarbageIsRefused) {
    int w = 0, h = 0;
    for (const Bytes& garbage :
         {Bytes{}, Bytes{0x42}, Bytes{0x42, 0x01}, Bytes(64, 0), Bytes(64, 0xFF), [] {
              Bytes b(64, 0);
              b[0] = 0x42;
              b[1] = 0x01;
              return b;
          }()}) {
        EXPECT_FALSE(qyn::ParseH265SpsSize(garbage, &w, &h)) << garbage.size();
    }
}

}  // namespace
