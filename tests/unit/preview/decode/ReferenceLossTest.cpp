// Whole pictures missing before the decoder, with no receiver to tell it:
// the library conceals a lost reference without a word, so the decoder's
// own reading of the codec's rules must drop every picture decoded without
// it, up to the next key unit. Clean streams, from the clips and from the
// encoders' many modes (B-pyramids, intra refresh, open GOPs, slices,
// weighted prediction, other sizes), lose no picture; streams missing whole
// units, or slices of a unit (its first among them), show only pictures
// equal to FFmpeg's picture of the same unit. The rules
// themselves on units written bit by bit: the cases no encoder here makes
// (a marking that resets frame_num, gaps allowed, long-term pictures, the
// leading pictures of a CRA, order counts past their range).
#include "preview/decode/VideoDecoder.h"

#include "preview/decode/ReferenceLoss.h"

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
    int width = 320, height = 240;
};

// Decodes one unit in decoding order and expects the picture of unit i.
void expectShowsUnit(FfmpegVideoCodec& codec, const std::vector<std::uint8_t>& data,
                     const Stream& s, size_t i, std::vector<std::uint8_t>* picture) {
    int length = 0;
    ASSERT_EQ(codec.decode(data.data(), static_cast<int>(data.size()), picture->data(), &length, 0),
              0)
        << "unit " << i;
    EXPECT_LE(cliptest::maxDifference(picture->data(), static_cast<size_t>(length),
                                      s.reference.byUnit[i]),
              2)
        << "unit " << i;
}

// The indices of a stream's key units, in order.
std::vector<size_t> keyUnits(const Stream& s) {
    std::vector<size_t> keys;
    for (size_t i = 0; i < s.units.size(); ++i)
        if (s.units[i].key) keys.push_back(i);
    return keys;
}

struct Source {
    std::string name;
    // A fixture's file name, or the encoder and its options for the ffmpeg
    // CLI, or a maker of the stream (what no encoder here writes).
    std::string fixture;
    std::string encoder;
    bool h265 = false;
    std::vector<std::uint8_t> (*made)() = nullptr;
    // The encoder's pictures: their size and count.
    int width = 320, height = 240;
    int frames = 60;
};

template <std::uint32_t kDepth>
std::vector<std::uint8_t> h265PcmSlicesStream();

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
        // Slices of one CTU row or more, wavefronts on (x265's default).
        {"X265SlicesWavefronts", "",
         "libx265 -x265-params log-level=error:slices=3:wpp=1:bframes=2:keyint=20", true},
        // Slices with neither wavefronts nor tiles: the headers tell not
        // where a segment ends.
        {"H265SlicesOnly", "", "", true, &h265PcmSlicesStream<8>},
        {"H265SlicesOnly10Bit", "", "", true, &h265PcmSlicesStream<10>},
    };
    return all;
}

// Streams of other sizes, in four slices a picture (x265 with its default
// wavefronts), for the cases of slices lost and for clean streams; a 1080p
// one of few pictures.
const std::vector<Source>& sizedSlicedSources() {
    static const std::vector<Source> all = {
        {"X264SlicesCif", "", "libx264 -bf 2 -x264-params slices=4:keyint=20", false, nullptr, 352,
         288},
        {"X265SlicesCif", "", "libx265 -x265-params log-level=error:slices=4:bframes=2:keyint=20",
         true, nullptr, 352, 288},
        {"X265Slices1080p", "",
         "libx265 -preset ultrafast -x265-params log-level=error:slices=4:keyint=10", true, nullptr,
         1920, 1080, 25},
    };
    return all;
}

std::vector<Source> sourcesNamed(std::initializer_list<std::string> names) {
    std::vector<Source> out;
    for (const auto& s : sources())
        if (std::find(names.begin(), names.end(), s.name) != names.end()) out.push_back(s);
    return out;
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
        if (source.made) {
            const std::vector<std::uint8_t> bytes = source.made();
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
        } else {
            const std::string cmd =
                "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" +
                std::to_string(source.width) + "x" + std::to_string(source.height) +
                ":rate=25 -frames:v " + std::to_string(source.frames) + " -pix_fmt yuv420p -c:v " +
                source.encoder + (source.h265 ? " -f hevc '" : " -f h264 '") + path + "'";
            if (std::system(cmd.c_str()) != 0) return made[source.name];
        }
    }
    Stream s;
    s.h265 = source.h265;
    s.width = source.width;
    s.height = source.height;
    s.units = cliptest::splitAnnexB(cliptest::readFile(path), source.h265);
    if (!source.h265)
        for (auto& u : s.units) u.key = u.key || recoveryPoint(u.data);
    s.reference = cliptest::cliPicturesByUnit(path, s.units, s.width, s.height);
    if (!temporary.empty()) std::filesystem::remove(temporary);
    return made[source.name] = std::move(s);
}

struct Outcome {
    std::vector<size_t> shown;  // units whose pictures were shown, in order
    std::vector<size_t> wrong;  // of those, the units whose picture was not FFmpeg's
    // The unit whose FFmpeg picture each shown one is (of a joined pair,
    // either), in order.
    std::vector<size_t> matched;
};

// Counted from a unit's last slice: its first.
constexpr size_t kFirstSlice = SIZE_MAX;

// The unit without one of its slices (H.264) or slice segments (H.265),
// counted from its last: 0 the last, 1 the one before it, kFirstSlice its
// first.
cliptest::Unit withoutSlice(cliptest::Unit unit, bool h265, size_t fromLast) {
    const auto& d = unit.data;
    std::vector<std::pair<size_t, size_t>> slices;  // where each begins and ends
    for (size_t i = 0; i + 3 < d.size(); ++i) {
        if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1) continue;
        const size_t start = i > 0 && d[i - 1] == 0 ? i - 1 : i;
        if (!slices.empty() && slices.back().second == d.size()) slices.back().second = start;
        const int type = h265 ? (d[i + 3] >> 1) & 0x3F : d[i + 3] & 0x1F;
        if (h265 ? type < 32 : type >= 1 && type <= 5) slices.emplace_back(start, d.size());
        i += 2;
    }
    if (fromLast == kFirstSlice && !slices.empty()) fromLast = slices.size() - 1;
    if (fromLast < slices.size()) {
        const auto [begin, end] = slices[slices.size() - 1 - fromLast];
        unit.data.erase(unit.data.begin() + static_cast<long>(begin),
                        unit.data.begin() + static_cast<long>(end));
    }
    return unit;
}

