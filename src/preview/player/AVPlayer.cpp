/*
 * Runs a three-stage video pipeline on its own threads for the channels below channelCount_.
 * inputFrame and pushFrame copy each frame into the channel's VideoDecoder, which is made on
 * demand, and bump pushes_. The decode thread scans the channels, decodes queued frames and stages
 * the video pictures in the bounded staged_ queue. The convert thread finishes each picture, hands
 * it to the renderer, bumps pictures_ and passes key frames to the frame callback; the render
 * thread composes. The threads share stop_ and one condition, wake_, under wakeLock_; start
 * launches them, and stop, which the destructor also runs, wakes and joins them and drops the
 * decoders.
 */
#include "preview/player/AVPlayer.h"

#include "log/Log.h"
#include "preview/render/VideoD3DRender.h"

#include <pthread.h>

#include <chrono>
#include <cstring>
#include <vector>

AVPlayer::AVPlayer(const RenderFactory& renderFactory, VideoDecoder::CodecFactory codecFactory,
                   const AVPlayerTimings& timings)
    : timings_(timings), codecFactory_(std::move(codecFactory)) {
    // A factory that yields nothing falls back to the default renderer, so renderer_ is never null
    // after construction.
    if (renderFactory) renderer_ = renderFactory();
    if (!renderer_) renderer_ = std::make_shared<VideoD3DRender>();
    // The threads are prepared here and launched by start().
    decodeThread_ = std::make_unique<qyn::Thread>([this] { decodeLoop(); });
    convertThread_ = std::make_unique<qyn::Thread>([this] { convertLoop(); });
    renderThread_ = std::make_unique<qyn::Thread>([this] { renderLoop(); });
}

AVPlayer::~AVPlayer() {
    stop();
}

AVPlayer& AVPlayer::setQueueLength(int length) {
    renderer_->setQueueLength(length);
    return *this;
}

AVPlayer& AVPlayer::setChannelCount(int count) {
    channelCount_.store(count);
    return *this;
}

AVPlayer& AVPlayer::setDrawCallback(DrawCallback callback) {
    renderer_->setDrawCallback(std::move(callback));
    return *this;
}

AVPlayer& AVPlayer::setChannelDrawCallback(ChannelDrawCallback callback) {
    renderer_->setChannelDrawCallback(std::move(callback));
    return *this;
}

AVPlayer& AVPlayer::setFrameCallback(FrameCallback callback) {
    qyn::LockGuard guard(callbackLock_);
    frameCallback_ = std::move(callback);
    return *this;
}

bool AVPlayer::setWindow(std::shared_ptr<qyn::PreviewTarget> window, const qyn::Rect* rect) {
    {
        qyn::LockGuard guard(windowLock_);
        window_ = window;
        windowRect_ = rect ? *rect : qyn::Rect{};
    }
    renderer_->setWindow(std::move(window), rect);
    return true;
}

void AVPlayer::clearWindow() {
    renderer_->clearWindow();
}

AVPlayer& AVPlayer::start() {
    // lifeLock_ keeps a start and a stop from interleaving.
    qyn::LockGuard guard(lifeLock_);
    // stop_ is cleared before the threads launch; a loop that still saw it set from the last stop
    // would exit at once.
    stop_.store(false);
    renderer_->setLayoutMode(channelCount_.load()).init();
    // Without any one of its threads the player shows nothing: the start
    // fails whole, and the threads it made are joined again.
    const bool made = decodeThread_->start() && convertThread_->start() && renderThread_->start();
    if (!made) {
        QYN_LOG(3, "player threads cannot be made: the player stays stopped");
        stopLocked();
        return *this;
    }
    running_.store(true);
    return *this;
}

AVPlayer& AVPlayer::stop() {
    qyn::LockGuard guard(lifeLock_);
    stopLocked();
    return *this;
}

