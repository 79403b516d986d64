#include "preview/decode/VideoDecoder.h"

#include "log/Log.h"
#include "preview/decode/DvrTh246Dec.h"
#include "preview/decode/Hisi_MJPEGCodec.h"
#include "preview/decode/Hisi_VideoCodecH265.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <cstring>

namespace {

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

VideoDecoder::VideoDecoder(CodecFactory factory) : factory_(std::move(factory)) {}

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
    return true;
}

void VideoDecoder::close() {
    if (codec_) codec_->close();
    codec_.reset();
    inCodec_.clear();
}

bool VideoDecoder::push(const _input_frameInfo* frame) {
    if (!frame) return false;
    _input_frameInfo copy;
    if (!frame->copyTo(copy)) return false;
    return push(std::move(copy));
}

bool VideoDecoder::push(_input_frameInfo&& frame) {
    if (queue_.Size() > static_cast<std::uint32_t>(queueLength_.load())) {
        // The oldest goes; noted under the queue's lock, so that the decode
        // thread cannot take a later frame before it sees the drop.
        queue_.RemoveIf(
            [](const Queued&) { return true; },
            [this](Queued& oldest) {
                if (oldest.frame.frameType != kFrameVideo) return;
                std::uint64_t known = lastDroppedVideo_.load();
                while (known < oldest.sequence &&
                       !lastDroppedVideo_.compare_exchange_weak(known, oldest.sequence)) {
                }
            },
            1);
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
    const bool restart = resume && codec->kind() != FfmpegVideoCodec::Kind::Mjpeg;
    if (restart) codec->restart();
    inCodec_[tag] = pictureRecordOf(frame);
    // A unit whose picture never comes (a damaged one) leaves its record
    // behind; the oldest go once more are held than any codec delays.
    constexpr size_t kMaxInCodec = 64;
    while (inCodec_.size() > kMaxInCodec) inCodec_.erase(inCodec_.begin());
    // A unit the codec refuses gives no picture; what the codec gave before
    // it (after a restart, the pictures it held) still comes out.
    const bool sent = codec->send(frame.data.get(), static_cast<int>(frame.length), tag) == 0;
    if (!sent) inCodec_.erase(tag);
    FfmpegVideoCodec::TaggedPicture taken;
    while (codec->takePicture(&taken)) {
        const auto own = inCodec_.find(taken.tag);
        if (own == inCodec_.end()) continue;  // no record to show it with
        DecodedPicture picture;
        picture.record = std::move(own->second);
        inCodec_.erase(own);
        getOutputFormat(&picture.format);
        if (!qyn::isUsablePictureSize(picture.format.biWidth, picture.format.biHeight) &&
            !adoptSize(taken.frame->width & ~1, taken.frame->height, &picture.format))
            continue;
        picture.frame = std::move(taken.frame);
        out.push_back(std::move(picture));
    }
    // Units from before the restart whose pictures did not come never will.
    if (restart) forgetBefore(tag);
    return sent;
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
