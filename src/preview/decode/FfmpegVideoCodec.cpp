#include "preview/decode/FfmpegVideoCodec.h"

#include "foundation/memory/CHandle.h"
#include "foundation/system/DebugTrace.h"
#include "preview/decode/ReferenceLoss.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

namespace {

void freeContext(AVCodecContext* c) {
    avcodec_free_context(&c);
}
void freeFrame(AVFrame* f) {
    av_frame_free(&f);
}
void freePacket(AVPacket* p) {
    av_packet_free(&p);
}

void noteConcealment(void* avcl, int level, const char* format);

// The library's messages go to the debug trace, at the library's level.
void avLogToTrace(void* avcl, int level, const char* format, va_list args) {
    noteConcealment(avcl, level, format);
    if (level > av_log_get_level()) return;
    char line[1024];
    int printPrefix = 1;
    va_list copy;
    va_copy(copy, args);
    av_log_format_line2(avcl, level, format, copy, line, sizeof line, &printPrefix);
    va_end(copy);
    TracePrint("%s", line);
}

void routeLibraryLog() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(&avLogToTrace); });
}

AVCodecID codecId(FfmpegVideoCodec::Kind kind) {
    switch (kind) {
        case FfmpegVideoCodec::Kind::H265:
            return AV_CODEC_ID_HEVC;
        case FfmpegVideoCodec::Kind::Mjpeg:
            return AV_CODEC_ID_MJPEG;
        case FfmpegVideoCodec::Kind::H264:
            break;
    }
    return AV_CODEC_ID_H264;
}

// Pictures waiting for takePicture beyond this many: the oldest go.
constexpr size_t kMaxWaitingPictures = 16;

// The library's time stamp of a picture is its unit's tag and, in its low
// bits, the picture's place in the unit; pictures past the last place go
// to the library with the one before them.
constexpr int kPartBits = 4;
constexpr size_t kMaxParts = size_t{1} << kPartBits;
std::int64_t stampOf(std::int64_t tag, size_t part) {
    return tag * static_cast<std::int64_t>(kMaxParts) + static_cast<std::int64_t>(part);
}
std::int64_t tagOf(std::int64_t stamp) {
    return stamp / static_cast<std::int64_t>(kMaxParts);
}
// Units split into pictures whose pictures are still counted, at most.
constexpr size_t kMaxSplitUnits = 64;

// Invariant (H.265, software decoding): a picture whose luma still holds,
// anywhere, the sentinel written into its buffer when the library asked
// for it was not decoded whole, and is damaged as if the library said so.
// The library reports nothing when a slice segment of a picture is lost:
// the CTUs of that segment are never written, and the buffer (from a
// pool) would show what an older picture left there. Reconstruction writes
// every luma sample of every CTU it decodes, and the smallest CTU is
// 16x16: a run of samples in every 16x16 block of the coded picture puts a
// sentinel in every CTU (64 KB of a 1080p picture, written and read once).
// A picture is read once decoded, before any picture decoded after it is
// handed over: pictures that refer to it may be shown before it.
struct Sentinels {
    // Samples of a run, a pattern with steps too large and uneven for
    // decoded video to repeat it.
    static constexpr int kRun = 8;
    static constexpr std::uint8_t kPattern[kRun] = {0x5B, 0xE2, 0x19, 0xA7, 0x3C, 0xF4, 0x0D, 0x86};
    static constexpr int kBlock = 16;
    static constexpr size_t kMaxMarked = 64;

    struct Marked {
        std::int64_t stamp;    // of the picture's unit
        AVBufferRef* hold;     // keeps the buffer from the pool until read
        std::uint8_t* origin;  // the luma plane's first sample, before cropping
        int linesize;
        int width;  // the coded picture's, in samples
        int height;
        int sampleBytes;  // 1, or 2 for more than 8 bits
        int shift;        // bits of a sample past 8
    };

    bool enabled = false;  // set before the decoder opens, read on its threads
    std::mutex lock;
    std::deque<Marked> marked;  // in the order the library asked for them

