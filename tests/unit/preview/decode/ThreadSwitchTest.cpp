// Keeping up with the stream: a cost per frame injected into the decoder's
// meter above the stream's frame interval moves the codec to frame threads
// at a key frame, and a cost below it back to one thread; a codec slower
// than the stream by the wall clock (an injected one) while its processor
// time stays low, as on a busy machine, takes frame threads too and keeps
// them; a cost that hovers about the interval switches at most once each
// way. Across every switch every picture comes out once, in FFmpeg's
// display order, each the picture FFmpeg makes of its own unit: open GOPs
// (whose leading pictures need the old codec's references) and B-frames
// included. The codecs run real frame threads.
#include "preview/decode/VideoDecoder.h"

#include "DecodeTestSupport.h"
#include "LiveStreamSupport.h"
#include "support/ClipSupport.h"
#include "support/PreviewFormats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

using cliptest::Unit;

struct SwitchCase {
    std::string clip;
    int copies;      // the clip played this many times over, as one stream
    size_t dearAt;   // frames from here on cost more than the interval
    size_t cheapAt;  // and from here on less again
    // 0, or the unit before which frame threads are taken: a switch that
    // completes at the key unit it began on.
    size_t upBefore = 0;
};

void PrintTo(const SwitchCase& c, std::ostream* os) {
    *os << c.clip << " x" << c.copies;
}

// Key frames as the receivers flag them: units that carry a sequence
// parameter set.
bool carriesSps(const Unit& unit, bool h265) {
    const auto& d = unit.data;
    for (size_t i = 0; i + 3 < d.size(); ++i) {
        if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1) continue;
        const int type = h265 ? (d[i + 3] >> 1) & 0x3F : d[i + 3] & 0x1F;
        if (type == (h265 ? 33 : 7)) return true;
    }
    return false;
}

// The clip played copies times over as one stream, and FFmpeg's pictures
// of it.
struct Played {
    std::vector<Unit> units;
    cliptest::UnitPictures reference;
};

Played play(const std::string& clip, int copies) {
    const bool h265 = clip.ends_with(".h265");
    const auto once = cliptest::readFile(cliptest::fixture(clip));
    std::vector<std::uint8_t> stream;
    for (int i = 0; i < copies; ++i) stream.insert(stream.end(), once.begin(), once.end());
    const auto path =
        std::filesystem::temp_directory_path() /
        ("qyn-thread-switch-" + std::to_string(::getpid()) + (h265 ? ".h265" : ".h264"));
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(stream.data()),
                  static_cast<std::streamsize>(stream.size()));
    }
    Played played;
    played.units = cliptest::splitAnnexB(stream, h265);
    played.reference = cliptest::cliPicturesByUnit(path.string(), played.units, 320, 240);
    std::filesystem::remove(path);
    return played;
}

// The clips' reference pictures come from the ffmpeg CLI.
template <typename Case>
class WithFfmpegCli : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        if (!cliptest::haveCli()) GTEST_SKIP() << "no ffmpeg CLI";
    }
};

class ThreadSwitch : public WithFfmpegCli<SwitchCase> {};

