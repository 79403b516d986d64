// One channel's decoder: a bounded queue of compressed frames, a codec
// chosen and opened by the stream type each frame names, the wait for the
// first key frame, and the turn of each frame into a decoded record.
#pragma once

#include "foundation/concurrency/SyncList.h"
#include "preview/PreviewTypes.h"
#include "preview/decode/DecodeBase.h"
#include "preview/decode/FfmpegVideoCodec.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class VideoDecoder {
public:
    // Makes the codec of a stream type; tests count or replace codecs here.
    using CodecFactory = std::function<std::shared_ptr<CDecodeBase>(int streamType)>;

    explicit VideoDecoder(CodecFactory factory = {});
    virtual ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    virtual bool open(int streamType);
    virtual void close();
    // Queues a copy of the record; the caller keeps its bytes.
    virtual bool push(const _input_frameInfo* frame);
    virtual bool decodeNext(_decode_frameInfo* out);
    virtual VideoDecoder& clear();
    virtual bool decode(const _input_frameInfo* frame, _decode_frameInfo* out);

    // Queues the record itself, bytes included (no second copy).
    bool push(_input_frameInfo&& frame);

    void setYuy2Output(bool on) { yuy2Output_ = on; }
    void setInputFormat(const qyn::BitmapInfoHeader* format);
    void getInputFormat(qyn::BitmapInfoHeader* out) const;
    void getOutputFormat(qyn::BitmapInfoHeader* out) const;
    void setQueueLength(int length) { queueLength_.store(length); }
    std::uint32_t queuedFrames() { return queue_.Size(); }

    // The codec and FourCC of a stream type: 2 MJPEG, 3 H.265, else H.264.
    static std::shared_ptr<CDecodeBase> createCodec(int streamType,
                                                    const FfmpegCodecTimings& timings = {});
    static std::uint32_t fourccOf(int streamType);

private:
    bool decodeVideo(const _input_frameInfo& frame, _decode_frameInfo* out);

    // A queued record with its place in the order of pushes.
    struct Queued {
        std::uint64_t sequence = 0;
        _input_frameInfo frame;
    };

    CSyncList<Queued> queue_;
    std::atomic<std::uint64_t> pushed_{0};
    std::atomic<int> queueLength_{10};
    int streamType_ = 0;
    std::shared_ptr<CDecodeBase> codec_;
    int decodeFlag_ = 0;  // passed to every decode; nothing changes it
    // The formats are read by the receive thread and written on open.
    mutable std::mutex formatLock_;
    qyn::BitmapInfoHeader inputFormat_{};
    qyn::BitmapInfoHeader outputFormat_{};
    bool yuy2Output_ = false;
    bool keyFrameSeen_ = false;
    // The newest video frame a queue drop lost: the frames after it may
    // refer to it, so decoding resumes at the next key frame.
    std::atomic<std::uint64_t> lastDroppedVideo_{0};
    std::uint64_t decodingSequence_ = 0;  // of the record decodeNext hands over, 0: none
    std::uint64_t lastVideoSequence_ = 0;
    bool waitKeyFrame_ = false;
    // The size the first picture gave when the header had none.
    int adoptedWidth_ = 0;
    int adoptedHeight_ = 0;
    CodecFactory factory_;
};
