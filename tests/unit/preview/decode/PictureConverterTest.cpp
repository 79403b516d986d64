// A large picture converted in bands gives the bytes of one pass, at the
// sizes where the scaler writes past the end of a row, for every source
// format the codecs give, scaled or not, and with many converters at once.
#include "preview/decode/PictureConverter.h"

#include "support/PreviewFormats.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Case {
    AVPixelFormat format;
    int width, height;        // decoded
    int outWidth, outHeight;  // converted
};

std::string nameOf(const Case& c) {
    std::string name = av_get_pix_fmt_name(c.format);
    name += "_" + std::to_string(c.width) + "x" + std::to_string(c.height);
    if (c.outWidth != c.width || c.outHeight != c.height)
        name += "_to_" + std::to_string(c.outWidth) + "x" + std::to_string(c.outHeight);
    return name;
}

void PrintTo(const Case& c, std::ostream* out) {
    *out << nameOf(c);
}

qyn::DecodedFrame noisyFrame(const Case& c, unsigned seed) {
    qyn::DecodedFrame frame(av_frame_alloc());
    frame->format = c.format;
    frame->width = c.width;
    frame->height = c.height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
    std::mt19937 noise(seed);
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(c.format);
    for (int plane = 0; plane < 3; ++plane) {
        const int rows = plane ? AV_CEIL_RSHIFT(c.height, d->log2_chroma_h) : c.height;
        for (int y = 0; y < rows; ++y) {
            std::uint8_t* row =
                frame->data[plane] + static_cast<size_t>(y) * frame->linesize[plane];
            for (int x = 0; x < frame->linesize[plane]; ++x)
                row[x] = static_cast<std::uint8_t>(noise());
        }
    }
    return frame;
}

std::vector<std::uint8_t> converted(qyn::PictureConverter& converter, const AVFrame& frame,
                                    const qyn::BitmapInfoHeader& format) {
    const size_t bytes = qyn::pictureBytes(format);
    auto buffer = qyn::newBytes(bytes);
    std::memset(buffer.get(), 0xA5, bytes);
    EXPECT_EQ(converter.convert(frame, format, buffer.get()), 0);
    return {buffer.get(), buffer.get() + bytes};
}

// The first byte where two pictures part, as row and byte in the row.
std::string firstDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                            int width) {
    const auto row = static_cast<size_t>(width) * 2;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i])
            return "row " + std::to_string(i / row) + ", byte " + std::to_string(i % row);
    return a.size() == b.size() ? "none" : "sizes differ";
}

class Bands : public testing::TestWithParam<Case> {
protected:
    // The full-range formats draw a warning per scaler made.
    static void SetUpTestSuite() { av_log_set_level(AV_LOG_ERROR); }
};

TEST_P(Bands, GiveTheBytesOfOnePass) {
    const Case& c = GetParam();
    const auto frame = noisyFrame(c, static_cast<unsigned>(c.width * 7 + c.height));
    ASSERT_TRUE(frame);
    const auto format = qyn::test::Yuy2Format(c.outWidth, c.outHeight);
    qyn::PictureConverter onePass(1);
    const auto expected = converted(onePass, *frame, format);
    for (int bands = 2; bands <= 4; ++bands) {
        qyn::PictureConverter banded(bands);
        // Twice: the second reuses the band scalers.
        for (int round = 0; round < 2; ++round) {
            const auto got = converted(banded, *frame, format);
            ASSERT_TRUE(got == expected)
                << bands << " bands, round " << round << ": first difference at "
                << firstDifference(got, expected, c.outWidth);
        }
    }
}

// Widths whose rows do not end on the scaler's block (2562, 2566, 2050)
// are the ones where a row's overrun reaches into the next band. Every
// picture here is above the size converted in one pass.
INSTANTIATE_TEST_SUITE_P(Sizes, Bands,
                         testing::Values(Case{AV_PIX_FMT_YUV420P, 3840, 2160, 3840, 2160},
                                         Case{AV_PIX_FMT_YUV420P, 2562, 1442, 2562, 1442},
                                         Case{AV_PIX_FMT_YUV420P, 2566, 1442, 2566, 1442},
                                         Case{AV_PIX_FMT_YUV420P, 2562, 1441, 2562, 1441},
                                         Case{AV_PIX_FMT_YUV420P, 2050, 1090, 2050, 1090},
                                         Case{AV_PIX_FMT_YUVJ420P, 2562, 1442, 2562, 1442},
                                         Case{AV_PIX_FMT_YUV422P, 2562, 1440, 2562, 1440},
                                         Case{AV_PIX_FMT_YUVJ422P, 2050, 1091, 2050, 1091},
                                         Case{AV_PIX_FMT_YUV420P, 3840, 2160, 2562, 1442},
                                         Case{AV_PIX_FMT_YUV420P, 1920, 1080, 2562, 1442}),
                         [](const testing::TestParamInfo<Case>& info) {
                             return nameOf(info.param);
                         });

// Several converters sharing the band workers, each on its own thread.
TEST(BandsAtOnce, EveryConverterGetsItsOwnBytes) {
    const Case c{AV_PIX_FMT_YUV420P, 2562, 1441, 2562, 1441};
    const auto format = qyn::test::Yuy2Format(c.width, c.height);
    constexpr int kConverters = 6;
    std::vector<qyn::DecodedFrame> frames;
    std::vector<std::vector<std::uint8_t>> expected;
    qyn::PictureConverter onePass(1);
    for (int i = 0; i < kConverters; ++i) {
        frames.push_back(noisyFrame(c, 100u + static_cast<unsigned>(i)));
        ASSERT_TRUE(frames.back());
        expected.push_back(converted(onePass, *frames.back(), format));
    }
    std::vector<int> mismatches(kConverters, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kConverters; ++i)
        threads.emplace_back([&, i] {
            qyn::PictureConverter banded(4);
            for (int round = 0; round < 5; ++round)
                if (converted(banded, *frames[static_cast<size_t>(i)], format) !=
                    expected[static_cast<size_t>(i)])
                    ++mismatches[static_cast<size_t>(i)];
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatches, std::vector<int>(kConverters, 0));
}

}  // namespace
