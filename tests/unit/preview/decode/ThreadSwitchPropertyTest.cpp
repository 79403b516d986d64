// The decoder's catch-up and give-up rules against a simple oracle, over
// random live streams from fixed seeds (each failure names its family and
// seed): pictures that cost any processor and wall time (a codec that
// computes, one that waits for a core, a dear key frame, time the decoding
// thread spends after the codec), frames that come
// steadily, with jitter or in bursts, with or without time stamps, key
// frames from every frame to every 25th, H.264 without B-frames, with
// B-frames (decoded in another order than shown, the codec holding
// pictures back) and MJPEG (every frame a key frame, one thread only), one
// to four threads allowed, and none to more than a group of pictures' units
// kept to start more threads between key frames.
// Whatever the stream, the decoder:
//   - shows its pictures in display order, and loses none unless its queue
//     passed its bound on every thread it may take (where the give-up rule
//     ends the catch-up) or at the catch-up's length, and then only the
//     frames up to the next key frame;
//   - keeps the delay bounded: after a drop on every thread it may take
//     (a give-up, the catch-up's length reached, or a queue passing its
//     bound while the allowance is away), the queue is back at its own
//     bound within the give-up rule's windows and holds no more until a
//     window of pictures kept the stream's pace by the wall clock;
//   - never decodes on more threads than allowed;
//   - below the cap, takes one thread more where its queue, past its own
//     bound, clears too slowly (or not at all);
//   - has the queue's own bound back once it caught up;
//   - cannot flap: the steps back to one thread a stream of N frames sees
//     are bounded by the span each needs (doubling each time), the switches
//     up by the steps back and the threads allowed.
#include "preview/decode/VideoDecoder.h"

#include "LiveStreamSupport.h"
#include "support/ClipSupport.h"
#include "support/PreviewFormats.h"
#include "support/Sanitized.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using decodetest::kLiveIntervalNs;
using decodetest::LiveFrame;
using decodetest::PictureCost;

// What a family of streams draws from.
struct Family {
    const char* name;
    unsigned seed;
    int streams;
    // A picture's wall time on one thread, over the interval: each stretch
    // of the stream draws its level between these, evenly on a log scale.
    double cheapestWall;
    double dearestWall;
    double mostJitter;   // each picture off its stretch's level by up to this share
    int longestStretch;  // frames
    bool waits;          // pictures may wait for a core (processor time under wall time)
    bool bursts;         // frames may be held back on the way and come at once
    // The stretches' levels take turns: over the interval, then under 0.8
    // of it (the step back's share).
    bool alternate = false;
    // The stretches' levels take turns from the first: under 0.8 of the
    // interval, then beyond what every thread allowed keeps up with (the
    // dear levels times the threads allowed), each stretch at least
    // shortestStretch frames: a codec too slow at the cap for long, after
    // it kept the pace.
    bool beyondCap = false;
    int shortestStretch = 10;
    int fewestFrames = 150;
    int mostFrames = 450;
    // Each stretch's pictures also cost the decoding thread up to this share
    // of the interval after the codec, whatever the threads: frame threads
    // sized by the codec's meter may then keep only just ahead of the
    // stream.
    double mostAfter = 0;
};

void PrintTo(const Family& f, std::ostream* os) {
    *os << f.name;
}

// A clip the streams are cut from, and what the oracle needs of it: each
// unit's place among the clip's pictures in display order (one thread of
// FFmpeg's), and the lengths a group of pictures may be cut to (none that
// leaves a B-frame without the reference it is shown before).
struct Clip {
    const char* file;
    int streamType;  // 1 H.264, 2 MJPEG
    int reorder;     // pictures the codec holds back to put them in display order
    std::vector<cliptest::Unit> units;
    std::vector<size_t> displayAt;
    std::vector<int> cuts;
};