// Order matters here. stop_ is set before the wakes so each waiter's predicate sees it, and each
// notify is made while holding that waiter's lock, so a thread between checking its predicate and
// sleeping cannot miss it.
void AVPlayer::stopLocked() {
    running_.store(false);
    stop_.store(true);
    {
        qyn::LockGuard wake(wakeLock_);
        wake_.notify_all();
    }
    {
        qyn::LockGuard wake(stageLock_);
        stageChanged_.notify_all();
    }
    // The threads are joined before the staged pictures, the renderer and the decoders they use
    // are torn down.
    renderThread_->stop();
    decodeThread_->stop();
    convertThread_->stop();
    {
        qyn::LockGuard guard(stageLock_);
        staged_.clear();
    }
    renderer_->uninit();
    std::map<int, std::shared_ptr<VideoDecoder>> dropped;
    {
        qyn::LockGuard decoders(decoderLock_);
        dropped.swap(decoders_);
    }
    // Destroyed here, outside the lock, with their queued frames.
    dropped.clear();
}

AVPlayer& AVPlayer::reserved() {
    return *this;
}

AVPlayer& AVPlayer::setFiveRegionMode(bool on) {
    renderer_->setFiveRegionMode(on);
    return *this;
}

AVPlayer& AVPlayer::setChannelFiveRegionMode(int channel, bool on) {
    renderer_->setChannelFiveRegionMode(channel, on);
    return *this;
}

void AVPlayer::setInputFormat(int channel, const qyn::BitmapInfoHeader* format) {
    if (auto decoder = getDecoder(channel)) decoder->setInputFormat(format);
}

bool AVPlayer::getInputFormat(int channel, qyn::BitmapInfoHeader* out) {
    // getDecoder makes the channel's decoder if it has none, so a query also creates one.
    auto decoder = getDecoder(channel);
    if (!decoder) return false;
    qyn::BitmapInfoHeader format;
    decoder->getInputFormat(&format);
    if (out) *out = format;
    // A format counts only when both dimensions are non-zero; out, if given, receives whatever the
    // decoder held.
    return format.biWidth != 0 && format.biHeight != 0;
}

bool AVPlayer::getOutputRect(int channel, qyn::Rect* out) {
    auto decoder = getDecoder(channel);
    if (!decoder) return false;
    qyn::BitmapInfoHeader format;
    decoder->getOutputFormat(&format);
    // The rectangle starts at the origin and spans the decoder's output size: 1920 by 1080 gives
    // {0, 0, 1920, 1080}.
    if (out) *out = {0, 0, format.biWidth, format.biHeight};
    return format.biWidth != 0 && format.biHeight != 0;
}

bool AVPlayer::getDisplayRect(int channel, qyn::Rect* out) {
    return renderer_->getDisplayRect(channel, out);
}

bool AVPlayer::inputFrame(const _stream_frameInfo* frame, int /*ignored*/) {
    if (!frame) return false;
    _input_frameInfo record;
    // Only the low byte of the channel is kept: channel 258 lands on channel 2.
    record.channel = static_cast<std::uint8_t>(frame->channel & 0xFF);
    // Audio passes through the decoder as its own frame type and never
    // reaches (or reopens) the video codec.
    record.frameType = frame->kind == 1 ? kFrameAudio : kFrameVideo;
    record.keyFrame = static_cast<std::uint8_t>(frame->keyFrame & 0xFF);
    record.extraWord1 = frame->valueA;
    record.extraWord2 = frame->valueB;
    record.time = frame->timeStamp;
    record.headerValue = frame->streamValue;
    record.codec = frame->codec;
    record.width = frame->width;
    record.height = frame->height;
    // The payload is copied into a buffer the record owns, so the caller may reuse its frame as
    // soon as this returns; a failed allocation answers false.
    if (frame->data && frame->length) {
        record.data = qyn::newBytes(frame->length);
        if (!record.data) return false;
        std::memcpy(record.data.get(), frame->data, frame->length);
        record.length = frame->length;
    }
    // The first video frame of a channel that has no input format gives its decoder one, taken
    // from the frame's width and height.
    if (record.frameType == kFrameVideo && !getInputFormat(record.channel, nullptr)) {
        qyn::BitmapInfoHeader format;
        format.biSize = 40;
        format.biWidth = static_cast<std::int32_t>(frame->width);
        format.biHeight = static_cast<std::int32_t>(frame->height);
        format.biPlanes = 1;
        format.biBitCount = 16;
        setInputFormat(record.channel, &format);
    }
    return pushOwned(record.channel, std::move(record));
}

