#include "preview/decode/VideoDecoder.h"

#include "log/Log.h"
#include "preview/decode/DvrTh246Dec.h"
#include "preview/decode/Hisi_MJPEGCodec.h"
#include "preview/decode/Hisi_VideoCodecH265.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace {

// The calling thread's processor time, ns.
std::int64_t threadCpuNs() {
    timespec t{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The cores this process may run on.
int usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return 1;
}

// The record of a video frame's picture, its data still to come.
_decode_frameInfo pictureRecordOf(const _input_frameInfo& frame) {
    _decode_frameInfo record;
    record.channel = frame.channel;
    record.frameType = frame.frameType;
    record.keyFrame = frame.keyFrame;
    record.extraWord1 = frame.extraWord1;
    record.extraWord2 = frame.extraWord2;
    record.time = frame.time;
    return record;
}

}  // namespace

VideoDecoder::VideoDecoder(CodecFactory factory, VideoDecoderTimings timings)
    : timings_(std::move(timings)), factory_(std::move(factory)) {}

VideoDecoder::~VideoDecoder() {
    VideoDecoder::close();
    queue_.Clear();
}

std::shared_ptr<CDecodeBase> VideoDecoder::createCodec(int streamType,
                                                       const FfmpegCodecTimings& timings) {
    switch (streamType) {
        case 2:
            return std::make_shared<CHisi_MJPEGCodec>(timings);
        case 3:
            return std::make_shared<CHisi_VideoCodecH265>(timings);
        default:
            return std::make_shared<CDvrTh246Dec>(timings);
    }
}

std::uint32_t VideoDecoder::fourccOf(int streamType) {
    switch (streamType) {
        case 2:
            return qyn::fourcc("IJPG");
        case 3:
            return qyn::fourcc("H265");
        default:
            return qyn::fourcc("H264");
    }
}

bool VideoDecoder::open(int streamType) {
    if (streamType == streamType_ && codec_) return true;
    close();
    auto codec = factory_ ? factory_(streamType) : createCodec(streamType);
    if (!codec) return false;
    qyn::BitmapInfoHeader input;
    qyn::BitmapInfoHeader output;
    {
        qyn::LockGuard guard(formatLock_);
        inputFormat_.biCompression = fourccOf(streamType);
        input = inputFormat_;
    }
    codec->initOutputFormat(&input, &output);
    if (!qyn::isUsablePictureSize(output.biWidth, output.biHeight) && adoptedWidth_ > 0) {
        // A codec change keeps the size the first picture gave.
        output.biWidth = adoptedWidth_;
        output.biHeight = adoptedHeight_;
    }
    if (!yuy2Output_) {
        output.biCompression = 0;
        output.biBitCount = 24;
    }
    // In size_t and from usable sizes only: 0 until a picture gives the size.
    output.biSizeImage = static_cast<std::uint32_t>(qyn::pictureBytes(output));
    // A codec that does not open stays: its decodes fail until the stream
    // type changes.
    (void)codec->open(&input, &output);
    QYN_LOG(1, "decodeType: %d, inputInfo: %d, %d, %d, %d, outputInfo: %d, %d, %d, %d", streamType,
            input.biWidth, input.biHeight, input.biBitCount, input.biCompression, output.biWidth,
            output.biHeight, output.biBitCount, output.biCompression);
    {
        qyn::LockGuard guard(formatLock_);
        outputFormat_ = output;
    }
    codec_ = std::move(codec);
    streamType_ = streamType;
    setThreadsFrom(codec_.get());
    return true;
}

void VideoDecoder::close() {
    retire(next_);
    held_.clear();
    oldShown_.clear();
    switchTag_ = -1;
    wantThreads_ = 0;
    retire(codec_);
    inCodec_.clear();
    threads_ = 0;
    switchCap_ = 0;
    keepFrameThreads_ = false;
    stepsBack_ = 0;
    sinceKey_.clear();
    sinceKeyBytes_ = 0;
    sinceKeyWhole_ = false;
    capAllowance_ = false;
    paceFrames_ = 0;
    // The next stream starts with the queue's own bound.
    catchingUp_ = false;
    overflowing_ = false;
    resetCostWindow();
}

void VideoDecoder::retire(std::shared_ptr<CDecodeBase>& codec) {
    if (!codec) return;
    if (const auto* ffmpeg = dynamic_cast<const FfmpegVideoCodec*>(codec.get()))
        retiredCostNs_ += ffmpeg->workerCpuNs();
    codec->close();
    codec.reset();
}