Clip loadClip(const char* file, int streamType, int reorder) {
    Clip clip{file, streamType, reorder, cliptest::clipUnits(file), {}, {}};
    const size_t n = clip.units.size();
    clip.displayAt.resize(n);
    for (size_t u = 0; u < n; ++u) clip.displayAt[u] = u;
    if (streamType == 1) {
        FfmpegVideoCodec codec(FfmpegVideoCodec::Kind::H264);
        codec.setThreads(1);
        auto h = qyn::test::InputFormat(320, 240);
        qyn::BitmapInfoHeader out;
        codec.initOutputFormat(&h, &out);
        std::vector<std::int64_t> shown;
        if (codec.open(&h, &out) == 0) {
            FfmpegVideoCodec::TaggedPicture taken;
            for (size_t u = 0; u < n; ++u) {
                (void)codec.send(clip.units[u].data.data(),
                                 static_cast<int>(clip.units[u].data.size()),
                                 static_cast<std::int64_t>(u));
                while (codec.takePicture(&taken)) shown.push_back(taken.tag);
            }
            codec.restart();
            while (codec.takePicture(&taken)) shown.push_back(taken.tag);
            codec.close();
        }
        if (shown.size() == n)
            for (size_t d = 0; d < n; ++d) clip.displayAt[static_cast<size_t>(shown[d])] = d;
        else
            clip.displayAt.clear();  // the test fails on it
    }
    size_t furthest = 0;
    for (size_t u = 0; u < clip.displayAt.size(); ++u) {
        furthest = std::max(furthest, clip.displayAt[u]);
        if (furthest == u) clip.cuts.push_back(static_cast<int>(u + 1));
    }
    return clip;
}

struct Stream {
    std::vector<LiveFrame> frames;
    const Clip* clip = nullptr;
    // By frame: a key frame, and its place in the order shown (its group's
    // number, then the unit's place in display order).
    std::vector<bool> key;
    std::vector<std::uint64_t> showAt;
    int cap = 1;
    // The last frames come steadily, each picture 0.9 of the interval: a
    // queue left behind drains, and no switch is asked for.
    size_t tail = 0;
    // The decoder's measure of the stream's pace is the stream's own: its
    // time stamps, or arrivals that no burst holds back.
    bool paceKnown = true;
    // Units kept to start more threads between key frames: none, fewer
    // than a group of pictures holds (the switch then waits for a key
    // frame) or more.
    int replayFrames = 25;
};

// The queue's own length and the catch-up's, as the product has them.
constexpr int kQueueLength = 10;
constexpr int kCatchUpQueueLength = 100;
// Catching up below the cap, a queue that would take more than this many
// frames decoded to clear at the rate it cleared over twice the window (20
// frames) asks for one thread more.
constexpr double kClearFrames = 50;
constexpr size_t kClearingSpan = 20;
// The first step back to one thread needs this many frames in a row whose
// windows were cheap (three windows of 10 frames).
constexpr double kFirstStepBackFrames = 30;

