// The player with a recording renderer: start and stop, key-frame waits,
// the input format, the frame callback, idle channels, audio, and frames
// arriving while the player stops and starts.
#include "preview/player/AVPlayer.h"
#include "preview/render/VideoD3DRender.h"

#include "support/ClipSupport.h"
#include "support/RecordingRender.h"
#include "support/RefusedThreadStarts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace {

using playertest::RecordingRender;

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        units = cliptest::clipUnits("testsrc2_320x240.h264");
        ASSERT_EQ(units.size(), 25u);
        render = std::make_shared<RecordingRender>();
        player = std::make_unique<AVPlayer>([this] { return render; }, counting());
    }
    void TearDown() override {
        if (player) player->stop();
    }
    VideoDecoder::CodecFactory counting() {
        return [this](int type) {
            codecsMade.fetch_add(1);
            return VideoDecoder::createCodec(type);
        };
    }
    // A device record of unit i, numbered n.
    _stream_frameInfo videoRecord(size_t i, std::uint32_t number, int channel = 0,
                                  std::uint32_t w = 320, std::uint32_t h = 240) {
        _stream_frameInfo f;
        f.channel = static_cast<std::uint32_t>(channel);
        f.kind = 0;
        f.keyFrame = units[i].key ? 1 : 0;
        f.length = static_cast<std::uint32_t>(units[i].data.size());
        f.valueA = number;
        f.codec = 1;
        f.width = w;
        f.height = h;
        f.data = units[i].data.data();
        return f;
    }
    _stream_frameInfo audioRecord(std::uint32_t number) {
        _stream_frameInfo f;
        f.kind = 1;
        f.keyFrame = 1;
        f.length = static_cast<std::uint32_t>(audio.size());
        f.valueA = number;
        f.codec = 0x20;
        f.width = 8000;  // the log-in answer's audio value
        f.data = audio.data();
        return f;
    }
    // Feeds unit i numbered n and waits until the renderer has it, so the
    // decoder's queue never overflows.
    void feedAndWait(size_t i, std::uint32_t number) {
        auto f = videoRecord(i, number);
        ASSERT_TRUE(player->inputFrame(&f, -1));
        ASSERT_TRUE(render->waitForNumber(number)) << number;
    }

    std::vector<cliptest::Unit> units;
    std::vector<std::uint8_t> audio = std::vector<std::uint8_t>(320, 0x55);
    std::shared_ptr<RecordingRender> render;
    std::atomic<int> codecsMade{0};
    std::unique_ptr<AVPlayer> player;
};

TEST_F(PlayerTest, StopOnAFreshPlayerLeavesItReadyToStart) {
    player->stop();
    player->stop();
    EXPECT_EQ(player->reserved().setChannelCount(1).start().stop().start().renderer(),
              std::static_pointer_cast<VideoRender>(render));
    feedAndWait(0, 1);
    feedAndWait(1, 2);
    std::lock_guard<std::mutex> g(render->lock);
    EXPECT_EQ(render->pushed.size(), 2u);
    EXPECT_EQ(render->pushed[0].picture.size(), 320u * 240u * 2u);
}

// A start that cannot make one of its threads fails whole: the threads it did
// make are joined, so the next start makes all three again.
TEST_F(PlayerTest, AStartMissingAThreadFailsAndStopsWhatItStarted) {
    if (!qyntest::RefusedThreadStarts::available()) GTEST_SKIP() << "thread creation not ours";
    std::uint32_t number = 0;
    for (int made = 0; made < 3; ++made) {
        SCOPED_TRACE(made);
        {
            qyntest::RefusedThreadStarts refused(1, made);
            EXPECT_FALSE(player->start().running());
            EXPECT_EQ(refused.refused(), 1);
        }
        {
            // None is left held: a held thread would refuse its start.
            qyntest::RefusedThreadStarts none(1, 3);
            EXPECT_TRUE(player->start().running());
            EXPECT_EQ(none.refused(), 0);
        }
        feedAndWait(0, ++number);
        player->stop();
        EXPECT_FALSE(player->running());
    }
}

