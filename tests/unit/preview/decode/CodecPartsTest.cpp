// The codecs' helpers: YUY2 to RGB, the H.265 access-unit scanner, the
// voice codec and the choice of decoder threads.
#include "preview/decode/DvrTh246Dec.h"
#include "preview/decode/H265AccessUnit.h"
#include "preview/decode/Hisi_MJPEGCodec.h"
#include "preview/decode/VoiceCodec.h"
#include "support/PreviewFormats.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

qyn::BitmapInfoHeader format(int w, int h) {
    return qyn::test::Yuy2Format(w, h);
}

// One flat colour: the Y, U and V values fed in, and the B, G and R bytes expected out.
struct RgbCase {
    std::uint8_t y, u, v;
    std::uint8_t b, g, r;
};

class Yuy2ToRgb : public ::testing::TestWithParam<RgbCase> {};

TEST_P(Yuy2ToRgb, EveryPixelOfAFlatPicture) {
    const auto& c = GetParam();
    CDvrTh246Dec codec;
    std::vector<std::uint8_t> yuy2;
    // Each Y U Y V group covers two pixels, so two groups fill the 2x2 picture.
    for (int i = 0; i < 2; ++i) yuy2.insert(yuy2.end(), {c.y, c.u, c.y, c.v});
    // The output is prefilled with 0xEE so that any byte the conversion skips shows up as a
    // mismatch.
    std::vector<std::uint8_t> rgb(2 * 2 * 3, 0xEE);
    ASSERT_EQ(
        codec.yuy2ToRgb24(format(2, 2), yuy2.data(), int(yuy2.size()), rgb.data(), int(rgb.size())),
        0);
    for (size_t p = 0; p < 4; ++p) {
        // Output pixels are stored as three bytes in the order B, G, R.
        EXPECT_EQ(rgb[p * 3], c.b) << p;
        EXPECT_EQ(rgb[p * 3 + 1], c.g) << p;
        EXPECT_EQ(rgb[p * 3 + 2], c.r) << p;
    }
}

// Y 16 with neutral chroma 128 gives 16 in all three channels. The second row pushes U to 255 and
// V to 0.
INSTANTIATE_TEST_SUITE_P(Examples, Yuy2ToRgb,
                         ::testing::Values(RgbCase{16, 128, 128, 16, 16, 16},
                                           RgbCase{200, 255, 0, 255, 247, 19}));

TEST(Yuy2ToRgbRows, RunBottomUpAndShortBuffersAreRefused) {
    CDvrTh246Dec codec;
    // Row 0 black, row 1 white.
    std::vector<std::uint8_t> yuy2 = {16, 128, 16, 128, 235, 128, 235, 128};
    std::vector<std::uint8_t> rgb(12);
    ASSERT_EQ(codec.yuy2ToRgb24(format(2, 2), yuy2.data(), 8, rgb.data(), 12), 0);
    // rgb[0] starts the first output row and rgb[6] the second, so 235 then 16 shows the rows come
    // out in reverse order.
    EXPECT_EQ(rgb[0], 235);  // first output row is the last source row
    EXPECT_EQ(rgb[6], 16);
    // A 2x2 picture needs 8 input bytes and 2*2*3 = 12 output bytes. One byte short on either
    // side, or a 3-wide format over the same 8 bytes, gives a non-zero result.
    EXPECT_NE(codec.yuy2ToRgb24(format(2, 2), yuy2.data(), 7, rgb.data(), 12), 0);
    EXPECT_NE(codec.yuy2ToRgb24(format(2, 2), yuy2.data(), 8, rgb.data(), 11), 0);
    EXPECT_NE(codec.yuy2ToRgb24(format(3, 2), yuy2.data(), 8, rgb.data(), 12), 0);
}

// The start code has 4 bytes, or 3 when fourByteStart is false. Then comes the two-byte H.265 NAL
// header, with the type in bits 6 to 1 of the first byte and 1 in the second. The next byte's top
// bit is the first-slice flag, followed by two filler bytes, giving 9 bytes or 8.
std::vector<std::uint8_t> nal(int type, bool firstSlice, bool fourByteStart = true) {
    std::vector<std::uint8_t> n;
    if (fourByteStart) n.push_back(0);
    n.insert(n.end(), {0, 0, 1, static_cast<std::uint8_t>(type << 1), 1,
                       static_cast<std::uint8_t>(firstSlice ? 0x80 : 0x00), 0x11, 0x22});
    return n;
}

std::vector<std::uint8_t> cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The input bytes, the expected return and the expected end offset.
struct ScanCase {
    const char* name;
    std::vector<std::uint8_t> data;
    int result;
    int end;
};

class AuScanner : public ::testing::TestWithParam<ScanCase> {};