TEST_P(ThreadSwitch, UpToFrameThreadsAndBackWithEveryPictureInOrder) {
    const SwitchCase& c = GetParam();
    const bool h265 = c.clip.ends_with(".h265");
    const auto [units, reference] = play(c.clip, c.copies);
    ASSERT_EQ(reference.byUnit.size(), units.size());

    // 10 ms a frame, then 60 ms (two frame threads keep up), then 10 ms again,
    // at 40 ms between frames.
    size_t decoding = 0;
    std::int64_t spent = 0;
    VideoDecoderTimings timings;
    timings.costWindow = 6;
    timings.maxThreads = 3;
    timings.costClock = [&](std::int64_t, int) {
        spent += (decoding >= c.dearAt && decoding < c.cheapAt) ? 60000000 : 10000000;
        return spent;
    };
    VideoDecoder decoder({}, timings);
    decoder.setYuy2Output(true);
    decoder.setQueueLength(1000);
    auto h = qyn::test::InputFormat(320, 240);
    decoder.setInputFormat(&h);

    std::vector<int> threads;  // each change of the thread count, in turn
    size_t upAt = 0;
    std::vector<size_t> shown;
    std::vector<DecodedPicture> pictures;
    for (size_t i = 0; i < units.size(); ++i) {
        auto r = decodetest::record(units[i], h265 ? 3 : 1, static_cast<std::uint32_t>(i));
        r.keyFrame = carriesSps(units[i], h265) ? 1 : 0;
        r.time = i * 40000;
        ASSERT_TRUE(decoder.push(std::move(r)));
        decoding = i;
        ASSERT_TRUE(decoder.decodeNextPictures(pictures));
        if (threads.empty() || threads.back() != decoder.decodeThreads()) {
            threads.push_back(decoder.decodeThreads());
            if (threads.size() == 2) upAt = i;
        }
        for (auto& picture : pictures) {
            _decode_frameInfo out;
            ASSERT_TRUE(decoder.finish(picture, &out));
            const std::uint32_t n = out.extraWord1;
            ASSERT_LT(n, units.size());
            shown.push_back(n);
            EXPECT_LE(cliptest::maxDifference(out.data.get(), out.length, reference.byUnit[n]), 2)
                << "unit " << n;
        }
    }
    EXPECT_EQ(threads, (std::vector<int>{1, 2, 1}));
    if (c.upBefore != 0) {
        EXPECT_LT(upAt, c.upBefore) << "frame threads taken at unit " << upAt;
    }
    EXPECT_EQ(decoder.threadSwitches(), 2);
    // Every picture from the first on, in display order; the codec holds
    // back no more at the end than B-frames make it.
    ASSERT_GE(shown.size(), units.size() - 4) << ::testing::PrintToString(shown);
    const std::vector<size_t> expected(
        reference.displayOrder.begin(),
        reference.displayOrder.begin() + static_cast<long>(shown.size()));
    EXPECT_EQ(shown, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Clips, ThreadSwitch,
    ::testing::Values(SwitchCase{"testsrc2_320x240.h264", 8, 30, 110},
                      SwitchCase{"testsrc2_320x240_bframes2.h264", 8, 30, 110},
                      SwitchCase{"testsrc2_320x240_bframes3.h265", 8, 30, 110},
                      SwitchCase{"testsrc2_320x240_open_gop.h265", 4, 20, 100},
                      SwitchCase{"testsrc2_320x240_open_gop_bframes.h264", 3, 30, 120},
                      // Switches from recovery points (the one up gives the
                      // units from the one at 25 again, the one down waits
                      // for 125), an IDR only every 75 units.
                      SwitchCase{"testsrc2_320x240_intra_refresh.h264", 4, 30, 110, 75}),
    [](const auto& info) {
        std::string name = info.param.clip.substr(std::string("testsrc2_320x240").size());
        std::erase_if(name, [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); });
        return name;
    });

// A codec as a busy machine makes it: each unit it decodes waits, on the
// test's clock, for the core it shares (less on frame threads, which spread
// the wait over cores), while its processor time stays FFmpeg's own.
class WaitingCodec : public FfmpegVideoCodec {
public:
    WaitingCodec(Kind kind, std::int64_t* clock, std::int64_t waitNs)
        : FfmpegVideoCodec(kind), clock_(clock), waitNs_(waitNs) {}
    int send(const void* data, int length, std::int64_t tag) override {
        *clock_ += waitNs_ / (frameThreads() ? threadCount() : 1);
        return FfmpegVideoCodec::send(data, length, tag);
    }

private:
    std::int64_t* clock_;
    std::int64_t waitNs_;
};

struct BusyCase {
    std::string clip;
    int copies;
    std::int64_t waitMs;  // a picture's wait on one thread
    // 0, or the first of 10 frames that a stall on the way holds back and
    // hands over at once with the last of them.
    size_t burstAt;
    bool frameThreads;      // taken, and kept
    bool keepsUp = true;    // false: slower than the stream even on every thread
    const char* name = "";  // told apart from the other cases of its clip
};

void PrintTo(const BusyCase& c, std::ostream* os) {
    *os << c.clip << " x" << c.copies << ", " << c.waitMs << " ms a picture";
    if (c.burstAt != 0) *os << ", a burst at " << c.burstAt;
}

class BusyMachine : public WithFfmpegCli<BusyCase> {};

