// Whole pictures missing before the decoder, with no receiver to tell it:
// the library conceals a lost reference without a word, so the decoder's
// own reading of the codec's rules must drop every picture decoded without
// it, up to the next key unit. Clean streams, from the clips and from the
// encoders' many modes (B-pyramids, intra refresh, open GOPs, slices,
// weighted prediction), lose no picture; streams missing whole units show
// only pictures equal to FFmpeg's picture of the same unit.
#include "preview/decode/VideoDecoder.h"

#include "DecodeTestSupport.h"
#include "support/ClipSupport.h"
#include "support/PreviewFormats.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using cliptest::Unit;
using decodetest::record;

// An H.264 unit a receiver takes for a key unit: an IDR picture, or one
// after a recovery point SEI.
bool recoveryPoint(const std::vector<std::uint8_t>& d) {
    for (size_t i = 0; i + 4 < d.size(); ++i) {
        if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1) continue;
        if ((d[i + 3] & 0x1F) != 6) continue;
        // The SEI's messages: type and size, each in bytes of 255 and a rest.
        size_t at = i + 4;
        while (at < d.size() && d[at] != 0x80) {
            int type = 0, size = 0;
            while (at < d.size() && d[at] == 0xFF) type += d[at++];
            if (at >= d.size()) break;
            type += d[at++];
            while (at < d.size() && d[at] == 0xFF) size += d[at++];
            if (at >= d.size()) break;
            size += d[at++];
            if (type == 6) return true;
            at += static_cast<size_t>(size);
        }
    }
    return false;
}

struct Stream {
    std::vector<Unit> units;
    cliptest::UnitPictures reference;
    bool h265 = false;
};

struct Source {
    std::string name;
    // A fixture's file name, or the encoder and its options for the ffmpeg CLI.
    std::string fixture;
    std::string encoder;
    bool h265 = false;
};

void PrintTo(const Source& s, std::ostream* os) {
    *os << s.name;
}

const std::vector<Source>& sources() {
    static const std::vector<Source> all = {
        {"Clip264", "testsrc2_320x240.h264", "", false},
        {"Clip264BFrames", "testsrc2_320x240_bframes2.h264", "", false},
        {"Clip264IntraRefresh", "testsrc2_320x240_intra_refresh.h264", "", false},
        {"Clip264OpenGop", "testsrc2_320x240_open_gop_bframes.h264", "", false},
        {"Clip264Slices", "testsrc2_320x240_slices.h264", "", false},
        {"Clip264SlicesGop10", "testsrc2_320x240_slices_gop10.h264", "", false},
        {"Clip264Quadrants", "quadrants_320x240.h264", "", false},
        {"Clip265", "testsrc2_320x240.h265", "", true},
        {"Clip265BFrames", "testsrc2_320x240_bframes3.h265", "", true},
        {"Clip265OpenGop", "testsrc2_320x240_open_gop.h265", "", true},
        {"X264Pyramid", "", "libx264 -bf 3 -refs 3 -x264-params b-pyramid=normal:keyint=30", false},
        {"X264StrictPyramidWeighted", "",
         "libx264 -bf 2 -refs 4 -x264-params b-pyramid=strict:weightp=2:keyint=40", false},
        {"X264IntraRefresh", "", "libx264 -bf 0 -x264-params intra-refresh=1:keyint=20", false},
        {"X264OpenGop", "", "libx264 -bf 2 -x264-params open-gop=1:keyint=20:scenecut=0", false},
        {"X264Slices", "", "libx264 -bf 2 -x264-params slices=4:keyint=20", false},
        {"X264Baseline", "", "libx264 -profile:v baseline -refs 2 -x264-params keyint=20", false},
        {"X264ZeroLatency", "", "libx264 -tune zerolatency -x264-params keyint=25", false},
        {"X265Pyramid", "", "libx265 -x265-params log-level=error:bframes=4:b-pyramid=1:keyint=30",
         true},
        {"X265OpenGop", "",
         "libx265 -x265-params "
         "log-level=error:bframes=3:open-gop=1:keyint=20:repeat-headers=1:scenecut=0",
         true},
        {"X265ZeroLatency", "", "libx265 -tune zerolatency -x265-params log-level=error:keyint=25",
         true},
    };
    return all;
}