    // The run in each block: its first sample and its length, on the
    // block's row 4, three samples or more from any edge of the 8x8 grid
    // that the deblocking filter touches.
    template <typename Run>
    static void forEachRun(const Marked& m, Run run) {
        for (int by = 0; by < m.height; by += kBlock) {
            const int y = by + std::min(4, m.height - by - 1);
            for (int bx = 0; bx < m.width; bx += kBlock) {
                const int bw = std::min(kBlock, m.width - bx);
                const int n = std::min(kRun, bw);
                run(m.origin + static_cast<std::ptrdiff_t>(y) * m.linesize +
                        static_cast<std::ptrdiff_t>(bx + (bw - n) / 2) * m.sampleBytes,
                    n);
            }
        }
    }
    static std::uint16_t wide(int i, int shift) {
        // The low bits too, so that the samples are no multiples.
        return static_cast<std::uint16_t>((kPattern[i] << shift) |
                                          (kPattern[(i + 3) % kRun] & ((1 << shift) - 1)));
    }
    static bool intact(const Marked& m) {
        bool any = false;
        forEachRun(m, [&](const std::uint8_t* at, int n) {
            if (any) return;
            if (m.sampleBytes == 1) {
                any = std::memcmp(at, kPattern, static_cast<size_t>(n)) == 0;
                return;
            }
            bool same = true;
            for (int i = 0; i < n && same; ++i) {
                std::uint16_t v;
                std::memcpy(&v, at + 2 * i, 2);
                same = v == wide(i, m.shift);
            }
            any = same;
        });
        return any;
    }

    // Writes the sentinel into a buffer the library asked for.
    void mark(const AVFrame* frame) {
        const AVPixFmtDescriptor* d =
            av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
        if (!d || (d->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM)) ||
            frame->pts == AV_NOPTS_VALUE || frame->pts < 0 || !frame->buf[0] || !frame->data[0] ||
            frame->linesize[0] <= 0 || frame->width <= 0 || frame->height <= 0 ||
            d->comp[0].plane != 0 || d->comp[0].offset != 0 || d->comp[0].step < 1 ||
            d->comp[0].step > 2 || d->comp[0].depth < 8 || d->comp[0].depth > 16 ||
            frame->width * d->comp[0].step > frame->linesize[0])
            return;
        Marked m{frame->pts,   nullptr,       frame->data[0],  frame->linesize[0],
                 frame->width, frame->height, d->comp[0].step, d->comp[0].depth - 8};
        forEachRun(m, [&](std::uint8_t* at, int n) {
            if (m.sampleBytes == 1) {
                std::memcpy(at, kPattern, static_cast<size_t>(n));
            } else {
                for (int i = 0; i < n; ++i) {
                    const std::uint16_t v = wide(i, m.shift);
                    std::memcpy(at + 2 * i, &v, 2);
                }
            }
        });
        m.hold = av_buffer_ref(frame->buf[0]);
        if (!m.hold) return;
        std::lock_guard<std::mutex> guard(lock);
        if (marked.size() >= kMaxMarked) {
            av_buffer_unref(&marked.front().hold);
            marked.pop_front();
        }
        marked.push_back(m);
    }

    // A picture of this stamp comes out of the library: every picture of
    // it or before is decoded whole, on frame threads too (they hand over
    // in the order of their units). Reads those pictures and lets them go;
    // the first stamp of one with a sentinel left, or -1.
    std::int64_t undecodedUpTo(std::int64_t stamp) {
        std::vector<Marked> done;
        {
            std::lock_guard<std::mutex> guard(lock);
            for (auto it = marked.begin(); it != marked.end();) {
                if (it->stamp <= stamp) {
                    done.push_back(*it);
                    it = marked.erase(it);
                } else {
                    ++it;
                }
            }
        }
        std::int64_t first = -1;
        for (auto& m : done) {
            if ((first < 0 || m.stamp < first) && intact(m)) first = m.stamp;
            av_buffer_unref(&m.hold);
        }
        return first;
    }

    void clear() {
        std::lock_guard<std::mutex> guard(lock);
        for (auto& m : marked) av_buffer_unref(&m.hold);
        marked.clear();
    }
    ~Sentinels() { clear(); }
};

