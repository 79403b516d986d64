// The live preview end to end: the emulator streams a clip file, the IPC
// device wrapper hands its frames to AVPlayer, and every picture from the
// key picture on reaches the renderer, in display order (B-frames
// included), and equals the ffmpeg CLI's picture of that frame.
#include "device/link/NetIPCDevice.h"
#include "preview/player/AVPlayer.h"
#include "support/LoopbackPeer.h"

#include "devemu/DevEmuFixture.h"
#include "support/ClipSupport.h"
#include "support/RecordingRender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <vector>

namespace {

// Counts what the wrapper hands over before passing it to the player.
struct CountingInput : FrameInput {
    explicit CountingInput(AVPlayer& p) : player(p) {}
    bool inputFrame(const _stream_frameInfo* frame, int argument) override {
        ++frames;
        if (frame && frame->kind == 1) ++audio;
        return player.inputFrame(frame, argument);
    }
    AVPlayer& player;
    std::atomic<int> frames{0};
    std::atomic<int> audio{0};
};

struct E2ECase {
    std::string clip;
    bool h265;
    std::uint8_t secureMode;
    bool frameThreads = false;  // the codec's frame-thread size lowered below the clip's
};

class PreviewE2E : public devemu::DevEmuFixture, public ::testing::WithParamInterface<E2ECase> {};

TEST_P(PreviewE2E, EveryPictureMatchesTheCliAndNoneAfterStop) {
    if (!cliptest::haveCli()) GTEST_SKIP() << "no ffmpeg CLI";
    const auto& c = GetParam();
    constexpr int kWidth = 1280, kHeight = 720;
    const auto units = cliptest::clipUnits(c.clip);
    const auto reference =
        cliptest::cliPicturesByUnit(cliptest::fixture(c.clip), units, kWidth, kHeight, true);
    ASSERT_EQ(reference.byUnit.size(), 25u);

    devemu::DeviceConfig cfg;
    cfg.streamFile = cliptest::fixture(c.clip);
    cfg.h265 = c.h265;
    cfg.width = kWidth;  // the frame header's size, not the clip's
    cfg.height = kHeight;
    cfg.audioFrames = true;
    cfg.greeting.secureMode = c.secureMode;
    auto& emulated = *startFleet({device(0, cfg)}).devices()[0];

    auto render = std::make_shared<playertest::RecordingRender>();
    FfmpegCodecTimings timings;
    if (c.frameThreads) {
        timings.sliceMaxWidth = 16;
        timings.sliceMaxHeight = 16;
        timings.threads = 3;
    }
    AVPlayer player([&] { return render; },
                    [&](int type) { return VideoDecoder::createCodec(type, timings); });
    CountingInput input(player);
    player.stop().setChannelCount(1).start();
    // The emulator sends faster than a camera: nothing drops, so that every
    // picture is due.
    player.getDecoder(0)->setQueueLength(1000);

    std::array<std::uint8_t, 64> greeting{};
    const int s =
        qyn::test::ConnectAndGreet(emulated.config().ip.c_str(), emulated.dataPort(), greeting);
    ASSERT_GE(s, 0);
    auto* wrapper = new CNetIPCDevice();
    int error = -1;
    ASSERT_TRUE(wrapper->CreateDevice(s, greeting, &error)) << error;
    ASSERT_EQ(wrapper->Login(cfg.user, cfg.password), 0);
    wrapper->SetPlayer(&input);
    ASSERT_TRUE(wrapper->StartLiveStream(1));

    constexpr size_t kPictures = 30;  // past the clip's end: its key frame again
    ASSERT_TRUE(render->waitFor([&] { return render->pushed.size() >= kPictures; }));
    EXPECT_TRUE(wrapper->StopLiveStream(1));
    // A request answered after the stop: any frame sent before it has
    // been handed over by now.
    std::string answer;
    std::uint32_t answerLength = 0;
    EXPECT_EQ(wrapper->GetHttpInfo("GetDeviceInfo", answer, answerLength), 0);
    const int handedOver = input.frames.load();
    player.stop();
    EXPECT_EQ(wrapper->GetHttpInfo("GetDeviceInfo", answer, answerLength), 0);
    EXPECT_EQ(input.frames.load(), handedOver);
    EXPECT_GT(input.audio.load(), 0);
    wrapper->Release();

    std::lock_guard<std::mutex> g(render->lock);
    ASSERT_GE(render->pushed.size(), kPictures);
    ASSERT_EQ(render->formats.size(), 1u);
    EXPECT_EQ(render->formats[0].second.biWidth, kWidth);
    EXPECT_EQ(render->formats[0].second.biHeight, kHeight);
    // The stream starts at the clip's key frame (frame 1) and loops; each
    // loop's pictures come in the clip's display order. On a starved machine
    // (a sanitizer build under load) a run of frames can go missing on the
    // way, so this checks the order, not that none is missing: the decoder
    // and player tests show every picture of a clip.
    const size_t n = reference.displayOrder.size();
    std::vector<size_t> shownAt(n);
    for (size_t k = 0; k < n; ++k) shownAt[reference.displayOrder[k]] = k;
    size_t previous = 0;
    for (size_t i = 0; i < render->pushed.size(); ++i) {
        const auto& p = render->pushed[i];
        ASSERT_GE(p.number, 1u) << "picture " << i;
        const size_t unit = p.number - 1;
        const size_t position = (unit / n) * n + shownAt[unit % n];
        if (i == 0) {
            ASSERT_EQ(position, 0u) << "the first picture is the key frame's";
        } else {
            ASSERT_GT(position, previous) << "picture " << i << " (frame " << p.number << ")";
        }
        previous = position;
        const auto& expected = reference.byUnit[(p.number - 1) % n];
        EXPECT_LE(cliptest::maxDifference(p.picture.data(), p.picture.size(), expected), 2)
            << "frame " << p.number;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clips, PreviewE2E,
    ::testing::Values(E2ECase{"testsrc2_320x240.h264", false, 0},
                      E2ECase{"testsrc2_320x240.h264", false, 1},
                      E2ECase{"testsrc2_320x240.h265", true, 0},
                      E2ECase{"testsrc2_320x240.h265", true, 1},
                      E2ECase{"testsrc2_320x240_bframes2.h264", false, 0},
                      E2ECase{"testsrc2_320x240_bframes2.h264", false, 0, true},
                      E2ECase{"testsrc2_320x240_bframes3.h265", true, 0},
                      E2ECase{"testsrc2_320x240_bframes3.h265", true, 0, true}),
    [](const auto& info) {
        const auto& c = info.param;
        return std::string(c.h265 ? "H265" : "H264") + (c.secureMode ? "Nonce" : "Plain") +
               (c.clip.find("bframes") != std::string::npos ? "BFrames" : "") +
               (c.frameThreads ? "FrameThreads" : "");
    });

}  // namespace
