// Plays the live video of the binary-protocol preview: frames from the
// device connection are queued per channel in a decoder, decoded on the
// decode thread, converted to the renderer's format on the convert thread
// (while the next frame decodes) and handed to the renderer, which draws
// every channel on the render thread. The owner may draw over the picture through the draw
// callbacks and receives every decoded key frame through the frame callback.
#pragma once

#include "device/link/FrameInput.h"
#include "foundation/concurrency/Mutex.h"
#include "foundation/concurrency/Thread.h"
#include "preview/PreviewTarget.h"
#include "preview/PreviewTypes.h"
#include "preview/decode/VideoDecoder.h"
#include "preview/render/VideoRender.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>

// Pauses of the player's loops.
struct AVPlayerTimings {
    int decodeIdleWaitMs = 10;    // an idle decode loop waits this long, or for a push
    int renderIntervalMs = 10;    // between two draws
    VideoDecoderTimings decoder;  // of each channel's decoder
};

class AVPlayer : public FrameInput {
public:
    using RenderFactory = std::function<std::shared_ptr<VideoRender>()>;
    using DrawCallback = VideoRender::DrawCallback;
    using ChannelDrawCallback = VideoRender::ChannelDrawCallback;
    using FrameCallback =
        std::function<void(int channel, int width, int height, const void* data, int length)>;

    // An empty render factory, or one that makes nothing, gives the
    // software compositor (VideoD3DRender).
    explicit AVPlayer(const RenderFactory& renderFactory = {},
                      VideoDecoder::CodecFactory codecFactory = {},
                      const AVPlayerTimings& timings = {});
    ~AVPlayer() override;
    AVPlayer(const AVPlayer&) = delete;
    AVPlayer& operator=(const AVPlayer&) = delete;

    virtual AVPlayer& setQueueLength(int length);
    virtual AVPlayer& setChannelCount(int count);
    virtual AVPlayer& setDrawCallback(DrawCallback callback);
    virtual AVPlayer& setChannelDrawCallback(ChannelDrawCallback callback);
    virtual AVPlayer& setFrameCallback(FrameCallback callback);
    virtual bool setWindow(std::shared_ptr<qyn::PreviewTarget> window, const qyn::Rect* rect);
    virtual void clearWindow();
    // A start whose threads cannot all be made stops what it started, as
    // stop() does; running() then says false.
    virtual AVPlayer& start();
    // Joins the render, decode and convert threads, releases the
    // renderer's channels and drops the decoders with their frames.
    virtual AVPlayer& stop();
    // True from a start that made all its threads until the next stop.
    bool running() const { return running_.load(); }
    // Has no effect.
    virtual AVPlayer& reserved();
    virtual AVPlayer& setFiveRegionMode(bool on);
    virtual AVPlayer& setChannelFiveRegionMode(int channel, bool on);
    virtual void setInputFormat(int channel, const qyn::BitmapInfoHeader* format);
    virtual bool getInputFormat(int channel, qyn::BitmapInfoHeader* out);
    virtual bool getOutputRect(int channel, qyn::Rect* out);
    virtual bool getDisplayRect(int channel, qyn::Rect* out);
    // Copies the record (its bytes too); the caller keeps its own.
    [[nodiscard]] bool inputFrame(const _stream_frameInfo* frame, int ignored) override;
    [[nodiscard]] virtual bool pushFrame(int channel, const _input_frameInfo* frame);
    // Frames of the channel were lost before the next one pushed.
    void noteLostFrames(int channel);
    // The channel's decoder, made on first use.
    virtual std::shared_ptr<VideoDecoder> getDecoder(int channel);

    const std::shared_ptr<VideoRender>& renderer() const { return renderer_; }

private:
    [[nodiscard]] bool pushOwned(int channel, _input_frameInfo&& frame);
    void decodeLoop();
    void convertLoop();
    void renderLoop();
    // Hands a picture to the convert thread; waits while it is behind.
    void stage(int channel, const std::shared_ptr<VideoDecoder>& decoder, DecodedPicture&& picture);
    // Waits up to ms for a push made after `seen`, or for stop.
    void waitForPush(std::uint64_t seen, int ms);
    // Waits up to ms for a picture handed to the renderer after `seen`,
    // or for stop.
    void waitForPicture(std::uint64_t seen, int ms);
    void waitForStop(int ms);
    void stopLocked() QYN_REQUIRES(lifeLock_);

    const AVPlayerTimings timings_;
    qyn::Mutex windowLock_;
    // Kept, read by nothing.
    std::shared_ptr<qyn::PreviewTarget> window_ QYN_GUARDED_BY(windowLock_);
    qyn::Rect windowRect_ QYN_GUARDED_BY(windowLock_) = {};
    std::atomic<int> channelCount_{1};
    std::shared_ptr<VideoRender> renderer_;
    qyn::Mutex callbackLock_;
    FrameCallback frameCallback_ QYN_GUARDED_BY(callbackLock_);
    VideoDecoder::CodecFactory codecFactory_;
    qyn::Mutex decoderLock_;
    std::map<int, std::shared_ptr<VideoDecoder>> decoders_ QYN_GUARDED_BY(decoderLock_);
    qyn::Mutex lifeLock_;  // start and stop come one at a time
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::atomic<std::uint64_t> pushes_{0};
    std::atomic<std::uint64_t> pictures_{0};  // handed to the renderer
    qyn::Mutex wakeLock_;                     // pairs with wake_; the flags it wakes on are atomic
    std::condition_variable wake_;
    // Pictures between the decode and the convert thread: one converting
    // and one waiting keep both busy, at no more than a frame's delay.
    struct Staged {
        int channel = 0;
        std::shared_ptr<VideoDecoder> decoder;
        DecodedPicture picture;
    };
    static constexpr size_t kStagedPictures = 1;
    qyn::Mutex stageLock_;
    std::condition_variable stageChanged_;
    std::deque<Staged> staged_ QYN_GUARDED_BY(stageLock_);
    std::unique_ptr<qyn::Thread> decodeThread_;
    std::unique_ptr<qyn::Thread> convertThread_;
    std::unique_ptr<qyn::Thread> renderThread_;
};