TEST_F(PlayerTest, WindowGivenBeforeTheFirstStartReachesTheChannel) {
    auto target = std::make_shared<qyn::PreviewTarget>();
    qyn::Rect rect{0, 0, 309, 214};
    EXPECT_TRUE(player->setWindow(target, &rect));
    player->start();
    feedAndWait(0, 1);
    auto channel = render->findChannel(0);
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->window(), target);
    EXPECT_EQ(channel->windowRect(), rect);
    qyn::Rect output;
    EXPECT_TRUE(player->getOutputRect(0, &output));
    EXPECT_EQ(output, (qyn::Rect{0, 0, 320, 240}));
    player->stop();
    EXPECT_EQ(render->channelCount(), 0u);  // released with its pictures
}

TEST_F(PlayerTest, RendererLearnsTheFormatOncePerRunAndRestartWaitsForAKeyFrame) {
    player->start();
    for (std::uint32_t i = 0; i < 10; ++i) feedAndWait(i, i + 1);
    auto firstDecoder = player->getDecoder(0);
    player->stop();
    EXPECT_NE(player->getDecoder(0), firstDecoder);  // dropped with the stop
    player->start();
    // Mid-GOP frames, then the key frame as the sentinel.
    for (std::uint32_t i = 10; i < 20; ++i) {
        auto f = videoRecord(i, 100 + i);
        EXPECT_TRUE(player->inputFrame(&f, -1));
    }
    feedAndWait(0, 500);
    feedAndWait(1, 501);
    std::lock_guard<std::mutex> g(render->lock);
    ASSERT_EQ(render->pushed.size(), 12u);
    EXPECT_EQ(render->pushed[10].number, 500u);
    EXPECT_EQ(render->pushed[10].key, 1);
    ASSERT_EQ(render->formats.size(), 2u);  // one per run
    EXPECT_EQ(render->formats[0].second.biWidth, 320);
    EXPECT_EQ(render->formats[0].second.biCompression, qyn::fourcc("YUY2"));
    EXPECT_EQ(render->inits, 2);
}

TEST_F(PlayerTest, InputFormatComesFromTheFirstVideoFrame) {
    auto a = audioRecord(1);
    EXPECT_TRUE(player->inputFrame(&a, -1));
    qyn::BitmapInfoHeader format;
    EXPECT_FALSE(player->getInputFormat(0, &format));  // audio sets none
    auto first = videoRecord(0, 2, 0, 320, 240);
    EXPECT_TRUE(player->inputFrame(&first, -1));
    auto other = videoRecord(1, 3, 0, 640, 480);
    EXPECT_TRUE(player->inputFrame(&other, -1));
    ASSERT_TRUE(player->getInputFormat(0, &format));
    EXPECT_EQ(format.biSize, 40u);
    EXPECT_EQ(format.biWidth, 320);
    EXPECT_EQ(format.biHeight, 240);
    EXPECT_EQ(format.biPlanes, 1);
    EXPECT_EQ(format.biBitCount, 16);
}

TEST_F(PlayerTest, UnusedChannelHasNoInputFormatButADecoder) {
    qyn::BitmapInfoHeader format;
    EXPECT_FALSE(player->getInputFormat(5, &format));
    auto made = player->getDecoder(5);
    EXPECT_TRUE(made);
    EXPECT_EQ(player->getDecoder(5), made);
    EXPECT_FALSE(player->getOutputRect(5, nullptr));
    qyn::Rect r;
    EXPECT_FALSE(player->getDisplayRect(5, &r));
}