void VideoDecoder::setThreadsFrom(const CDecodeBase* codec) {
    const auto* ffmpeg = dynamic_cast<const FfmpegVideoCodec*>(codec);
    threads_ = ffmpeg && ffmpeg->frameThreads() ? ffmpeg->threadCount() : 1;
    switchCap_ = ffmpeg && ffmpeg->kind() != FfmpegVideoCodec::Kind::Mjpeg ? maxThreads() : 0;
}

std::shared_ptr<FfmpegVideoCodec> VideoDecoder::openWithThreads(int threads) {
    auto codec = std::dynamic_pointer_cast<FfmpegVideoCodec>(factory_ ? factory_(streamType_)
                                                                      : createCodec(streamType_));
    if (!codec) return nullptr;
    codec->setThreads(threads);
    qyn::BitmapInfoHeader input;
    qyn::BitmapInfoHeader output;
    {
        qyn::LockGuard guard(formatLock_);
        input = inputFormat_;
        output = outputFormat_;
    }
    if (codec->open(&input, &output) != 0) return nullptr;
    return codec;
}

bool VideoDecoder::push(const _input_frameInfo* frame) {
    if (!frame) return false;
    _input_frameInfo copy;
    if (!frame->copyTo(copy)) return false;
    return push(std::move(copy));
}

int VideoDecoder::queueBound() const {
    const int length = queueLength_.load();
    return catchingUp_.load() ? std::max(length, timings_.catchUpQueueLength) : length;
}

bool VideoDecoder::push(_input_frameInfo&& frame) {
    if (frame.frameType == kFrameVideo) {
        // Every frame that arrives tells the stream's pace, those a drop
        // loses included: the pace must not look slower for the drop.
        const std::int64_t now = wallNow();
        const size_t window = static_cast<size_t>(std::max(3, timings_.costWindow)) + 1;
        qyn::LockGuard guard(paceLock_);
        pace_.push_back({frame.time, now});
        if (pace_.size() > window) pace_.erase(pace_.begin());
    }
    const int cap = switchCap_.load();
    const bool belowCap = threads_.load() < cap;
    if (queue_.Size() > static_cast<std::uint32_t>(queueBound()) && !catchingUp_.load() &&
        cap > 0 && (belowCap || capAllowance_.load())) {
        // A drop to the next key frame is the last resort: while the codec
        // may take more threads, the frame stays and the decoding thread
        // asks for them; on all of them, where a window showed it keeps the
        // stream's pace, the frame stays too (a short stall clears) and the
        // give-up rule decides when the queue drops.
        catchingUp_ = true;
        if (belowCap) overflowing_ = true;
    }
    const auto bound = static_cast<std::uint32_t>(std::max(0, queueBound()));
    if (const std::uint32_t queued = queue_.Size(); queued > bound) {
        // The oldest go, down to the bound (more than one where the bound
        // came back from a catch-up); noted under the queue's lock, so that
        // the decode thread cannot take a later frame before it sees the
        // drop.
        queue_.RemoveIf(
            [](const Queued&) { return true; },
            [this](Queued& oldest) {
                if (oldest.frame.frameType != kFrameVideo) return;
                std::uint64_t known = lastDroppedVideo_.load();
                while (known < oldest.sequence &&
                       !lastDroppedVideo_.compare_exchange_weak(known, oldest.sequence)) {
                }
            },
            queued - bound);
    }
    Queued queued;
    queued.sequence = pushed_.fetch_add(1) + 1;
    // A loss noted before this frame: it may refer to what was lost.
    if (frame.frameType == kFrameVideo) queued.afterLoss = lossPending_.exchange(false);
    queued.frame = std::move(frame);
    queue_.PushBack(std::move(queued));
    return true;
}

void VideoDecoder::noteLostFrames() {
    // The loss lies between the frames pushed before and the next one:
    // those still queued are decoded, the next waits for a key frame.
    lossPending_ = true;
}

bool VideoDecoder::decodeNext(_decode_frameInfo* out) {
    Queued next;
    if (!queue_.PopFront(next)) return false;
    decodingSequence_ = next.sequence;
    decodingAfterLoss_ = next.afterLoss;
    const bool decoded = decode(&next.frame, out);
    decodingSequence_ = 0;
    decodingAfterLoss_ = false;
    return decoded;
}

VideoDecoder& VideoDecoder::clear() {
    queue_.Clear([](Queued&) {});
    return *this;
}