// The stream of a source, its key units flagged as the receivers flag
// them, and FFmpeg's picture of each unit; made once.
const Stream& streamOf(const Source& source) {
    static std::map<std::string, Stream> made;
    const auto found = made.find(source.name);
    if (found != made.end()) return found->second;
    std::string path;
    std::filesystem::path temporary;
    if (!source.fixture.empty()) {
        path = cliptest::fixture(source.fixture);
    } else {
        temporary = std::filesystem::temp_directory_path() /
                    ("qyn-refloss-" + std::to_string(getpid()) + "-" + source.name +
                     (source.h265 ? ".h265" : ".h264"));
        path = temporary.string();
        const std::string cmd =
            "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
            "testsrc2=size=320x240:rate=25 -frames:v 60 -pix_fmt yuv420p -c:v " +
            source.encoder + (source.h265 ? " -f hevc '" : " -f h264 '") + path + "'";
        if (std::system(cmd.c_str()) != 0) return made[source.name];
    }
    Stream s;
    s.h265 = source.h265;
    s.units = cliptest::splitAnnexB(cliptest::readFile(path), source.h265);
    if (!source.h265)
        for (auto& u : s.units) u.key = u.key || recoveryPoint(u.data);
    s.reference = cliptest::cliPicturesByUnit(path, s.units, 320, 240);
    if (!temporary.empty()) std::filesystem::remove(temporary);
    return made[source.name] = std::move(s);
}

struct Outcome {
    std::vector<size_t> shown;  // units whose pictures were shown, in order
    std::vector<size_t> wrong;  // of those, the units whose picture was not FFmpeg's
};

// Decodes the stream's units but those removed, then the whole stream once
// more (numbered after it), so that the codec gives all it held of the
// first pass; only the first pass's pictures are kept.
Outcome decodeWithout(const Stream& s, const std::set<size_t>& removed, bool frameThreads) {
    FfmpegCodecTimings timings;
    if (frameThreads) {
        timings.sliceMaxWidth = 16;
        timings.sliceMaxHeight = 16;
        timings.threads = 3;
    }
    VideoDecoderTimings decoderTimings;
    decoderTimings.maxThreads = 1;  // no switch of codecs midway
    VideoDecoder decoder([&](int type) { return VideoDecoder::createCodec(type, timings); },
                         decoderTimings);
    decoder.setYuy2Output(true);
    decoder.setQueueLength(1000);
    auto h = qyn::test::InputFormat(320, 240);
    decoder.setInputFormat(&h);
    const int streamType = s.h265 ? 3 : 1;
    const size_t n = s.units.size();
    Outcome outcome;
    std::vector<DecodedPicture> pictures;
    for (size_t i = 0; i < 2 * n; ++i) {
        if (i < n && removed.count(i)) continue;
        auto in = record(s.units[i % n], streamType, static_cast<std::uint32_t>(i));
        EXPECT_TRUE(decoder.push(std::move(in)));
        EXPECT_TRUE(decoder.decodeNextPictures(pictures));
        for (auto& picture : pictures) {
            _decode_frameInfo out;
            EXPECT_TRUE(decoder.finish(picture, &out));
            const size_t k = out.extraWord1;
            if (k >= n) continue;
            outcome.shown.push_back(k);
            if (cliptest::maxDifference(out.data.get(), out.length, s.reference.byUnit[k]) > 2)
                outcome.wrong.push_back(k);
        }
    }
    return outcome;
}

class StreamTest : public ::testing::TestWithParam<Source> {
protected:
    void SetUp() override {
        if (!cliptest::haveCli()) GTEST_SKIP() << "no ffmpeg CLI";
    }
    const Stream& stream() {
        const Stream& s = streamOf(GetParam());
        EXPECT_GT(s.units.size(), 20u);
        EXPECT_EQ(s.reference.byUnit.size(), s.units.size());
        return s;
    }
};