TEST_F(PlayerTest, OneFrameCallbackPerKeyFrameWithTheOutputSize) {
    std::mutex lock;
    std::vector<std::tuple<int, int, int, int>> calls;
    player->setFrameCallback([&](int channel, int w, int h, const void* data, int length) {
        EXPECT_NE(data, nullptr);
        std::lock_guard<std::mutex> g(lock);
        calls.emplace_back(channel, w, h, length);
    });
    player->start();
    std::uint32_t n = 0;
    for (size_t i = 0; i < 25; ++i) feedAndWait(i, ++n);
    feedAndWait(0, ++n);
    feedAndWait(1, ++n);  // a picture after the last key frame: its callback is done
    std::lock_guard<std::mutex> g(lock);
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& c : calls) EXPECT_EQ(c, std::make_tuple(0, 320, 240, 320 * 240 * 2));
}

TEST_F(PlayerTest, ChannelOneStaysIdleAtCountOne) {
    player->start();
    for (std::uint32_t i = 0; i < 5; ++i) {
        auto f = videoRecord(i, 100 + i, 1);
        ASSERT_TRUE(player->inputFrame(&f, -1));
    }
    // Channel 0's pictures come after channel 1's frames were queued.
    for (std::uint32_t i = 0; i < 5; ++i) feedAndWait(i, i + 1);
    EXPECT_EQ(player->getDecoder(1)->queuedFrames(), 5u);
    std::lock_guard<std::mutex> g(render->lock);
    for (const auto& p : render->pushed) EXPECT_EQ(p.channel, 0);
}

TEST_F(PlayerTest, AudioBetweenVideoFramesKeepsOneCodec) {
    player->start();
    for (std::uint32_t i = 0; i < 25; ++i) {
        auto a = audioRecord(1000 + i);
        ASSERT_TRUE(player->inputFrame(&a, -1));
        feedAndWait(i, i + 1);
    }
    EXPECT_EQ(codecsMade.load(), 1);
    std::lock_guard<std::mutex> g(render->lock);
    EXPECT_EQ(render->pushed.size(), 25u);  // audio never reaches the renderer
}

TEST_F(PlayerTest, FramesRacingStopAndStart) {
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        std::uint32_t n = 0;
        while (!done.load()) {
            auto f = videoRecord(n % 25, 10000 + n);
            EXPECT_TRUE(player->inputFrame(&f, -1));
            auto a = audioRecord(n);
            EXPECT_TRUE(player->inputFrame(&a, -1));
            ++n;
        }
    });
    for (int round = 0; round < 20; ++round) {
        player->start();
        std::this_thread::yield();
        player->stop();
    }
    done.store(true);
    feeder.join();
    player->stop();
    player->start();
    feedAndWait(0, 1);
    feedAndWait(1, 2);
}

TEST(PlayerRgb, RendererThatDeclinesYuy2GetsBottomUpBgr) {
    auto units = cliptest::clipUnits("testsrc2_320x240.h264");
    auto render = std::make_shared<RecordingRender>(false);
    AVPlayer player([&] { return render; });
    player.start();
    _stream_frameInfo f;
    f.keyFrame = 1;
    f.length = static_cast<std::uint32_t>(units[0].data.size());
    f.valueA = 9;
    f.codec = 1;
    f.width = 320;
    f.height = 240;
    f.data = units[0].data.data();
    ASSERT_TRUE(player.inputFrame(&f, -1));
    ASSERT_TRUE(render->waitForNumber(9));
    player.stop();
    std::lock_guard<std::mutex> g(render->lock);
    EXPECT_EQ(render->pushed[0].picture.size(), 320u * 240u * 3u);
    EXPECT_EQ(render->formats[0].second.biBitCount, 24);
    EXPECT_EQ(render->formats[0].second.biCompression, 0u);
}

TEST(PlayerBasics, NullRecordAndDefaultRenderer) {
    AVPlayer player;
    EXPECT_FALSE(player.inputFrame(nullptr, 0));
    ASSERT_TRUE(player.renderer());
    // The default renderer is the software compositor, which takes YUY2.
    EXPECT_TRUE(std::dynamic_pointer_cast<VideoD3DRender>(player.renderer()));
    EXPECT_TRUE(player.renderer()->acceptsFormat(qyn::fourcc("YUY2")));
    player.setQueueLength(3).setFiveRegionMode(true).setChannelFiveRegionMode(0, true);
    EXPECT_EQ(player.renderer()->queueLength(), 3);
}