// The processor clocks of the library's threads that decode pictures. Each
// one makes itself known when it asks for a picture buffer; the thread
// inside send is left out, as it measures itself.
struct WorkerClocks {
    struct Worker {
        pthread_t thread;
        clockid_t clock;
    };
    mutable std::mutex lock;
    std::vector<Worker> workers;
    // The stamp of the picture each of the decoder's contexts (one a frame
    // thread) decodes now, and the first stamp whose picture the library
    // concealed since the restart (-1: none).
    std::vector<std::pair<const AVCodecContext*, std::int64_t>> decoding;
    std::int64_t concealedFrom = -1;
    // The sentinels in the pictures' buffers, where the codec's pictures
    // carry them.
    Sentinels sentinels;

    void decodes(const AVCodecContext* context, std::int64_t stamp) {
        std::lock_guard<std::mutex> guard(lock);
        for (auto& d : decoding) {
            if (d.first == context) {
                d.second = stamp;
                return;
            }
        }
        decoding.emplace_back(context, stamp);
    }
    void concealed(const AVCodecContext* context) {
        std::lock_guard<std::mutex> guard(lock);
        for (const auto& d : decoding) {
            if (d.first == context && d.second >= 0 &&
                (concealedFrom < 0 || d.second < concealedFrom))
                concealedFrom = d.second;
        }
    }
    std::int64_t takeConcealed() {
        std::lock_guard<std::mutex> guard(lock);
        return std::exchange(concealedFrom, -1);
    }
    void restart() {
        std::lock_guard<std::mutex> guard(lock);
        decoding.clear();
        concealedFrom = -1;
    }

    void note() {
        const pthread_t self = pthread_self();
        std::lock_guard<std::mutex> guard(lock);
        for (const auto& w : workers)
            if (pthread_equal(w.thread, self)) return;
        clockid_t clock;
        if (pthread_getcpuclockid(self, &clock) == 0) workers.push_back({self, clock});
    }
    std::int64_t total() const {
        std::lock_guard<std::mutex> guard(lock);
        std::int64_t ns = 0;
        for (const auto& w : workers) {
            timespec t{};
            if (clock_gettime(w.clock, &t) == 0)
                ns += static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
        }
        return ns;
    }
};

// The clocks whose codec this thread is calling into, if any.
thread_local const WorkerClocks* tlCalling = nullptr;

struct Calling {
    explicit Calling(const WorkerClocks* clocks) : before(tlCalling) { tlCalling = clocks; }
    ~Calling() { tlCalling = before; }
    Calling(const Calling&) = delete;
    Calling& operator=(const Calling&) = delete;
    const WorkerClocks* before;
};

int getBuffer(AVCodecContext* context, AVFrame* frame, int flags) {
    auto* clocks = static_cast<WorkerClocks*>(context->opaque);
    if (clocks && tlCalling != clocks) clocks->note();
    // The picture this context decodes now, for its concealment below.
    if (clocks) clocks->decodes(context, frame->pts);
    const int rc = avcodec_default_get_buffer2(context, frame, flags);
    if (rc == 0 && clocks && clocks->sentinels.enabled) clocks->sentinels.mark(frame);
    return rc;
}

// The H.264 decoder conceals a picture's missing slices and says so in its
// log, before it hands the picture over: on frame threads the frame's
// error flags miss the concealment most times, and on one thread the
// B-frames that refer to the picture come out before it, so the log is the
// report that comes first. The context that logs is the one that decodes
// the picture.
void noteConcealment(void* avcl, int level, const char* format) {
    constexpr char kConcealing[] = "concealing ";
    if (!avcl || !format || level > AV_LOG_INFO ||
        std::strncmp(format, kConcealing, sizeof kConcealing - 1) != 0 ||
        *static_cast<const AVClass* const*>(avcl) != avcodec_get_class())
        return;
    const auto* context = static_cast<const AVCodecContext*>(avcl);
    if (context->get_buffer2 != &getBuffer || !context->opaque) return;  // not one of ours
    static_cast<WorkerClocks*>(context->opaque)->concealed(context);
}

}  // namespace