std::string sourceName(const ::testing::TestParamInfo<Source>& info) {
    return info.param.name;
}

// Every picture of a clean stream is shown, in FFmpeg's order, on one
// thread and on frame threads.
class CleanStream : public StreamTest {};

TEST_P(CleanStream, KeepsEveryPicture) {
    const Stream& s = stream();
    if (s.reference.byUnit.size() != s.units.size()) return;
    for (const bool frameThreads : {false, true}) {
        SCOPED_TRACE(frameThreads ? "frame threads" : "one thread");
        const Outcome o = decodeWithout(s, {}, frameThreads);
        EXPECT_EQ(o.wrong, std::vector<size_t>{});
        EXPECT_EQ(o.shown, s.reference.displayOrder);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, CleanStream, ::testing::ValuesIn(sources()), sourceName);

// The first reference picture after each of the first two key units taken
// out whole: nothing wrong is shown, and pictures show again from the next
// key unit on.
class WholeUnitLost : public StreamTest {};

TEST_P(WholeUnitLost, ShowsNothingWrongAndResumesAtTheNextKey) {
    const Stream& s = stream();
    if (s.reference.byUnit.size() != s.units.size()) return;
    std::vector<size_t> keys;
    for (size_t i = 0; i < s.units.size(); ++i)
        if (s.units[i].key) keys.push_back(i);
    for (size_t k = 0; k < std::min<size_t>(keys.size(), 2); ++k) {
        const size_t lost = keys[k] + 1;
        if (lost >= s.units.size() || s.units[lost].key) continue;
        SCOPED_TRACE("unit " + std::to_string(lost) + " lost");
        for (const bool frameThreads : {false, true}) {
            SCOPED_TRACE(frameThreads ? "frame threads" : "one thread");
            const Outcome o = decodeWithout(s, {lost}, frameThreads);
            EXPECT_EQ(o.wrong, std::vector<size_t>{});
            // From the next key unit on (an intra refresh's key picture
            // is whole only at its recovery point, some units later).
            if (k + 1 < keys.size()) {
                EXPECT_TRUE(std::any_of(o.shown.begin(), o.shown.end(),
                                        [&](size_t u) { return u >= keys[k + 1]; }))
                    << "a picture from the next key unit " << keys[k + 1] << " on is shown";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, WholeUnitLost, ::testing::ValuesIn(sources()), sourceName);

// Random whole units taken out of random clean streams: every picture shown
// is FFmpeg's picture of its unit. Fixed seeds; a failing round prints its
// own.
class RandomLosses : public ::testing::TestWithParam<bool> {};

TEST_P(RandomLosses, EveryShownPictureIsItsUnits) {
    if (!cliptest::haveCli()) GTEST_SKIP() << "no ffmpeg CLI";
    const bool h265 = GetParam();
    std::vector<Source> pool;
    for (const auto& s : sources())
        if (s.h265 == h265) pool.push_back(s);
    const std::uint32_t first = h265 ? 26500 : 26400;
    for (std::uint32_t round = 0; round < 40; ++round) {
        const std::uint32_t seed = first + round;
        std::mt19937 random(seed);
        const Source& source = pool[random() % pool.size()];
        const Stream& s = streamOf(source);
        ASSERT_EQ(s.reference.byUnit.size(), s.units.size()) << source.name;
        std::set<size_t> removed;
        const size_t count = 1 + random() % 3;
        while (removed.size() < count) removed.insert(random() % s.units.size());
        const bool frameThreads = random() % 2 == 0;
        const Outcome o = decodeWithout(s, removed, frameThreads);
        ASSERT_EQ(o.wrong, std::vector<size_t>{})
            << "seed " << seed << ": " << source.name << " without units "
            << ::testing::PrintToString(removed) << (frameThreads ? " on frame threads" : "");
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, RandomLosses, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "H265" : "H264"; });

}  // namespace