bool VideoDecoder::decode(const _input_frameInfo* frame, _decode_frameInfo* out) {
    if (!frame || !out) return false;
    switch (frame->frameType) {
        case kFrameVideo:
            return decodeVideo(*frame, out);
        case kFrameAudio:
        case kFramePassThrough:
        case kFrameFormat: {
            const std::uint32_t length = frame->frameType == kFrameFormat ? 40u : frame->length;
            if (length && (!frame->data || frame->length < length)) return false;
            _decode_frameInfo record;
            record.channel = frame->channel;
            record.frameType = frame->frameType;
            record.keyFrame = 0;
            record.extraWord1 = frame->extraWord1;
            record.extraWord2 = frame->extraWord2;
            record.time = frame->time;
            record.length = length;
            record.data = qyn::newBytes(length);
            if (!record.data) return false;
            if (length) std::memcpy(record.data.get(), frame->data.get(), length);
            *out = std::move(record);
            return true;
        }
        default:
            return false;
    }
}

bool VideoDecoder::decodeNextPictures(std::vector<DecodedPicture>& out) {
    out.clear();
    Queued next;
    if (!queue_.PopFront(next)) return false;
    decodingSequence_ = next.sequence;
    decodingAfterLoss_ = next.afterLoss;
    if (next.frame.frameType == kFrameVideo) {
        // A unit that gives no picture leaves out empty, which is the answer.
        (void)decodePictures(next.frame, out);
    } else {
        DecodedPicture passed;
        if (decode(&next.frame, &passed.record)) out.push_back(std::move(passed));
    }
    decodingSequence_ = 0;
    decodingAfterLoss_ = false;
    return true;
}

bool VideoDecoder::finish(DecodedPicture& picture, _decode_frameInfo* out) {
    if (!out) return false;
    if (picture.frame) {
        const size_t bytes = qyn::pictureBytes(picture.format);
        auto buffer = qyn::newBytes(bytes);
        if (bytes == 0 || !buffer) return false;
        {
            qyn::LockGuard guard(finishLock_);
            if (converter_.convert(*picture.frame, picture.format, buffer.get()) != 0) return false;
        }
        picture.frame.reset();
        picture.record.length = static_cast<std::uint32_t>(bytes);
        picture.record.data = std::move(buffer);
    }
    *out = std::move(picture.record);
    return true;
}

bool VideoDecoder::decodeVideo(const _input_frameInfo& frame, _decode_frameInfo* out) {
    std::vector<DecodedPicture> pictures;
    if (!decodePictures(frame, pictures) || pictures.empty()) return false;
    // One record out: the newest picture.
    return finish(pictures.back(), out);
}