// A camera at 25 fps, a codec that takes 60 ms of wall time a picture on
// one thread: the queue at its own length would drop to the next key frame
// within a second. A codec that takes 10 ms drains a burst of frames on one
// thread. A drop to the next key frame is the last resort: a codec whose
// frame threads clear the queue, however slowly, drops nothing, and only one
// slower than the stream on every thread drops. The frames arrive and are
// decoded on one clock; the decoder's queue is the product's.
TEST_P(BusyMachine, AWaitingCodecTakesFrameThreadsAndShowsEveryPictureInOrder) {
    const BusyCase& c = GetParam();
    const bool h265 = c.clip.ends_with(".h265");
    const auto [units, reference] = play(c.clip, c.copies);
    ASSERT_EQ(reference.byUnit.size(), units.size());

    constexpr std::int64_t kIntervalNs = 40000000;
    std::int64_t now = 0;
    VideoDecoderTimings timings;
    timings.maxThreads = 3;
    timings.wallClock = [&] { return now; };
    VideoDecoder decoder(
        [&](int) {
            return std::make_shared<WaitingCodec>(
                h265 ? FfmpegVideoCodec::Kind::H265 : FfmpegVideoCodec::Kind::H264, &now,
                c.waitMs * 1000000);
        },
        timings);
    decoder.setYuy2Output(true);
    auto h = qyn::test::InputFormat(320, 240);
    decoder.setInputFormat(&h);

    std::vector<int> threads;
    std::vector<size_t> shown;
    std::vector<DecodedPicture> pictures;
    const auto arrival = [&](size_t n) {
        if (c.burstAt != 0 && n >= c.burstAt && n < c.burstAt + 10) n = c.burstAt + 9;
        return static_cast<std::int64_t>(n) * kIntervalNs;
    };
    size_t next = 0;
    std::uint32_t deepest = 0;
    std::uint32_t deepestLate = 0;  // over the last 50 frames
    while (next < units.size() || decoder.queuedFrames() > 0) {
        // Every frame due by now arrives first.
        while (next < units.size() && arrival(next) <= now) {
            auto r =
                decodetest::record(units[next], h265 ? 3 : 1, static_cast<std::uint32_t>(next));
            r.keyFrame = carriesSps(units[next], h265) ? 1 : 0;
            r.time = next * 40000;
            ASSERT_TRUE(decoder.push(std::move(r)));
            ++next;
        }
        deepest = std::max(deepest, decoder.queuedFrames());
        if (next + 50 > units.size()) deepestLate = std::max(deepestLate, decoder.queuedFrames());
        if (decoder.queuedFrames() == 0) {
            now = arrival(next);
            continue;
        }
        ASSERT_TRUE(decoder.decodeNextPictures(pictures));
        if (threads.empty() || threads.back() != decoder.decodeThreads())
            threads.push_back(decoder.decodeThreads());
        for (auto& picture : pictures) {
            _decode_frameInfo out;
            ASSERT_TRUE(decoder.finish(picture, &out));
            const std::uint32_t n = out.extraWord1;
            ASSERT_LT(n, units.size());
            shown.push_back(n);
            EXPECT_LE(cliptest::maxDifference(out.data.get(), out.length, reference.byUnit[n]), 2)
                << "unit " << n;
        }
    }
    if (c.frameThreads) {
        // Up to frame threads and never back: their processor time stays
        // low, but one thread on this machine would fall behind again.
        ASSERT_GE(threads.size(), 2u) << ::testing::PrintToString(threads);
        EXPECT_EQ(threads.front(), 1);
        EXPECT_GE(threads.back(), 2);
        EXPECT_TRUE(std::is_sorted(threads.begin(), threads.end()))
            << ::testing::PrintToString(threads);
        EXPECT_GT(deepest, 11u) << "the queue kept what it waited with";
    } else {
        EXPECT_EQ(threads, std::vector<int>{1});
        EXPECT_GE(deepest, 9u) << "the burst came at once";
    }
    EXPECT_EQ(decoder.queueBound(), 10) << "caught up, the queue's own bound is back";
    if (!c.keepsUp) {
        // On every thread it may take and still behind: the queue's own
        // bound is back and drops to key frames keep the delay short; what
        // is shown comes in display order.
        EXPECT_EQ(threads.back(), 3);
        EXPECT_LE(deepestLate, 12u);
        std::vector<size_t> place(units.size());
        for (size_t d = 0; d < reference.displayOrder.size(); ++d)
            place[reference.displayOrder[d]] = d;
        for (size_t k = 1; k < shown.size(); ++k)
            EXPECT_LT(place[shown[k - 1]], place[shown[k]]) << "picture " << k;
        EXPECT_LT(shown.size(), units.size());
        return;
    }
    ASSERT_GE(shown.size(), units.size() - 4) << ::testing::PrintToString(shown);
    const std::vector<size_t> expected(
        reference.displayOrder.begin(),
        reference.displayOrder.begin() + static_cast<long>(shown.size()));
    EXPECT_EQ(shown, expected);
    decoder.close();
    EXPECT_EQ(decoder.queueBound(), 10);
}

INSTANTIATE_TEST_SUITE_P(
    Clips, BusyMachine,
    ::testing::Values(BusyCase{"testsrc2_320x240.h264", 8, 60, 0, true},
                      BusyCase{"testsrc2_320x240_bframes2.h264", 8, 60, 0, true},
                      BusyCase{"testsrc2_320x240_bframes3.h265", 8, 60, 0, true},
                      BusyCase{"testsrc2_320x240.h264", 4, 10, 40, false},
                      BusyCase{"testsrc2_320x240_bframes2.h264", 8, 150, 0, true, false},
                      // Every thread clears the queue by a frame in four
                      // decoded: slowly, but it clears, so nothing drops.
                      BusyCase{"testsrc2_320x240.h264", 8, 90, 0, true, true, "slowcatchup"},
                      BusyCase{"testsrc2_320x240_bframes2.h264", 8, 90, 0, true, true,
                               "slowcatchup"}),
    [](const auto& info) {
        std::string name = info.param.clip.substr(std::string("testsrc2_320x240").size());
        std::erase_if(name, [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); });
        if (info.param.burstAt != 0) name += "burst";
        if (!info.param.keepsUp) name += "toobusy";
        return name + info.param.name;
    });

