// The decoder over the real codecs: every clip against the ffmpeg CLI's
// pictures, codec choice by stream type, the bounded queue, the waits for
// a key frame, and headers that give no usable size.
#include "preview/decode/VideoDecoder.h"

#include "DecodeTestSupport.h"
#include "log/Log.h"
#include "preview/decode/Hisi_VideoCodecH265.h"
#include "support/ClipSupport.h"
#include "support/PreviewFormats.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
}

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <random>

namespace {

using cliptest::Unit;

using decodetest::record;

int streamTypeOf(const std::string& clip) {
    if (clip.ends_with(".mjpeg")) return 2;
    if (clip.ends_with(".h265")) return 3;
    return 1;
}

// A decoder that may take no more threads than it has: a full queue drops
// its oldest frame at once, the last resort of any other.
VideoDecoderTimings noMoreThreads() {
    VideoDecoderTimings timings;
    timings.maxThreads = 1;
    return timings;
}

class ClipTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!cliptest::haveCli()) GTEST_SKIP() << "no ffmpeg CLI";
    }
};

struct ClipCase {
    std::string clip;
    int headerW, headerH;  // the frame header's size
    int outW, outH;        // the pictures expected
    bool yuy2 = true;
};

class EveryPicture : public ClipTest, public ::testing::WithParamInterface<ClipCase> {};