bool VideoDecoder::decodePictures(const _input_frameInfo& frame, std::vector<DecodedPicture>& out) {
    if (!open(static_cast<int>(frame.codec))) return false;
    if (decodingSequence_ != 0) {
        // A drop between the last video frame and this one: a reference
        // may be lost. Dropped frames are always older than queued ones.
        if (lastDroppedVideo_.load() > lastVideoSequence_ || decodingAfterLoss_)
            waitKeyFrame_ = true;
        lastVideoSequence_ = decodingSequence_;
    }
    if (!keyFrameSeen_) {
        if (frame.keyFrame == 0) return false;
        keyFrameSeen_ = true;
    }
    bool resume = false;
    if (waitKeyFrame_) {
        if (frame.keyFrame == 0) return false;
        waitKeyFrame_ = false;
        resume = true;
    }
    if (!frame.data || frame.length == 0 || frame.length > 0x7FFFFFFFu) return false;
    auto* codec = dynamic_cast<FfmpegVideoCodec*>(codec_.get());
    if (!codec) {
        DecodedPicture whole;
        if (!decodeWhole(frame, &whole.record)) return false;
        getOutputFormat(&whole.format);
        out.push_back(std::move(whole));
        return true;
    }
    const std::int64_t tag = nextTag_++;
    // A key unit after a drop may open an open GOP (an H.265 CRA, an H.264
    // I slice with a recovery point) whose leading pictures refer to
    // pictures the drop lost, or only begin an intra refresh: the codec
    // starts afresh there, so that it shows nothing before the recovery
    // point, as at a stream's start. The pictures it still held from before
    // the drop come out first.
    bool restart = resume && codec->kind() != FfmpegVideoCodec::Kind::Mjpeg;
    const bool forget = restart;
    // A loss in a switch: the new codec goes, the old one resumes as after
    // any loss.
    if (resume && next_) abandonSwitch();
    // More threads start at once: where the units since the last key unit
    // can be given to the new codec again, it need not wait for the next.
    const bool replay = frame.keyFrame == 0 && !restart && wantThreads_ > threads_.load() &&
                        sinceKeyWhole_ && !sinceKey_.empty();
    if ((frame.keyFrame != 0 || replay) && wantThreads_ != 0 && !next_) {
        if (wantThreads_ > threads_.load()) {
            // The frames queued meanwhile are cleared too, within about
            // catchUpFrames.
            const double backlog =
                static_cast<double>(queue_.Size()) / std::max(1, timings_.catchUpFrames);
            const int clearing =
                static_cast<int>(std::ceil(wantNeed_ * timings_.threadHeadroom * (1.0 + backlog)));
            wantThreads_ = std::max(wantThreads_, std::min(maxThreads(), clearing));
        }
        auto fresh = openWithThreads(wantThreads_);
        if (!fresh) {
            QYN_LOG(2, "no codec on %d threads: decoding stays on %d", wantThreads_,
                    threads_.load());
            wantThreads_ = 0;
            resetCostWindow();
        } else if (restart) {
            // Nothing before this key frame is shown after a loss: the old
            // codec gives what it holds and the new one starts here.
            const std::int64_t before = threadCpuNs();
            codec->restart();
            ownCostNs_ += threadCpuNs() - before;
            FfmpegVideoCodec::TaggedPicture taken;
            while (codec->takePicture(&taken)) (void)emit(std::move(taken), out);
            retire(codec_);
            codec_ = fresh;
            codec = fresh.get();
            setThreadsFrom(codec);
            ++switches_;
            wantThreads_ = 0;
            restart = false;
            resetCostWindow();
        } else {
            next_ = std::move(fresh);
            switchTag_ = tag;
            switchFrames_ = 0;
            oldReachedKey_ = false;
            newReachedKey_ = false;
            held_.clear();
            oldShown_.clear();
            if (replay) replaySinceKey(*static_cast<FfmpegVideoCodec*>(next_.get()));
        }
    }
    auto* fresh = static_cast<FfmpegVideoCodec*>(next_.get());
    const std::int64_t wallBefore = wallNow();
    const std::int64_t before = threadCpuNs();
    if (restart) codec->restart();
    inCodec_[tag] = pictureRecordOf(frame);
    // A unit whose picture never comes (a damaged one) leaves its record
    // behind; the oldest go once more are held than any codec delays.
    constexpr size_t kMaxInCodec = 64;
    while (inCodec_.size() > kMaxInCodec) inCodec_.erase(inCodec_.begin());
    // A unit the codec refuses gives no picture; what the codec gave before
    // it (after a restart, the pictures it held) still comes out.
    const bool sent = codec->send(frame.data.get(), static_cast<int>(frame.length), tag) == 0;
    const bool sentToNew =
        fresh && fresh->send(frame.data.get(), static_cast<int>(frame.length), tag) == 0;
    ownCostNs_ += threadCpuNs() - before;
    if (!sent && !sentToNew) inCodec_.erase(tag);
    noteSent(frame, tag);
    FfmpegVideoCodec::TaggedPicture taken;
    while (codec->takePicture(&taken)) {
        const std::int64_t shownTag = taken.tag;
        if (fresh && shownTag == switchTag_) oldReachedKey_ = true;
        if (emit(std::move(taken), out) && fresh && oldReachedKey_) oldShown_.push_back(shownTag);
    }
    if (fresh) {
        while (fresh->takePicture(&taken)) {
            if (taken.tag == switchTag_) newReachedKey_ = true;
            held_.push_back(std::move(taken));
        }
        ++switchFrames_;
        const bool late = switchFrames_ > timings_.switchFrames;
        // The switch is complete where the new codec's pictures reach the
        // old codec's display position from the key picture on: the newest
        // picture both gave. A key unit that gives no picture of its own in
        // a fresh codec (a recovery point: the picture is whole only some
        // units later) completes there too.
        size_t reached = held_.size();
        for (size_t i = held_.size(); i-- > 0 && reached == held_.size();)
            if (std::find(oldShown_.begin(), oldShown_.end(), held_[i].tag) != oldShown_.end())
                reached = i;
        if (reached < held_.size()) {
            finishSwitch(out, reached + 1);
        } else if (late && newReachedKey_) {
            // The old codec lost its way: the new one goes on from its key
            // picture; what the old showed already is skipped.
            size_t key = 0;
            while (held_[key].tag != switchTag_) ++key;
            finishSwitch(out, key);
        } else if (late) {
            QYN_LOG(2, "the codec on %d threads gave no picture: decoding stays on %d",
                    wantThreads_, threads_.load());
            abandonSwitch();
        }
    }
    ownWallNs_ += wallNow() - wallBefore;
    // Units from before the restart whose pictures did not come never will.
    if (forget) forgetBefore(tag);
    // The codec's own report of a damaged picture is the last guard (the
    // codec now decoding: a switch may have retired the one above).
    if (const auto* now = dynamic_cast<const FfmpegVideoCodec*>(codec_.get());
        now && now->damaged())
        waitKeyFrame_ = true;
    noteCost(frame);
    return sent || sentToNew;
}

