// Keeping up with the stream: a cost per frame injected into the decoder's
// meter above the stream's frame interval moves the codec to frame threads
// at a key frame, and a cost below it back to one thread. Across both
// switches every picture comes out once, in FFmpeg's display order, each the
// picture FFmpeg makes of its own unit: open GOPs (whose leading pictures
// need the old codec's references) and B-frames included.
#include "preview/decode/VideoDecoder.h"

#include "DecodeTestSupport.h"
#include "support/ClipSupport.h"
#include "support/PreviewFormats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

using cliptest::Unit;

struct SwitchCase {
    std::string clip;
    int copies;      // the clip played this many times over, as one stream
    size_t dearAt;   // frames from here on cost more than the interval
    size_t cheapAt;  // and from here on less again
};

void PrintTo(const SwitchCase& c, std::ostream* os) {
    *os << c.clip << " x" << c.copies;
}

// Key frames as the receivers flag them: units that carry a sequence
// parameter set.
bool carriesSps(const Unit& unit, bool h265) {
    const auto& d = unit.data;
    for (size_t i = 0; i + 3 < d.size(); ++i) {
        if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1) continue;
        const int type = h265 ? (d[i + 3] >> 1) & 0x3F : d[i + 3] & 0x1F;
        if (type == (h265 ? 33 : 7)) return true;
    }
    return false;
}

class ThreadSwitch : public ::testing::TestWithParam<SwitchCase> {
protected:
    void SetUp() override {
        if (!cliptest::haveCli()) GTEST_SKIP() << "no ffmpeg CLI";
    }
};

TEST_P(ThreadSwitch, UpToFrameThreadsAndBackWithEveryPictureInOrder) {
    const SwitchCase& c = GetParam();
    const bool h265 = c.clip.ends_with(".h265");
    const auto once = cliptest::readFile(cliptest::fixture(c.clip));
    std::vector<std::uint8_t> stream;
    for (int i = 0; i < c.copies; ++i) stream.insert(stream.end(), once.begin(), once.end());
    const auto path =
        std::filesystem::temp_directory_path() /
        ("qyn-thread-switch-" + std::to_string(::getpid()) + (h265 ? ".h265" : ".h264"));
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(stream.data()),
                  static_cast<std::streamsize>(stream.size()));
    }
    const auto units = cliptest::splitAnnexB(stream, h265);
    const auto reference = cliptest::cliPicturesByUnit(path.string(), units, 320, 240);
    std::filesystem::remove(path);
    ASSERT_EQ(reference.byUnit.size(), units.size());

    // 10 ms a frame, then 60 ms (two frame threads keep up), then 10 ms again,
    // at 40 ms between frames.
    size_t decoding = 0;
    std::int64_t spent = 0;
    VideoDecoderTimings timings;
    timings.costWindow = 6;
    timings.maxThreads = 3;
    timings.costClock = [&](std::int64_t, int) {
        spent += (decoding >= c.dearAt && decoding < c.cheapAt) ? 60000000 : 10000000;
        return spent;
    };
    VideoDecoder decoder({}, timings);
    decoder.setYuy2Output(true);
    decoder.setQueueLength(1000);
    auto h = qyn::test::InputFormat(320, 240);
    decoder.setInputFormat(&h);

    std::vector<int> threads;  // each change of the thread count, in turn
    std::vector<size_t> shown;
    std::vector<DecodedPicture> pictures;
    for (size_t i = 0; i < units.size(); ++i) {
        auto r = decodetest::record(units[i], h265 ? 3 : 1, static_cast<std::uint32_t>(i));
        r.keyFrame = carriesSps(units[i], h265) ? 1 : 0;
        r.time = i * 40000;
        ASSERT_TRUE(decoder.push(std::move(r)));
        decoding = i;
        ASSERT_TRUE(decoder.decodeNextPictures(pictures));
        if (threads.empty() || threads.back() != decoder.decodeThreads())
            threads.push_back(decoder.decodeThreads());
        for (auto& picture : pictures) {
            _decode_frameInfo out;
            ASSERT_TRUE(decoder.finish(picture, &out));
            const std::uint32_t n = out.extraWord1;
            ASSERT_LT(n, units.size());
            shown.push_back(n);
            EXPECT_LE(cliptest::maxDifference(out.data.get(), out.length, reference.byUnit[n]), 2)
                << "unit " << n;
        }
    }
    EXPECT_EQ(threads, (std::vector<int>{1, 2, 1}));
    EXPECT_EQ(decoder.threadSwitches(), 2);
    // Every picture from the first on, in display order; the codec holds
    // back no more at the end than B-frames make it.
    ASSERT_GE(shown.size(), units.size() - 4) << ::testing::PrintToString(shown);
    const std::vector<size_t> expected(
        reference.displayOrder.begin(),
        reference.displayOrder.begin() + static_cast<long>(shown.size()));
    EXPECT_EQ(shown, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Clips, ThreadSwitch,
    ::testing::Values(SwitchCase{"testsrc2_320x240.h264", 8, 30, 110},
                      SwitchCase{"testsrc2_320x240_bframes2.h264", 8, 30, 110},
                      SwitchCase{"testsrc2_320x240_bframes3.h265", 8, 30, 110},
                      SwitchCase{"testsrc2_320x240_open_gop.h265", 4, 20, 100},
                      SwitchCase{"testsrc2_320x240_open_gop_bframes.h264", 3, 30, 120}),
    [](const auto& info) {
        std::string name = info.param.clip.substr(std::string("testsrc2_320x240").size());
        std::erase_if(name, [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); });
        return name;
    });

// The meter's own part: on frame threads the pictures are decoded on the
// library's threads, whose processor time the codec counts; on one thread
// the caller decodes them and the codec counts none of its own.
TEST(CostMeter, FrameThreadsCountTheLibrarysThreads) {
    if (!cliptest::haveCli()) GTEST_SKIP() << "no ffmpeg CLI";
    const auto units = cliptest::clipUnits("testsrc2_320x240.h264");
    ASSERT_EQ(units.size(), 25u);
    for (const int threads : {1, 3}) {
        FfmpegVideoCodec codec(FfmpegVideoCodec::Kind::H264);
        codec.setThreads(threads);
        auto h = qyn::test::InputFormat(320, 240);
        qyn::BitmapInfoHeader out;
        codec.initOutputFormat(&h, &out);
        ASSERT_EQ(codec.open(&h, &out), 0);
        EXPECT_EQ(codec.frameThreads(), threads > 1);
        size_t pictures = 0;
        for (size_t i = 0; i < units.size(); ++i) {
            ASSERT_EQ(codec.send(units[i].data.data(), static_cast<int>(units[i].data.size()),
                                 static_cast<std::int64_t>(i)),
                      0);
            FfmpegVideoCodec::TaggedPicture taken;
            while (codec.takePicture(&taken)) ++pictures;
        }
        EXPECT_GE(pictures, units.size() - 2);
        if (threads > 1)
            EXPECT_GT(codec.workerCpuNs(), 0) << "the frame threads decoded every picture";
        else
            EXPECT_EQ(codec.workerCpuNs(), 0);
        codec.close();
        EXPECT_EQ(codec.workerCpuNs(), 0);
    }
}

}  // namespace