bool AVPlayer::pushFrame(int channel, const _input_frameInfo* frame) {
    if (!frame) return false;
    _input_frameInfo copy;
    // copyTo makes an owned copy; if it fails, nothing is queued.
    if (!frame->copyTo(copy)) return false;
    return pushOwned(channel, std::move(copy));
}

void AVPlayer::noteLostFrames(int channel) {
    if (auto decoder = getDecoder(channel)) decoder->noteLostFrames();
}

bool AVPlayer::pushOwned(int channel, _input_frameInfo&& frame) {
    auto decoder = getDecoder(channel);
    // pushes_ grows only after the decoder has accepted the frame, and then the decode thread is
    // woken.
    if (!decoder || !decoder->push(std::move(frame))) return false;
    pushes_.fetch_add(1);
    qyn::LockGuard wake(wakeLock_);
    wake_.notify_all();
    return true;
}

std::shared_ptr<VideoDecoder> AVPlayer::getDecoder(int channel) {
    qyn::LockGuard guard(decoderLock_);
    // operator[] inserts an empty entry for a new channel, and it is filled under the same lock,
    // so two threads asking at once share one decoder.
    auto& entry = decoders_[channel];
    if (!entry) {
        auto decoder = std::make_shared<VideoDecoder>(codecFactory_, timings_.decoder);
        // Decoders output YUY2 only when the renderer accepts that format.
        decoder->setYuy2Output(renderer_->acceptsFormat(qyn::fourcc("YUY2")));
        entry = std::move(decoder);
    }
    return entry;
}

void AVPlayer::waitForPush(std::uint64_t seen, int ms) {
    qyn::LockGuard lock(wakeLock_);
    // The caller reads seen before its scan, so a push made during the scan ends the wait at once:
    // with seen 5 and pushes_ already 6, the predicate holds and the thread never sleeps.
    wake_.wait_for(lock.native(), std::chrono::milliseconds(ms),
                   [&] { return stop_.load() || pushes_.load() != seen; });
}

void AVPlayer::waitForPicture(std::uint64_t seen, int ms) {
    qyn::LockGuard lock(wakeLock_);
    wake_.wait_for(lock.native(), std::chrono::milliseconds(ms),
                   [&] { return stop_.load() || pictures_.load() != seen; });
}

void AVPlayer::waitForStop(int ms) {
    qyn::LockGuard lock(wakeLock_);
    wake_.wait_for(lock.native(), std::chrono::milliseconds(ms), [&] { return stop_.load(); });
}

void AVPlayer::decodeLoop() {
    // Named, so that a profile or top -H tells the stages apart.
    pthread_setname_np(pthread_self(), "qyn-decode");
    std::vector<DecodedPicture> pictures;
    while (!stop_.load()) {
        const std::uint64_t seen = pushes_.load();
        bool busy = false;
        const int count = channelCount_.load();
        // Every channel below the count is visited, and getDecoder makes a decoder for any channel
        // that has none.
        for (int channel = 0; channel < count && !stop_.load(); ++channel) {
            auto decoder = getDecoder(channel);
            if (!decoder || decoder->queuedFrames() == 0) continue;
            busy = true;
            if (!decoder->decodeNextPictures(pictures)) continue;
            for (auto& picture : pictures) {
                // Pass-through records (audio and the like) are dropped here.
                if (picture.record.frameType != kFrameVideo) continue;
                stage(channel, decoder, std::move(picture));
            }
        }
        // Back to back while there is work; a 4K stream needs every moment.
        if (!busy) waitForPush(seen, timings_.decodeIdleWaitMs);
    }
}