Stream makeStream(std::mt19937& random, const Family& family, const std::array<Clip, 3>& clips) {
    const auto uniform = [&](double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random);
    };
    const auto chance = [&](double p) { return uniform(0, 1) < p; };
    const auto whole = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    Stream s;
    // Half the streams H.264 without B-frames, then with them, then MJPEG,
    // which never takes more than one thread.
    const int kind = whole(0, 9);
    s.clip = &clips[kind < 5 ? 0 : kind < 8 ? 1 : 2];
    const std::vector<int>& cuts = s.clip->cuts;
    s.cap = s.clip->streamType == 2 ? 1 : whole(1, 4);
    const size_t count = static_cast<size_t>(whole(family.fewestFrames, family.mostFrames));
    s.tail = 250;
    s.replayFrames = whole(0, 30);
    const bool stamps = chance(0.8);
    s.paceKnown = stamps || !family.bursts;
    // Key frames: a fixed spacing, or one drawn for each group of pictures.
    const bool fixedGop = chance(0.5);
    const auto drawGop = [&] {
        return cuts[static_cast<size_t>(whole(0, static_cast<int>(cuts.size()) - 1))];
    };
    const int gop = drawGop();
    const double arrivalJitter = chance(0.5) ? uniform(0, 0.9) : 0;
    // The costs come in stretches, each with its own level and jitter.
    size_t stretchLeft = 0;
    int stretches = 0;
    double level = 0;
    double cpuShare = 1;
    double jitter = 0;
    double keyCost = 1;
    double after = 0;
    size_t inGop = 0;
    int gopLength = gop;
    std::int64_t lastArrival = 0;
    size_t burstLeft = 0;
    std::int64_t burstUntil = 0;
    std::uint64_t group = 0;
    for (size_t n = 0; n < count + s.tail; ++n) {
        const bool tail = n >= count;
        if (inGop == static_cast<size_t>(gopLength)) {
            inGop = 0;
            ++group;
            gopLength = fixedGop ? gop : drawGop();
        }
        LiveFrame f;
        f.unit = inGop++;
        const bool key = s.clip->units[f.unit].key;
        s.key.push_back(key);
        s.showAt.push_back(group * 1000 + s.clip->displayAt[f.unit]);
        f.stampUs = stamps ? n * 40000 : 0;
        // Arrival: the frame's time, late by up to the jitter, never before
        // the frame ahead of it; a burst holds frames back to its last.
        auto arrival = static_cast<std::int64_t>(n) * kLiveIntervalNs;
        if (!tail) {
            arrival += static_cast<std::int64_t>(uniform(0, arrivalJitter) * kLiveIntervalNs);
            if (burstLeft == 0 && family.bursts && chance(0.02)) {
                burstLeft = static_cast<size_t>(whole(2, 30));
                burstUntil = static_cast<std::int64_t>(n + burstLeft - 1) * kLiveIntervalNs;
            }
            if (burstLeft > 0) {
                arrival = std::max(arrival, burstUntil);
                --burstLeft;
            }
        }
        f.arrivalNs = std::max(arrival, lastArrival);
        lastArrival = f.arrivalNs;
        if (tail) {
            const auto ns = static_cast<std::int64_t>(0.9 * kLiveIntervalNs);
            f.cost = {ns, ns};
        } else {
            if (stretchLeft == 0) {
                stretchLeft =
                    static_cast<size_t>(whole(family.shortestStretch, family.longestStretch));
                if (family.beyondCap)
                    level = (stretches++ % 2 == 0)
                                ? uniform(family.cheapestWall, 0.79)
                                : s.cap * uniform(family.dearestWall / 2, family.dearestWall);
                else if (family.alternate)
                    level = (stretches++ % 2 == 0) ? uniform(1.0, family.dearestWall)
                                                   : uniform(family.cheapestWall, 0.79);
                else
                    level = std::exp(
                        uniform(std::log(family.cheapestWall), std::log(family.dearestWall)));
                cpuShare = family.waits && chance(0.5) ? uniform(0.1, 1.0) : 1.0;
                jitter = uniform(0, family.mostJitter);
                keyCost = uniform(1, 3);
                if (family.mostAfter > 0) after = uniform(0, family.mostAfter);
            }
            --stretchLeft;
            const double wall = level * (1 + uniform(-jitter, jitter)) * (key ? keyCost : 1);
            f.cost = {static_cast<std::int64_t>(wall * cpuShare * kLiveIntervalNs),
                      static_cast<std::int64_t>(wall * kLiveIntervalNs), 0,
                      static_cast<std::int64_t>(after * kLiveIntervalNs)};
        }
        s.frames.push_back(f);
    }
    return s;
}

