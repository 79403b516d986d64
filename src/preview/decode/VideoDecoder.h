// One channel's decoder: a bounded queue of compressed frames, a codec
// chosen and opened by the stream type each frame names, the wait for the
// first key frame, and the turn of each frame into a decoded record.
//
// The turn runs in one step (decode, decodeNext) or in two, so that a
// second thread may convert one picture while the codec decodes the next:
// decodePictures gives the codec's pictures, each with its own record, and
// finish converts one into the output format.
#pragma once

#include "foundation/concurrency/Mutex.h"
#include "foundation/concurrency/SyncList.h"
#include "preview/PreviewTypes.h"
#include "preview/decode/DecodeBase.h"
#include "preview/decode/FfmpegVideoCodec.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

// How the decoder keeps up with its stream: when its pictures come out
// slower than the stream's pace by the wall clock (a picture costs more
// processor time than the stream leaves between two, or a busy machine
// lends the decoding less than a core), the codec is reopened on frame
// threads (at a key frame), and on one thread again once one keeps up.
// Tests shorten the window and inject the cost and the clock.
struct VideoDecoderTimings {
    // Video frames the running cost and the frame interval are taken over.
    int costWindow = 10;
    // Frame threads are chosen for this much more than the cost needs.
    double threadHeadroom = 1.25;
    // One thread is taken back when a picture costs less than this share
    // of the interval, unless one thread fell behind on the wall clock
    // while it had a core for less than this share of its time.
    double keepUpShare = 0.8;
    // ... and only once every window over this many windows in a row said
    // so (the dearest of them, not their average: a stream whose cost
    // hovers near the share shows a cheap window now and then). Each step
    // back doubles the span the next one needs, so that a stream that
    // falls behind again on one thread stops trying.
    int stepBackWindows = 3;
    // 0: the cores this process may use.
    int maxThreads = 0;
    // A switch whose new codec has not reached the old one's pictures after
    // this many frames is given up; the old codec goes on.
    int switchFrames = 32;
    // More threads start at the frame they are asked at, not at the next
    // key frame: the new codec is given the units since the last key unit
    // again first, where no more than this many were sent since. Waiting
    // for the key frame on the thread that falls behind would grow the
    // queue by as much again as the frames to it.
    //   The invariant: a switch to more threads asked for after frame n
    // begins at frame n + 1 unless more than replayFrames units were sent
    // since the last key unit (then at the next key unit). So a decoder
    // that falls behind holds no more frames than the window that asked,
    // the units given again and the switch cost, not a group of pictures
    // more.
    int replayFrames = 25;
    // A queue that grew by this many frames over the window falls behind
    // whatever the processor time says: one thread more.
    int fallingBehindFrames = 4;
    // A switch to more threads also clears the frames queued while it
    // waited for its key frame, within about this many frames.
    int catchUpFrames = 50;
    // From a switch until the queue is short again, the queue keeps up to
    // this many frames: dropping frames while waiting for the key frame, or
    // while frame threads clear the queue, would lose more than the wait.
    // So does a queue passing its bound on every thread the decoder may
    // take, once a window showed the pictures keep the stream's pace there
    // (a short stall), until the give-up rule below ends it.
    int catchUpQueueLength = 100;
    // On every thread the decoder may take, a queue that grew over the
    // window with the pictures slower than the stream, or that over twice
    // the window at least (so that the frame threads' start, a dear key
    // frame or a burst do not decide it) stopped shrinking or would not be
    // cleared within about this many frames decoded, only grows the delay:
    // its own bound comes back and the drop to a key frame ends it.
    int catchUpLimitFrames = 500;
    // The threads sized by how fast the backlog clears. The invariant:
    // catching up below the cap, a queue past its own bound that, at the
    // rate it cleared over the last twice the window, would take more than
    // this many frames decoded to clear (one no shorter never clears) asks
    // for one thread more, up to the cap; at the cap the give-up above
    // judges it. Frame threads sized for the cost alone may keep only just
    // ahead of the stream (a busy machine lends each less than a core), and
    // the delay of their long queue would stay for many seconds: this bound
    // (two seconds at 25 fps) keeps it to a few windows. It asks only
    // while a queue drains, when no step back is taken: it cannot flap.
    int clearFrames = 50;
    // Frame intervals outside these bounds (time stamps in microseconds)
    // say nothing about the stream's pace: the arrival times tell it, and
    // where they too fall outside, no switch is made.
    std::uint64_t minIntervalUs = 5000;
    std::uint64_t maxIntervalUs = 1000000;
    // Read once after each video frame on the decoding thread: the codec's
    // processor time so far, given what was measured (ns) and the threads
    // it decodes on. Empty: the measured time.
    std::function<std::int64_t(std::int64_t measuredNs, int threads)> costClock;
    // A monotonic clock in ns, read by push (any thread) and the decoding
    // thread. Empty: the steady clock.
    std::function<std::int64_t()> wallClock;
};

// A picture on its way out of the decoder: the record it belongs to and,
// until finish, the codec's picture with the format it is converted to.
struct DecodedPicture {
    _decode_frameInfo record;
    qyn::DecodedFrame frame;  // null once the record holds the picture
    qyn::BitmapInfoHeader format;
};