TEST_P(AuScanner, EndsWhereTheNextAccessUnitBegins) {
    const auto& c = GetParam();
    // An exact-size copy, so that a read past the length shows under ASan.
    auto* exact = new std::uint8_t[c.data.size() ? c.data.size() : 1];
    std::copy(c.data.begin(), c.data.end(), exact);
    // end starts at -7 so that each row shows the scanner always writes it.
    int end = -7;
    EXPECT_EQ(qyn::findH265AccessUnitEnd(c.data.empty() ? nullptr : exact,
                                         static_cast<int>(c.data.size()), &end),
              c.result);
    EXPECT_EQ(end, c.end);
    delete[] exact;
}

// Standard H.265 NAL types: 32 VPS, 33 SPS, 19 IDR slice, 1 trailing slice, 40 suffix SEI.
const auto kVps = nal(32, false);
const auto kSps = nal(33, false);
const auto kIdr = nal(19, true);
const auto kTrail = nal(1, true);
const auto kSecondSlice = nal(1, false);
const auto kSuffixSei = nal(40, false);

// A first-slice NAL after a slice, or a parameter set after a slice, begins the next unit; a later
// slice or a suffix SEI stays. For example, VPS then IDR then a trailing slice gives end 9 + 9 =
// 18 and result 0. When no next unit is found, the result is -1, and end is the whole length
// except in the 4-byte and empty rows, where it is 0.
INSTANTIATE_TEST_SUITE_P(
    Table, AuScanner,
    ::testing::Values(
        ScanCase{"ParameterSetThenTwoFirstSlices", cat({kVps, kIdr, kTrail}), 0,
                 int(kVps.size() + kIdr.size())},
        ScanCase{"ParameterSetsAfterASliceBeginTheNext", cat({kSps, kIdr, kVps, kTrail}), 0,
                 int(kSps.size() + kIdr.size())},
        ScanCase{"LaterSlicesAndSuffixSeiStay", cat({kIdr, kSecondSlice, kSuffixSei, kTrail}), 0,
                 int(kIdr.size() + kSecondSlice.size() + kSuffixSei.size())},
        ScanCase{"ThreeByteStartCode", cat({kIdr, nal(1, true, false)}), 0, int(kIdr.size())},
        ScanCase{"OneUnitOnly", cat({kVps, kSps, kIdr, kSecondSlice}), -1,
                 int(kVps.size() + kSps.size() + kIdr.size() + kSecondSlice.size())},
        // A slice header cut before its first byte cannot be judged.
        ScanCase{"CutSliceHeader", cat({kIdr, {0, 0, 1, 2, 1}}), -1, int(kIdr.size() + 5)},
        ScanCase{"FourBytes", {0, 0, 1, 0x26}, -1, 0}, ScanCase{"Empty", {}, -1, 0}),
    [](const auto& info) { return info.param.name; });

struct ResetCase {
    std::uint16_t type;
    bool ok;
};

class VoiceReset : public ::testing::TestWithParam<ResetCase> {};

TEST_P(VoiceReset, KnownTypesOnlyAndAFailureChangesNothing) {
    VoiceCodec codec;
    // The codec is set to 5 first, so a refused reset can be seen to keep 5.
    ASSERT_TRUE(codec.reset(5));
    EXPECT_EQ(codec.reset(GetParam().type), GetParam().ok);
    EXPECT_EQ(codec.codecType(), GetParam().ok ? GetParam().type : 5);
}

// The table probes range edges: 1, 7, 35, 39, 65, 68, 97 and 100 are accepted, while 0, 8, 34, 40,
// 69 and 101 are refused.
INSTANTIATE_TEST_SUITE_P(Table, VoiceReset,
                         ::testing::Values(ResetCase{0, false}, ResetCase{1, true},
                                           ResetCase{7, true}, ResetCase{8, false},
                                           ResetCase{34, false}, ResetCase{35, true},
                                           ResetCase{39, true}, ResetCase{40, false},
                                           ResetCase{65, true}, ResetCase{68, true},
                                           ResetCase{69, false}, ResetCase{97, true},
                                           ResetCase{100, true}, ResetCase{101, false}));

// 8000 samples a second at 2 bytes per block gives 16000 bytes a second.
TEST(Voice, FormatIsEightKilohertzMonoPcm) {
    VoiceCodec codec;
    qyn::WaveFormatEx f;
    EXPECT_EQ(codec.getFormat(&f), &f);
    EXPECT_EQ(f.wFormatTag, 1);
    EXPECT_EQ(f.nChannels, 1);
    EXPECT_EQ(f.nSamplesPerSec, 8000u);
    EXPECT_EQ(f.nAvgBytesPerSec, 16000u);
    EXPECT_EQ(f.nBlockAlign, 2);
    EXPECT_EQ(f.wBitsPerSample, 16);
    EXPECT_EQ(f.cbSize, 0);
}