// What the oracle finds wrong with a run of a stream; empty when nothing.
std::string judge(const Stream& s, const decodetest::LiveRun& run) {
    std::ostringstream why;
    const size_t count = s.frames.size();
    // Lost: the frames dropped, and after each the frames up to the next key
    // frame (the codec cannot decode them without what was dropped).
    std::vector<bool> lost(count, false);
    int undue = 0;
    for (const auto& drop : run.drops) {
        lost[drop.frame] = true;
        // A drop is the last resort: on every thread the decoder may take,
        // or past the catch-up's length.
        if (drop.threads < s.cap &&
            drop.queuedBefore < static_cast<std::uint32_t>(kCatchUpQueueLength) && undue++ == 0)
            why << "frame " << drop.frame << " dropped on " << drop.threads << " of " << s.cap
                << " threads with " << drop.queuedBefore << " queued; ";
    }
    if (undue > 1) why << undue << " frames dropped so; ";
    for (size_t n = 1; n < count; ++n)
        if (lost[n - 1] && !s.key[n]) lost[n] = true;
    // The rest in display order: B-frames before the reference decoded
    // ahead of them, a group's pictures before the next group's.
    std::vector<std::uint32_t> expected;
    for (size_t n = 0; n < count; ++n)
        if (!lost[n]) expected.push_back(static_cast<std::uint32_t>(n));
    std::stable_sort(expected.begin(), expected.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return s.showAt[a] < s.showAt[b]; });
    // The codec holds back no more at the end than its frame threads and
    // B-frames delay.
    const size_t heldAtEnd =
        static_cast<size_t>(run.mostThreads) + 1 + static_cast<size_t>(s.clip->reorder);
    const bool prefix = run.shown.size() <= expected.size() &&
                        std::equal(run.shown.begin(), run.shown.end(), expected.begin());
    if (!prefix || run.shown.size() + heldAtEnd < expected.size()) {
        size_t at = 0;
        while (at < run.shown.size() && at < expected.size() && run.shown[at] == expected[at]) ++at;
        why << run.shown.size() << " pictures shown of " << expected.size() << " expected, ";
        if (at < run.shown.size() && at < expected.size())
            why << "picture " << at << " is frame " << run.shown[at] << ", not " << expected[at]
                << "; ";
        else
            why << "the first " << at << " as expected; ";
    }
    if (run.mostThreads > s.cap || run.mostThreads < 1)
        why << "decoded on " << run.mostThreads << " threads of " << s.cap << " allowed; ";
    for (const auto& drop : run.drops)
        if (drop.frame + 100 >= count) {
            why << "frame " << drop.frame << " dropped near the steady end; ";
            break;
        }
    // The latch on the allowance at the cap: after a drop on every thread
    // allowed (a give-up, or the catch-up's length reached), the give-up
    // rule brings the queue's own bound back within three windows decoded
    // (the first filling after a switch), and from then on the queue holds
    // no more than its own bound until a window of pictures kept the
    // stream's pace. The oracle sees the pace kept more readily than the
    // decoder does (any window of pictures reaching the codec, the dearest
    // left out, up to a quarter over the interval; the queue's growth not
    // asked), so that it flags only real faults.
    if (s.paceKnown) {
        constexpr size_t kWindow = 10;
        constexpr size_t kGiveUpDecodes = 3 * kWindow + 2;
        const double pacedNs = 1.25 * static_cast<double>(kLiveIntervalNs);
        std::vector<bool> latches(count, false);
        for (const auto& drop : run.drops)
            if (drop.threads == s.cap) latches[drop.pushing] = true;
        std::vector<std::int64_t> recent;
        size_t d = 0;
        bool latched = false;
        size_t decodedSince = 0;  // the latch
        for (size_t n = 0; n < count && n < run.queuedAfterPush.size(); ++n) {
            for (; d < run.decodes.size() && run.decodes[d].pushedBefore <= n; ++d) {
                if (run.decodes[d].wallNs == 0) continue;  // never reached the codec
                ++decodedSince;
                recent.push_back(run.decodes[d].wallNs);
                if (recent.size() > kWindow) recent.erase(recent.begin());
                if (!latched || recent.size() < kWindow) continue;
                std::int64_t sum = 0;
                for (const auto ns : recent) sum += ns;
                sum -= *std::max_element(recent.begin(), recent.end());
                if (static_cast<double>(sum) / (kWindow - 1) <= pacedNs) latched = false;
            }
            if (latches[n] && !latched) {
                latched = true;
                decodedSince = 0;
            }
            if (latched && decodedSince > kGiveUpDecodes &&
                run.queuedAfterPush[n] > kQueueLength + 1) {
                why << "after a drop at the cap and " << decodedSince << " pictures decoded, frame "
                    << n << " left " << run.queuedAfterPush[n]
                    << " queued with no window at the stream's pace; ";
                break;
            }
        }
    }
    // Threads sized by how fast the backlog clears: on frame threads below
    // the cap, a queue past its own bound (so catching up) that would take
    // more than the clearing bound to clear at the rate it cleared over twice
    // the window is on more threads within the time a switch may take (the
    // wait for a key unit, no more than a group of pictures, and the
    // switch's own frames). The oracle asks this only of a queue that clears
    // at half that rate or less, over a span with no switch in it or just
    // before it, so that it flags only real faults.
    if (s.paceKnown && s.cap > 2) {
        constexpr size_t kSwitchDecodes = 25 + 32 + 2;
        std::vector<int> threadsAt(run.decodes.size(), 0);
        for (size_t k = 0; k < run.threads.size(); ++k)
            for (size_t i = run.threadsFrom[k]; i < threadsAt.size(); ++i)
                threadsAt[i] = run.threads[k];
        for (size_t d = kClearingSpan + 2; d + kSwitchDecodes < run.decodes.size(); ++d) {
            const int t = threadsAt[d];
            if (t <= 1 || t >= s.cap) continue;
            bool steady = true;
            for (size_t i = d - kClearingSpan - 2; i <= d && steady; ++i)
                steady = threadsAt[i] == t && run.decodes[i].wallNs > 0;
            const auto queued = static_cast<double>(run.decodes[d].queuedAfter);
            if (!steady || queued <= kQueueLength + 2) continue;
            const double cleared =
                (static_cast<double>(run.decodes[d - kClearingSpan].queuedAfter) - queued) /
                static_cast<double>(kClearingSpan);
            if (cleared > 0 && queued / cleared <= 2 * kClearFrames) continue;
            if (std::any_of(threadsAt.begin() + static_cast<long>(d) + 1,
                            threadsAt.begin() + static_cast<long>(d + kSwitchDecodes) + 1,
                            [&](int later) { return later > t; }))
                continue;
            why << "on " << t << " of " << s.cap << " threads, decode " << d << " left " << queued
                << " queued, clearing " << cleared << " a frame over the last " << kClearingSpan
                << ", and no thread more within " << kSwitchDecodes << " decodes; ";
            break;
        }
    }
    if (run.boundAtEnd != kQueueLength)
        why << "caught up, the queue's bound is " << run.boundAtEnd << "; ";
    if (run.boundAfterClose != kQueueLength)
        why << "closed, the queue's bound is " << run.boundAfterClose << "; ";
    // No flapping. The k-th step back needs a full window on frame threads
    // and then 30 * 2^(k-1) frames whose windows were all cheap; the switch
    // up before it a full window on one thread: k steps back need
    // 30 (2^k - 1) + 20 k frames at least. Frame threads only ever grow, up
    // to the cap, until a step back.
    int downs = 0;
    int ups = 0;
    int wrongWay = 0;
    for (size_t i = 1; i < run.threads.size(); ++i) {
        if (run.threads[i] == 1)
            ++downs;
        else if (run.threads[i - 1] == 1)
            ++ups;
        else if (run.threads[i] < run.threads[i - 1])
            ++wrongWay;
    }
    int mostDowns = 0;
    while (kFirstStepBackFrames * ((1 << (mostDowns + 1)) - 1) + 20 * (mostDowns + 1) <=
           static_cast<double>(count))
        ++mostDowns;
    if (downs > mostDowns || ups > downs + 1 || wrongWay > 0)
        why << "threads " << ::testing::PrintToString(run.threads) << " (at most " << mostDowns
            << " steps back); ";
    if (run.switches > (downs + 1) * std::max(0, s.cap - 1) + downs)
        why << run.switches << " switches for " << downs << " steps back on " << s.cap
            << " threads; ";
    return why.str();
}

