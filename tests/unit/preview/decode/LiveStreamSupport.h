// A live stream played into the decoder on the test's clock: each frame
// arrives when its schedule says, the decoder decodes whenever it has a
// frame, and each picture costs what its frame says (wall time and
// processor time), through a codec that adds that cost to the test's clocks.
#pragma once

#include "preview/decode/VideoDecoder.h"

#include "DecodeTestSupport.h"
#include "support/ClipSupport.h"
#include "support/PreviewFormats.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace decodetest {

constexpr std::int64_t kLiveIntervalNs = 40000000;  // 25 fps

// One thread's cost of a picture, and a stall in it: wall time the machine
// took the cores for, whatever the threads; and the decoding thread's wall
// time outside the codec after it (handing the picture on), whatever the
// threads, which the codec's meter does not see.
struct PictureCost {
    std::int64_t cpuNs = 0;
    std::int64_t wallNs = 0;
    std::int64_t stallNs = 0;
    std::int64_t afterNs = 0;
};

// FFmpeg's codec of a kind, which also spends the cost of the unit being
// decoded: its wall time spread over the frame threads (a codec that
// computes, or one that waits for a core it shares), its processor time
// whole.
class CostlyCodec : public FfmpegVideoCodec {
public:
    CostlyCodec(const PictureCost* current, std::int64_t* clock, std::int64_t* cpu,
                Kind kind = Kind::H264)
        : FfmpegVideoCodec(kind), current_(current), clock_(clock), cpu_(cpu) {}
    int send(const void* data, int length, std::int64_t tag) override {
        const int threads = frameThreads() ? threadCount() : 1;
        *cpu_ += current_->cpuNs;
        *clock_ += current_->wallNs / threads + current_->stallNs;
        return FfmpegVideoCodec::send(data, length, tag);
    }

private:
    const PictureCost* current_;
    std::int64_t* clock_;
    std::int64_t* cpu_;
};

struct LiveFrame {
    size_t unit = 0;  // of the clip
    std::int64_t arrivalNs = 0;
    std::uint64_t stampUs = 0;
    PictureCost cost;
};

// Frames the queue dropped, with the decoder's threads and queue as the
// push that dropped them found them.
struct LiveDrop {
    std::uint32_t frame = 0;
    std::uint32_t pushing = 0;  // the frame whose push dropped it
    int threads = 0;
    std::uint32_t queuedBefore = 0;
};

// A frame taken from the queue: the wall time the decoder spent on it (0:
// it never reached the codec, as while waiting for a key frame), the frames
// pushed before it was taken and those left queued once it was decoded.
struct LiveDecode {
    std::int64_t wallNs = 0;
    std::uint32_t pushedBefore = 0;
    std::uint32_t queuedAfter = 0;
};

struct LiveRun {
    std::vector<std::uint32_t> shown;  // frame numbers, as shown
    std::vector<int> threads;          // the thread count, each change in turn
    std::vector<size_t> threadsFrom;   // and the decode (of run.decodes) it came after
    int mostThreads = 0;
    std::vector<LiveDrop> drops;
    std::vector<std::uint32_t> queuedAfterPush;  // by frame
    std::vector<LiveDecode> decodes;             // in turn
    int switches = 0;
    int boundAtEnd = 0;
    int boundAfterClose = 0;
};

// Plays frames (each frame's number is its place) of clip's units, of the
// stream type given (1 H.264, 2 MJPEG). Key frames are the clip's own
// (units with an IDR slice, every JPEG picture).
inline LiveRun playLive(const std::vector<cliptest::Unit>& clip,
                        const std::vector<LiveFrame>& frames, VideoDecoderTimings timings,
                        int streamType = 1) {
    std::int64_t now = 0;
    std::int64_t cpu = 0;
    PictureCost current;
    timings.wallClock = [&] { return now; };
    timings.costClock = [&](std::int64_t, int) { return cpu; };
    const auto kind =
        streamType == 2 ? FfmpegVideoCodec::Kind::Mjpeg : FfmpegVideoCodec::Kind::H264;
    VideoDecoder decoder(
        [&](int) { return std::make_shared<CostlyCodec>(&current, &now, &cpu, kind); }, timings);
    decoder.setYuy2Output(true);
    auto h = qyn::test::InputFormat(320, 240);
    decoder.setInputFormat(&h);
    LiveRun run;
    std::deque<std::uint32_t> queued;  // as the decoder's queue holds them
    std::vector<DecodedPicture> pictures;
    size_t next = 0;
    while (next < frames.size() || !queued.empty()) {
        while (next < frames.size() && frames[next].arrivalNs <= now) {
            const LiveFrame& f = frames[next];
            auto r = record(clip[f.unit], streamType, static_cast<std::uint32_t>(next));
            r.time = f.stampUs;
            const std::uint32_t before = decoder.queuedFrames();
            const int threads = decoder.decodeThreads();
            EXPECT_TRUE(decoder.push(std::move(r)));
            queued.push_back(static_cast<std::uint32_t>(next));
            run.queuedAfterPush.push_back(decoder.queuedFrames());
            // The oldest go.
            for (std::uint32_t after = decoder.queuedFrames(); queued.size() > after;) {
                run.drops.push_back(
                    {queued.front(), static_cast<std::uint32_t>(next), threads, before});
                queued.pop_front();
            }
            ++next;
        }
        if (queued.empty()) {
            now = std::max(now, frames[next].arrivalNs);
            continue;
        }
        current = frames[queued.front()].cost;
        queued.pop_front();
        const std::int64_t began = now;
        EXPECT_TRUE(decoder.decodeNextPictures(pictures));
        run.decodes.push_back(
            {now - began, static_cast<std::uint32_t>(next), decoder.queuedFrames()});
        now += current.afterNs;
        const int threads = decoder.decodeThreads();
        if (run.threads.empty() || run.threads.back() != threads) {
            run.threads.push_back(threads);
            run.threadsFrom.push_back(run.decodes.size() - 1);
        }
        run.mostThreads = std::max(run.mostThreads, threads);
        for (auto& picture : pictures) {
            _decode_frameInfo out;
            EXPECT_TRUE(decoder.finish(picture, &out));
            run.shown.push_back(out.extraWord1);
        }
    }
    run.switches = decoder.threadSwitches();
    run.boundAtEnd = decoder.queueBound();
    decoder.close();
    run.boundAfterClose = decoder.queueBound();
    return run;
}

// The clip over and over at 25 fps, steady, each picture costing what
// costOf(frame) says.
template <typename CostOf>
std::vector<LiveFrame> steadyStream(size_t clipUnits, size_t count, CostOf costOf) {
    std::vector<LiveFrame> frames(count);
    for (size_t n = 0; n < count; ++n) {
        frames[n].unit = n % clipUnits;
        frames[n].arrivalNs = static_cast<std::int64_t>(n) * kLiveIntervalNs;
        frames[n].stampUs = n * 40000;
        frames[n].cost = costOf(n);
    }
    return frames;
}

// Changes of the thread count from one thread to frame threads, and back.
inline std::pair<int, int> upsAndDowns(const std::vector<int>& threads) {
    std::pair<int, int> counted;
    for (size_t i = 1; i < threads.size(); ++i) {
        if (threads[i - 1] <= 1 && threads[i] > 1) ++counted.first;
        if (threads[i - 1] > 1 && threads[i] <= 1) ++counted.second;
    }
    return counted;
}

}  // namespace decodetest