// One thread's cost hovers about the frame interval: from 0.8 of it to a
// little over, and back, every 120 frames, each picture 5 % off either way.
// Frame threads are taken where one thread falls behind; no window on them
// is ever far below the interval, so one that reads a little below 0.8 of it
// (near the low point) must not take one thread back, only to fall behind
// again as the cost rises: at most one switch each way over 1200 frames,
// every picture shown in order.
TEST(HoveringCost, GoesToFrameThreadsAtMostOnceAndBackAtMostOnce) {
    const auto clip = cliptest::clipUnits("quadrants_320x240.h264");
    ASSERT_EQ(clip.size(), 25u);
    ASSERT_TRUE(clip.front().key);
    constexpr size_t kFrames = 1200;
    std::mt19937 random(67);
    std::uniform_real_distribution<double> jitter(-0.05, 0.05);
    const auto frames = decodetest::steadyStream(clip.size(), kFrames, [&](size_t n) {
        const double share =
            0.91 - 0.11 * std::cos(2 * M_PI * static_cast<double>(n) / 120) + jitter(random);
        const auto ns = static_cast<std::int64_t>(share * decodetest::kLiveIntervalNs);
        return decodetest::PictureCost{ns, ns};
    });
    VideoDecoderTimings timings;
    timings.maxThreads = 2;
    const auto run = decodetest::playLive(clip, frames, timings);
    const auto [ups, downs] = decodetest::upsAndDowns(run.threads);
    EXPECT_EQ(ups, 1) << ::testing::PrintToString(run.threads);
    EXPECT_LE(downs, 1) << ::testing::PrintToString(run.threads);
    EXPECT_LE(run.switches, 2);
    EXPECT_TRUE(run.drops.empty());
    ASSERT_GE(run.shown.size(), kFrames - 2);
    for (size_t i = 0; i < run.shown.size(); ++i) ASSERT_EQ(run.shown[i], i);
}

// The rule that keeps frame threads where one thread was lent less than a
// core: its pictures came slower than the stream by the wall clock while it
// had a core for less than 80 % of that time. On frame threads such a
// codec's processor time a picture stays far under the interval, yet one
// thread would fall behind again: frame threads stay. A codec that computes
// (a core for all its time) under the interval, or that waits but keeps up,
// never takes them.
TEST(LentLessThanACore, AWaitingCodecTakesFrameThreadsAndKeepsThemAComputingOneDoesNot) {
    struct Case {
        const char* name;
        double cpu;   // a picture's processor time on one thread, over the interval
        double wall;  // and its wall time
        bool frameThreads;
    };
    const Case cases[] = {
        {"waits: a core for a fifth of 1.5 intervals", 0.3, 1.5, true},
        {"waits: a core for half of 1.1 intervals", 0.55, 1.1, true},
        {"computes under the interval", 0.9, 0.9, false},
        {"computes well under the interval", 0.4, 0.4, false},
        {"waits, but keeps up", 0.3, 0.95, false},
    };
    const auto clip = cliptest::clipUnits("quadrants_320x240.h264");
    ASSERT_EQ(clip.size(), 25u);
    constexpr size_t kFrames = 600;
    for (const Case& c : cases) {
        const auto frames = decodetest::steadyStream(clip.size(), kFrames, [&](size_t) {
            return decodetest::PictureCost{
                static_cast<std::int64_t>(c.cpu * decodetest::kLiveIntervalNs),
                static_cast<std::int64_t>(c.wall * decodetest::kLiveIntervalNs)};
        });
        VideoDecoderTimings timings;
        timings.maxThreads = 2;
        const auto run = decodetest::playLive(clip, frames, timings);
        const std::vector<int> expected =
            c.frameThreads ? std::vector<int>{1, 2} : std::vector<int>{1};
        EXPECT_EQ(run.threads, expected) << c.name;
        EXPECT_EQ(run.switches, c.frameThreads ? 1 : 0) << c.name;
        EXPECT_TRUE(run.drops.empty()) << c.name;
        EXPECT_EQ(run.boundAtEnd, 10) << c.name << ": caught up, the queue's own bound";
        ASSERT_GE(run.shown.size(), kFrames - 2) << c.name;
        for (size_t i = 0; i < run.shown.size(); ++i) ASSERT_EQ(run.shown[i], i) << c.name;
    }
}