class ThreadSwitchProperty : public ::testing::TestWithParam<Family> {};

TEST_P(ThreadSwitchProperty, EveryPictureInOrderUpToTheCapAndNoFlapping) {
    Family family = GetParam();
#ifdef QYN_TEST_SANITIZED
    // The optimised build plays every stream; a sanitizer looks at a part.
    family.streams = std::max(1, family.streams / 3);
#endif
    const std::array<Clip, 3> clips = {loadClip("quadrants_320x240.h264", 1, 0),
                                       loadClip("testsrc2_320x240_bframes2.h264", 1, 2),
                                       loadClip("testsrc2_320x240_yuvj420p.mjpeg", 2, 0)};
    for (const Clip& clip : clips) {
        ASSERT_FALSE(clip.units.empty()) << clip.file;
        ASSERT_EQ(clip.displayAt.size(), clip.units.size()) << clip.file;
        ASSERT_TRUE(clip.units.front().key) << clip.file;
        for (size_t u = 1; u < clip.units.size(); ++u)
            ASSERT_EQ(clip.units[u].key, clip.streamType == 2) << clip.file << " unit " << u;
    }
    // The B-frames come decoded out of display order, and cut only where
    // no B-frame loses its reference.
    ASSERT_NE(clips[1].displayAt[1], 1u);
    ASSERT_LT(clips[1].cuts.size(), clips[1].units.size());
    int failures = 0;
    for (int n = 0; n < family.streams && failures < 5; ++n) {
        const unsigned seed = family.seed + static_cast<unsigned>(n);
        std::mt19937 random(seed);
        const Stream s = makeStream(random, family, clips);
        VideoDecoderTimings timings;
        timings.maxThreads = s.cap;
        timings.replayFrames = s.replayFrames;
        const auto run = decodetest::playLive(s.clip->units, s.frames, timings, s.clip->streamType);
        const std::string why = judge(s, run);
        if (!why.empty()) {
            ++failures;
            ADD_FAILURE() << family.name << " seed " << seed << " (" << s.clip->file << ", "
                          << s.frames.size() << " frames, " << s.cap << " threads allowed, "
                          << s.replayFrames << " units kept, " << run.drops.size()
                          << " dropped): " << why;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ThreadSwitchProperty,
    ::testing::Values(Family{"Computing", 6700, 8, 0.1, 2.5, 0.3, 150, false, false},
                      Family{"Waiting", 6800, 8, 0.1, 2.5, 0.3, 150, true, false},
                      Family{"AboutTheInterval", 6900, 8, 0.7, 1.3, 0.3, 150, true, false},
                      // Just over the interval, then just under the step
                      // back's share, and again.
                      Family{"Hovering", 6950, 8, 0.72, 1.05, 0.05, 60, false, false, true},
                      Family{"Bursts", 7000, 8, 0.1, 2.5, 0.3, 150, true, true},
                      // Long stretches that keep the pace, then long ones
                      // two to four times slower than the stream on every
                      // thread allowed: the give-up at the cap, and the
                      // delay after it.
                      Family{"TooSlowAtTheCap", 7100, 6, 0.3, 4.0, 0.2, 300, true, false, false,
                             true, 150, 400, 700},
                      // Dear pictures that also cost the decoding thread time
                      // after the codec: frame threads sized by its meter
                      // drain a backlog slowly, or not at all.
                      Family{"SlowDrain", 7200, 8, 1.2, 3.0, 0.1, 200, true, false, false, false,
                             10, 150, 450, 0.35}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