// FFmpeg's frame threads hand pictures to one another through atomics in a
// library the thread sanitizer does not see into: it reports races of its
// own making there, so frame-thread cases are left to the other builds.
#if defined(__SANITIZE_THREAD__)
constexpr bool kUnderThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kUnderThreadSanitizer = true;
#else
constexpr bool kUnderThreadSanitizer = false;
#endif
#else
constexpr bool kUnderThreadSanitizer = false;
#endif

// The threads of this process.
size_t threadsNow() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// A stop while a 4K stream still comes in: the codec's frame threads, and
// the player's own, are gone once it returns, and no picture follows it.
TEST(PlayerStop, InTheMiddleOfA4kStreamLeavesNoThreadBehind) {
    if (!cliptest::haveCli()) GTEST_SKIP() << "no ffmpeg CLI";
    if (kUnderThreadSanitizer)
        GTEST_SKIP() << "frame threads: the sanitizer cannot see their hand-over";
    const auto clip =
        std::filesystem::temp_directory_path() / ("qyn-4k-" + std::to_string(::getpid()) + ".h264");
    const std::string make =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
        "testsrc2=size=3840x2160:rate=25 -frames:v 8 -c:v libx264 -preset ultrafast -g 50 "
        "-bf 0 -pix_fmt yuv420p -f h264 '" +
        clip.string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const auto units = cliptest::splitAnnexB(cliptest::readFile(clip.string()), false);
    std::filesystem::remove(clip);
    ASSERT_EQ(units.size(), 8u);

    const size_t before = threadsNow();
    auto render = std::make_shared<RecordingRender>();
    // The newest codec made, on the decoding thread (a switch makes another).
    std::mutex codecLock;
    std::shared_ptr<CDecodeBase> codec;
    auto player = std::make_unique<AVPlayer>([&] { return render; },
                                             [&](int type) {
                                                 auto made = VideoDecoder::createCodec(type);
                                                 std::lock_guard<std::mutex> g(codecLock);
                                                 return codec = made;
                                             });
    player->start();
    player->getDecoder(0)->setQueueLength(50);
    // The stream keeps coming, key frame and all, until after the stop.
    std::atomic<bool> stopped{false};
    std::atomic<int> pushedAfterStop{0};
    std::thread feeder([&] {
        for (std::uint32_t n = 0; pushedAfterStop.load() < 20; ++n) {
            const auto& u = units[n % units.size()];
            _stream_frameInfo f;
            f.keyFrame = u.key ? 1 : 0;
            f.length = static_cast<std::uint32_t>(u.data.size());
            f.valueA = n;
            f.codec = 1;
            f.width = 3840;
            f.height = 2160;
            f.data = u.data.data();
            EXPECT_TRUE(player->inputFrame(&f, -1));
            if (stopped.load()) pushedAfterStop.fetch_add(1);
        }
    });
    ASSERT_TRUE(render->waitFor([&] { return render->pushed.size() >= 3; }));
    {
        std::lock_guard<std::mutex> g(codecLock);
        ASSERT_TRUE(codec);
    }
    // Asked of the decoder: the newest codec may be one a switch is still
    // opening on the decoding thread.
    EXPECT_GE(player->getDecoder(0)->decodeThreads(), 2);
    std::weak_ptr<VideoDecoder> decoder = player->getDecoder(0);
    player->stop();
    stopped.store(true);
    size_t shown = 0;
    {
        std::lock_guard<std::mutex> g(render->lock);
        shown = render->pushed.size();
    }
    feeder.join();
    // The decoder went with its queue and its codec (whose threads joined).
    EXPECT_TRUE(decoder.expired());
    EXPECT_EQ(static_cast<FfmpegVideoCodec*>(codec.get())->threadCount(), 0);
    EXPECT_GT(player->getDecoder(0)->queuedFrames(), 0u);  // frames after the stop stay queued
    {
        std::lock_guard<std::mutex> g(render->lock);
        EXPECT_EQ(render->pushed.size(), shown);
    }
    codec.reset();
    player.reset();
    EXPECT_EQ(threadsNow(), before);
}