struct FfmpegVideoCodec::State {
    qyn::CHandle<AVCodecContext, freeContext> context;
    qyn::CHandle<AVFrame, freeFrame> scratch{av_frame_alloc()};
    qyn::CHandle<AVPacket, freePacket> packet{av_packet_alloc()};
    std::deque<TaggedPicture> waiting;
    std::int64_t damagedFrom = -1;  // the first stamp reported damaged since the restart
    // Opened or restarted, no picture given since: the next unit that holds
    // one starts the decoding.
    bool fresh = true;
    // Of each unit split into pictures, the pictures the library has yet to
    // give (by tag): its last one given lets go of the unit's record.
    std::map<std::int64_t, int> splitPending;
    // Reference pictures lost before a unit, by the codec's rules: the
    // library shows a picture decoded without them as if whole.
    std::unique_ptr<qyn::ReferenceLoss> references;
    qyn::DecodedFrame newest;  // kept by decode for its call without data
    qyn::PictureConverter converter;
    WorkerClocks workers;
};

FfmpegVideoCodec::FfmpegVideoCodec(Kind kind, const FfmpegCodecTimings& timings)
    : kind_(kind), timings_(timings), state_(std::make_unique<State>()) {
    routeLibraryLog();
}

FfmpegVideoCodec::~FfmpegVideoCodec() {
    FfmpegVideoCodec::close();
}

int FfmpegVideoCodec::initOutputFormat(const qyn::BitmapInfoHeader* input,
                                       qyn::BitmapInfoHeader* output) {
    if (!input || !output) return 1;
    *output = *input;
    output->biBitCount = 16;
    output->biCompression = qyn::fourcc("YUY2");
    output->biPlanes = 1;
    // A header without a usable size leaves the size to the first picture.
    if (!qyn::isUsablePictureSize(output->biWidth, output->biHeight)) {
        output->biWidth = 0;
        output->biHeight = 0;
    }
    output->biSizeImage = static_cast<std::uint32_t>(qyn::pictureBytes(*output));
    return 0;
}

int FfmpegVideoCodec::open(const qyn::BitmapInfoHeader* input,
                           const qyn::BitmapInfoHeader* output) {
    close();
    if (input) input_ = *input;
    if (output) output_ = *output;
    const AVCodec* codec = avcodec_find_decoder(codecId(kind_));
    if (!codec) return 1;
    qyn::CHandle<AVCodecContext, freeContext> context(avcodec_alloc_context3(codec));
    if (!context || !state_->scratch || !state_->packet) return 1;
    const bool large =
        output_.biWidth > timings_.sliceMaxWidth || output_.biHeight > timings_.sliceMaxHeight;
    const int hardware = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const bool frame =
        requestedThreads_ >= 2 || (requestedThreads_ == 0 && large && timings_.threads != 1);
    if (frame) {
        // Frame threads keep a 4K stream, or one that a core decodes slower
        // than it comes, up to speed; the low-delay flag would switch them off.
        context->thread_type = FF_THREAD_FRAME;
        if (requestedThreads_ >= 2)
            context->thread_count = requestedThreads_;
        else
            context->thread_count = timings_.threads > 0
                                        ? timings_.threads
                                        : std::min(hardware, std::max(1, timings_.maxFrameThreads));
    } else {
        context->flags |= AV_CODEC_FLAG_LOW_DELAY;
        context->thread_type = FF_THREAD_SLICE;
        context->thread_count = timings_.threads > 0 ? timings_.threads : 0;
        // The H.264 decoder reports a picture it had to conceal only with
        // its error resilience on, which it keeps off on slice threads.
        if (kind_ == Kind::H264) context->thread_count = 1;
    }
    // The frame threads are known by their buffer requests, to measure them.
    state_->workers.workers.clear();
    state_->workers.restart();
    context->opaque = &state_->workers;
    state_->workers.sentinels.clear();
    state_->workers.sentinels.enabled = kind_ == Kind::H265;
    context->get_buffer2 = &getBuffer;
#if FF_API_THREAD_SAFE_CALLBACKS
    // The callback may run on the frame threads themselves; otherwise this
    // library version has each of them wait for the thread inside send.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    context->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return 1;
    state_->context = std::move(context);
    state_->fresh = true;
    if (kind_ != Kind::Mjpeg)
        state_->references = std::make_unique<qyn::ReferenceLoss>(
            kind_ == Kind::H264 ? qyn::ReferenceLoss::Codec::H264
                                : qyn::ReferenceLoss::Codec::H265);
    return 0;
}

