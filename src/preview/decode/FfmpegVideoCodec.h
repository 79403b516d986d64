// One video codec over libavcodec, writing each picture through libswscale
// straight into the caller's buffer in the output format: YUY2, or
// bottom-up 24-bit BGR when the output format asks for RGB. A picture of
// another size than the output format is scaled in the same pass.
//
// Besides that one-step decode, the codec can hand over its pictures
// unconverted, each with the tag of the input it came from: B-frames make
// pictures come in display order, some units after their input, frame
// threads add a few units more, and a tag is the only sure way back to that
// input.
#pragma once

#include "preview/decode/DecodeBase.h"
#include "preview/decode/PictureConverter.h"

#include <cstdint>
#include <memory>

// How the codec spreads its work over threads.
struct FfmpegCodecTimings {
    // Up to this size slice threads, which add no delay; above it frame
    // threads, which a 4K stream needs to keep up, at a few frames' delay.
    int sliceMaxWidth = 1920;
    int sliceMaxHeight = 1088;
    int maxFrameThreads = 4;
    // 0: as many as the machine offers (frame threads capped above); 1 or
    // more: exactly that many.
    int threads = 0;
};

class FfmpegVideoCodec : public CDecodeBase {
public:
    enum class Kind { H264, H265, Mjpeg };

    explicit FfmpegVideoCodec(Kind kind, const FfmpegCodecTimings& timings = {});
    ~FfmpegVideoCodec() override;

    int initOutputFormat(const qyn::BitmapInfoHeader* input,
                         qyn::BitmapInfoHeader* output) override;
    [[nodiscard]] int open(const qyn::BitmapInfoHeader* input,
                           const qyn::BitmapInfoHeader* output) override;
    // data null with length 0 hands over a picture kept after
    // kNeedPictureBuffer. Any data that gives no picture is a failure.
    [[nodiscard]] int decode(const void* data, int length, void* picture, int* pictureLength,
                             int flag) override;
    void getOutputFormat(qyn::BitmapInfoHeader* out) override;
    void getInputFormat(qyn::BitmapInfoHeader* out) override;
    int close() override;
    [[nodiscard]] int yuy2ToRgb24(qyn::BitmapInfoHeader format, const void* yuy2, int yuy2Length,
                                  void* rgb, int rgbLength) override;

    // A decoded picture and the tag of the input it came from.
    struct TaggedPicture {
        qyn::DecodedFrame frame;
        std::int64_t tag = -1;  // -1: the library lost it
        // More pictures of the same input may follow: a unit that held
        // several pictures gives each of them.
        bool more = false;
    };
    // Decodes one unit tagged with tag; its pictures, and those that the
    // codec held back from earlier units, wait for takePicture. 0, or 1 on
    // a failure (reported). A unit that holds more than one picture is
    // handed to the library picture by picture, each under the same tag.
    // Where the codec starts afresh (opened or restarted), the pictures of
    // its first unit before the unit's first key picture are left out.
    // A unit that gives no picture yet is no failure: B-frames make the
    // codec hold pictures back until it can put them in display order, and
    // frame threads hold them a few units more. Virtual so that a test can
    // make a codec as slow as a busy machine.
    [[nodiscard]] virtual int send(const void* data, int length, std::int64_t tag);
    // The oldest waiting picture; false when none waits.
    [[nodiscard]] bool takePicture(TaggedPicture* out);
    // Decoding starts afresh, as at the stream's first unit: the pictures
    // the codec still holds are decoded to the end and wait for
    // takePicture, then every reference is forgotten. An H.265 CRA that
    // follows is a first picture again, whose leading pictures (that refer
    // to pictures before it) the library skips instead of showing them
    // decoded against references it never had.
    // The pictures of the next unit before its first key picture are left
    // out, as they refer to pictures from before the restart.
    void restart();
    // The library reported a picture concealed or corrupt since the last
    // restart, or a unit sent followed reference pictures that never came
    // (told by the codec's rules, as the library tells nothing of a
    // picture wholly missing), or an H.265 picture came out with CTUs it
    // never decoded (a slice segment lost): it and the pictures decoded
    // after it are not handed over, and decoding should resume at a key unit.
    bool damaged() const;

    Kind kind() const { return kind_; }
    // Threads the open decoder was given (0: none open), for tests.
    int threadCount() const;
    bool frameThreads() const;
    // The threads the next open gives the decoder: 0 as the timings and
    // the picture size choose; 1 one thread at no added delay (slice
    // threads where an H.265 stream has slices: H.264's report of a
    // concealed picture needs one thread); 2 or more that many frame threads.
    void setThreads(int threads) { requestedThreads_ = threads; }
    // Processor time, in ns, of the library's own threads of the open
    // decoder (frame threads), those that ran no picture yet excepted; the
    // thread that calls send or restart counts its own.
    std::int64_t workerCpuNs() const;

protected:
    // Why a decode failed, besides the library's own negative codes.
    static constexpr int kDecoderNotCreated = 1;
    static constexpr int kNoPicture = 2;
    virtual void reportDecodeFailure(int /*code*/) {}

private:
    struct State;
    [[nodiscard]] int fail(int code);
    // Moves the pictures the library has ready to the waiting ones; 0, or
    // the library's failure code.
    [[nodiscard]] int receivePictures();
    // Sends one picture's part of a unit to the library under its own
    // time stamp; 0, or the library's failure code.
    [[nodiscard]] int sendPart(const std::uint8_t* data, size_t length, std::int64_t stamp);
    [[nodiscard]] int convert(void* picture, int* pictureLength);
    std::int64_t nextTag_ = 0;  // of the units decode sends
    int requestedThreads_ = 0;

    const Kind kind_;
    const FfmpegCodecTimings timings_;
    qyn::BitmapInfoHeader input_{};
    qyn::BitmapInfoHeader output_{};
    std::unique_ptr<State> state_;
};