// Frame threads start at the frame they are asked at: the new codec is
// given the frames since the last key frame again, rather than waiting for
// the next key frame while one thread falls further behind. A codec that
// waits (a core for a quarter of its time), key frames every 25 frames:
// one thread asks for frame threads after its first window, some 10 frames
// in, and has them before it decodes frame 20. Waiting for frame 25 on one
// thread would grow the queue by up to as many frames again (to 32 and 62
// frames in the first two cases) before the catch-up began.
TEST(TakingFrameThreads, StartsAtTheFrameAskedNotAtTheNextKeyFrame) {
    struct Case {
        const char* name;
        double wall;  // a picture's wall time on one thread, over the interval
        int cap;
        std::uint32_t mostQueued;
        // Frames since the key frame given again at most; past them, the
        // switch waits for the next key frame.
        int replayFrames = 25;
    };
    const Case cases[] = {
        {"twice the interval, four threads", 2.0, 4, 25},
        {"three times the interval, four threads", 3.0, 4, 36},
        {"1.6 times the interval, two threads", 1.6, 2, 21},
        {"twice the interval, four threads, 5 frames given again at most", 2.0, 4, 33, 5},
    };
    const auto clip = cliptest::clipUnits("quadrants_320x240.h264");
    ASSERT_EQ(clip.size(), 25u);
    constexpr size_t kFrames = 300;
    for (const Case& c : cases) {
        const auto frames = decodetest::steadyStream(clip.size(), kFrames, [&](size_t) {
            const auto wall = static_cast<std::int64_t>(c.wall * decodetest::kLiveIntervalNs);
            return decodetest::PictureCost{wall / 4, wall};
        });
        VideoDecoderTimings timings;
        timings.maxThreads = c.cap;
        timings.replayFrames = c.replayFrames;
        const auto run = decodetest::playLive(clip, frames, timings);
        ASSERT_GE(run.threads.size(), 2u) << c.name;
        EXPECT_EQ(run.threads.front(), 1) << c.name;
        if (c.replayFrames >= 10)
            EXPECT_LT(run.threadsFrom[1], 20u) << c.name << ": frame threads from decode "
                                               << run.threadsFrom[1] << ", the key frame is 25";
        else
            EXPECT_GE(run.threadsFrom[1], 25u) << c.name;
        const std::uint32_t deepest =
            *std::max_element(run.queuedAfterPush.begin(), run.queuedAfterPush.end());
        EXPECT_LE(deepest, c.mostQueued) << c.name;
        EXPECT_TRUE(run.drops.empty()) << c.name;
        EXPECT_EQ(run.boundAtEnd, 10) << c.name;
        ASSERT_GE(run.shown.size(), kFrames - 5) << c.name;
        for (size_t i = 0; i < run.shown.size(); ++i) ASSERT_EQ(run.shown[i], i) << c.name;
    }
}

// Catching up below the cap, a queue that does not shrink over twice the
// window takes one thread more, whatever the codec's meter says and however
// long a clearing the decoder allows (it never clears): here each picture
// costs 1.3 intervals in the codec on one thread and 0.4 on the decoding
// thread after it, outside the codec. Two frame threads meter 0.65 of the
// interval a picture, yet the queue grows by a frame in twenty (to 45
// frames by the end on them alone); three clear it.
TEST(StalledCatchUp, TakesOneThreadMoreWhereTheQueueDoesNotShrink) {
    constexpr std::int64_t kI = decodetest::kLiveIntervalNs;
    const auto clip = cliptest::clipUnits("quadrants_320x240.h264");
    ASSERT_EQ(clip.size(), 25u);
    constexpr size_t kFrames = 600;
    const auto frames = decodetest::steadyStream(clip.size(), kFrames, [&](size_t) {
        const auto ns = static_cast<std::int64_t>(1.3 * kI);
        return decodetest::PictureCost{ns, ns, 0, static_cast<std::int64_t>(0.4 * kI)};
    });
    VideoDecoderTimings timings;
    timings.maxThreads = 4;
    timings.clearFrames = 1 << 20;
    const auto run = decodetest::playLive(clip, frames, timings);
    EXPECT_EQ(run.threads, (std::vector<int>{1, 2, 3}));
    const std::uint32_t deepest =
        *std::max_element(run.queuedAfterPush.begin(), run.queuedAfterPush.end());
    EXPECT_LE(deepest, 30u);
    EXPECT_LE(run.queuedAfterPush.back(), 2u) << "caught up";
    EXPECT_TRUE(run.drops.empty());
    EXPECT_EQ(run.boundAtEnd, 10);
    ASSERT_GE(run.shown.size(), kFrames - 4);
    for (size_t i = 0; i < run.shown.size(); ++i) ASSERT_EQ(run.shown[i], i);
}