// Decodes the stream's units but those removed, then the whole stream once
// more (numbered after it), so that the codec gives all it held of the
// first pass; only the first pass's pictures are kept. A unit in `joined`
// goes with the next one as one unit, under its own number; one in `cut`
// goes without one of its slices (counted from its last).
Outcome decodeWithout(const Stream& s, const std::set<size_t>& removed, bool frameThreads,
                      const std::map<size_t, size_t>& joined = {},
                      const std::map<size_t, size_t>& cut = {}) {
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
    auto h = qyn::test::InputFormat(s.width, s.height);
    decoder.setInputFormat(&h);
    const int streamType = s.h265 ? 3 : 1;
    const size_t n = s.units.size();
    Outcome outcome;
    std::vector<DecodedPicture> pictures;
    for (size_t i = 0; i < 2 * n; ++i) {
        if (i < n && removed.count(i)) continue;
        auto in = record(s.units[i % n], streamType, static_cast<std::uint32_t>(i));
        if (const auto c = cut.find(i); i < n && c != cut.end())
            in = record(withoutSlice(s.units[i], s.h265, c->second), streamType,
                        static_cast<std::uint32_t>(i));
        if (const auto run = joined.find(i); i < n && run != joined.end()) {
            const size_t first = i;
            cliptest::Unit all = s.units[first];
            for (; i + 1 < n && i + 1 < first + run->second; ++i) {
                all.data.insert(all.data.end(), s.units[i + 1].data.begin(),
                                s.units[i + 1].data.end());
                all.key = all.key || s.units[i + 1].key;
            }
            in = record(all, streamType, static_cast<std::uint32_t>(first));
        }
        EXPECT_TRUE(decoder.push(std::move(in)));
        EXPECT_TRUE(decoder.decodeNextPictures(pictures));
        for (auto& picture : pictures) {
            _decode_frameInfo out;
            EXPECT_TRUE(decoder.finish(picture, &out));
            const size_t k = out.extraWord1;
            if (k >= n) continue;
            outcome.shown.push_back(k);
            // Of joined units, the one FFmpeg shows next first: a clip's
            // pictures may be alike.
            std::vector<size_t> units = {k};
            if (const auto run = joined.find(k); run != joined.end())
                for (size_t u = k + 1; u < n && u < k + run->second; ++u) units.push_back(u);
            const size_t at = outcome.matched.size();
            if (at < s.reference.displayOrder.size()) {
                const auto next =
                    std::find(units.begin(), units.end(), s.reference.displayOrder[at]);
                if (next != units.end()) std::rotate(units.begin(), next, next + 1);
            }
            const auto same = std::find_if(units.begin(), units.end(), [&](size_t u) {
                return cliptest::maxDifference(out.data.get(), out.length, s.reference.byUnit[u]) <=
                       2;
            });
            if (same != units.end())
                outcome.matched.push_back(*same);
            else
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

// The streams of every shape, those of other sizes too.
std::vector<Source> allSources() {
    std::vector<Source> all = sources();
    all.insert(all.end(), sizedSlicedSources().begin(), sizedSlicedSources().end());
    return all;
}

INSTANTIATE_TEST_SUITE_P(Streams, CleanStream, ::testing::ValuesIn(allSources()), sourceName);

// The first reference picture after each of the first two key units taken
// out whole: nothing wrong is shown, and pictures show again from the next
// key unit on.
class WholeUnitLost : public StreamTest {};

TEST_P(WholeUnitLost, ShowsNothingWrongAndResumesAtTheNextKey) {
    const Stream& s = stream();
    if (s.reference.byUnit.size() != s.units.size()) return;
    const std::vector<size_t> keys = keyUnits(s);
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

// The second key unit of an open GOP taken out whole: its leading pictures
// refer to it and to pictures before it, and come after trailing pictures
// of the key unit before, whose own leading pictures were skipped. Nothing
// wrong is shown.
class KeyUnitLost : public StreamTest {};

TEST_P(KeyUnitLost, ShowsNothingWrong) {
    const Stream& s = stream();
    if (s.reference.byUnit.size() != s.units.size()) return;
    const std::vector<size_t> keys = keyUnits(s);
    ASSERT_GE(keys.size(), 2u);
    for (const bool frameThreads : {false, true}) {
        SCOPED_TRACE(frameThreads ? "frame threads" : "one thread");
        const Outcome o = decodeWithout(s, {keys[1]}, frameThreads);
        EXPECT_EQ(o.wrong, std::vector<size_t>{});
        EXPECT_FALSE(o.shown.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, KeyUnitLost,
                         ::testing::ValuesIn(sourcesNamed({"Clip264OpenGop", "X264OpenGop",
                                                           "Clip265OpenGop", "X265OpenGop"})),
                         sourceName);

// The streams of one codec, for the random rounds below.
std::vector<Source> sourcesOf(bool h265) {
    std::vector<Source> pool;
    for (const auto& s : sources())
        if (s.h265 == h265) pool.push_back(s);
    return pool;
}

// Random whole units taken out of random clean streams: every picture shown
// is FFmpeg's picture of its unit. Fixed seeds; a failing round prints its
// own.
class RandomLosses : public ::testing::TestWithParam<bool> {};

TEST_P(RandomLosses, EveryShownPictureIsItsUnits) {
    if (!cliptest::haveCli()) GTEST_SKIP() << "no ffmpeg CLI";
    const bool h265 = GetParam();
    const std::vector<Source> pool = sourcesOf(h265);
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

// The most pictures of one unit the decoder hands to the library one by one.
constexpr size_t kSplitPictures = 16;

// Random runs of 2 to 20 units of random streams joined into one, some
// rounds with a whole unit taken out too (a run that joins pictures with
// the key picture after them then starts the decoding again): every
// picture shown is FFmpeg's picture of its unit, and without a loss every
// picture is shown, in FFmpeg's order. Fixed seeds; a failing round prints
// its own.
class RandomJoins : public ::testing::TestWithParam<bool> {};

TEST_P(RandomJoins, EveryPictureOfEveryPairIsShown) {
    if (!cliptest::haveCli()) GTEST_SKIP() << "no ffmpeg CLI";
    const bool h265 = GetParam();
    const std::vector<Source> pool = sourcesOf(h265);
    const std::uint32_t first = h265 ? 26900 : 26800;
    for (std::uint32_t round = 0; round < 30; ++round) {
        const std::uint32_t seed = first + round;
        std::mt19937 random(seed);
        const Source& source = pool[random() % pool.size()];
        const Stream& s = streamOf(source);
        ASSERT_EQ(s.reference.byUnit.size(), s.units.size()) << source.name;
        const size_t n = s.units.size();
        std::map<size_t, size_t> joined;
        std::set<size_t> touched;
        const size_t runs = 1 + random() % 4;
        // Runs that do not fit beside those drawn are drawn again, a few
        // times.
        for (int tries = 0; tries < 40 && joined.size() < runs; ++tries) {
            const size_t length = 2 + random() % 19;
            const size_t i = random() % (n - 1);
            if (i + length > n) continue;
            bool free = true;
            for (size_t u = i; u < i + length; ++u) free = free && !touched.count(u);
            if (!free) continue;
            joined[i] = length;
            for (size_t u = i; u < i + length; ++u) touched.insert(u);
        }
        std::set<size_t> removed;
        if (random() % 2 == 0) {
            const size_t r = random() % n;
            if (!touched.count(r)) removed.insert(r);
        }
        const bool frameThreads = random() % 2 == 0;
        const Outcome o = decodeWithout(s, removed, frameThreads, joined);
        const std::string what = "seed " + std::to_string(seed) + ": " + source.name + " joined " +
                                 ::testing::PrintToString(joined) + " without " +
                                 ::testing::PrintToString(removed) +
                                 (frameThreads ? " on frame threads" : "");
        ASSERT_EQ(o.wrong, std::vector<size_t>{}) << what;
        // (A run longer than the decoder splits is damaged from its last
        // split picture on.)
        const bool split = std::all_of(joined.begin(), joined.end(), [](const auto& run) {
            return run.second <= kSplitPictures;
        });
        if (removed.empty() && split) {
            ASSERT_EQ(o.matched, s.reference.displayOrder) << what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, RandomJoins, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "H265" : "H264"; });

// A whole unit lost after the first key unit, and the unit before the next
// key unit joined with it (a sender that gives two pictures one time
// stamp): decoding starts again at the joined unit, whose first picture
// refers to what was lost. Nothing wrong is shown, and pictures show again
// from the key picture on.
class JoinedWithTheKeyAfterALoss : public StreamTest {};

TEST_P(JoinedWithTheKeyAfterALoss, ShowsNothingWrongAndResumesAtTheKey) {
    const Stream& s = stream();
    if (s.reference.byUnit.size() != s.units.size()) return;
    const std::vector<size_t> keys = keyUnits(s);
    ASSERT_GE(keys.size(), 2u);
    const size_t lost = keys[0] + 1;
    ASSERT_LT(lost + 1, keys[1] - 1);
    for (const size_t length : {2, 4}) {
        SCOPED_TRACE(std::to_string(length) + " units joined");
        const size_t from = keys[1] + 1 - length;
        for (const bool frameThreads : {false, true}) {
            SCOPED_TRACE(frameThreads ? "frame threads" : "one thread");
            const Outcome o = decodeWithout(s, {lost}, frameThreads, {{from, length}});
            EXPECT_EQ(o.wrong, std::vector<size_t>{});
            EXPECT_TRUE(
                std::any_of(o.shown.begin(), o.shown.end(), [&](size_t u) { return u > keys[1]; }))
                << "a picture after the key unit " << keys[1] << " is shown";
        }
    }
}

// The streams of more than one key unit.
INSTANTIATE_TEST_SUITE_P(Streams, JoinedWithTheKeyAfterALoss,
                         ::testing::ValuesIn(sourcesNamed(
                             {"Clip264IntraRefresh", "Clip264OpenGop", "Clip264SlicesGop10",
                              "X264Pyramid", "X264StrictPyramidWeighted", "X264IntraRefresh",
                              "X264OpenGop", "X264Slices", "X264Baseline", "X264ZeroLatency",
                              "Clip265OpenGop", "X265Pyramid", "X265OpenGop", "X265ZeroLatency",
                              "X265SlicesWavefronts", "H265SlicesOnly"})),
                         sourceName);

// A picture whose last slice was lost, or one between its others, in
// streams of several slices a picture: the H.264 library conceals it, and
// on frame threads tells so only in its log; the H.265 one tells nothing,
// but where wavefronts are on the segments' entry points tell the CTU rows
// they span, and without them (nor tiles) the CTUs the lost segment held
// keep the sentinels the decoder wrote into the picture's buffer. Nothing
// wrong is shown, on one thread and on frame threads, and pictures show
// again from the next key unit on. The units cut: the first and third
// after each of the first two key units, and those key units too where
// keysToo.
void expectNothingWrongWithoutASlice(const Stream& s, size_t fromLast, bool keysToo = false) {
    const std::vector<size_t> keys = keyUnits(s);
    std::vector<size_t> cuts;
    for (size_t k = 0; k < std::min<size_t>(keys.size(), 2); ++k)
        for (const size_t after : {0, 1, 3})
            if ((after > 0 || keysToo) && keys[k] + after < s.units.size())
                cuts.push_back(keys[k] + after);
    for (const size_t cut : cuts) {
        SCOPED_TRACE("unit " + std::to_string(cut) + " without its " +
                     (fromLast == kFirstSlice
                          ? std::string("first slice")
                          : "slice " + std::to_string(fromLast) + " from the last"));
        for (const bool frameThreads : {false, true}) {
            SCOPED_TRACE(frameThreads ? "frame threads" : "one thread");
            const Outcome o = decodeWithout(s, {}, frameThreads, {}, {{cut, fromLast}});
            EXPECT_EQ(o.wrong, std::vector<size_t>{});
            const auto next = std::upper_bound(keys.begin(), keys.end(), cut);
            if (next != keys.end()) {
                EXPECT_TRUE(std::any_of(o.shown.begin(), o.shown.end(),
                                        [&](size_t u) { return u >= *next; }))
                    << "a picture from the next key unit " << *next << " on is shown";
            }
        }
    }
}

// The streams of several slices a picture.
const std::vector<Source>& slicedSources() {
    static const std::vector<Source> sliced =
        sourcesNamed({"Clip264Slices", "Clip264SlicesGop10", "X264Slices", "X265SlicesWavefronts",
                      "H265SlicesOnly", "H265SlicesOnly10Bit"});
    return sliced;
}

class LastSliceLost : public StreamTest {};

TEST_P(LastSliceLost, ShowsNothingWrongAndResumesAtTheNextKey) {
    const Stream& s = stream();
    if (s.reference.byUnit.size() != s.units.size()) return;
    expectNothingWrongWithoutASlice(s, 0);
}

INSTANTIATE_TEST_SUITE_P(Streams, LastSliceLost, ::testing::ValuesIn(slicedSources()), sourceName);

class MiddleSliceLost : public StreamTest {};

TEST_P(MiddleSliceLost, ShowsNothingWrongAndResumesAtTheNextKey) {
    const Stream& s = stream();
    if (s.reference.byUnit.size() != s.units.size()) return;
    expectNothingWrongWithoutASlice(s, 1);
}

INSTANTIATE_TEST_SUITE_P(Streams, MiddleSliceLost, ::testing::ValuesIn(slicedSources()),
                         sourceName);

// A unit without its first slice (segment) in the sender's own stream, no
// packet missing: the library decodes none of an H.265 picture whose first
// segment is missing, and shows the pictures that refer to it from a
// reference it makes up, without a word. Key units too, the stream's first
// among them (the decoder starts there).
class FirstSliceLost : public StreamTest {};

TEST_P(FirstSliceLost, ShowsNothingWrongAndResumesAtTheNextKey) {
    const Stream& s = stream();
    if (s.reference.byUnit.size() != s.units.size()) return;
    expectNothingWrongWithoutASlice(s, kFirstSlice, true);
}

std::vector<Source> allSlicedSources() {
    std::vector<Source> all = slicedSources();
    all.insert(all.end(), sizedSlicedSources().begin(), sizedSlicedSources().end());
    return all;
}

INSTANTIATE_TEST_SUITE_P(Streams, FirstSliceLost, ::testing::ValuesIn(allSlicedSources()),
                         sourceName);

// Pairs of pictures handed over as one unit (a sender that gives two
// pictures one time stamp): the library would decode the second as slices
// of the first, and show wrong pictures up to the next key unit. Each is
// decoded on its own: every picture is shown, in FFmpeg's order, equal to
// FFmpeg's own. The pairs: a key unit with the picture after it, a
// picture with the key unit after it, and pictures between.
class JoinedPictures : public StreamTest {};

TEST_P(JoinedPictures, EveryPictureIsShownInOrder) {
    const Stream& s = stream();
    if (s.reference.byUnit.size() != s.units.size()) return;
    std::map<size_t, size_t> joined;
    size_t secondKey = 0;
    for (size_t i = 1; i < s.units.size() && !secondKey; ++i)
        if (s.units[i].key) secondKey = i;
    std::vector<size_t> firsts = {0, 3, 6, 9};
    if (secondKey > 0) firsts.insert(firsts.end(), {secondKey - 1, secondKey, secondKey + 4});
    for (const size_t i : firsts)
        if (i + 1 < s.units.size() && !joined.count(i) && !(i > 0 && joined.count(i - 1)) &&
            !joined.count(i + 1))
            joined[i] = 2;
    for (const bool frameThreads : {false, true}) {
        SCOPED_TRACE(frameThreads ? "frame threads" : "one thread");
        const Outcome o = decodeWithout(s, {}, frameThreads, joined);
        EXPECT_EQ(o.wrong, std::vector<size_t>{}) << "joined " << ::testing::PrintToString(joined);
        EXPECT_EQ(o.matched, s.reference.displayOrder)
            << "joined " << ::testing::PrintToString(joined);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, JoinedPictures, ::testing::ValuesIn(sources()), sourceName);

// A unit of more pictures than the decoder hands over one by one: those
// past the last go with it to the library, which decodes them as more
// slices of it; nothing wrong is shown.
class JoinedPastTheSplit : public StreamTest {};

TEST_P(JoinedPastTheSplit, ShowsNothingWrong) {
    const Stream& s = stream();
    if (s.reference.byUnit.size() != s.units.size()) return;
    for (const bool frameThreads : {false, true}) {
        SCOPED_TRACE(frameThreads ? "frame threads" : "one thread");
        const Outcome o = decodeWithout(s, {}, frameThreads, {{1, 20}});
        EXPECT_EQ(o.wrong, std::vector<size_t>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, JoinedPastTheSplit, ::testing::ValuesIn(sources()), sourceName);

// The one-step decode hands over the newest picture a unit gives: of a
// joined pair the second's, and every picture after it is FFmpeg's. The
// streams whose pictures show in decoding order, on one thread.
TEST(JoinedPicturesInOneStep, EachUnitGivesItsNewestPicture) {
    if (!cliptest::haveCli()) GTEST_SKIP() << "no ffmpeg CLI";
    size_t tried = 0;
    for (const auto& source : sources()) {
        const Stream& s = streamOf(source);
        const size_t n = s.units.size();
        if (s.reference.byUnit.size() != n || n < 20) continue;
        bool inOrder = true;
        for (size_t i = 0; i < n; ++i) inOrder = inOrder && s.reference.displayOrder[i] == i;
        if (!inOrder) continue;
        SCOPED_TRACE(source.name);
        ++tried;
        FfmpegVideoCodec codec(s.h265 ? FfmpegVideoCodec::Kind::H265
                                      : FfmpegVideoCodec::Kind::H264);
        auto input = qyn::test::InputFormat(320, 240);
        qyn::BitmapInfoHeader output;
        codec.initOutputFormat(&input, &output);
        ASSERT_EQ(codec.open(&input, &output), 0);
        std::vector<std::uint8_t> picture(320 * 240 * 2);
        const std::set<size_t> joined = {0, 3, 10, 15};
        for (size_t i = 0; i < n; ++i) {
            std::vector<std::uint8_t> data = s.units[i].data;
            if (joined.count(i) && i + 1 < n) {
                ++i;
                data.insert(data.end(), s.units[i].data.begin(), s.units[i].data.end());
            }
            ASSERT_NO_FATAL_FAILURE(expectShowsUnit(codec, data, s, i, &picture));
        }
    }
    EXPECT_GE(tried, 4u) << "streams shown in decoding order";
}

// The NAL units of an Annex-B unit, each with its start code.
std::vector<std::vector<std::uint8_t>> nalsOf(const std::vector<std::uint8_t>& d) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= d.size(); ++i) {
        if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1) continue;
        starts.push_back(i > 0 && d[i - 1] == 0 ? i - 1 : i);
        i += 2;
    }
    std::vector<std::vector<std::uint8_t>> out;
    for (size_t k = 0; k < starts.size(); ++k)
        out.emplace_back(
            d.begin() + static_cast<long>(starts[k]),
            k + 1 < starts.size() ? d.begin() + static_cast<long>(starts[k + 1]) : d.end());
    return out;
}

// A fresh codec's first unit: the parameter sets, a picture from before
// the second key unit, then that key unit without sets of its own. Only
// the key picture and those after it reach the library, the sets with
// them: every picture given is FFmpeg's. The streams whose pictures show in
// decoding order.
TEST(PictureBeforeTheFirstKey, IsLeftOutAndItsParameterSetsKept) {
    if (!cliptest::haveCli()) GTEST_SKIP() << "no ffmpeg CLI";
    for (const auto& source : sourcesNamed({"X264ZeroLatency", "X265ZeroLatency"})) {
        SCOPED_TRACE(source.name);
        const Stream& s = streamOf(source);
        const size_t n = s.units.size();
        ASSERT_EQ(s.reference.byUnit.size(), n);
        size_t key = 0;
        for (size_t i = 1; i < n && !key; ++i)
            if (s.units[i].key) key = i;
        ASSERT_GT(key, 1u);
        const auto isSet = [&](const std::vector<std::uint8_t>& nal) {
            const std::uint8_t header = nal[nal[2] == 1 ? 3 : 4];
            const int type = s.h265 ? (header >> 1) & 0x3F : header & 0x1F;
            return s.h265 ? type >= 32 && type <= 34 : type == 7 || type == 8;
        };
        std::vector<std::uint8_t> first;
        for (const auto& nal : nalsOf(s.units[0].data))
            if (isSet(nal)) first.insert(first.end(), nal.begin(), nal.end());
        ASSERT_FALSE(first.empty());
        first.insert(first.end(), s.units[key - 1].data.begin(), s.units[key - 1].data.end());
        for (const auto& nal : nalsOf(s.units[key].data))
            if (!isSet(nal)) first.insert(first.end(), nal.begin(), nal.end());
        FfmpegVideoCodec codec(s.h265 ? FfmpegVideoCodec::Kind::H265
                                      : FfmpegVideoCodec::Kind::H264);
        auto input = qyn::test::InputFormat(320, 240);
        qyn::BitmapInfoHeader output;
        codec.initOutputFormat(&input, &output);
        ASSERT_EQ(codec.open(&input, &output), 0);
        // Picture by picture: one of the first unit, one of each after it.
        FfmpegVideoCodec counted(s.h265 ? FfmpegVideoCodec::Kind::H265
                                        : FfmpegVideoCodec::Kind::H264);
        ASSERT_EQ(counted.open(&input, &output), 0);
        std::vector<std::int64_t> tags, expected;
        for (size_t i = key; i < n; ++i) {
            const std::vector<std::uint8_t>& data = i == key ? first : s.units[i].data;
            ASSERT_EQ(counted.send(data.data(), static_cast<int>(data.size()),
                                   static_cast<std::int64_t>(i)),
                      0);
            FfmpegVideoCodec::TaggedPicture taken;
            while (counted.takePicture(&taken)) tags.push_back(taken.tag);
            expected.push_back(static_cast<std::int64_t>(i));
        }
        EXPECT_EQ(tags, expected);
        std::vector<std::uint8_t> picture(320 * 240 * 2);
        for (size_t i = key; i < n; ++i) {
            const std::vector<std::uint8_t>& data = i == key ? first : s.units[i].data;
            ASSERT_NO_FATAL_FAILURE(expectShowsUnit(codec, data, s, i, &picture));
        }
    }
}

// --- The rules, on units written bit by bit --------------------------------

// Writes the bits of NAL units: their headers as the rules read them, the
// slice data after them stands in as a few bytes.
class NalWriter {
public:
    NalWriter& u(int n, std::uint32_t v) {
        // Whole bytes go out as they fill: the PCM stream below writes
        // tens of millions of bits, bit by bit far too slowly unoptimised.
        for (int i = n - 1; i >= 0; --i) {
            pending_ = static_cast<std::uint8_t>(pending_ << 1 | ((v >> i) & 1));
            if (++bits_ % 8 == 0) {
                bytes_.push_back(pending_);
                pending_ = 0;
            }
        }
        return *this;
    }
    NalWriter& ue(std::uint32_t v) {
        const std::uint64_t code = std::uint64_t{v} + 1;
        int length = 0;
        while ((code >> length) > 1) ++length;
        u(length, 0);
        if (length >= 32) u(1, 1);  // the 33rd bit of 2^32 - 1 + 1
        return u(std::min(length + 1, 32), static_cast<std::uint32_t>(code));
    }
    NalWriter& se(std::int32_t v) {
        return ue(v > 0 ? static_cast<std::uint32_t>(2 * v - 1)
                        : static_cast<std::uint32_t>(-2 * v));
    }
    // The unit with its start code, header bytes first, emulation
    // prevention inserted; a stop bit and some stand-in data end it.
    std::vector<std::uint8_t> unit(std::vector<std::uint8_t> header) {
        return finish(std::move(header), true, true);
    }
    // The unit as written, ended by a stop bit (without one: the bits
    // written end with it, as slice data does).
    std::vector<std::uint8_t> whole(std::vector<std::uint8_t> header, bool stopBit = true) {
        return finish(std::move(header), stopBit, false);
    }
    size_t bits() const { return bits_; }

private:
    std::vector<std::uint8_t> finish(std::vector<std::uint8_t> header, bool stopBit, bool standIn) {
        if (stopBit) u(1, 1);
        while (bits_ % 8) u(1, 0);
        std::vector<std::uint8_t> payload = header;
        payload.insert(payload.end(), bytes_.begin(), bytes_.end());
        if (standIn)
            for (int i = 0; i < 4; ++i) payload.push_back(0xA5);
        std::vector<std::uint8_t> out = {0, 0, 0, 1};
        const std::vector<std::uint8_t> escaped = cliptest::addEmulationPrevention(payload);
        out.insert(out.end(), escaped.begin(), escaped.end());
        return out;
    }

    std::vector<std::uint8_t> bytes_;
    std::uint8_t pending_ = 0;
    size_t bits_ = 0;
};

std::vector<std::uint8_t> joined(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The arithmetic coder of H.265's slice data (the encoder of §9.3.4 of
// H.264, which H.265 shares), for the bins the PCM stream below writes:
// context-coded ones always of their most probable value, and terminating
// ones.
class CabacWriter {
public:
    explicit CabacWriter(NalWriter& out) : out_(out) { start(); }
    void start() {
        low_ = 0;
        range_ = 510;
        first_ = true;
        outstanding_ = 0;
    }
    // A context whose value is the most probable one at the state given.
    void mostProbable(int& state) {
        static constexpr std::uint8_t kRangeLps[63][4] = {
            {128, 176, 208, 240}, {128, 167, 197, 227}, {128, 158, 187, 216}, {123, 150, 178, 205},
            {116, 142, 169, 195}, {111, 135, 160, 185}, {105, 128, 152, 175}, {100, 122, 144, 166},
            {95, 116, 137, 158},  {90, 110, 130, 150},  {85, 104, 123, 142},  {81, 99, 117, 135},
            {77, 94, 111, 128},   {73, 89, 105, 122},   {69, 85, 100, 116},   {66, 80, 95, 110},
            {62, 76, 90, 104},    {59, 72, 86, 99},     {56, 69, 81, 94},     {53, 65, 77, 89},
            {51, 62, 73, 85},     {48, 59, 69, 80},     {46, 56, 66, 76},     {43, 53, 63, 72},
            {41, 50, 59, 69},     {39, 48, 56, 65},     {37, 45, 54, 62},     {35, 43, 51, 59},
            {33, 41, 48, 56},     {32, 39, 46, 53},     {30, 37, 43, 50},     {29, 35, 41, 48},
            {27, 33, 39, 45},     {26, 31, 37, 43},     {24, 30, 35, 41},     {23, 28, 33, 39},
            {22, 27, 32, 37},     {21, 26, 30, 35},     {20, 24, 29, 33},     {19, 23, 27, 31},
            {18, 22, 26, 30},     {17, 21, 25, 28},     {16, 20, 23, 27},     {15, 19, 22, 25},
            {14, 18, 21, 24},     {14, 17, 20, 23},     {13, 16, 19, 22},     {12, 15, 18, 21},
            {12, 14, 17, 20},     {11, 14, 16, 19},     {11, 13, 15, 18},     {10, 12, 15, 17},
            {10, 12, 14, 16},     {9, 11, 13, 15},      {9, 11, 12, 14},      {8, 10, 12, 14},
            {8, 9, 11, 13},       {7, 9, 11, 12},       {7, 9, 10, 12},       {7, 8, 10, 11},
            {6, 8, 9, 11},        {6, 7, 9, 10},        {6, 7, 8, 9}};
        range_ -= kRangeLps[state][(range_ >> 6) & 3];
        state = std::min(state + 1, 62);
        renormalise();
    }
    void terminating(bool bin) {
        range_ -= 2;
        if (!bin) {
            renormalise();
            return;
        }
        low_ += range_;
        range_ = 2;
        renormalise();
        put((low_ >> 9) & 1);
        out_.u(2, ((low_ >> 7) & 3) | 1);
    }

private:
    void renormalise() {
        while (range_ < 256) {
            if (low_ < 256) {
                put(0);
            } else if (low_ >= 512) {
                low_ -= 512;
                put(1);
            } else {
                low_ -= 256;
                ++outstanding_;
            }
            range_ <<= 1;
            low_ <<= 1;
        }
    }
    void put(std::uint32_t bit) {
        if (!first_) out_.u(1, bit);
        first_ = false;
        for (; outstanding_ > 0; --outstanding_) out_.u(1, 1 - bit);
    }
    NalWriter& out_;
    std::uint32_t low_ = 0, range_ = 510;
    bool first_ = true;
    int outstanding_ = 0;
};

// An H.265 stream of 320x240 pictures of 8 or 10 bits in three slices
// each, with neither wavefronts nor tiles (which x265 will not write):
// every CTU (16x16) one PCM coding unit, no loop filters, every picture
// intra, a key unit (IDR, with its parameter sets) every 20th. Each
// picture's samples differ from every other's.
template <std::uint32_t kDepth>
std::vector<std::uint8_t> h265PcmSlicesStream() {
    constexpr std::uint32_t kWidth = 320, kHeight = 240, kCtu = 16;
    constexpr std::uint32_t kColumns = kWidth / kCtu, kCtus = kColumns * (kHeight / kCtu);
    const auto profile = [](NalWriter& w) {  // Main or Main 10, level 3.1
        w.u(2, 0).u(1, 0).u(5, kDepth == 8 ? 1 : 2).u(32, kDepth == 8 ? 0x60000000 : 0x20000000);
        w.u(4, 0x9).u(32, 0).u(11, 0).u(1, 0).u(8, 93);
    };
    NalWriter vps;
    vps.u(4, 0).u(1, 1).u(1, 1).u(6, 0).u(3, 0).u(1, 1).u(16, 0xFFFF);
    profile(vps);
    vps.u(1, 1).ue(1).ue(0).ue(0).u(6, 0).ue(0).u(1, 0).u(1, 0);
    NalWriter sps;
    sps.u(4, 0).u(3, 0).u(1, 1);
    profile(sps);
    sps.ue(0).ue(1).ue(kWidth).ue(kHeight).u(1, 0).ue(kDepth - 8).ue(kDepth - 8);
    sps.ue(4).u(1, 1).ue(1).ue(0).ue(0);      // order counts by lsb of 8 bits
    sps.ue(1).ue(0).ue(0).ue(2).ue(0).ue(0);  // coding blocks of 16 only, transforms 4 to 16
    sps.u(1, 0).u(1, 0).u(1, 0).u(1, 1);      // scaling lists, AMP, SAO; PCM:
    sps.u(4, kDepth - 1).u(4, kDepth - 1).ue(1).ue(0).u(1, 1);  // 16x16 only, no loop filter
    sps.ue(0).u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0);
    NalWriter pps;
    pps.ue(0).ue(0).u(1, 0).u(1, 0).u(3, 0).u(1, 0).u(1, 0).ue(0).ue(0).se(0);
    pps.u(1, 0).u(1, 0).u(1, 0).se(0).se(0).u(1, 0).u(1, 0).u(1, 0).u(1, 0);
    pps.u(1, 0).u(1, 0);                  // neither tiles nor wavefronts
    pps.u(1, 0).u(1, 1).u(1, 0).u(1, 1);  // deblocking off
    pps.u(1, 0).u(1, 0).ue(0).u(1, 0).u(1, 0);
    // Steep and irregular, so that a picture differs from its neighbours
    // in every part.
    const auto sample = [](std::uint32_t x, std::uint32_t y, std::uint32_t f) {
        const std::uint32_t v = (3 * x + 2 * y + 37 * f + (x * y >> 5)) & 0xFF;
        return (v << (kDepth - 8)) | ((x + f) & ((1u << (kDepth - 8)) - 1));
    };
    const std::vector<std::uint8_t> sets =
        joined({vps.whole({32 << 1, 1}), sps.whole({33 << 1, 1}), pps.whole({34 << 1, 1})});
    std::vector<std::uint8_t> stream;
    for (std::uint32_t f = 0; f < 60; ++f) {
        const bool idr = f % 20 == 0;
        if (idr) stream.insert(stream.end(), sets.begin(), sets.end());
        const std::uint32_t firsts[] = {0, kCtus / 3, 2 * kCtus / 3, kCtus};
        for (int slice = 0; slice < 3; ++slice) {
            NalWriter w;
            w.u(1, slice == 0);
            if (idr) w.u(1, 0);
            w.ue(0);
            if (slice > 0) w.u(9, firsts[slice]);  // Ceil(Log2(300)) bits
            w.ue(2);                               // I
            if (!idr) w.u(8, (f % 20) % 256).u(1, 0).ue(0).ue(0);
            w.se(0);
            w.u(1, 1);  // byte_alignment
            while (w.bits() % 8) w.u(1, 0);
            CabacWriter cabac(w);
            int partMode = 0;  // its state at QP 26: 0, most probable 1 (2Nx2N)
            for (std::uint32_t ctu = firsts[slice]; ctu < firsts[slice + 1]; ++ctu) {
                cabac.mostProbable(partMode);
                cabac.terminating(true);  // pcm_flag
                while (w.bits() % 8) w.u(1, 0);
                const std::uint32_t x0 = ctu % kColumns * kCtu, y0 = ctu / kColumns * kCtu;
                for (std::uint32_t y = 0; y < kCtu; ++y)
                    for (std::uint32_t x = 0; x < kCtu; ++x) w.u(kDepth, sample(x0 + x, y0 + y, f));
                for (int plane = 0; plane < 2; ++plane)
                    for (std::uint32_t i = 0; i < kCtu * kCtu / 4; ++i)
                        w.u(kDepth, sample(x0 / 2 + i % 8, y0 / 2 + i / 8, f + 20 * (plane + 1)));
                cabac.start();
                cabac.terminating(ctu + 1 == firsts[slice + 1]);  // end_of_slice_segment_flag
            }
            const auto nal = w.whole({static_cast<std::uint8_t>((idr ? 19 : 1) << 1), 1}, false);
            stream.insert(stream.end(), nal.begin(), nal.end());
        }
    }
    return stream;
}

// H.264: baseline SPS and PPS (MaxFrameNum 16, picture order by lsb of 4
// bits); with fields, a main profile SPS whose pictures may be fields.
std::vector<std::uint8_t> h264Sets(bool gapsAllowed, bool fields = false) {
    NalWriter spsBits;
    spsBits.u(8, fields ? 77 : 66)
        .u(8, 0)
        .u(8, 30)
        .ue(0)  // seq_parameter_set_id
        .ue(0)  // log2_max_frame_num_minus4
        .ue(0)  // pic_order_cnt_type
        .ue(0)  // log2_max_pic_order_cnt_lsb_minus4
        .ue(2)  // max_num_ref_frames
        .u(1, gapsAllowed)
        .ue(19)
        .ue(14)
        .u(1, fields ? 0 : 1);    // frame_mbs_only_flag
    if (fields) spsBits.u(1, 0);  // mb_adaptive_frame_field_flag
    auto sps = spsBits.u(1, 1).u(1, 0).u(1, 0).unit({0x67});
    auto pps = NalWriter()
                   .ue(0)
                   .ue(0)
                   .u(1, 0)
                   .u(1, 0)
                   .ue(0)  // one slice group
                   .ue(0)
                   .ue(0)
                   .u(1, 0)
                   .u(2, 0)
                   .se(0)
                   .se(0)
                   .se(0)
                   .u(1, 0)
                   .u(1, 0)
                   .u(1, 0)
                   .unit({0x68});
    return joined({sps, pps});
}

struct H264Picture {
    std::uint32_t frameNum;
    bool reference = true;
    bool idr = false;
    bool resetsFrameNum = false;  // memory_management_control_operation 5
    std::uint32_t firstMb = 0;    // first_mb_in_slice
    int field = 0;                // 0 a frame, 1 the top field, 2 the bottom one (fields' sets)
};

std::vector<std::uint8_t> h264Slice(const H264Picture& p, std::uint32_t pocLsb) {
    NalWriter w;
    w.ue(p.firstMb).ue(p.idr ? 7 : 5).ue(0).u(4, p.frameNum);
    if (p.field != 0) w.u(1, 1).u(1, p.field == 2);
    if (p.idr) w.ue(0);
    w.u(4, pocLsb);
    if (!p.idr) w.u(1, 0).u(1, 0);  // no override, no list modification
    if (p.reference) {
        if (p.idr) {
            w.u(1, 0).u(1, 0);
        } else if (p.resetsFrameNum) {
            w.u(1, 1).ue(5).ue(0);
        } else {
            w.u(1, 0);
        }
    }
    w.se(0);  // slice_qp_delta
    const std::uint8_t header =
        static_cast<std::uint8_t>((p.reference ? 0x40 : 0) | (p.idr ? 5 : 1));
    return w.unit({header});
}

struct H264RulesCase {
    const char* name;
    bool gapsAllowed;
    std::vector<H264Picture> pictures;
    std::vector<bool> lost;  // the rules' answer to each
};

void PrintTo(const H264RulesCase& c, std::ostream* os) {
    *os << c.name;
}

class H264Rules : public ::testing::TestWithParam<H264RulesCase> {};

TEST_P(H264Rules, AGapInFrameNumIsALoss) {
    const auto& c = GetParam();
    qyn::ReferenceLoss reader(qyn::ReferenceLoss::Codec::H264);
    for (size_t i = 0; i < c.pictures.size(); ++i) {
        auto unit = h264Slice(c.pictures[i], static_cast<std::uint32_t>(2 * i) % 16);
        if (i == 0) unit = joined({h264Sets(c.gapsAllowed), unit});
        EXPECT_EQ(reader.lost(unit), c.lost[i]) << "picture " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, H264Rules,
    ::testing::Values(
        H264RulesCase{"EveryReference", false, {{0, true, true}, {1}, {2}, {3}}, {0, 0, 0, 0}},
        H264RulesCase{"OneReferenceMissing", false, {{0, true, true}, {1}, {3}, {4}}, {0, 0, 1, 0}},
        // Pictures that are no reference take the next number and keep it.
        H264RulesCase{"NonReferencePictures",
                      false,
                      {{0, true, true}, {1}, {2, false}, {2, false}, {2}, {3, false}, {3}},
                      {0, 0, 0, 0, 0, 0, 0}},
        // Each picture after the gap tells it, one that is no reference too.
        H264RulesCase{"ReferenceMissingBeforeANonReference",
                      false,
                      {{0, true, true}, {1}, {3, false}, {3}},
                      {0, 0, 1, 1}},
        // The numbers wrap at MaxFrameNum (16): 15 then 0 is no gap.
        H264RulesCase{"Wrap", false, {{0, true, true}, {14}, {15}, {0}, {1}}, {0, 1, 0, 0, 0}},
        H264RulesCase{"WrapMissing", false, {{0, true, true}, {1}, {2}, {4}}, {0, 0, 0, 1}},
        // An IDR picture starts the numbers again.
        H264RulesCase{
            "Idr", false, {{0, true, true}, {1}, {2}, {0, true, true}, {1}}, {0, 0, 0, 0, 0}},
        // A picture that resets the numbers (operation 5): the next counts from 0.
        H264RulesCase{"ResetByMarking",
                      false,
                      {{0, true, true}, {1}, {2, true, false, true}, {1}, {2}},
                      {0, 0, 0, 0, 0}},
        H264RulesCase{"ResetByMarkingThenMissing",
                      false,
                      {{0, true, true}, {1}, {2, true, false, true}, {2}},
                      {0, 0, 0, 1}},
        // Where the sequence allows gaps, none is a loss.
        H264RulesCase{"GapsAllowed", true, {{0, true, true}, {1}, {5}, {9}}, {0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(H264Rules, NothingIsJudgedBeforeAKnownStateNorWithoutItsParameterSets) {
    qyn::ReferenceLoss reader(qyn::ReferenceLoss::Codec::H264);
    // No parameter sets yet: unreadable, never a loss.
    EXPECT_FALSE(reader.lost(h264Slice({7}, 0)));
    EXPECT_FALSE(reader.lost(joined({h264Sets(false), h264Slice({9}, 2)})));
    EXPECT_TRUE(reader.lost(h264Slice({11}, 4)));
    // After a reset the first picture sets the state, whatever its number;
    // the parameter sets are kept.
    reader.reset();
    EXPECT_FALSE(reader.lost(h264Slice({5}, 6)));
    EXPECT_FALSE(reader.lost(h264Slice({6}, 8)));
    EXPECT_TRUE(reader.lost(h264Slice({8}, 10)));
    // Garbage and cut units are no loss.
    EXPECT_FALSE(reader.lost(std::vector<std::uint8_t>{0, 0, 1, 0x41, 0xFF}));
    EXPECT_FALSE(reader.lost(std::vector<std::uint8_t>{0, 0, 1}));
    EXPECT_FALSE(reader.lost({}));
}

// H.265: an SPS with no sets of its own (each slice carries its set) and
// long-term pictures allowed, order counts by lsb of 8 bits, coding tree
// blocks of 16 by 16.
std::vector<std::uint8_t> h265Sps(std::uint32_t width, std::uint32_t height) {
    NalWriter sps;
    sps.u(4, 0).u(3, 0).u(1, 1);
    // profile_tier_level: Main, level 3.1
    sps.u(2, 0).u(1, 0).u(5, 1).u(32, 0x60000000).u(4, 0x9).u(32, 0).u(11, 0).u(1, 0).u(8, 93);
    sps.ue(0).ue(1).ue(width).ue(height).u(1, 0).ue(0).ue(0);
    sps.ue(4);  // log2_max_pic_order_cnt_lsb_minus4
    sps.u(1, 1).ue(4).ue(0).ue(0);
    sps.ue(0).ue(1).ue(0).ue(1).ue(0).ue(0);
    sps.u(1, 0).u(1, 0).u(1, 0).u(1, 0);  // scaling lists, AMP, SAO, PCM
    sps.ue(0);                            // num_short_term_ref_pic_sets
    sps.u(1, 1).ue(0);                    // long-term pictures, none in the SPS
    sps.u(1, 0).u(1, 0).u(1, 0).u(1, 0);
    return sps.unit({33 << 1, 1});
}

std::vector<std::uint8_t> h265Sets() {
    auto pps = NalWriter().ue(0).ue(0).u(1, 0).u(1, 0).u(3, 0).u(1, 0).unit({34 << 1, 1});
    return joined({h265Sps(320, 240), pps});
}

struct H265Picture {
    using Refs = std::vector<std::pair<int, bool>>;                 // delta, used by the picture
    using LongTerms = std::vector<std::pair<std::uint32_t, bool>>;  // lsb, used by the picture
    H265Picture(int t, std::uint32_t p, Refs r = {}, LongTerms l = {})
        : type(t), poc(p), refs(std::move(r)), longTerm(std::move(l)) {}
    int type;  // 1 TRAIL_R, 8 RASL_N, 19 IDR_W_RADL, 21 CRA
    std::uint32_t poc;
    Refs refs;
    LongTerms longTerm;
};

std::vector<std::uint8_t> h265Slice(const H265Picture& p) {
    NalWriter w;
    const bool irap = p.type >= 16 && p.type <= 23;
    w.u(1, 1);
    if (irap) w.u(1, 0);
    w.ue(0).ue(irap ? 2 : 1);
    if (p.type != 19 && p.type != 20) {
        w.u(8, p.poc % 256).u(1, 0);
        std::vector<std::pair<int, bool>> negative, positive;
        for (const auto& r : p.refs) (r.first < 0 ? negative : positive).push_back(r);
        std::sort(negative.begin(), negative.end(),
                  [](auto a, auto b) { return a.first > b.first; });
        std::sort(positive.begin(), positive.end());
        w.ue(static_cast<std::uint32_t>(negative.size()))
            .ue(static_cast<std::uint32_t>(positive.size()));
        int last = 0;
        for (const auto& r : negative) {
            w.ue(static_cast<std::uint32_t>(last - r.first - 1)).u(1, r.second);
            last = r.first;
        }
        last = 0;
        for (const auto& r : positive) {
            w.ue(static_cast<std::uint32_t>(r.first - last - 1)).u(1, r.second);
            last = r.first;
        }
        w.ue(static_cast<std::uint32_t>(p.longTerm.size()));
        for (const auto& lt : p.longTerm) w.u(8, lt.first).u(1, lt.second).u(1, 0);
    }
    w.se(0);
    return w.unit({static_cast<std::uint8_t>(p.type << 1), 1});
}

// A slice segment that is not its picture's first, of the sets above: at
// a CTU address past the first, an I slice, its order count's lsb.
std::vector<std::uint8_t> h265LaterSegment(int type, std::uint32_t poc, std::uint32_t address) {
    NalWriter w;
    const bool irap = type >= 16 && type <= 23;
    w.u(1, 0);
    if (irap) w.u(1, 0);
    w.ue(0).u(9, address).ue(2);  // 300 CTUs: 9 bits of address
    if (type != 19 && type != 20) w.u(8, poc % 256);
    w.u(1, 0).u(1, 0).se(0);
    return w.unit({static_cast<std::uint8_t>(type << 1), 1});
}

struct H265RulesCase {
    const char* name;
    std::vector<H265Picture> pictures;
    std::vector<bool> lost;
};

void PrintTo(const H265RulesCase& c, std::ostream* os) {
    *os << c.name;
}

class H265Rules : public ::testing::TestWithParam<H265RulesCase> {};

TEST_P(H265Rules, AReferenceNotReceivedIsALoss) {
    const auto& c = GetParam();
    qyn::ReferenceLoss reader(qyn::ReferenceLoss::Codec::H265);
    for (size_t i = 0; i < c.pictures.size(); ++i) {
        auto unit = h265Slice(c.pictures[i]);
        if (i == 0) unit = joined({h265Sets(), unit});
        EXPECT_EQ(reader.lost(unit), c.lost[i]) << "picture " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, H265Rules,
    ::testing::Values(
        H265RulesCase{"EveryReference",
                      {{19, 0, {}}, {1, 1, {{-1, true}}}, {1, 2, {{-1, true}, {-2, true}}}},
                      {0, 0, 0}},
        H265RulesCase{"OneMissing",
                      {{19, 0, {}}, {1, 1, {{-1, true}}}, {1, 3, {{-1, true}, {-2, true}}}},
                      {0, 0, 1}},
        // A picture kept for later ones but not used now may be missing;
        // the one that uses it tells.
        H265RulesCase{
            "KeptForLaterMissing",
            {{19, 0, {}}, {1, 2, {{-2, true}, {-1, false}}}, {1, 3, {{-3, true}, {-2, true}}}},
            {0, 0, 1}},
        // A picture the set leaves out is no reference any more.
        H265RulesCase{
            "DroppedBySetThenNamed",
            {{19, 0, {}}, {1, 1, {{-1, true}}}, {1, 2, {{-1, true}}}, {1, 3, {{-3, true}}}},
            {0, 0, 0, 1}},
        // The leading pictures of the CRA decoding starts at refer to
        // pictures before it: skipped, no loss. Those of a later CRA do not.
        H265RulesCase{"LeadingPicturesOfTheFirstCra",
                      {{21, 8, {}},
                       {8, 6, {{-4, true}, {2, true}}},
                       {1, 9, {{-1, true}}},
                       {21, 16, {{-7, false}}},
                       {8, 14, {{-5, true}, {2, true}}},
                       {8, 13, {{-3, true}, {3, true}}}},
                      {0, 0, 0, 0, 0, 1}},
        // Long-term pictures by the least significant bits of their count.
        H265RulesCase{"LongTerm",
                      {{19, 0, {}},
                       {1, 1, {{-1, true}}, {}},
                       {1, 2, {{-1, true}}, {{0, true}}},
                       {1, 3, {{-1, true}}, {{200, true}}}},
                      {0, 0, 0, 1}},
        // Order counts past the lsb's range.
        H265RulesCase{"CountsWrap",
                      {{21, 250, {}},
                       {1, 254, {{-4, true}}},
                       {1, 258, {{-4, true}}},
                       {1, 262, {{-4, true}}},
                       {1, 270, {{-4, true}}}},
                      {0, 0, 0, 0, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(H265Rules, NothingIsJudgedBeforeAnIrapPicture) {
    qyn::ReferenceLoss reader(qyn::ReferenceLoss::Codec::H265);
    EXPECT_FALSE(reader.lost(joined({h265Sets(), h265Slice({1, 5, {{-3, true}}})})));
    EXPECT_FALSE(reader.lost(h265Slice({19, 0, {}})));
    EXPECT_TRUE(reader.lost(h265Slice({1, 2, {{-1, true}}})));
    // After a reset the next IRAP picture begins anew; the sets are kept.
    reader.reset();
    EXPECT_FALSE(reader.lost(h265Slice({1, 3, {{-1, true}}})));
    EXPECT_FALSE(reader.lost(h265Slice({21, 40, {}})));
    EXPECT_FALSE(reader.lost(h265Slice({8, 38, {{-10, true}, {2, true}}})));
    EXPECT_FALSE(reader.lost(h265Slice({1, 41, {{-1, true}}})));
    EXPECT_FALSE(reader.lost(std::vector<std::uint8_t>{0, 0, 1, 0x02, 0x01, 0xFF}));
}

// --- Where a unit holds more than one picture, on units written bit by bit --

// A unit's NAL units and the pictures the reader finds in it: the NAL unit
// each begins at, whether it is a second field, whether it follows a loss.
struct SplitCase {
    struct Expected {
        size_t nal;
        bool secondField = false;
        bool lost = false;
        bool key = false;
    };
    const char* name;
    bool h265;
    std::vector<std::vector<std::uint8_t>> nals;
    std::vector<Expected> pictures;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

// The same NAL unit behind a three-byte start code.
std::vector<std::uint8_t> shortStart(std::vector<std::uint8_t> nal) {
    nal.erase(nal.begin());
    return nal;
}

std::vector<SplitCase> splitCases() {
    const auto sets = h264Sets(false);
    const auto fieldSets = h264Sets(false, true);
    const std::vector<std::uint8_t> aud = {0, 0, 0, 1, 0x09, 0xF0};
    const auto sei = NalWriter().u(8, 5).u(8, 1).u(8, 0x55).unit({0x06});
    // recovery_frame_cnt 0, exact_match_flag 1, broken_link_flag 0.
    const auto recoveryPoint = NalWriter().u(8, 6).u(8, 1).u(8, 0xC0).unit({0x06});
    const std::vector<std::uint8_t> endOfSequence = {0, 0, 0, 1, 0x0A};
    const auto idr = h264Slice({0, true, true}, 0);
    const H264Picture p1{1};
    const auto sets5 = h265Sets();
    const auto idr5 = h265Slice({19, 0, {}});
    const auto trail5 = h265Slice({1, 1, {{-1, true}}});
    const auto segment5 = [](int type) {
        return std::vector<std::uint8_t>{0, 0,    0,   1, static_cast<std::uint8_t>(type << 1),
                                         1, 0x40, 0xA5};
    };
    const auto nal5 = [](int type) {
        return std::vector<std::uint8_t>{0, 0,    0,   1, static_cast<std::uint8_t>(type << 1),
                                         1, 0x50, 0x80};
    };
    return {
        {"H264NoSlice", false, {sets}, {}},
        {"H264SlicesOfOnePicture",
         false,
         {sets, idr, h264Slice({0, true, true, false, 20}, 0),
          h264Slice({0, true, true, false, 40}, 0)},
         {{0, false, false, true}}},
        {"H264TwoPictures", false, {sets, idr, h264Slice(p1, 2)}, {{0, false, false, true}, {2}}},
        {"H264ThreeByteStartCodes",
         false,
         {sets, shortStart(idr), shortStart(h264Slice(p1, 2))},
         {{0, false, false, true}, {2}}},
        {"H264SlicesOfTwoPictures",
         false,
         {sets, idr, h264Slice({0, true, true, false, 20}, 0), h264Slice(p1, 2),
          h264Slice({1, true, false, false, 20}, 2)},
         {{0, false, false, true}, {3}}},
        // The standard's fields tell a new picture whose first slice is not
        // at the first macroblock: its first slices are missing, it is lost.
        {"H264FrameNumDiffers",
         false,
         {sets, idr, h264Slice({1, true, false, false, 5}, 2)},
         {{0, false, false, true}, {2, false, true}}},
        {"H264DelimiterOpensTheNext",
         false,
         {sets, idr, aud, h264Slice(p1, 2)},
         {{0, false, false, true}, {2}}},
        {"H264SetsBetweenSlicesOfOnePicture",
         false,
         {sets, idr, sets, h264Slice({0, true, true, false, 20}, 0)},
         {{0, false, false, true}}},
        {"H264SeiAndSetsOpenTheNext",
         false,
         {sets, idr, sei, sets, h264Slice(p1, 2)},
         {{0, false, false, true}, {2}}},
        // An end of sequence ends its picture; the next begins after it.
        {"H264EndOfSequence",
         false,
         {sets, idr, endOfSequence, idr},
         {{0, false, false, true}, {3, false, false, true}}},
        {"H264Fields",
         false,
         {fieldSets, h264Slice({.frameNum = 0, .idr = true, .field = 1}, 0),
          h264Slice({.frameNum = 0, .field = 2}, 1), h264Slice({.frameNum = 1, .field = 1}, 4),
          h264Slice({.frameNum = 1, .field = 2}, 5)},
         {{0, false, false, true}, {2, true}, {3}, {4, true}}},
        // A recovery point SEI makes the picture after it a key picture.
        {"H264RecoveryPoint",
         false,
         {sets, idr, h264Slice(p1, 2), recoveryPoint, h264Slice({2}, 4)},
         {{0, false, false, true}, {2}, {3, false, false, true}}},
        // A picture before the key picture (a sender that gives two
        // pictures one time stamp) is no key picture.
        {"H264PictureBeforeTheKey",
         false,
         {sets, h264Slice(p1, 2), idr},
         {{0}, {2, false, false, true}}},
        // A unit whose first slice is not at the first macroblock: its
        // picture's first slices are missing.
        {"H264UnitWithoutItsFirstSlice",
         false,
         {sets, h264Slice({.frameNum = 0, .idr = true, .firstMb = 20}, 0),
          h264Slice({.frameNum = 0, .idr = true, .firstMb = 40}, 0)},
         {{0, false, true, true}}},
        {"H264SecondFollowsALoss",
         false,
         {sets, idr, h264Slice({2}, 4)},
         {{0, false, false, true}, {2, false, true}}},
        {"H265NoSlice", true, {sets5}, {}},
        {"H265SegmentsOfOnePicture",
         true,
         {sets5, idr5, segment5(19), segment5(19)},
         {{0, false, false, true}}},
        {"H265TwoPictures",
         true,
         {sets5, idr5, trail5, segment5(1)},
         {{0, false, false, true}, {2}}},
        {"H265DelimiterOpensTheNext",
         true,
         {sets5, idr5, nal5(35), trail5},
         {{0, false, false, true}, {2}}},
        // Parameter sets between the segments of one picture (a sender
        // that repeats them before every slice) begin no picture.
        {"H265SetsBetweenSegmentsOfOnePicture",
         true,
         {sets5, idr5, sets5, segment5(19)},
         {{0, false, false, true}}},
        {"H265PrefixSeiOpensSuffixSeiDoesNot",
         true,
         {sets5, idr5, nal5(40), segment5(19), nal5(40), nal5(39), trail5},
         {{0, false, false, true}, {5}}},
        {"H265SetsOpenTheNext", true, {sets5, idr5, sets5, trail5}, {{0, false, false, true}, {2}}},
        {"H265EndOfSequence",
         true,
         {sets5, idr5, nal5(36), idr5},
         {{0, false, false, true}, {3, false, false, true}}},
        {"H265PictureBeforeTheKey", true, {sets5, trail5, idr5}, {{0}, {2, false, false, true}}},
        // A unit whose first segment is not its picture's first, readable
        // or not; a later segment of another picture (order count, type)
        // after a picture's first: the picture is lost. One of the same
        // picture is not.
        {"H265UnitWithoutItsFirstSegment",
         true,
         {sets5, segment5(19), segment5(19)},
         {{0, false, true, true}}},
        {"H265UnitWithoutItsFirstSegmentRead",
         true,
         {sets5, h265LaterSegment(1, 1, 100), h265LaterSegment(1, 1, 200)},
         {{0, false, true}}},
        {"H265LaterSegmentOfTheSamePicture",
         true,
         {sets5, trail5, h265LaterSegment(1, 1, 100), idr5, h265LaterSegment(19, 0, 150)},
         {{0}, {3, false, false, true}}},
        {"H265LaterSegmentOfAnotherOrderCount",
         true,
         {sets5, trail5, h265LaterSegment(1, 2, 100)},
         {{0, false, true}}},
        {"H265LaterSegmentOfAnotherType",
         true,
         {sets5, idr5, h265LaterSegment(1, 0, 100)},
         {{0, false, true, true}}},
        {"H265SecondFollowsALoss",
         true,
         {sets5, idr5, h265Slice({1, 2, {{-1, true}}})},
         {{0, false, false, true}, {2, false, true}}},
    };
}

class UnitPictures : public ::testing::TestWithParam<SplitCase> {};

TEST_P(UnitPictures, BeginWhereTheHeadersSay) {
    const auto& c = GetParam();
    qyn::ReferenceLoss reader(c.h265 ? qyn::ReferenceLoss::Codec::H265
                                     : qyn::ReferenceLoss::Codec::H264);
    std::vector<std::uint8_t> unit;
    std::vector<size_t> offsets;
    for (const auto& nal : c.nals) {
        offsets.push_back(unit.size());
        unit.insert(unit.end(), nal.begin(), nal.end());
    }
    const auto& pictures = reader.read(unit);
    ASSERT_EQ(pictures.size(), c.pictures.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        EXPECT_EQ(pictures[i].begin, i == 0 ? 0 : offsets[c.pictures[i].nal]);
        EXPECT_EQ(pictures[i].secondField, c.pictures[i].secondField);
        EXPECT_EQ(pictures[i].lost, c.pictures[i].lost);
        EXPECT_EQ(pictures[i].key, c.pictures[i].key);
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, UnitPictures, ::testing::ValuesIn(splitCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// H.265 slice segments against the picture they should cover, on a
// picture of 4 by 4 coding tree blocks: with wavefronts each CTU row of a
// tile is a substream, else each tile; a segment spans its entry points'
// count of substreams after its own. A picture whose segments stop short
// of its last substream, or leave one out between them, is incomplete.
struct CoverageCase {
    struct Segment {
        std::uint32_t address;
        std::uint32_t entries = 0;
        bool dependent = false;
    };
    const char* name;
    bool tiles = false;
    bool wavefronts = false;
    std::uint32_t columns = 1, rows = 1;
    std::vector<std::uint32_t> widths = {}, heights = {};  // none: spaced evenly
    std::vector<std::vector<Segment>> pictures;
    std::vector<bool> lost;
};

void PrintTo(const CoverageCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<std::uint8_t> coveragePps(const CoverageCase& c) {
    NalWriter w;
    w.ue(0).ue(0).u(1, 1).u(1, 0).u(3, 0);  // dependent slice segments enabled
    w.u(1, 0).u(1, 0).ue(0).ue(0).se(0).u(1, 0).u(1, 0).u(1, 0).se(0).se(0).u(1, 0);
    w.u(1, 0).u(1, 0).u(1, 0).u(1, c.tiles).u(1, c.wavefronts);
    if (c.tiles) {
        w.ue(c.columns - 1).ue(c.rows - 1).u(1, c.widths.empty());
        for (const auto v : c.widths) w.ue(v - 1);
        for (const auto v : c.heights) w.ue(v - 1);
        w.u(1, 0);
    }
    w.u(1, 0).u(1, 0).u(1, 0).u(1, 0).ue(0).u(1, 0).u(1, 0);
    return w.unit({34 << 1, 1});
}

// A segment of an IDR picture: an I slice, or a dependent segment.
std::vector<std::uint8_t> coverageSegment(const CoverageCase& c,
                                          const CoverageCase::Segment& segment) {
    NalWriter w;
    w.u(1, segment.address == 0).u(1, 0).ue(0);
    if (segment.address != 0) w.u(1, segment.dependent).u(4, segment.address);
    if (!segment.dependent) w.ue(2).se(0);
    if (c.tiles || c.wavefronts) {
        w.ue(segment.entries);
        if (segment.entries > 0) {
            w.ue(7);
            for (std::uint32_t i = 0; i < segment.entries; ++i) w.u(8, 40);
        }
    }
    return w.unit({19 << 1, 1});
}

class SegmentCoverage : public ::testing::TestWithParam<CoverageCase> {};

TEST_P(SegmentCoverage, APictureShortOfItsLastSubstreamIsLost) {
    const auto& c = GetParam();
    qyn::ReferenceLoss reader(qyn::ReferenceLoss::Codec::H265);
    std::vector<std::uint8_t> unit = joined({h265Sps(64, 64), coveragePps(c)});
    for (const auto& picture : c.pictures) {
        for (const auto& segment : picture) {
            const auto nal = coverageSegment(c, segment);
            unit.insert(unit.end(), nal.begin(), nal.end());
        }
    }
    const auto& pictures = reader.read(unit);
    ASSERT_EQ(pictures.size(), c.lost.size());
    for (size_t i = 0; i < pictures.size(); ++i)
        EXPECT_EQ(pictures[i].lost, c.lost[i]) << "picture " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SegmentCoverage,
    ::testing::Values(CoverageCase{.name = "WavefrontsOneSegment",
                                   .wavefronts = true,
                                   .pictures = {{{0, 3}}},
                                   .lost = {false}},
                      CoverageCase{.name = "WavefrontsTwoRowsEach",
                                   .wavefronts = true,
                                   .pictures = {{{0, 1}, {8, 1}}},
                                   .lost = {false}},
                      CoverageCase{.name = "WavefrontsLastSegmentLost",
                                   .wavefronts = true,
                                   .pictures = {{{0, 1}}},
                                   .lost = {true}},
                      CoverageCase{.name = "WavefrontsMiddleSegmentLost",
                                   .wavefronts = true,
                                   .pictures = {{{0, 0}, {12, 0}}},
                                   .lost = {true}},
                      // A segment that starts within a row ends in it.
                      CoverageCase{.name = "WavefrontsWithinARow",
                                   .wavefronts = true,
                                   .pictures = {{{0, 1}, {6, 0}, {8, 1}}},
                                   .lost = {false}},
                      CoverageCase{.name = "WavefrontsDependentSegments",
                                   .wavefronts = true,
                                   .pictures = {{{0, 1}, {8, 1, true}}},
                                   .lost = {false}},
                      CoverageCase{.name = "WavefrontsDependentSegmentLost",
                                   .wavefronts = true,
                                   .pictures = {{{0, 1}, {8, 0, true}}},
                                   .lost = {true}},
                      // The first picture of two ends short; the second is whole.
                      CoverageCase{.name = "WavefrontsFirstOfTwoShort",
                                   .wavefronts = true,
                                   .pictures = {{{0, 2}}, {{0, 3}}},
                                   .lost = {true, false}},
                      CoverageCase{.name = "TilesOneSegment",
                                   .tiles = true,
                                   .columns = 2,
                                   .rows = 2,
                                   .pictures = {{{0, 3}}},
                                   .lost = {false}},
                      CoverageCase{.name = "TilesASegmentEach",
                                   .tiles = true,
                                   .columns = 2,
                                   .rows = 2,
                                   .pictures = {{{0}, {2}, {8}, {10}}},
                                   .lost = {false}},
                      CoverageCase{.name = "TilesLastLost",
                                   .tiles = true,
                                   .columns = 2,
                                   .rows = 2,
                                   .pictures = {{{0}, {2}, {8}}},
                                   .lost = {true}},
                      CoverageCase{.name = "TilesOfSizesGiven",
                                   .tiles = true,
                                   .columns = 2,
                                   .rows = 2,
                                   .widths = {1},
                                   .heights = {3},
                                   .pictures = {{{0}, {1}, {12}, {13}}},
                                   .lost = {false}},
                      CoverageCase{.name = "TilesOfSizesGivenLastLost",
                                   .tiles = true,
                                   .columns = 2,
                                   .rows = 2,
                                   .widths = {1},
                                   .heights = {3},
                                   .pictures = {{{0}, {1}, {12}}},
                                   .lost = {true}},
                      // With both, each tile's rows: 8 substreams.
                      CoverageCase{.name = "TilesAndWavefronts",
                                   .tiles = true,
                                   .wavefronts = true,
                                   .columns = 2,
                                   .rows = 2,
                                   .pictures = {{{0, 1}, {2, 1}, {8, 1}, {10, 1}}},
                                   .lost = {false}},
                      CoverageCase{.name = "TilesAndWavefrontsLastRowLost",
                                   .tiles = true,
                                   .wavefronts = true,
                                   .columns = 2,
                                   .rows = 2,
                                   .pictures = {{{0, 1}, {2, 1}, {8, 1}, {10, 0}}},
                                   .lost = {true}},
                      // Neither: a segment tells not where it ends, nothing is judged.
                      CoverageCase{
                          .name = "NeitherCannotTell", .pictures = {{{0}}}, .lost = {false}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