bool VideoDecoder::emit(FfmpegVideoCodec::TaggedPicture&& taken, std::vector<DecodedPicture>& out) {
    const auto own = inCodec_.find(taken.tag);
    if (own == inCodec_.end() || !taken.frame) return false;  // no record to show it with
    DecodedPicture picture;
    // A unit of several pictures keeps its record for the ones to come.
    if (taken.more) {
        if (!own->second.copyTo(picture.record)) return false;
    } else {
        picture.record = std::move(own->second);
        inCodec_.erase(own);
    }
    getOutputFormat(&picture.format);
    if (!qyn::isUsablePictureSize(picture.format.biWidth, picture.format.biHeight) &&
        !adoptSize(taken.frame->width & ~1, taken.frame->height, &picture.format))
        return false;
    picture.frame = std::move(taken.frame);
    out.push_back(std::move(picture));
    return true;
}

void VideoDecoder::finishSwitch(std::vector<DecodedPicture>& out, size_t from) {
    retire(codec_);
    codec_ = std::move(next_);
    setThreadsFrom(codec_.get());
    // The new codec's pictures before `from` are the old one's to show (or
    // shown); of those after, what the old codec showed already has no
    // record left and is skipped.
    for (size_t i = from; i < held_.size(); ++i) (void)emit(std::move(held_[i]), out);
    held_.clear();
    oldShown_.clear();
    switchTag_ = -1;
    wantThreads_ = 0;
    ++switches_;
    resetCostWindow();
    QYN_LOG(1, "decoding on %d threads", threads_.load());
}

void VideoDecoder::noteSent(const _input_frameInfo& frame, std::int64_t tag) {
    // A codec that never takes more threads needs no units to give again.
    if (switchCap_.load() < 2) return;
    if (frame.keyFrame != 0) {
        sinceKey_.clear();
        sinceKeyBytes_ = 0;
        sinceKeyWhole_ = true;
    }
    if (!sinceKeyWhole_) return;
    // Past the frames worth giving again (or a size a memory would miss),
    // the next key unit starts the switch.
    constexpr size_t kMostBytes = size_t{64} << 20;
    if (sinceKey_.size() >= static_cast<size_t>(std::max(0, timings_.replayFrames)) ||
        sinceKeyBytes_ + frame.length > kMostBytes) {
        sinceKey_.clear();
        sinceKeyBytes_ = 0;
        sinceKeyWhole_ = false;
        return;
    }
    sinceKey_.push_back({tag, {frame.data.get(), frame.data.get() + frame.length}});
    sinceKeyBytes_ += frame.length;
}

void VideoDecoder::replaySinceKey(FfmpegVideoCodec& fresh) {
    const std::int64_t wallBefore = wallNow();
    const std::int64_t before = threadCpuNs();
    FfmpegVideoCodec::TaggedPicture taken;
    for (const SentUnit& unit : sinceKey_) {
        (void)fresh.send(unit.bytes.data(), static_cast<int>(unit.bytes.size()), unit.tag);
        // A picture the old codec showed already has no record left and
        // never comes out again; the rest wait, as the new codec's pictures
        // do, until it reaches the old one's.
        while (fresh.takePicture(&taken))
            if (inCodec_.count(taken.tag) != 0) held_.push_back(std::move(taken));
    }
    ownCostNs_ += threadCpuNs() - before;
    ownWallNs_ += wallNow() - wallBefore;
}

void VideoDecoder::abandonSwitch() {
    retire(next_);
    held_.clear();
    oldShown_.clear();
    switchTag_ = -1;
    wantThreads_ = 0;
    resetCostWindow();
}

std::int64_t VideoDecoder::measuredCost() const {
    std::int64_t ns = ownCostNs_ + retiredCostNs_;
    for (const auto* codec : {codec_.get(), next_.get()})
        if (const auto* ffmpeg = dynamic_cast<const FfmpegVideoCodec*>(codec))
            ns += ffmpeg->workerCpuNs();
    return ns;
}

void VideoDecoder::resetCostWindow() {
    costWindow_.clear();
    drainFrames_ = -1;
    quietFrames_ = 0;
    drainQueued_.clear();
}