// Catching up below the cap, a queue past its own bound that shrinks, but
// so slowly that it would take far longer than the decoder allows to clear,
// takes one thread more: as on a busy machine where three frame threads
// keep only just ahead of the stream, the delay would otherwise stay for
// seconds. Here a picture takes 1.9 intervals in the codec on one thread (a
// core for a quarter of that time) and 0.27 on the decoding thread after
// it: one thread asks for three frame threads, on which a picture takes 0.9
// of the interval, so the queue of some 24 frames loses a frame every nine
// decoded (never a window without one less); on four, 0.75. Allowed three,
// the decoder stays on them and clears the queue that slowly, dropping
// nothing.
TEST(SlowCatchUp, TakesOneThreadMoreWhereTheQueueClearsTooSlowly) {
    struct Case {
        const char* name;
        int cap;
        std::vector<int> threads;
        size_t backBy;  // the queue within its own bound again by this frame
    };
    const Case cases[] = {
        {"a fourth thread allowed", 4, {1, 3, 4}, 130},
        {"three threads at most", 3, {1, 3}, 180},
    };
    constexpr std::int64_t kI = decodetest::kLiveIntervalNs;
    const auto clip = cliptest::clipUnits("quadrants_320x240.h264");
    ASSERT_EQ(clip.size(), 25u);
    constexpr size_t kFrames = 600;
    const auto frames = decodetest::steadyStream(clip.size(), kFrames, [&](size_t) {
        const auto wall = static_cast<std::int64_t>(1.9 * kI);
        return decodetest::PictureCost{wall / 4, wall, 0, static_cast<std::int64_t>(0.27 * kI)};
    });
    for (const Case& c : cases) {
        VideoDecoderTimings timings;
        timings.maxThreads = c.cap;
        const auto run = decodetest::playLive(clip, frames, timings);
        EXPECT_EQ(run.threads, c.threads) << c.name;
        // Past its own bound from the first switch until the frame given.
        ASSERT_GE(run.threadsFrom.size(), 2u) << c.name;
        ASSERT_EQ(run.queuedAfterPush.size(), kFrames);
        const size_t from = run.decodes[run.threadsFrom[1]].pushedBefore;
        EXPECT_GT(run.queuedAfterPush[from], 20u) << c.name;
        const auto back = std::find_if(run.queuedAfterPush.begin() + static_cast<long>(from),
                                       run.queuedAfterPush.end(),
                                       [](std::uint32_t queued) { return queued <= 11; });
        EXPECT_LE(static_cast<size_t>(back - run.queuedAfterPush.begin()), c.backBy) << c.name;
        EXPECT_LE(run.queuedAfterPush.back(), 2u) << c.name << ": caught up";
        EXPECT_TRUE(run.drops.empty()) << c.name;
        EXPECT_EQ(run.boundAtEnd, 10) << c.name;
        ASSERT_GE(run.shown.size(), kFrames - 5) << c.name;
        for (size_t i = 0; i < run.shown.size(); ++i) ASSERT_EQ(run.shown[i], i) << c.name;
    }
}