void AVPlayer::stage(int channel, const std::shared_ptr<VideoDecoder>& decoder,
                     DecodedPicture&& picture) {
    qyn::LockGuard lock(stageLock_);
    // While kStagedPictures pictures wait, the decode thread blocks here until the convert thread
    // takes one or stop is set; this bounds what is held between the two stages.
    stageChanged_.wait(lock.native(), [&]() QYN_REQUIRES(stageLock_) {
        return stop_.load() || staged_.size() < kStagedPictures;
    });
    // After a stop the picture is dropped instead of staged.
    if (stop_.load()) return;
    staged_.push_back({channel, decoder, std::move(picture)});
    stageChanged_.notify_all();
}

void AVPlayer::convertLoop() {
    pthread_setname_np(pthread_self(), "qyn-convert");
    // The renderer learns each channel's format once per run, at its first
    // picture.
    std::vector<bool> formatPending(static_cast<size_t>(std::max(0, channelCount_.load())), true);
    for (;;) {
        Staged next;
        {
            qyn::LockGuard lock(stageLock_);
            stageChanged_.wait(lock.native(), [&]() QYN_REQUIRES(stageLock_) {
                return stop_.load() || !staged_.empty();
            });
            if (stop_.load()) return;
            next = std::move(staged_.front());
            staged_.pop_front();
            // Wakes a decode thread blocked on a full queue.
            stageChanged_.notify_all();
        }
        _decode_frameInfo picture;
        // A picture that finish cannot complete is skipped, without being counted or drawn.
        if (!next.decoder->finish(next.picture, &picture)) continue;
        const int channel = next.channel;
        const qyn::BitmapInfoHeader& format = next.picture.format;
        const auto index = static_cast<size_t>(channel);
        // Channels at or past the count read when the loop began are outside formatPending and
        // never pass this check.
        if (index < formatPending.size() && formatPending[index]) {
            formatPending[index] = false;
            renderer_->setChannelFormat(channel, &format);
        }
        // Key frames are passed by pointer, so the picture stays here for the frame callback
        // below; other frames are moved into the renderer.
        const bool key = picture.keyFrame == 1;
        if (key) {
            // A picture the renderer cannot copy is lost; the stream goes on.
            (void)renderer_->pushFrame(channel, &picture);
        } else {
            // Handed over: nothing here reads the picture after it.
            renderer_->pushFrame(channel, std::move(picture));
        }
        // The count rises for every picture handed to the renderer, and the notify wakes a render
        // thread waiting in waitForPicture.
        pictures_.fetch_add(1);
        {
            qyn::LockGuard wake(wakeLock_);
            wake_.notify_all();
        }
        if (!key) continue;
        // The callback is copied under callbackLock_ and called outside it, so setFrameCallback
        // never waits on a running callback, and a callback that sets a new one does not deadlock.
        FrameCallback callback;
        {
            qyn::LockGuard guard(callbackLock_);
            callback = frameCallback_;
        }
        if (callback)
            callback(channel, format.biWidth, format.biHeight, picture.data.get(),
                     static_cast<int>(picture.length));
    }
}

void AVPlayer::renderLoop() {
    pthread_setname_np(pthread_self(), "qyn-render");
    // A pass that drew new pictures waits the interval, which bounds how
    // often the renderer composes; after a pass with none the next picture
    // is drawn as soon as it comes, not up to an interval late.
    std::uint64_t drawn = pictures_.load();
    while (!stop_.load()) {
        // Take drawn as 10: a pass that reads before as 12 has new pictures, so drawn becomes 12
        // and the thread sleeps the full interval unless stopped. The next pass reads 12 again and
        // waits only until pictures_ moves past 12.
        const std::uint64_t before = pictures_.load();
        renderer_->draw();
        if (before != drawn) {
            drawn = before;
            waitForStop(timings_.renderIntervalMs);
        } else {
            waitForPicture(before, timings_.renderIntervalMs);
        }
    }
}