// Both threadings of the codec through the player's two stages: every
// picture reaches the renderer with its own record and the very bytes the
// one-step decode gives, and the key-frame callback gets the key picture.
class PlayerThreadings : public ::testing::TestWithParam<bool> {};

TEST_P(PlayerThreadings, PicturesKeepTheirRecordsAndTheOneStepBytes) {
    const bool frameThreads = GetParam();
    if (frameThreads && kUnderThreadSanitizer)
        GTEST_SKIP() << "frame threads: the sanitizer cannot see their hand-over";
    const auto units = cliptest::clipUnits("testsrc2_320x240.h264");
    ASSERT_EQ(units.size(), 25u);
    auto h264Record = [&](size_t i) {
        _input_frameInfo r;
        r.keyFrame = units[i].key ? 1 : 0;
        r.codec = 1;
        r.extraWord1 = static_cast<std::uint32_t>(i);
        r.length = static_cast<std::uint32_t>(units[i].data.size());
        r.data = qyn::newBytes(units[i].data.size());
        std::copy(units[i].data.begin(), units[i].data.end(), r.data.get());
        return r;
    };
    std::vector<std::vector<std::uint8_t>> oneStep;
    {
        VideoDecoder decoder;
        decoder.setYuy2Output(true);
        for (size_t i = 0; i < units.size(); ++i) {
            auto in = h264Record(i);
            _decode_frameInfo out;
            ASSERT_TRUE(decoder.decode(&in, &out)) << i;
            oneStep.emplace_back(out.data.get(), out.data.get() + out.length);
        }
    }
    FfmpegCodecTimings timings;
    if (frameThreads) {
        timings.sliceMaxWidth = 16;
        timings.sliceMaxHeight = 16;
        timings.threads = 3;
    }
    auto render = std::make_shared<RecordingRender>();
    AVPlayer player([&] { return render; },
                    [&](int type) { return VideoDecoder::createCodec(type, timings); });
    std::mutex lock;
    std::vector<std::vector<std::uint8_t>> keyPictures;
    player.setFrameCallback([&](int, int, int, const void* data, int length) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        std::lock_guard<std::mutex> g(lock);
        keyPictures.emplace_back(bytes, bytes + length);
    });
    player.start();
    player.getDecoder(0)->setQueueLength(100);
    for (size_t i = 0; i < units.size(); ++i) {
        auto in = h264Record(i);
        ASSERT_TRUE(player.pushFrame(0, &in));
    }
    // Frame threads keep the last two pictures until more input comes.
    const std::uint32_t last = frameThreads ? 22 : 24;
    ASSERT_TRUE(render->waitForNumber(last));
    player.stop();
    std::lock_guard<std::mutex> g(render->lock);
    ASSERT_GE(render->pushed.size(), last + 1u);
    for (size_t i = 0; i < render->pushed.size(); ++i) {
        const auto& p = render->pushed[i];
        ASSERT_EQ(p.number, i);
        EXPECT_EQ(p.key, units[i].key ? 1 : 0) << i;
        EXPECT_TRUE(p.picture == oneStep[i]) << "picture " << i;
    }
    std::lock_guard<std::mutex> k(lock);
    ASSERT_EQ(keyPictures.size(), 1u);
    EXPECT_TRUE(keyPictures[0] == oneStep[0]);
}

INSTANTIATE_TEST_SUITE_P(Codec, PlayerThreadings, ::testing::Values(false, true),
                         [](const auto& info) {
                             return std::string(info.param ? "FrameThreads" : "SliceThreads");
                         });

}  // namespace