int FfmpegVideoCodec::fail(int code) {
    reportDecodeFailure(code);
    return 1;
}

int FfmpegVideoCodec::send(const void* data, int length, std::int64_t tag) {
    State& s = *state_;
    if (!s.context) return fail(kDecoderNotCreated);
    if (!data || length <= 0) return fail(AVERROR(EINVAL));
    tag = std::max<std::int64_t>(tag, 0);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    size_t size = static_cast<size_t>(length);
    // The pictures the unit holds, and whether one follows lost reference
    // pictures: that one is damaged as if the library said so. A JPEG
    // picture is one and refers to none.
    static const std::vector<qyn::ReferenceLoss::Picture> kWhole;
    const auto& read = s.references ? s.references->read({bytes, size}) : kWhole;
    std::span<const qyn::ReferenceLoss::Picture> pictures = read;
    // Invariant: decoding that starts afresh (the codec opened, or
    // restarted at a key unit after a loss) starts at a key picture. The
    // pictures a unit holds before its first key picture refer to pictures
    // from before the start, which the library would make up and show as
    // if whole: they never reach it, only their parameter sets do. A unit
    // with no key picture by its headers goes whole (they cannot tell).
    std::vector<std::uint8_t> fromKey;
    std::vector<qyn::ReferenceLoss::Picture> keyOn;
    if (s.fresh && !read.empty()) {
        s.fresh = false;
        const auto key = std::find_if(read.begin(), read.end(),
                                      [](const qyn::ReferenceLoss::Picture& p) { return p.key; });
        if (key != read.begin() && key != read.end() && key->begin < size) {
            fromKey = s.references->parameterSets({bytes, size}, key->begin);
            const std::ptrdiff_t shift = static_cast<std::ptrdiff_t>(fromKey.size()) -
                                         static_cast<std::ptrdiff_t>(key->begin);
            fromKey.insert(fromKey.end(), bytes + key->begin, bytes + size);
            keyOn.assign(key, read.end());
            for (auto& p : keyOn)
                p.begin = static_cast<size_t>(static_cast<std::ptrdiff_t>(p.begin) + shift);
            keyOn.front().begin = 0;
            bytes = fromKey.data();
            size = fromKey.size();
            pictures = keyOn;
        }
    }
    const size_t parts = std::min(pictures.size(), kMaxParts);
    for (size_t i = 0; i < parts; ++i) {
        if (pictures[i].lost && s.damagedFrom < 0) s.damagedFrom = stampOf(tag, i);
    }
    // Pictures past the last place go to the library with the one before
    // them, which it decodes as more slices of that one: it is damaged.
    if (pictures.size() > kMaxParts && s.damagedFrom < 0)
        s.damagedFrom = stampOf(tag, kMaxParts - 1);
    if (parts <= 1) {
        const int rc = sendPart(bytes, size, stampOf(tag, 0));
        return rc < 0 ? fail(rc) : 0;
    }
    // Each picture on its own: the library would decode a second picture
    // in one unit as more slices of the first. A second field shows with
    // its first as one frame.
    int shown = 0;
    for (size_t i = 0; i < parts; ++i)
        if (!pictures[i].secondField) ++shown;
    s.splitPending[tag] = shown;
    while (s.splitPending.size() > kMaxSplitUnits) s.splitPending.erase(s.splitPending.begin());
    int failures = 0;
    int last = 0;
    for (size_t i = 0; i < parts; ++i) {
        const size_t begin = pictures[i].begin;
        const size_t end = i + 1 < parts ? pictures[i + 1].begin : size;
        if (begin >= end || end > size) continue;
        const int rc = sendPart(bytes + begin, end - begin, stampOf(tag, i));
        if (rc < 0) {
            ++failures;
            last = rc;
        }
    }
    // A picture the library refused leaves the others of the unit.
    return failures == static_cast<int>(parts) ? fail(last) : 0;
}