// On every thread the decoder may take, a queue passing its own bound for a
// short stall keeps its frames too: a picture on which the machine took the
// cores for 14 frames' time, or frames held back on the way and then coming
// at once, and the normal pace after (each picture 0.6 of the interval on
// two threads, 1.2 on one: the decoder sits at its cap of 2). Every picture
// is shown, in order, and the queue's own bound is back once caught up.
TEST(StallAtTheCap, QueuePassingItsBoundCatchesUpWithNoPictureDropped) {
    struct Case {
        const char* name;
        std::vector<size_t> stalls;  // the frames each stall begins at
        bool onTheWay;               // held back on the way, else in the codec
        std::int64_t lengthNs;
    };
    constexpr std::int64_t kI = decodetest::kLiveIntervalNs;
    const Case cases[] = {
        {"the cores taken for 14 frames' time in one picture", {300}, false, 14 * kI},
        {"two such stalls, after the first cleared", {300, 450}, false, 14 * kI},
        {"16 frames held back on the way, then all at once", {300}, true, 16 * kI},
    };
    const auto clip = cliptest::clipUnits("quadrants_320x240.h264");
    ASSERT_EQ(clip.size(), 25u);
    constexpr size_t kFrames = 600;
    for (const Case& c : cases) {
        auto frames = decodetest::steadyStream(clip.size(), kFrames, [&](size_t) {
            const auto ns = static_cast<std::int64_t>(1.2 * kI);
            return decodetest::PictureCost{ns, ns};
        });
        for (const size_t at : c.stalls) {
            if (!c.onTheWay) {
                frames[at].cost.stallNs = c.lengthNs;
                continue;
            }
            for (size_t n = at;
                 n < frames.size() && frames[n].arrivalNs < frames[at].arrivalNs + c.lengthNs; ++n)
                frames[n].arrivalNs = frames[at].arrivalNs + c.lengthNs;
        }
        VideoDecoderTimings timings;
        timings.maxThreads = 2;
        const auto run = decodetest::playLive(clip, frames, timings);
        EXPECT_EQ(run.threads, (std::vector<int>{1, 2})) << c.name;
        // The stall did push the queue past its own bound, at the cap.
        const size_t first = c.stalls.front();
        ASSERT_EQ(run.queuedAfterPush.size(), kFrames);
        EXPECT_GT(*std::max_element(run.queuedAfterPush.begin() + static_cast<long>(first),
                                    run.queuedAfterPush.end()),
                  11u)
            << c.name;
        EXPECT_TRUE(run.drops.empty())
            << c.name << ": " << run.drops.size() << " dropped, the first frame "
            << run.drops.front().frame << " on " << run.drops.front().threads << " threads with "
            << run.drops.front().queuedBefore << " queued";
        EXPECT_EQ(run.boundAtEnd, 10) << c.name << ": caught up, the queue's own bound";
        EXPECT_EQ(run.boundAfterClose, 10) << c.name;
        ASSERT_GE(run.shown.size(), kFrames - 2) << c.name;
        for (size_t i = 0; i < run.shown.size(); ++i) ASSERT_EQ(run.shown[i], i) << c.name;
    }
}

// A codec simply too slow for the stream on every thread it may take: its
// queue drops to the next key frame (the last resort), and the delay stays
// bounded. After the first give-up the allowance at the cap comes back only
// once a window kept the stream's pace, which such a codec never does: the
// queue never again holds more than its own bound (11 frames), rather than
// swinging up to the give-up on every overflow.
TEST(TooSlowAtTheCap, DropsAndKeepsTheQueueWithinItsOwnBound) {
    struct Case {
        const char* name;
        int cap;
        double wall;    // a picture's wall time on one thread, over the interval
        double cpu;     // and its processor time
        double jitter;  // each picture off by up to this share
    };
    const Case cases[] = {
        {"one thread allowed, 1.3 intervals a picture", 1, 1.3, 1.3, 0},
        {"two threads, 1.5 intervals a picture on them", 2, 3.0, 3.0, 0},
        {"two threads, 1.5 intervals, 25 % off either way", 2, 3.0, 3.0, 0.25},
        {"two threads, a codec that waits for a core", 2, 3.0, 0.6, 0.1},
    };
    const auto clip = cliptest::clipUnits("quadrants_320x240.h264");
    ASSERT_EQ(clip.size(), 25u);
    constexpr size_t kFrames = 600;
    for (const Case& c : cases) {
        std::mt19937 random(67);
        std::uniform_real_distribution<double> off(-c.jitter, c.jitter);
        const auto frames = decodetest::steadyStream(clip.size(), kFrames, [&](size_t) {
            const double f = 1 + off(random);
            return decodetest::PictureCost{
                static_cast<std::int64_t>(c.cpu * f * decodetest::kLiveIntervalNs),
                static_cast<std::int64_t>(c.wall * f * decodetest::kLiveIntervalNs)};
        });
        VideoDecoderTimings timings;
        timings.maxThreads = c.cap;
        const auto run = decodetest::playLive(clip, frames, timings);
        EXPECT_EQ(run.mostThreads, c.cap) << c.name;
        ASSERT_FALSE(run.drops.empty()) << c.name;
        for (const auto& drop : run.drops)
            EXPECT_EQ(drop.threads, c.cap) << c.name << ": frame " << drop.frame;
        const size_t firstGiveUp = run.drops.front().pushing;
        ASSERT_EQ(run.queuedAfterPush.size(), kFrames);
        for (size_t n = firstGiveUp; n < kFrames; ++n)
            ASSERT_LE(run.queuedAfterPush[n], 11u) << c.name << ": frame " << n;
        // What is shown comes in order, each picture once.
        EXPECT_TRUE(std::is_sorted(run.shown.begin(), run.shown.end()) &&
                    std::adjacent_find(run.shown.begin(), run.shown.end()) == run.shown.end())
            << c.name;
        EXPECT_GT(run.shown.size(), kFrames / 4) << c.name;
        EXPECT_EQ(run.boundAtEnd, 10) << c.name;
        EXPECT_EQ(run.boundAfterClose, 10) << c.name;
    }
}