int VideoDecoder::maxThreads() const {
    return timings_.maxThreads > 0 ? timings_.maxThreads : usableCores();
}

std::int64_t VideoDecoder::wallNow() const {
    if (timings_.wallClock) return timings_.wallClock();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::uint64_t VideoDecoder::streamIntervalUs() const {
    std::vector<PaceSample> samples;
    {
        qyn::LockGuard guard(paceLock_);
        samples = pace_;
    }
    if (samples.size() < 3) return 0;
    // The time stamps, whatever their order (B-frames): the lower quartile
    // of the steps between neighbours, so that frames lost on the way (up
    // to most of them) say nothing.
    std::vector<std::uint64_t> stamps;
    for (const auto& sample : samples) stamps.push_back(sample.time);
    std::sort(stamps.begin(), stamps.end());
    std::vector<std::uint64_t> steps;
    for (size_t i = 1; i < stamps.size(); ++i)
        if (stamps[i] > stamps[i - 1]) steps.push_back(stamps[i] - stamps[i - 1]);
    if (!steps.empty()) {
        const auto quartile = steps.begin() + static_cast<long>(steps.size() / 4);
        std::nth_element(steps.begin(), quartile, steps.end());
        if (*quartile >= timings_.minIntervalUs && *quartile <= timings_.maxIntervalUs)
            return *quartile;
    }
    // Stamps that say nothing: the arrivals, on average.
    const std::int64_t span = samples.back().arrivedNs - samples.front().arrivedNs;
    if (span <= 0) return 0;
    const auto arrived = static_cast<std::uint64_t>(span) / 1000 / (samples.size() - 1);
    if (arrived >= timings_.minIntervalUs && arrived <= timings_.maxIntervalUs) return arrived;
    return 0;
}

void VideoDecoder::noteCost(const _input_frameInfo& /*frame*/) {
    const auto* codec = dynamic_cast<const FfmpegVideoCodec*>(codec_.get());
    if (!codec || codec->kind() == FfmpegVideoCodec::Kind::Mjpeg) return;
    const std::int64_t measured = measuredCost();
    const std::int64_t cost =
        timings_.costClock ? timings_.costClock(measured, threads_.load()) : measured;
    const size_t window = static_cast<size_t>(std::max(3, timings_.costWindow)) + 1;
    costWindow_.push_back({cost, ownWallNs_, queue_.Size()});
    if (costWindow_.size() > window) costWindow_.erase(costWindow_.begin());
    if (!capAllowance_.load()) paceFrames_ = std::min(paceFrames_ + 1, 1 << 20);
    // Caught up, on any thread count: the queue holds no more than the
    // frame just come, and its own bound comes back.
    if (catchingUp_.load() && wantThreads_ == 0 && !next_ && queue_.Size() <= 1)
        catchingUp_ = false;
    if (!catchingUp_.load()) drainFrames_ = -1;
    if (wantThreads_ != 0 || next_) {
        overflowing_ = false;  // the switch under way answers it
        return;
    }
    const int current = threads_.load();
    const int cap = maxThreads();
    // Catching up below the cap, the queue's clearing rate over the last
    // twice the window since the switch (whose new codec started its
    // threads beside the old one, so their start is behind it): a queue
    // past its own bound that would take longer than clearFrames to clear
    // at that rate (one no shorter never clears) keeps the delay for
    // seconds, so one thread more, below. The queue's length tells, not the
    // codec's meter: the decoding thread may wait elsewhere too.
    bool slowClearing = false;
    if (catchingUp_.load() && current > 1 && current < cap) {
        const size_t span = 2 * (window - 1);
        drainQueued_.push_back(queue_.Size());
        if (drainQueued_.size() > span + 1) drainQueued_.erase(drainQueued_.begin());
        const std::uint32_t queued = drainQueued_.back();
        if (drainQueued_.size() == span + 1 &&
            queued > static_cast<std::uint32_t>(queueLength_.load())) {
            const double cleared =
                (static_cast<double>(drainQueued_.front()) - static_cast<double>(queued)) /
                static_cast<double>(span);
            slowClearing = cleared <= 0 || queued / cleared > std::max(1, timings_.clearFrames);
        }
    } else {
        drainQueued_.clear();
    }
    const std::uint64_t intervalUs = streamIntervalUs();
    const double intervalNs = static_cast<double>(intervalUs) * 1000.0;
    // The cost and the wall time of a frame over what the window holds, the
    // dearest one left out: a key frame costs several others and says
    // little of the stream's pace.
    const size_t samples = costWindow_.size();
    const bool known = samples >= 3 && intervalUs != 0;
    const auto perFrame = [&](auto field) {
        std::int64_t sum = 0;
        std::int64_t dearest = 0;
        for (size_t i = 1; i < samples; ++i) {
            const std::int64_t delta =
                std::max<std::int64_t>(0, field(costWindow_[i]) - field(costWindow_[i - 1]));
            sum += delta;
            dearest = std::max(dearest, delta);
        }
        return static_cast<double>(sum - dearest) / static_cast<double>(samples - 2);
    };
    const double perFrameNs = known ? perFrame([](const CostSample& s) { return s.costNs; }) : 0;
    const double perFrameWallNs =
        known ? perFrame([](const CostSample& s) { return s.wallNs; }) : 0;
    const double needCpu = known ? perFrameNs / intervalNs : 0;
    // Above 1 the pictures come out slower than the stream's pace by the
    // wall clock, whatever the processor time: a busy machine lends the
    // decoding less than a core.
    const double needWall = known ? perFrameWallNs / intervalNs : 0;
    // One thread's pictures came slower than the stream while it had a core
    // for less than keepUpShare of that time: the machine lends less than a
    // core, and processor time on frame threads cannot tell when that ends.
    const bool lentLess =
        current <= 1 && needWall > 1.0 && needCpu < needWall * timings_.keepUpShare;
    if (overflowing_.exchange(false)) {
        // The queue was full before a full window said why: the threads the
        // frames measured so far need (one more at least) at the next key
        // frame, rather than a drop.
        if (current < cap) {
            double need = static_cast<double>(current + 1) / timings_.threadHeadroom;
            if (known) need = std::max({need, needCpu, needWall});
            if (lentLess) keepFrameThreads_ = true;
            wantThreads_ = std::min(
                cap, std::max({2, current + 1,
                               static_cast<int>(std::ceil(need * timings_.threadHeadroom))}));
            wantNeed_ = need;
            catchingUp_ = true;
            QYN_LOG(1, "the queue is full: %d threads at the next key frame", wantThreads_);
            return;
        }
        // The cap was reached meanwhile: its own allowance holds.
        if (!capAllowance_.load()) catchingUp_ = false;
    }
    if (samples < window || intervalUs == 0) return;
    const bool grew = costWindow_.back().queued >=
                      costWindow_.front().queued +
                          static_cast<std::uint32_t>(std::max(1, timings_.fallingBehindFrames));
    const bool behind = grew || needWall > 1.0;
    const double need = std::max(needCpu, needWall);
    // The allowance at the cap needs a full window decoded since the stream
    // began, or since the last give-up, that kept the stream's pace by the
    // wall clock: a codec simply too slow never shows one, so its queue
    // stays within its own bound rather than swinging up to the give-up on
    // every stall.
    if (!capAllowance_.load() && paceFrames_ >= static_cast<int>(window - 1) && !behind)
        capAllowance_ = true;
    if (current >= cap && catchingUp_.load()) {
        // No thread more to take: a queue that grew over the window while
        // the pictures came slower than the stream will not clear (one grown
        // by a burst of frames may); any other is judged from where it stood
        // once the window after the switch (or the overflow) was full, so
        // that the frame threads' start or a short stall says nothing.
        const std::uint32_t queued = costWindow_.back().queued;
        bool giveUp = false;
        if (grew && needWall > 1.0) {
            QYN_LOG(1, "on %d threads the queue grew to %u: it drops", current, queued);
            giveUp = true;
        } else if (drainFrames_ < 0) {
            drainFrames_ = 0;
            drainFromQueued_ = queued;
        } else if (++drainFrames_ >= 2 * static_cast<int>(window - 1)) {
            const double cleared =
                (static_cast<double>(drainFromQueued_) - static_cast<double>(queued)) /
                drainFrames_;
            if (cleared <= 0 || queued / cleared > std::max(1, timings_.catchUpLimitFrames)) {
                QYN_LOG(1, "on %d threads the queue of %u clears %.2f a frame: it drops", current,
                        queued, cleared);
                giveUp = true;
            }
        }
        if (giveUp) {
            catchingUp_ = false;
            drainFrames_ = -1;
            capAllowance_ = false;
            paceFrames_ = 0;
        }
    }
    int want = 0;
    if (current <= 1) {
        // A queue grown by a burst of frames, while the codec takes far
        // less than an interval a picture, drains on one thread alone.
        const bool oneBehind = needWall > 1.0 || (grew && needWall > timings_.keepUpShare);
        if ((oneBehind || needCpu > 1.0) && cap >= 2) {
            want = std::max(
                2, std::min(cap, static_cast<int>(std::ceil(need * timings_.threadHeadroom))));
            // (A queue grown by a burst alone says nothing of the machine.)
            if (lentLess) keepFrameThreads_ = true;
        }
    } else {
        const int enough =
            std::min(cap, static_cast<int>(std::ceil(needCpu * timings_.threadHeadroom)));
        // Back to one thread only where processor time says one keeps up
        // with room to spare over every window of a span that doubles with
        // each step back, never while the queue still drains, and not where
        // one thread fell behind on the wall clock alone: so the decision
        // cannot flap. A cost that hovers near the share shows a cheap
        // window now and then, but not a span of them.
        const bool draining = catchingUp_.load() || costWindow_.back().queued > 1;
        const bool quiet =
            !behind && !draining && !keepFrameThreads_ && needCpu < timings_.keepUpShare;
        quietFrames_ = quiet ? quietFrames_ + 1 : 0;
        const int span = static_cast<int>(window - 1) * std::max(1, timings_.stepBackWindows)
                         << std::min(stepsBack_, 16);
        if (quiet && quietFrames_ >= span) {
            want = 1;
            ++stepsBack_;
        } else if (enough > current) {
            want = enough;
        } else if ((behind || slowClearing) && current < cap) {
            want = current + 1;
        }
    }
    if (want == 0 || want == current) return;
    wantThreads_ = want;
    wantNeed_ = need;
    catchingUp_ = true;
    QYN_LOG(1,
            "a frame costs %.1f ms processor time and %.1f ms wall time of %.1f ms between "
            "frames, %u queued: %d threads at the next key frame",
            perFrameNs / 1e6, perFrameWallNs / 1e6, intervalNs / 1e6, costWindow_.back().queued,
            want);
}

void VideoDecoder::forgetBefore(std::int64_t tag) {
    inCodec_.erase(inCodec_.begin(), inCodec_.lower_bound(tag));
}

bool VideoDecoder::adoptSize(int width, int height, qyn::BitmapInfoHeader* output) {
    // No size was known: the first picture gives it (an odd width is cut to
    // an even one, as YUY2 needs), and a codec change keeps it.
    if (!qyn::isUsablePictureSize(width, height)) return false;
    output->biWidth = width;
    output->biHeight = height;
    output->biSizeImage = static_cast<std::uint32_t>(qyn::pictureBytes(*output));
    adoptedWidth_ = width;
    adoptedHeight_ = height;
    qyn::LockGuard guard(formatLock_);
    outputFormat_ = *output;
    return true;
}

bool VideoDecoder::decodeWhole(const _input_frameInfo& frame, _decode_frameInfo* out) {
    qyn::BitmapInfoHeader output;
    getOutputFormat(&output);
    const int length = static_cast<int>(frame.length);
    int pictureLength = 0;
    size_t bytes = qyn::pictureBytes(output);
    std::unique_ptr<std::uint8_t[]> picture;
    if (bytes == 0) {
        // No size yet: the codec takes it from this picture and keeps it.
        const int rc =
            codec_->decode(frame.data.get(), length, nullptr, &pictureLength, decodeFlag_);
        if (rc != CDecodeBase::kNeedPictureBuffer) return false;
        codec_->getOutputFormat(&output);
        bytes = qyn::pictureBytes(output);
        if (bytes == 0 || !adoptSize(output.biWidth, output.biHeight, &output)) return false;
        picture = qyn::newBytes(bytes);
        if (!picture || codec_->decode(nullptr, 0, picture.get(), &pictureLength, decodeFlag_) != 0)
            return false;
    } else {
        picture = qyn::newBytes(bytes);
        if (!picture) return false;
        if (codec_->decode(frame.data.get(), length, picture.get(), &pictureLength, decodeFlag_) !=
            0)
            return false;
    }
    _decode_frameInfo record = pictureRecordOf(frame);
    record.length = static_cast<std::uint32_t>(bytes);
    record.data = std::move(picture);
    *out = std::move(record);
    return true;
}

void VideoDecoder::setInputFormat(const qyn::BitmapInfoHeader* format) {
    if (!format) return;
    qyn::LockGuard guard(formatLock_);
    inputFormat_ = *format;
}

void VideoDecoder::getInputFormat(qyn::BitmapInfoHeader* out) const {
    if (!out) return;
    qyn::LockGuard guard(formatLock_);
    *out = inputFormat_;
}

void VideoDecoder::getOutputFormat(qyn::BitmapInfoHeader* out) const {
    if (!out) return;
    qyn::LockGuard guard(formatLock_);
    *out = outputFormat_;
}