TEST(Voice, FramesWalkWithinTheirLengthAndTheMissingEngineFails) {
    VoiceCodec codec;
    ASSERT_TRUE(codec.reset(1));
    std::vector<std::uint8_t> pcm(4096);
    std::int16_t pcmLength = -1;
    // An empty input succeeds and writes a PCM length of 0.
    EXPECT_TRUE(codec.decode({}, 0, pcm.data(), &pcmLength, int(pcm.size())));
    EXPECT_EQ(pcmLength, 0);
    // A frame of 4 words: no engine decodes it.
    std::vector<std::uint8_t> frame = {0, 1, 4, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(
        codec.decode(frame, std::int16_t(frame.size()), pcm.data(), &pcmLength, int(pcm.size())));
    // A header whose payload runs past the input, and a length past the span.
    std::vector<std::uint8_t> longer = {0, 1, 200, 0, 1, 2};
    EXPECT_FALSE(
        codec.decode(longer, std::int16_t(longer.size()), pcm.data(), &pcmLength, int(pcm.size())));
    // A stated length of 100 runs past the 12 bytes the span holds, so decoding is refused.
    EXPECT_FALSE(codec.decode(frame, 100, pcm.data(), &pcmLength, int(pcm.size())));
    std::vector<std::int16_t> out(1024);
    int outLength = -1;
    // Encoding fails too, and the output length is set to 0; the capacity is passed in bytes, 1024
    // words times 2.
    EXPECT_FALSE(codec.encode(pcm, 1280, out.data(), &outLength, int(out.size() * 2)));
    EXPECT_EQ(outLength, 0);
}

struct ThreadCase {
    int width, height;
    bool frameThreads;
};

class DecoderThreads : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(DecoderThreads, SliceThreadsUpTo1080pFrameThreadsAbove) {
    const auto& c = GetParam();
    FfmpegCodecTimings timings;
    // With threads set to 0 the codec picks the count itself, so the check below depends on the
    // machine.
    timings.threads = 0;
    CDvrTh246Dec codec(timings);
    auto input = format(c.width, c.height);
    input.biCompression = qyn::fourcc("H264");
    qyn::BitmapInfoHeader output;
    codec.initOutputFormat(&input, &output);
    ASSERT_EQ(codec.open(&input, &output), 0);
    // Above 1920x1088 the count stays at most 4, and frame threading is expected only when more
    // than one thread was chosen. Up to 1920x1088 frame threading is always off.
    if (c.frameThreads) {
        EXPECT_LE(codec.threadCount(), 4);
        if (codec.threadCount() > 1) {
            EXPECT_TRUE(codec.frameThreads());
        }
    } else {
        EXPECT_FALSE(codec.frameThreads());
    }
    codec.close();
    // close resets the thread count to 0.
    EXPECT_EQ(codec.threadCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DecoderThreads,
                         ::testing::Values(ThreadCase{320, 240, false},
                                           ThreadCase{1920, 1088, false},
                                           ThreadCase{2560, 1440, true},
                                           ThreadCase{3840, 2160, true}));

TEST(CodecFormats, OutputIsYuy2OfTheInputOrNoSizeForAnUnusableOne) {
    CHisi_MJPEGCodec codec;
    qyn::BitmapInfoHeader output;
    auto input = format(1920, 1080);
    codec.initOutputFormat(&input, &output);
    EXPECT_EQ(output.biBitCount, 16);
    EXPECT_EQ(output.biCompression, qyn::fourcc("YUY2"));
    // The output is 16-bit YUY2 of the input size: 1920 * 1080 * 2 = 4147200 bytes.
    EXPECT_EQ(output.biSizeImage, 1920u * 1080u * 2u);
    // Each of these formats leaves the output width and size at 0.
    for (auto [w, h] : {std::pair{0, 0}, {65535, 65535}, {321, 240}, {8, 8}, {-320, 240}}) {
        input = format(w, h);
        codec.initOutputFormat(&input, &output);
        EXPECT_EQ(output.biWidth, 0) << w;
        EXPECT_EQ(output.biSizeImage, 0u) << w;
    }
    EXPECT_EQ(codec.reserved(1, 2), 0);
}

TEST(CodecFormats, DecodeWithoutOpenFails) {
    CDvrTh246Dec codec;
    std::uint8_t data[16] = {0, 0, 0, 1, 0x65};
    std::vector<std::uint8_t> picture(320 * 240 * 2);
    int length = -1;
    // Decoding before open returns non-zero and sets the length to 0.
    EXPECT_NE(codec.decode(data, 16, picture.data(), &length, 0), 0);
    EXPECT_EQ(length, 0);
}

}  // namespace