int FfmpegVideoCodec::sendPart(const std::uint8_t* data, size_t length, std::int64_t stamp) {
    State& s = *state_;
    // The parser reads a little past the end: the packet is padded.
    av_packet_unref(s.packet.get());
    if (av_new_packet(s.packet.get(), static_cast<int>(length)) < 0) return AVERROR(ENOMEM);
    std::memcpy(s.packet->data, data, length);
    // The stamp rides in the time stamp, which the library carries from
    // each unit to its picture, through frame threads and reordering alike.
    s.packet->pts = stamp;
    const Calling calling(&s.workers);
    const int rc = avcodec_send_packet(s.context.get(), s.packet.get());
    av_packet_unref(s.packet.get());
    if (rc < 0) return rc;
    return receivePictures();
}

int FfmpegVideoCodec::receivePictures() {
    State& s = *state_;
    for (;;) {
        const int rc = avcodec_receive_frame(s.context.get(), s.scratch.get());
        // A picture the library concealed is damaged as if its frame said
        // so; the library logs it before it hands the picture over.
        if (const std::int64_t concealed = s.workers.takeConcealed();
            concealed >= 0 && kind_ != Kind::Mjpeg &&
            (s.damagedFrom < 0 || concealed < s.damagedFrom))
            s.damagedFrom = concealed;
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return 0;
        if (rc < 0) return rc;
        const std::int64_t stamp = s.scratch->pts == AV_NOPTS_VALUE ? -1 : s.scratch->pts;
        const std::int64_t tag = stamp < 0 ? -1 : tagOf(stamp);
        // Whether more pictures of a split unit are to come, this one given
        // or dropped.
        bool more = false;
        if (const auto split = s.splitPending.find(tag); split != s.splitPending.end()) {
            more = --split->second > 0;
            if (!more) s.splitPending.erase(split);
        }
        // An H.265 picture with CTUs never decoded is damaged (see
        // Sentinels), whether it comes out now or later.
        if (const std::int64_t undecoded =
                stamp < 0 ? -1 : s.workers.sentinels.undecodedUpTo(stamp);
            undecoded >= 0 && (s.damagedFrom < 0 || undecoded < s.damagedFrom))
            s.damagedFrom = undecoded;
        // A picture the library concealed or calls corrupt is not shown, nor
        // any decoded after it (it may be their reference) until a restart;
        // a JPEG picture refers to none.
        const bool corrupt =
            s.scratch->decode_error_flags || (s.scratch->flags & AV_FRAME_FLAG_CORRUPT);
        if (corrupt && kind_ != Kind::Mjpeg &&
            (s.damagedFrom < 0 || (stamp >= 0 && stamp < s.damagedFrom)))
            s.damagedFrom = std::max<std::int64_t>(stamp, 0);
        if (corrupt || (s.damagedFrom >= 0 && (stamp < 0 || stamp >= s.damagedFrom))) {
            av_frame_unref(s.scratch.get());
            continue;
        }
        TaggedPicture picture;
        picture.tag = tag;
        picture.more = more;
        picture.frame.reset(av_frame_alloc());
        if (!picture.frame) return AVERROR(ENOMEM);
        av_frame_move_ref(picture.frame.get(), s.scratch.get());
        if (s.waiting.size() >= kMaxWaitingPictures) s.waiting.pop_front();
        s.waiting.push_back(std::move(picture));
    }
}