class VideoDecoder {
public:
    // Makes the codec of a stream type; tests count or replace codecs here.
    using CodecFactory = std::function<std::shared_ptr<CDecodeBase>(int streamType)>;

    explicit VideoDecoder(CodecFactory factory = {}, VideoDecoderTimings timings = {});
    virtual ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    [[nodiscard]] virtual bool open(int streamType);
    virtual void close();
    // Queues a copy of the record; the caller keeps its bytes.
    [[nodiscard]] virtual bool push(const _input_frameInfo* frame);
    [[nodiscard]] virtual bool decodeNext(_decode_frameInfo* out);
    virtual VideoDecoder& clear();
    [[nodiscard]] virtual bool decode(const _input_frameInfo* frame, _decode_frameInfo* out);

    // Queues the record itself, bytes included (no second copy).
    bool push(_input_frameInfo&& frame);
    // Video frames were lost on the way before the next push: decoding
    // resumes at the next key frame, as after a drop in the queue.
    void noteLostFrames();

    // Decodes the next queued record into out (cleared first): none, one,
    // or, as the codec puts B-frames in display order or frame threads
    // catch up, more pictures, each with the record of the frame it shows.
    // False when nothing was queued.
    [[nodiscard]] bool decodeNextPictures(std::vector<DecodedPicture>& out);
    // Converts the picture into its record's new buffer; false when that
    // fails. Called by one thread at a time (any one).
    [[nodiscard]] bool finish(DecodedPicture& picture, _decode_frameInfo* out);

    void setYuy2Output(bool on) { yuy2Output_ = on; }
    void setInputFormat(const qyn::BitmapInfoHeader* format);
    void getInputFormat(qyn::BitmapInfoHeader* out) const;
    void getOutputFormat(qyn::BitmapInfoHeader* out) const;
    void setQueueLength(int length) { queueLength_.store(length); }
    std::uint32_t queuedFrames() { return queue_.Size(); }
    // Threads the codec decodes on: 1, or its frame threads; 0 before a
    // codec is open. Any thread may ask.
    int decodeThreads() const { return threads_.load(); }
    // Codec switches to another thread count made so far.
    int threadSwitches() const { return switches_.load(); }
    // The stream's frame interval, from every video frame pushed lately
    // (dropped ones too); 0 while unknown. Any thread may ask.
    std::uint64_t streamIntervalUs() const;
    // The most frames the queue keeps now, before the oldest goes.
    int queueBound() const;

    // The codec and FourCC of a stream type: 2 MJPEG, 3 H.265, else H.264.
    [[nodiscard]] static std::shared_ptr<CDecodeBase> createCodec(
        int streamType, const FfmpegCodecTimings& timings = {});
    static std::uint32_t fourccOf(int streamType);

private:
    [[nodiscard]] bool decodeVideo(const _input_frameInfo& frame, _decode_frameInfo* out);
    [[nodiscard]] bool decodePictures(const _input_frameInfo& frame,
                                      std::vector<DecodedPicture>& out);
    // The one-step road of a codec that cannot hand over its pictures.
    [[nodiscard]] bool decodeWhole(const _input_frameInfo& frame, _decode_frameInfo* out);
    [[nodiscard]] bool adoptSize(int width, int height, qyn::BitmapInfoHeader* output);
    // Drops the records of the units sent before the one tagged tag.
    void forgetBefore(std::int64_t tag);
    // A picture of the codec out with its own record; false when it has
    // none (already shown, or its unit forgotten).
    bool emit(FfmpegVideoCodec::TaggedPicture&& taken, std::vector<DecodedPicture>& out);
    // A new codec of the current stream type on that many threads, open;
    // null when none can be had.
    std::shared_ptr<FfmpegVideoCodec> openWithThreads(int threads);
    // Closes a codec, keeping its threads' processor time.
    void retire(std::shared_ptr<CDecodeBase>& codec);
    void setThreadsFrom(const CDecodeBase* codec);
    // The new codec goes on; its held pictures from `from` on come out.
    void finishSwitch(std::vector<DecodedPicture>& out, size_t from);
    void abandonSwitch();
    std::int64_t measuredCost() const;
    // Notes the cost of the frame just decoded and decides on the threads.
    void noteCost(const _input_frameInfo& frame);
    void resetCostWindow();
    int maxThreads() const;
    std::int64_t wallNow() const;

    // A queued record with its place in the order of pushes.
    struct Queued {
        std::uint64_t sequence = 0;
        bool afterLoss = false;
        _input_frameInfo frame;
    };