TEST_P(EveryPicture, MatchesTheCliWithinTwo) {
    const auto& c = GetParam();
    auto units = cliptest::clipUnits(c.clip);
    ASSERT_FALSE(units.empty());
    std::vector<std::vector<std::uint8_t>> reference;
    if (c.clip.starts_with("size_switch")) {
        reference = cliptest::cliPicturesByPart(units, c.outW, c.outH);
    } else {
        const bool scaled = c.outW != 320 || c.outH != 240;
        reference = c.yuy2
                        ? cliptest::cliPictures(cliptest::fixture(c.clip), c.outW, c.outH, scaled)
                        : cliptest::cliPictures(cliptest::fixture(c.clip), c.outW, c.outH, scaled,
                                                "bgr24", "vflip");
    }
    ASSERT_EQ(reference.size(), units.size());

    VideoDecoder decoder;
    decoder.setYuy2Output(c.yuy2);
    auto h = qyn::test::InputFormat(c.headerW, c.headerH);
    decoder.setInputFormat(&h);
    for (size_t i = 0; i < units.size(); ++i) {
        auto in = record(units[i], streamTypeOf(c.clip));
        _decode_frameInfo out;
        ASSERT_TRUE(decoder.decode(&in, &out)) << "picture " << i;
        qyn::BitmapInfoHeader output;
        decoder.getOutputFormat(&output);
        ASSERT_EQ(output.biWidth, c.outW);
        ASSERT_EQ(output.biHeight, c.outH);
        EXPECT_EQ(output.biCompression, c.yuy2 ? qyn::fourcc("YUY2") : 0u);
        EXPECT_EQ(out.keyFrame, units[i].key ? 1 : 0);
        EXPECT_LE(cliptest::maxDifference(out.data.get(), out.length, reference[i]), 2)
            << "picture " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clips, EveryPicture,
    ::testing::Values(ClipCase{"testsrc2_320x240.h264", 320, 240, 320, 240},
                      ClipCase{"testsrc2_320x240.h265", 320, 240, 320, 240},
                      ClipCase{"testsrc2_320x240_yuvj420p.mjpeg", 320, 240, 320, 240},
                      ClipCase{"testsrc2_320x240_yuvj422p.mjpeg", 320, 240, 320, 240},
                      // Bottom-up BGR24 for a renderer that declines YUY2.
                      ClipCase{"testsrc2_320x240.h264", 320, 240, 320, 240, false},
                      // Headers without a usable size: the picture's size.
                      ClipCase{"testsrc2_320x240.h264", 0, 0, 320, 240},
                      ClipCase{"testsrc2_320x240.h265", 65535, 65535, 320, 240},
                      ClipCase{"testsrc2_320x240.h264", 321, 240, 320, 240},
                      // Another usable size: scaled in the same pass.
                      ClipCase{"testsrc2_320x240.h264", 640, 480, 640, 480},
                      ClipCase{"testsrc2_320x240_yuvj422p.mjpeg", 640, 480, 640, 480},
                      // The stream grows; the pictures keep the first size.
                      ClipCase{"size_switch_320_to_640.h264", 320, 240, 320, 240},
                      ClipCase{"size_switch_320_to_640.h264", 0, 0, 320, 240}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Frame threads on a small clip (the size limits lowered): each picture
// leaves the codec a few frames after its input, and must still come with
// its own record: number, key flag and bytes all of the same frame.
class FrameThreads : public ClipTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(FrameThreads, EveryPictureComesWithItsOwnRecord) {
    const std::string clip = GetParam();
    const auto units = cliptest::clipUnits(clip);
    ASSERT_GT(units.size(), 10u);
    const auto reference = cliptest::cliPictures(cliptest::fixture(clip), 320, 240, false);
    ASSERT_EQ(reference.size(), units.size());
    FfmpegCodecTimings timings;
    timings.sliceMaxWidth = 16;
    timings.sliceMaxHeight = 16;
    timings.threads = 3;
    std::shared_ptr<CDecodeBase> made;
    VideoDecoder decoder([&](int type) { return made = VideoDecoder::createCodec(type, timings); });
    decoder.setYuy2Output(true);
    auto h = qyn::test::InputFormat(320, 240);
    decoder.setInputFormat(&h);
    std::vector<std::uint32_t> numbers;
    for (size_t i = 0; i < units.size(); ++i) {
        auto in = record(units[i], streamTypeOf(clip), static_cast<std::uint32_t>(i));
        in.time = 1000 + i;
        _decode_frameInfo out;
        if (!decoder.decode(&in, &out)) continue;
        const std::uint32_t n = out.extraWord1;
        ASSERT_LT(n, units.size());
        numbers.push_back(n);
        EXPECT_EQ(out.time, 1000 + n);
        EXPECT_EQ(out.keyFrame, units[n].key ? 1 : 0) << "picture " << n;
        EXPECT_LE(cliptest::maxDifference(out.data.get(), out.length, reference[n]), 2)
            << "picture " << n;
    }
    ASSERT_TRUE(made);
    EXPECT_TRUE(static_cast<FfmpegVideoCodec*>(made.get())->frameThreads());
    // The first key frame gives the first picture; the last two stay in the
    // codec's threads until more input pushes them out.
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.front(), 0u);
    EXPECT_GE(numbers.size(), units.size() - 2);
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
}

INSTANTIATE_TEST_SUITE_P(Clips, FrameThreads,
                         ::testing::Values("testsrc2_320x240.h264", "testsrc2_320x240.h265"),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// Clips with B-frames, on slice threads and (the size limit lowered) on
// frame threads: the codec gives its pictures in display order, some units
// after their own, and every one, the key picture first, comes with the
// record of its unit and FFmpeg's picture of that unit.
struct BFrameCase {
    std::string clip;
    bool frameThreads;
};

class BFrames : public ClipTest, public ::testing::WithParamInterface<BFrameCase> {};

TEST_P(BFrames, EveryPictureFromTheKeyOnInDisplayOrder) {
    const auto& c = GetParam();
    const auto units = cliptest::clipUnits(c.clip);
    ASSERT_GT(units.size(), 10u);
    const auto reference = cliptest::cliPicturesByUnit(cliptest::fixture(c.clip), units, 320, 240);
    ASSERT_EQ(reference.byUnit.size(), units.size());
    // The clip does hold pictures back: its second unit is not its second picture.
    ASSERT_NE(reference.displayOrder[1], 1u);
    FfmpegCodecTimings timings;
    if (c.frameThreads) {
        timings.sliceMaxWidth = 16;
        timings.sliceMaxHeight = 16;
        timings.threads = 3;
    }
    std::shared_ptr<CDecodeBase> made;
    VideoDecoder decoder([&](int type) { return made = VideoDecoder::createCodec(type, timings); });
    decoder.setYuy2Output(true);
    decoder.setQueueLength(100);
    auto h = qyn::test::InputFormat(320, 240);
    decoder.setInputFormat(&h);
    std::vector<size_t> shown;
    std::vector<DecodedPicture> pictures;
    for (size_t i = 0; i < units.size(); ++i) {
        auto in = record(units[i], streamTypeOf(c.clip), static_cast<std::uint32_t>(i));
        in.time = 1000 + i;
        ASSERT_TRUE(decoder.push(std::move(in)));
        ASSERT_TRUE(decoder.decodeNextPictures(pictures));
        for (auto& picture : pictures) {
            _decode_frameInfo out;
            ASSERT_TRUE(decoder.finish(picture, &out));
            const std::uint32_t n = out.extraWord1;
            ASSERT_LT(n, units.size());
            shown.push_back(n);
            EXPECT_EQ(out.time, 1000 + n);
            EXPECT_EQ(out.keyFrame, units[n].key ? 1 : 0) << "unit " << n;
            EXPECT_LE(cliptest::maxDifference(out.data.get(), out.length, reference.byUnit[n]), 2)
                << "unit " << n;
        }
    }
    ASSERT_TRUE(made);
    EXPECT_EQ(static_cast<FfmpegVideoCodec*>(made.get())->frameThreads(), c.frameThreads);
    // What the codec still holds at the clip's end is the only gap.
    ASSERT_GE(shown.size(), units.size() - 6);
    const std::vector<size_t> expected(
        reference.displayOrder.begin(),
        reference.displayOrder.begin() + static_cast<long>(shown.size()));
    EXPECT_EQ(shown, expected);
}

INSTANTIATE_TEST_SUITE_P(Clips, BFrames,
                         ::testing::Values(BFrameCase{"testsrc2_320x240_bframes2.h264", false},
                                           BFrameCase{"testsrc2_320x240_bframes2.h264", true},
                                           BFrameCase{"testsrc2_320x240_bframes3.h265", false},
                                           BFrameCase{"testsrc2_320x240_bframes3.h265", true}),
                         [](const auto& info) {
                             return std::string(info.param.clip.ends_with("h265") ? "H265"
                                                                                  : "H264") +
                                    (info.param.frameThreads ? "FrameThreads" : "SliceThreads");
                         });

// Open GOPs with parameter sets before each key picture (an H.265 CRA, an
// H.264 I picture with a recovery point): after a queue drop decoding
// resumes at a key picture whose leading pictures refer to pictures the
// drop lost. None of them is shown; every picture shown is FFmpeg's picture
// of its unit, those the codec held from before the drop included.
struct OpenGopCase {
    std::string clip;
    size_t units;
    size_t key;  // the key unit among the 11 the queue keeps (19 to 29)
    std::vector<size_t> leading;
    bool frameThreads;
};

void PrintTo(const OpenGopCase& c, std::ostream* os) {
    *os << c.clip << (c.frameThreads ? " frame threads" : " slice threads");
}

class OpenGopDrop : public ClipTest, public ::testing::WithParamInterface<OpenGopCase> {};

TEST_P(OpenGopDrop, NoLeadingPictureOfTheResumingCraIsShown) {
    const OpenGopCase& c = GetParam();
    const std::string clip = c.clip;
    const int streamType = streamTypeOf(clip);
    const auto units = cliptest::clipUnits(clip);
    ASSERT_EQ(units.size(), c.units);
    const auto reference = cliptest::cliPicturesByUnit(cliptest::fixture(clip), units, 320, 240);
    ASSERT_EQ(reference.byUnit.size(), units.size());
    FfmpegCodecTimings timings;
    if (c.frameThreads) {
        timings.sliceMaxWidth = 16;
        timings.sliceMaxHeight = 16;
        timings.threads = 3;
    }
    VideoDecoder decoder([&](int type) { return VideoDecoder::createCodec(type, timings); },
                         noMoreThreads());
    decoder.setYuy2Output(true);
    auto h = qyn::test::InputFormat(320, 240);
    decoder.setInputFormat(&h);
    std::vector<size_t> shown;
    std::vector<DecodedPicture> pictures;
    auto decodeQueued = [&] {
        while (decoder.queuedFrames() > 0) {
            ASSERT_TRUE(decoder.decodeNextPictures(pictures));
            for (auto& picture : pictures) {
                _decode_frameInfo out;
                ASSERT_TRUE(decoder.finish(picture, &out));
                const std::uint32_t n = out.extraWord1;
                ASSERT_LT(n, units.size());
                shown.push_back(n);
                EXPECT_LE(cliptest::maxDifference(out.data.get(), out.length, reference.byUnit[n]),
                          2)
                    << "unit " << n;
            }
        }
    };
    auto push = [&](size_t i) {
        auto r = record(units[i], streamType, static_cast<std::uint32_t>(i));
        // H.264's key pictures are those with parameter sets, as the
        // receivers flag them.
        if (i == c.key) r.keyFrame = 1;
        ASSERT_TRUE(decoder.push(std::move(r)));
    };
    // The first GOP decodes; a burst then overflows the queue, which keeps
    // the 11 newest: units 19 to 29, a key unit among them with its leading
    // pictures.
    for (size_t i = 0; i < 6; ++i) push(i);
    decodeQueued();
    const size_t beforeBurst = shown.size();
    for (size_t i = 6; i < 30; ++i) push(i);
    ASSERT_EQ(decoder.queuedFrames(), 11u);
    decodeQueued();
    for (size_t i = 30; i < units.size(); ++i) {
        push(i);
        decodeQueued();
    }
    if (streamType == 3) {
        ASSERT_TRUE(units[c.key].key);
    }
    ASSERT_FALSE(units[c.leading.front()].key);
    for (size_t leading : c.leading)
        EXPECT_EQ(std::count(shown.begin(), shown.end(), leading), 0) << "unit " << leading;
    // The key picture and what follows it are shown, and what the codec
    // held from before the burst came out first.
    EXPECT_NE(std::find(shown.begin(), shown.end(), c.key), shown.end());
    EXPECT_NE(std::find(shown.begin(), shown.end(), c.leading.back() + 1), shown.end())
        << ::testing::PrintToString(shown);
    EXPECT_GT(shown.size(), beforeBurst);
    EXPECT_NE(std::find(shown.begin(), shown.end(), 5u), shown.end());
}

INSTANTIATE_TEST_SUITE_P(
    Threads, OpenGopDrop,
    ::testing::Values(
        OpenGopCase{"testsrc2_320x240_open_gop.h265", 48, 21, {22, 23, 24}, false},
        OpenGopCase{"testsrc2_320x240_open_gop.h265", 48, 21, {22, 23, 24}, true},
        OpenGopCase{"testsrc2_320x240_open_gop_bframes.h264", 72, 22, {23, 24}, false},
        OpenGopCase{"testsrc2_320x240_open_gop_bframes.h264", 72, 22, {23, 24}, true}),
    [](const auto& info) {
        return std::string(info.param.clip.ends_with("h265") ? "" : "H264") +
               (info.param.frameThreads ? "FrameThreads" : "SliceThreads");
    });

// Counts the codecs the decoder makes, by stream type.
struct CountingFactory {
    std::mutex lock;
    std::vector<int> made;
    std::vector<FfmpegVideoCodec::Kind> kinds;
    VideoDecoder::CodecFactory factory() {
        return [this](int type) {
            auto codec = VideoDecoder::createCodec(type);
            std::lock_guard<std::mutex> g(lock);
            made.push_back(type);
            kinds.push_back(static_cast<FfmpegVideoCodec*>(codec.get())->kind());
            return codec;
        };
    }
};

using Kind = FfmpegVideoCodec::Kind;
struct StreamTypeCase {
    std::vector<int> types;
    std::vector<Kind> kinds;
};

class StreamTypes : public ::testing::TestWithParam<StreamTypeCase> {};

TEST_P(StreamTypes, EachChangeOpensTheCodecOfTheType) {
    CountingFactory counting;
    VideoDecoder decoder(counting.factory());
    auto h = qyn::test::InputFormat(320, 240);
    decoder.setInputFormat(&h);
    Unit garbage{{0, 0, 0, 1, 0x65, 1, 2, 3}, true};
    for (int type : GetParam().types) {
        auto in = record(garbage, type);
        _decode_frameInfo out;
        (void)decoder.decode(&in, &out);  // fails: opening is what counts
    }
    EXPECT_EQ(counting.kinds, GetParam().kinds);
}

INSTANTIATE_TEST_SUITE_P(Table, StreamTypes,
                         ::testing::Values(StreamTypeCase{{3, 3}, {Kind::H265}},
                                           StreamTypeCase{{3, 1}, {Kind::H265, Kind::H264}},
                                           StreamTypeCase{{0, 1, 255},
                                                          {Kind::H264, Kind::H264, Kind::H264}},
                                           StreamTypeCase{{2, 2}, {Kind::Mjpeg}}));

TEST(StreamTypes, OpenWritesTheFourCcAndLogsTheFormats) {
    auto dir = std::filesystem::temp_directory_path() / ("qyn-dec-log-" + std::to_string(getpid()));
    GetLogInstance()->SetLogFolder(dir.string());
    GetLogInstance()->SetLevel(1);
    struct Case {
        int type;
        const char* fourcc;
    };
    for (auto c : {Case{2, "IJPG"}, Case{3, "H265"}, Case{1, "H264"}, Case{200, "H264"}}) {
        VideoDecoder decoder;
        decoder.setYuy2Output(true);
        auto h = qyn::test::InputFormat(320, 240);
        decoder.setInputFormat(&h);
        ASSERT_TRUE(decoder.open(c.type));
        qyn::BitmapInfoHeader in, out;
        decoder.getInputFormat(&in);
        decoder.getOutputFormat(&out);
        EXPECT_EQ(in.biCompression, qyn::fourcc(c.fourcc[0], c.fourcc[1], c.fourcc[2], c.fourcc[3]))
            << c.type;
        EXPECT_EQ(out.biCompression, qyn::fourcc("YUY2"));
        EXPECT_EQ(out.biSizeImage, 320u * 240u * 2u);
    }
    std::ifstream log(GetLogInstance()->CurrentFile());
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    const std::string expected =
        "decodeType: 2, inputInfo: 320, 240, 16, " + std::to_string(qyn::fourcc("IJPG")) +
        ", outputInfo: 320, 240, 16, " + std::to_string(qyn::fourcc("YUY2"));
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    GetLogInstance()->SetLevel(2);
    std::filesystem::remove_all(dir);
}

_input_frameInfo passThrough(std::uint8_t type, std::uint32_t number, std::uint32_t length) {
    _input_frameInfo r;
    r.frameType = type;
    r.extraWord1 = number;
    r.extraWord2 = number * 2;
    r.time = number * 40000ull;
    r.keyFrame = 1;
    r.length = length;
    r.data = qyn::newBytes(length);
    for (std::uint32_t i = 0; i < length; ++i) r.data[i] = static_cast<std::uint8_t>(number + i);
    return r;
}

TEST(Queue, FifteenPushesKeepTheElevenNewest) {
    VideoDecoder decoder;
    for (std::uint32_t i = 0; i < 15; ++i) {
        auto r = passThrough(kFramePassThrough, i, 8);
        EXPECT_TRUE(decoder.push(&r));
        EXPECT_EQ(r.data[0], static_cast<std::uint8_t>(i));  // the caller keeps its bytes
    }
    EXPECT_EQ(decoder.queuedFrames(), 11u);
    for (std::uint32_t expected = 4; expected < 15; ++expected) {
        _decode_frameInfo out;
        ASSERT_TRUE(decoder.decodeNext(&out));
        EXPECT_EQ(out.extraWord1, expected);
    }
    _decode_frameInfo out;
    EXPECT_FALSE(decoder.decodeNext(&out));
}

struct PassCase {
    std::uint8_t type;
    std::uint32_t length;
    bool ok;
    std::uint32_t outLength;
};

class FrameTypes : public ::testing::TestWithParam<PassCase> {};

TEST_P(FrameTypes, PassThroughWithoutACodec) {
    const auto& c = GetParam();
    CountingFactory counting;
    VideoDecoder decoder(counting.factory());
    auto in = passThrough(c.type, 7, c.length);
    _decode_frameInfo out;
    ASSERT_EQ(decoder.decode(&in, &out), c.ok);
    EXPECT_TRUE(counting.made.empty());
    if (!c.ok) return;
    EXPECT_EQ(out.frameType, c.type);
    EXPECT_EQ(out.keyFrame, 0);
    EXPECT_EQ(out.extraWord1, 7u);
    EXPECT_EQ(out.extraWord2, 14u);
    EXPECT_EQ(out.time, 280000u);
    ASSERT_EQ(out.length, c.outLength);
    EXPECT_TRUE(std::equal(out.data.get(), out.data.get() + out.length, in.data.get()));
}

INSTANTIATE_TEST_SUITE_P(Table, FrameTypes,
                         ::testing::Values(PassCase{kFrameAudio, 320, true, 320},
                                           PassCase{kFramePassThrough, 12, true, 12},
                                           PassCase{kFrameFormat, 64, true, 40},
                                           PassCase{kFrameFormat, 20, false, 0},  // short
                                           PassCase{4, 16, false, 0}, PassCase{9, 16, false, 0},
                                           PassCase{2, 16, false, 0}));

class H264Clip : public ClipTest {
protected:
    void SetUp() override {
        ClipTest::SetUp();
        units = cliptest::clipUnits("testsrc2_320x240.h264");
        ASSERT_EQ(units.size(), 25u);
        ASSERT_TRUE(units[0].key);
        decoder.setYuy2Output(true);
        auto h = qyn::test::InputFormat(320, 240);
        decoder.setInputFormat(&h);
    }
    bool decodeUnit(size_t i) {
        auto in = record(units[i], 1, static_cast<std::uint32_t>(i));
        _decode_frameInfo out;
        return decoder.decode(&in, &out);
    }
    std::vector<Unit> units;
    VideoDecoder decoder{{}, noMoreThreads()};
};

TEST_F(H264Clip, StartMidGopGivesNothingBeforeTheIdr) {
    for (size_t i = 10; i < 25; ++i) EXPECT_FALSE(decodeUnit(i)) << i;
    for (size_t i = 0; i < 25; ++i) EXPECT_TRUE(decodeUnit(i)) << i;
}

TEST_F(H264Clip, AfterAQueueDropNothingUntilAKeyFrame) {
    ASSERT_TRUE(decodeUnit(0));
    for (std::uint32_t i = 1; i < 16; ++i) {
        auto in = record(units[i], 1, i);
        EXPECT_TRUE(decoder.push(&in));
    }
    EXPECT_EQ(decoder.queuedFrames(), 11u);
    _decode_frameInfo out;
    while (decoder.queuedFrames() > 0) EXPECT_FALSE(decoder.decodeNext(&out));
    auto idr = record(units[0], 1, 0);
    EXPECT_TRUE(decoder.push(&idr));
    auto next = record(units[1], 1, 1);
    EXPECT_TRUE(decoder.push(&next));
    EXPECT_TRUE(decoder.decodeNext(&out));
    EXPECT_EQ(out.keyFrame, 1);
    EXPECT_TRUE(decoder.decodeNext(&out));
}

// A burst that fills the queue while the codec may take more threads: no
// frame is dropped, and more threads are asked for and taken at once (the
// frames since the key frame are given to the new codec again, not waited
// out to the next key frame); the queue's own bound comes back once it is
// short again.
TEST_F(ClipTest, AFullQueueAsksForThreadsBeforeItDrops) {
    const auto units = cliptest::clipUnits("testsrc2_320x240.h264");
    ASSERT_EQ(units.size(), 25u);
    VideoDecoderTimings timings;
    timings.maxThreads = 2;
    VideoDecoder decoder({}, timings);
    decoder.setYuy2Output(true);
    auto h = qyn::test::InputFormat(320, 240);
    decoder.setInputFormat(&h);
    auto push = [&](std::uint32_t i) {
        auto in = record(units[i % 25], 1, i);
        ASSERT_TRUE(decoder.push(&in));
    };
    _decode_frameInfo out;
    push(0);
    ASSERT_TRUE(decoder.decodeNext(&out));
    ASSERT_EQ(decoder.decodeThreads(), 1);
    for (std::uint32_t i = 1; i < 25; ++i) push(i);
    EXPECT_EQ(decoder.queuedFrames(), 24u);
    EXPECT_EQ(decoder.queueBound(), 100);
    // Two threads before the next key frame, which give each picture a
    // frame later: a call may give none, and the next the newest of two.
    std::vector<std::uint32_t> shown;
    std::vector<int> threads;
    while (decoder.queuedFrames() > 0) {
        if (decoder.decodeNext(&out)) shown.push_back(out.extraWord1);
        threads.push_back(decoder.decodeThreads());
    }
    ASSERT_EQ(threads.size(), 24u);
    EXPECT_EQ(threads.back(), 2) << ::testing::PrintToString(threads);
    EXPECT_GE(shown.size(), 12u);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), 1u);
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << ::testing::PrintToString(shown);
    EXPECT_EQ(decoder.queueBound(), 10);
    // And on at the next key frame, on the same threads.
    for (std::uint32_t i = 25; i < 30; ++i) push(i);
    shown.clear();
    while (decoder.queuedFrames() > 0)
        if (decoder.decodeNext(&out)) shown.push_back(out.extraWord1);
    ASSERT_GE(shown.size(), 3u);
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << ::testing::PrintToString(shown);
    EXPECT_EQ(decoder.decodeThreads(), 2);
    EXPECT_EQ(decoder.queueBound(), 10);
}

// A loss noted on the way lies after the frames pushed before it: those
// still queued are decoded, and only what comes after waits for a key frame.
TEST_F(H264Clip, ALossNoticeKeepsTheFramesQueuedBeforeIt) {
    for (std::uint32_t i = 0; i < 4; ++i) {
        auto in = record(units[i], 1, i);
        ASSERT_TRUE(decoder.push(&in));
    }
    _decode_frameInfo out;
    ASSERT_TRUE(decoder.decodeNext(&out));
    decoder.noteLostFrames();
    auto afterLoss = record(units[6], 1, 6);
    ASSERT_TRUE(decoder.push(&afterLoss));
    auto key = record(units[0], 1, 0);
    ASSERT_TRUE(decoder.push(&key));
    for (std::uint32_t i = 1; i < 4; ++i) {
        EXPECT_TRUE(decoder.decodeNext(&out)) << "unit " << i;
        EXPECT_EQ(out.extraWord1, i);
    }
    EXPECT_FALSE(decoder.decodeNext(&out)) << "unit 6 follows the loss";
    EXPECT_TRUE(decoder.decodeNext(&out));
    EXPECT_EQ(out.keyFrame, 1);
}

TEST_F(H264Clip, TruncatedAndGarbageUnitsFailWithoutOverrun) {
    // A key frame cut short, then garbage units flagged as key frames.
    Unit cut{{units[0].data.begin(), units[0].data.begin() + units[0].data.size() / 3}, true};
    auto in = record(cut, 1);
    _decode_frameInfo out;
    EXPECT_FALSE(decoder.decode(&in, &out));
    std::mt19937 random(7);
    for (int n = 0; n < 20; ++n) {
        Unit garbage{{0, 0, 0, 1}, true};
        for (int i = 0; i < 200 + n * 37; ++i)
            garbage.data.push_back(static_cast<std::uint8_t>(random()));
        auto g = record(garbage, 1);
        EXPECT_FALSE(decoder.decode(&g, &out));
    }
    // Still usable afterwards.
    EXPECT_TRUE(decodeUnit(0));
    EXPECT_TRUE(decodeUnit(1));
}

// The codec's own report is the last guard: a picture it had to conceal (a
// slice missing) is not shown, nor any after it up to the next key frame;
// a clean stream keeps every picture.
TEST_F(ClipTest, AConcealedPictureWaitsForTheNextKeyFrame) {
    const auto units = cliptest::clipUnits("testsrc2_320x240_slices_gop10.h264");
    ASSERT_GE(units.size(), 12u);
    ASSERT_TRUE(units[0].key);
    ASSERT_TRUE(units[10].key);
    // The unit without its last slice.
    const auto withoutLastSlice = [](const Unit& unit) {
        std::size_t last = 0;
        for (std::size_t i = 0; i + 4 < unit.data.size(); ++i) {
            const int type = unit.data[i + 3] & 0x1F;
            if (unit.data[i] == 0 && unit.data[i + 1] == 0 && unit.data[i + 2] == 1 &&
                (type == 1 || type == 5))
                last = i > 0 && unit.data[i - 1] == 0 ? i - 1 : i;
        }
        return Unit{{unit.data.begin(), unit.data.begin() + static_cast<long>(last)}, unit.key};
    };
    for (const int damaged : {-1, 4}) {
        SCOPED_TRACE(damaged);
        VideoDecoder decoder;
        decoder.setYuy2Output(true);
        auto h = qyn::test::InputFormat(320, 240);
        decoder.setInputFormat(&h);
        for (std::size_t i = 0; i < 12; ++i) {
            const Unit unit =
                static_cast<int>(i) == damaged ? withoutLastSlice(units[i]) : units[i];
            auto in = record(unit, 1, static_cast<std::uint32_t>(i));
            _decode_frameInfo out;
            const bool shown = damaged < 0 || i < 4 || i >= 10;
            EXPECT_EQ(decoder.decode(&in, &out), shown) << "unit " << i;
        }
    }
}

TEST(H265, NoPictureIsAFailureAndTheFailureTextsFollowTheCode) {
    VideoDecoder decoder;
    auto h = qyn::test::InputFormat(320, 240);
    decoder.setInputFormat(&h);
    decoder.setYuy2Output(true);
    // A parameter set alone gives no picture.
    auto units = cliptest::clipUnits("testsrc2_320x240.h265");
    ASSERT_FALSE(units.empty());
    const auto& first = units[0].data;
    size_t slice = 4;
    while (slice + 4 < first.size() &&
           !(first[slice] == 0 && first[slice + 1] == 0 && first[slice + 2] == 1 &&
             ((first[slice + 3] >> 1) & 0x3F) < 32))
        ++slice;
    Unit headersOnly{{first.begin(), first.begin() + static_cast<long>(slice)}, true};
    auto in = record(headersOnly, 3);
    _decode_frameInfo out;
    EXPECT_FALSE(decoder.decode(&in, &out));
    EXPECT_STREQ(CHisi_VideoCodecH265::failureText(AVERROR(EINVAL)),
                 L"IHW265D_DecodeAU failed IHW265D_INVALID_ARGUMENT");
    EXPECT_STREQ(CHisi_VideoCodecH265::failureText(1),
                 L"IHW265D_DecodeAU failed IHW265D_DECODER_NOT_CREATE");
    EXPECT_STREQ(CHisi_VideoCodecH265::failureText(AVERROR_INVALIDDATA),
                 L"IHW265D_DecodeAU failed %d");
}

}  // namespace