namespace {

_input_frameInfo unitRecord(const cliptest::Unit& unit, int codec, std::uint32_t number) {
    _input_frameInfo r;
    r.keyFrame = unit.key ? 1 : 0;
    r.codec = static_cast<std::uint32_t>(codec);
    r.extraWord1 = number;
    r.length = static_cast<std::uint32_t>(unit.data.size());
    r.data = qyn::newBytes(unit.data.size());
    std::copy(unit.data.begin(), unit.data.end(), r.data.get());
    return r;
}

// Streams with B-frames through the player's two stages, on both
// threadings: the renderer gets every picture from the key picture on, in
// display order, each with its own record and FFmpeg's picture of its unit.
struct PlayerBFrameCase {
    const char* clip;
    bool frameThreads;
};

class PlayerBFrames : public ::testing::TestWithParam<PlayerBFrameCase> {};

TEST_P(PlayerBFrames, EveryPictureInDisplayOrderWithItsOwnRecord) {
    const auto& c = GetParam();
    if (!cliptest::haveCli()) GTEST_SKIP() << "no ffmpeg CLI";
    if (c.frameThreads && kUnderThreadSanitizer)
        GTEST_SKIP() << "frame threads: the sanitizer cannot see their hand-over";
    const std::string clip = c.clip;
    const bool h265 = clip.ends_with(".h265");
    const auto units = cliptest::clipUnits(clip);
    const auto reference = cliptest::cliPicturesByUnit(cliptest::fixture(clip), units, 320, 240);
    ASSERT_EQ(reference.byUnit.size(), units.size());
    FfmpegCodecTimings timings;
    if (c.frameThreads) {
        timings.sliceMaxWidth = 16;
        timings.sliceMaxHeight = 16;
        timings.threads = 3;
    }
    auto render = std::make_shared<RecordingRender>();
    AVPlayer player([&] { return render; },
                    [&](int type) { return VideoDecoder::createCodec(type, timings); });
    player.start();
    player.getDecoder(0)->setQueueLength(100);
    for (size_t i = 0; i < units.size(); ++i) {
        auto in = unitRecord(units[i], h265 ? 3 : 1, static_cast<std::uint32_t>(i));
        ASSERT_TRUE(player.pushFrame(0, &in));
    }
    // The codec holds the last few pictures until more input comes.
    const size_t expected = units.size() - 6;
    ASSERT_TRUE(render->waitFor([&] { return render->pushed.size() >= expected; }));
    player.stop();
    std::lock_guard<std::mutex> g(render->lock);
    ASSERT_LE(render->pushed.size(), units.size());
    for (size_t i = 0; i < render->pushed.size(); ++i) {
        const auto& p = render->pushed[i];
        ASSERT_EQ(p.number, reference.displayOrder[i]) << "picture " << i;
        EXPECT_EQ(p.key, units[p.number].key ? 1 : 0) << "unit " << p.number;
        EXPECT_LE(
            cliptest::maxDifference(p.picture.data(), p.picture.size(), reference.byUnit[p.number]),
            2)
            << "unit " << p.number;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clips, PlayerBFrames,
    ::testing::Values(PlayerBFrameCase{"testsrc2_320x240_bframes2.h264", false},
                      PlayerBFrameCase{"testsrc2_320x240_bframes2.h264", true},
                      PlayerBFrameCase{"testsrc2_320x240_bframes3.h265", false},
                      PlayerBFrameCase{"testsrc2_320x240_bframes3.h265", true}),
    [](const auto& info) {
        return std::string(std::string(info.param.clip).ends_with("h265") ? "H265" : "H264") +
               (info.param.frameThreads ? "FrameThreads" : "SliceThreads");
    });

// A renderer that holds the convert thread in pushFrame while its gate is
// shut, so that the decoder's queue fills as behind a slow machine.
class GatedRender : public RecordingRender {
public:
    bool pushFrame(int channel, const _decode_frameInfo* frame) override {
        pass();
        return RecordingRender::pushFrame(channel, frame);
    }
    bool pushFrame(int channel, _decode_frameInfo&& frame) override {
        pass();
        return RecordingRender::pushFrame(channel, std::move(frame));
    }
    void shut() {
        std::lock_guard<std::mutex> g(gateLock);
        open = false;
    }
    void reopen() {
        {
            std::lock_guard<std::mutex> g(gateLock);
            open = true;
        }
        gateChanged.notify_all();
    }
    bool waitHeld() {
        std::unique_lock<std::mutex> g(gateLock);
        return gateChanged.wait_for(g, std::chrono::seconds(30), [&] { return held > 0; });
    }

private:
    void pass() {
        std::unique_lock<std::mutex> g(gateLock);
        ++held;
        gateChanged.notify_all();
        gateChanged.wait(g, [&] { return open; });
        --held;
    }
    std::mutex gateLock;
    std::condition_variable gateChanged;
    bool open = true;
    int held = 0;
};

// A burst on an H.265 open GOP overflows the queue of a decoder that may
// take no more threads; decoding resumes at a
// CRA whose leading pictures refer to pictures the drop lost. Every picture
// shown is FFmpeg's picture of its unit, and none of those leading ones.
TEST(PlayerBurst, OpenGopShowsNoLeadingPictureOfTheResumingCra) {
    if (!cliptest::haveCli()) GTEST_SKIP() << "no ffmpeg CLI";
    const std::string clip = "testsrc2_320x240_open_gop.h265";
    const auto units = cliptest::clipUnits(clip);
    ASSERT_EQ(units.size(), 48u);
    const auto reference = cliptest::cliPicturesByUnit(cliptest::fixture(clip), units, 320, 240);
    ASSERT_EQ(reference.byUnit.size(), units.size());
    auto render = std::make_shared<GatedRender>();
    // A decoder that may take no more threads: the drop is its last resort.
    AVPlayerTimings timings;
    timings.decoder.maxThreads = 1;
    AVPlayer player([&] { return render; }, {}, timings);
    player.start();
    auto push = [&](size_t i) {
        auto in = unitRecord(units[i], 3, static_cast<std::uint32_t>(i));
        ASSERT_TRUE(player.pushFrame(0, &in));
    };
    // The first GOP's start plays; then the renderer stalls and 24 units
    // come back to back: the queue keeps the newest (from unit 19 on), and
    // decoding resumes at the CRA of unit 21, whose leading pictures are
    // units 22 to 24.
    for (size_t i = 0; i < 6; ++i) push(i);
    ASSERT_TRUE(render->waitFor([&] { return render->pushed.size() >= 4; }));
    render->shut();
    for (size_t i = 6; i < 9; ++i) push(i);
    ASSERT_TRUE(render->waitHeld());
    for (size_t i = 9; i < 30; ++i) push(i);
    player.getDecoder(0)->setQueueLength(100);
    render->reopen();
    for (size_t i = 30; i < units.size(); ++i) push(i);
    ASSERT_TRUE(render->waitForNumber(40));
    player.stop();
    std::lock_guard<std::mutex> g(render->lock);
    std::vector<std::uint32_t> shown;
    for (const auto& p : render->pushed) {
        shown.push_back(p.number);
        EXPECT_LE(
            cliptest::maxDifference(p.picture.data(), p.picture.size(), reference.byUnit[p.number]),
            2)
            << "unit " << p.number;
    }
    ASSERT_TRUE(units[21].key);
    for (std::uint32_t leading : {22u, 23u, 24u})
        EXPECT_EQ(std::count(shown.begin(), shown.end(), leading), 0) << "unit " << leading;
    EXPECT_EQ(std::count(shown.begin(), shown.end(), 21u), 1);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), 15u), 0);  // dropped
}

}  // namespace