    const VideoDecoderTimings timings_;
    CSyncList<Queued> queue_;
    std::atomic<std::uint64_t> pushed_{0};
    std::atomic<int> queueLength_{10};
    int streamType_ = 0;
    std::shared_ptr<CDecodeBase> codec_;
    int decodeFlag_ = 0;  // passed to every decode; nothing changes it
    // The formats are read by the receive thread and written on open.
    mutable qyn::Mutex formatLock_;
    qyn::BitmapInfoHeader inputFormat_ QYN_GUARDED_BY(formatLock_) = {};
    qyn::BitmapInfoHeader outputFormat_ QYN_GUARDED_BY(formatLock_) = {};
    // The decoding thread's own, as the fields below.
    bool yuy2Output_ = false;
    bool keyFrameSeen_ = false;
    // The newest video frame a queue drop lost: the frames after it may
    // refer to it, so decoding resumes at the next key frame.
    std::atomic<std::uint64_t> lastDroppedVideo_{0};
    // Set by noteLostFrames, taken by the next video frame pushed.
    std::atomic<bool> lossPending_{false};
    std::uint64_t decodingSequence_ = 0;  // of the record decodeNext hands over, 0: none
    bool decodingAfterLoss_ = false;
    std::uint64_t lastVideoSequence_ = 0;
    bool waitKeyFrame_ = false;
    // The size the first picture gave when the header had none.
    int adoptedWidth_ = 0;
    int adoptedHeight_ = 0;
    // Records of the units in the codec, by tag, until their pictures come.
    std::map<std::int64_t, _decode_frameInfo> inCodec_;
    std::int64_t nextTag_ = 0;
    // Keeping up: the codec's threads, the cost of the recent frames and a
    // switch to other threads, waiting for its key frame or under way. In a
    // switch the new codec decodes from the key frame on beside the old
    // one, which decodes on and shows its pictures until both have given
    // one picture at or after the key frame's in display order: the
    // pictures before it (an open GOP's leading ones among them, those of
    // an intra refresh before its recovery) need the old codec's references.
    std::atomic<int> threads_{0};
    std::atomic<int> switches_{0};
    struct CostSample {
        std::int64_t costNs;
        std::int64_t wallNs;  // spent decoding, so far
        std::uint32_t queued;
    };
    std::vector<CostSample> costWindow_;
    std::int64_t ownCostNs_ = 0;  // the decoding thread's, in the codecs
    std::int64_t ownWallNs_ = 0;  // wall time in the codecs
    // One thread fell behind by the wall clock alone: the stream stays on
    // frame threads until the codec closes.
    bool keepFrameThreads_ = false;
    // Frames in a row on frame threads whose full window said one thread
    // would keep up, and the steps back to one thread taken since the
    // codec opened.
    int quietFrames_ = 0;
    int stepsBack_ = 0;
    // Catching up below the cap: the queue's length after each of the
    // latest frames decoded, over twice the window, since the last switch.
    std::vector<std::uint32_t> drainQueued_;
    // Whether a queue passing its bound on every thread the decoder may take
    // keeps its frames (read by push): only once a full window decoded since
    // the codec opened, or since the last give-up (paceFrames_ counts
    // them), kept the stream's pace by the wall clock.
    std::atomic<bool> capAllowance_{false};
    int paceFrames_ = 0;
    // Catching up on every thread the decoder may take: the queue when it
    // began and the frames decoded since; -1 while not.
    std::uint32_t drainFromQueued_ = 0;
    int drainFrames_ = -1;
    std::int64_t retiredCostNs_ = 0;     // of closed codecs' threads
    int wantThreads_ = 0;                // 0: no switch waits
    double wantNeed_ = 0;                // a frame's cost over the interval, when decided
    std::shared_ptr<CDecodeBase> next_;  // the new codec of a switch under way
    std::int64_t switchTag_ = -1;
    int switchFrames_ = 0;
    bool oldReachedKey_ = false;
    bool newReachedKey_ = false;
    std::vector<FfmpegVideoCodec::TaggedPicture> held_;  // the new codec's, in a switch
    // The units sent to the codec since the last key unit (it first), with
    // their tags, for a switch up that starts between key frames; empty
    // once more than the timings replay were sent, or none since a key unit.
    struct SentUnit {
        std::int64_t tag = 0;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<SentUnit> sinceKey_;
    size_t sinceKeyBytes_ = 0;
    bool sinceKeyWhole_ = false;
    void noteSent(const _input_frameInfo& frame, std::int64_t tag);
    // Gives the new codec of a switch the units since the last key unit.
    void replaySinceKey(FfmpegVideoCodec& fresh);
    std::vector<std::int64_t> oldShown_;  // tags the old codec showed from the key picture on
    std::atomic<bool> catchingUp_{false};
    // Threads the open codec may take at most; 0 when it cannot change them
    // (MJPEG, a codec that is not FFmpeg's). Read by push.
    std::atomic<int> switchCap_{0};
    // Set by a push that would have dropped a frame: the decoding thread
    // asks for more threads at once.
    std::atomic<bool> overflowing_{false};
    // Every video frame pushed lately: its time stamp and arrival.
    struct PaceSample {
        std::uint64_t time;
        std::int64_t arrivedNs;
    };
    mutable qyn::Mutex paceLock_;
    std::vector<PaceSample> pace_ QYN_GUARDED_BY(paceLock_);
    qyn::Mutex finishLock_;
    qyn::PictureConverter converter_ QYN_GUARDED_BY(finishLock_);
    CodecFactory factory_;
};
