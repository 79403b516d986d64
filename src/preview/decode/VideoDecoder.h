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

    explicit VideoDecoder(CodecFactory factory = {});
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

    // A queued record with its place in the order of pushes.
    struct Queued {
        std::uint64_t sequence = 0;
        bool afterLoss = false;
        _input_frameInfo frame;
    };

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
    qyn::Mutex finishLock_;
    qyn::PictureConverter converter_ QYN_GUARDED_BY(finishLock_);
    CodecFactory factory_;
};