void FfmpegVideoCodec::restart() {
    State& s = *state_;
    if (!s.context) return;
    const Calling calling(&s.workers);
    // The end of the stream drains what the codec holds; the flush then
    // leaves it ready for a new first unit.
    // A failure loses only pictures still held; the flush follows either way.
    if (avcodec_send_packet(s.context.get(), nullptr) == 0) (void)receivePictures();
    avcodec_flush_buffers(s.context.get());
    s.workers.sentinels.clear();
    s.damagedFrom = -1;
    s.fresh = true;
    s.splitPending.clear();
    s.workers.restart();
    if (s.references) s.references->reset();
}

bool FfmpegVideoCodec::damaged() const {
    return state_->damagedFrom >= 0;
}

bool FfmpegVideoCodec::takePicture(TaggedPicture* out) {
    State& s = *state_;
    if (s.waiting.empty() || !out) return false;
    *out = std::move(s.waiting.front());
    s.waiting.pop_front();
    return true;
}

int FfmpegVideoCodec::decode(const void* data, int length, void* picture, int* pictureLength,
                             int /*flag*/) {
    if (pictureLength) *pictureLength = 0;
    State& s = *state_;
    if (data || length != 0) {
        if (send(data, length, nextTag_++) != 0) return 1;
        // Everything the unit gives, keeping the newest picture only; a
        // unit that gives none is a failure here.
        TaggedPicture taken;
        bool got = false;
        while (takePicture(&taken)) {
            s.newest = std::move(taken.frame);
            got = true;
        }
        // This road has no restart: only the damaged picture itself is lost.
        s.damagedFrom = -1;
        (void)s.workers.takeConcealed();
        if (!got) return fail(kNoPicture);
    } else if (!s.context) {
        return fail(kDecoderNotCreated);
    } else if (!s.newest) {
        return fail(kNoPicture);
    }
    if (!qyn::isUsablePictureSize(output_.biWidth, output_.biHeight)) {
        // No size was known: the first picture gives it (an odd width is
        // cut to an even one, as YUY2 needs).
        const int width = s.newest->width & ~1;
        const int height = s.newest->height;
        if (!qyn::isUsablePictureSize(width, height)) {
            s.newest.reset();
            return fail(AVERROR_INVALIDDATA);
        }
        output_.biWidth = width;
        output_.biHeight = height;
        output_.biSizeImage = static_cast<std::uint32_t>(qyn::pictureBytes(output_));
        if (!picture) return kNeedPictureBuffer;
    }
    if (!picture) return 1;
    return convert(picture, pictureLength);
}

int FfmpegVideoCodec::convert(void* picture, int* pictureLength) {
    State& s = *state_;
    const qyn::DecodedFrame frame = std::move(s.newest);
    const size_t bytes = qyn::pictureBytes(output_);
    if (bytes == 0 || !frame) return 1;
    const int rc = s.converter.convert(*frame, output_, picture);
    if (rc != 0) return fail(rc);
    if (pictureLength) *pictureLength = static_cast<int>(bytes);
    return 0;
}

void FfmpegVideoCodec::getOutputFormat(qyn::BitmapInfoHeader* out) {
    if (out) *out = output_;
}

void FfmpegVideoCodec::getInputFormat(qyn::BitmapInfoHeader* out) {
    if (out) *out = input_;
}

int FfmpegVideoCodec::close() {
    state_->context.reset();
    state_->workers.sentinels.clear();
    state_->references.reset();
    state_->workers.workers.clear();
    state_->waiting.clear();
    state_->damagedFrom = -1;
    state_->splitPending.clear();
    state_->workers.restart();
    state_->newest.reset();
    return 0;
}

int FfmpegVideoCodec::yuy2ToRgb24(qyn::BitmapInfoHeader format, const void* yuy2, int yuy2Length,
                                  void* rgb, int rgbLength) {
    return qyn::yuy2ToRgb24(format, yuy2, yuy2Length, rgb, rgbLength);
}

int FfmpegVideoCodec::threadCount() const {
    return state_->context ? state_->context->thread_count : 0;
}

bool FfmpegVideoCodec::frameThreads() const {
    return state_->context && (state_->context->active_thread_type & FF_THREAD_FRAME);
}

std::int64_t FfmpegVideoCodec::workerCpuNs() const {
    return state_->context ? state_->workers.total() : 0;
}