// The stream's pace comes from every frame pushed: neither a drop in the
// queue nor frames lost on the way nor B-frames' order make it look slower,
// and where the time stamps say nothing the arrivals tell it.
struct PaceCase {
    const char* name;
    std::vector<std::uint64_t> stampsMs;  // of the frames pushed, in turn
    std::int64_t arrivalStepMs;           // between two pushes
    std::uint64_t intervalUs;             // expected
};

TEST(StreamPace, EveryFramePushedTellsIt) {
    const PaceCase cases[] = {
        {"steady", {0, 40, 80, 120, 160, 200, 240, 280, 320, 360, 400, 440, 480, 520}, 40, 40000},
        {"in a burst",
         {0, 40, 80, 120, 160, 200, 240, 280, 320, 360, 400, 440, 480, 520},
         0,
         40000},
        {"lost on the way", {0, 40, 120, 160, 240, 280, 360, 400, 480, 520, 600, 640}, 40, 40000},
        {"B-frames", {0, 120, 40, 80, 240, 160, 200, 360, 280, 320, 480, 400, 440}, 40, 40000},
        {"no stamps", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 40, 40000},
        {"no stamps, a burst", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
    };
    for (const auto& c : cases) {
        std::int64_t now = 0;
        VideoDecoderTimings timings;
        timings.wallClock = [&] { return now; };
        VideoDecoder decoder({}, timings);
        for (const std::uint64_t ms : c.stampsMs) {
            _input_frameInfo r;
            r.frameType = kFrameVideo;
            r.codec = 1;
            r.time = ms * 1000;
            ASSERT_TRUE(decoder.push(std::move(r)));
            now += c.arrivalStepMs * 1000000;
        }
        EXPECT_EQ(decoder.streamIntervalUs(), c.intervalUs) << c.name;
    }
}

// A queue that drops to its newest frames (no codec open yet, so no switch
// can be asked for), then decodes them: the frames decoded span more time
// than their count says, yet the interval stays the stream's.
TEST(StreamPace, AQueueDropDoesNotStretchTheInterval) {
    VideoDecoder decoder;
    auto push = [&](std::uint32_t i) {
        _input_frameInfo r;
        r.frameType = kFrameVideo;
        r.codec = 1;
        r.time = i * 40000ull;
        ASSERT_TRUE(decoder.push(std::move(r)));
    };
    for (std::uint32_t i = 0; i < 40; ++i) push(i);
    EXPECT_EQ(decoder.queuedFrames(), 11u);
    std::vector<DecodedPicture> none;
    while (decoder.queuedFrames() > 0) ASSERT_TRUE(decoder.decodeNextPictures(none));
    EXPECT_EQ(decoder.streamIntervalUs(), 40000u);
    // Every fourth frame from here on: the rest dropped before each decode.
    for (std::uint32_t i = 40; i < 120; ++i) {
        push(i);
        while (i % 4 == 3 && decoder.queuedFrames() > 0)
            ASSERT_TRUE(decoder.decodeNextPictures(none));
    }
    EXPECT_EQ(decoder.streamIntervalUs(), 40000u);
}

// The meter's own part: on frame threads the pictures are decoded on the
// library's threads, whose processor time the codec counts; on one thread
// the caller decodes them and the codec counts none of its own.
TEST(CostMeter, FrameThreadsCountTheLibrarysThreads) {
    if (!cliptest::haveCli()) GTEST_SKIP() << "no ffmpeg CLI";
    const auto units = cliptest::clipUnits("testsrc2_320x240.h264");
    ASSERT_EQ(units.size(), 25u);
    for (const int threads : {1, 3}) {
        FfmpegVideoCodec codec(FfmpegVideoCodec::Kind::H264);
        codec.setThreads(threads);
        auto h = qyn::test::InputFormat(320, 240);
        qyn::BitmapInfoHeader out;
        codec.initOutputFormat(&h, &out);
        ASSERT_EQ(codec.open(&h, &out), 0);
        EXPECT_EQ(codec.frameThreads(), threads > 1);
        size_t pictures = 0;
        for (size_t i = 0; i < units.size(); ++i) {
            ASSERT_EQ(codec.send(units[i].data.data(), static_cast<int>(units[i].data.size()),
                                 static_cast<std::int64_t>(i)),
                      0);
            FfmpegVideoCodec::TaggedPicture taken;
            while (codec.takePicture(&taken)) ++pictures;
        }
        EXPECT_GE(pictures, units.size() - 2);
        if (threads > 1)
            EXPECT_GT(codec.workerCpuNs(), 0) << "the frame threads decoded every picture";
        else
            EXPECT_EQ(codec.workerCpuNs(), 0);
        codec.close();
        EXPECT_EQ(codec.workerCpuNs(), 0);
    }
}

}  // namespace
