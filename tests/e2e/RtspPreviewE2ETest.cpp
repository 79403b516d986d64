// The live preview over RTSP end to end: the emulator streams a clip behind
// Digest authorization, the RTSP client plays it through the player library
// into a preview target, its TEARDOWN reaches the device, and a second start
// begins without the first session's authorization. Clips with B-frames
// show every picture from the key picture on, in display order.
#include "preview/PreviewTarget.h"
#include "preview/rtsp/RtspClient.h"

#include "foundation/concurrency/SyncObserver.h"

#include "devemu/DevEmuFixture.h"

#include "support/ClipSupport.h"
#include "support/OwnMediaPlay.h"
#include "support/RecordingRender.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Pictures : CSyncObserver<CDecodeFrameData*> {
    void Update(CDecodeFrameData* frame, CSyncObservable<CDecodeFrameData*>*) override {
        std::lock_guard g(lock);
        sizes.push_back({frame->format[0], frame->format[1]});
        if (seen.size() < 5)
            seen.emplace_back(frame->GetData(), frame->GetData() + frame->GetLength());
        changed.notify_all();
    }
    void OnSubjectDestroyed(CSyncObservable<CDecodeFrameData*>*) override {}
    bool waitFor(std::size_t n) {
        std::unique_lock g(lock);
        return changed.wait_for(g, std::chrono::seconds(60), [&] { return sizes.size() >= n; });
    }
    std::size_t count() {
        std::lock_guard g(lock);
        return sizes.size();
    }
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::array<std::uint32_t, 2>> sizes;
    std::vector<std::vector<std::uint8_t>> seen;  // the first pictures
};

struct E2ECase {
    const char* name;
    const char* clip;
    bool h265;
    bool audio;
    bool mjpeg = false;
};

class RtspPreviewE2E : public devemu::DevEmuFixture,
                       public ::testing::WithParamInterface<E2ECase> {};

TEST_P(RtspPreviewE2E, ClipReachesTheTargetAndARestartAuthorizesAfresh) {
    const E2ECase& c = GetParam();
    devemu::DeviceConfig cfg;
    cfg.streamFile = qyn::test::SourcePath("/tests/fixtures/video/") + c.clip;
    cfg.h265 = c.h265;
    cfg.mjpeg = c.mjpeg;
    cfg.audioFrames = c.audio;
    cfg.rtspAuth = "digest";
    auto& d = *startFleet({device(0, cfg)}).devices()[0];
    auto& transcript = fleet().transcript();

    const auto target = std::make_shared<qyn::PreviewTarget>();
    Pictures pictures;
    CRtspClient client;
    client.CSyncObservable<CDecodeFrameData*>::Attach(&pictures);
    client.SetParams(cfg.user, cfg.password, d.config().ip, d.rtspPort(),
                     {target, {0, 0, 320, 240}});

    ASSERT_EQ(client.Start(1), 1);
    ASSERT_TRUE(waitFor([&] { return client.playing(); }));
    // Every frame of the clip's loop goes to the player whole; the display
    // callback reports the pictures the player marks for observers.
    ASSERT_TRUE(waitFor([&] { return client.framesHandedOver() >= 30; }));
    EXPECT_EQ(client.framesDropped(), 0u);
    ASSERT_TRUE(pictures.waitFor(1));
    {
        std::lock_guard g(pictures.lock);
        for (const auto& s : pictures.sizes) {
            EXPECT_EQ(s[0], 320u);
            EXPECT_EQ(s[1], 240u);
        }
        // Each shown picture is one of the clip's, as the CLI decodes it.
        const auto reference = cliptest::cliPictures(cfg.streamFile, 320, 240, false);
        ASSERT_FALSE(reference.empty());
        for (const auto& picture : pictures.seen) {
            int best = 256;
            for (const auto& r : reference)
                best = std::min(best, cliptest::maxDifference(picture.data(), picture.size(), r));
            EXPECT_LE(best, 2);
        }
    }
    ASSERT_TRUE(waitFor([&] { return !target->latest().isNull(); }));
    EXPECT_EQ(target->latest().size(), QSize(320, 240));
    EXPECT_EQ(client.Stop(), 0);
    EXPECT_EQ(client.cseq(), 1);  // the TEARDOWN was answered
    EXPECT_EQ(transcript.count(d.mac(), "TEARDOWN /profile1"), 1u);
    const size_t firstRun = transcript.entriesFor(d.mac()).size();

    // A new start: a new connection and a new nonce, so the old
    // authorization would show as wrong; it must not be sent at all.
    const size_t before = pictures.count();
    const auto handed = client.framesHandedOver();
    ASSERT_EQ(client.Start(1), 1);
    ASSERT_TRUE(waitFor([&] { return client.playing(); }));
    ASSERT_TRUE(waitFor([&] { return client.framesHandedOver() >= handed + 30; }));
    ASSERT_TRUE(pictures.waitFor(before + 1));
    EXPECT_EQ(client.Stop(), 0);
    EXPECT_EQ(transcript.count(d.mac(), "TEARDOWN /profile1"), 2u);
    client.CloseLink();
    client.CSyncObservable<CDecodeFrameData*>::Detach(&pictures);

    const auto entries = transcript.entriesFor(d.mac());
    std::vector<std::string> second;
    for (size_t i = firstRun; i < entries.size(); ++i)
        second.push_back(entries[i].request + " " + entries[i].credentials + " " +
                         std::to_string(entries[i].result));
    ASSERT_GE(second.size(), 3u) << transcript.toText();
    EXPECT_EQ(second[0], "OPTIONS /profile1  200");
    EXPECT_EQ(second[1], "DESCRIBE /profile1  401");
    EXPECT_EQ(second[2], "DESCRIBE /profile1 right 200");
    for (const auto& e : entries) EXPECT_NE(e.credentials, "wrong") << e.request;
}

INSTANTIATE_TEST_SUITE_P(
    Clips, RtspPreviewE2E,
    ::testing::Values(E2ECase{"H264", "testsrc2_320x240.h264", false, false},
                      E2ECase{"H264Audio", "testsrc2_320x240.h264", false, true},
                      E2ECase{"H265", "testsrc2_320x240.h265", true, false},
                      E2ECase{"Mjpeg", "testsrc2_320x240_rtp.mjpeg", false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Clips with B-frames over the RTSP road into a player library of the
// test's own: the stream starts at the clip's key frame and loops, and the
// renderer gets each loop's pictures in the clip's display order, every one
// the CLI's picture of its frame.
struct BFrameCase {
    const char* name;
    const char* clip;
    bool h265;
    bool frameThreads;  // the codec's frame-thread size lowered below the clip's
};

class RtspBFrames : public devemu::DevEmuFixture,
                    public ::testing::WithParamInterface<BFrameCase> {};

TEST_P(RtspBFrames, EveryPictureFromTheKeyOnInDisplayOrder) {
    if (!cliptest::haveCli()) GTEST_SKIP() << "no ffmpeg CLI";
    const BFrameCase& c = GetParam();
    const auto units = cliptest::clipUnits(c.clip);
    const auto reference = cliptest::cliPicturesByUnit(cliptest::fixture(c.clip), units, 320, 240);
    ASSERT_EQ(reference.byUnit.size(), 25u);
    devemu::DeviceConfig cfg;
    cfg.streamFile = cliptest::fixture(c.clip);
    cfg.h265 = c.h265;
    auto& d = *startFleet({device(0, cfg)}).devices()[0];

    FfmpegCodecTimings timings;
    if (c.frameThreads) {
        timings.sliceMaxWidth = 16;
        timings.sliceMaxHeight = 16;
        timings.threads = 3;
    }
    auto render = std::make_shared<playertest::RecordingRender>();
    LocalMediaPlay library([&] { return render; },
                           [&](int type) { return VideoDecoder::createCodec(type, timings); });
    // The emulator sends faster than a camera: nothing drops in the
    // player's queue, so that every picture is due.
    previewtest::OwnMediaPlay own(library, 1000);
    const auto target = std::make_shared<qyn::PreviewTarget>();
    const size_t n = reference.displayOrder.size();
    const size_t wanted = 2 * n + 5;  // across a loop of the clip
    {
        CRtspClient client(RtspTimings{}, previewtest::OwnMediaPlay::api());
        client.SetParams(cfg.user, cfg.password, d.config().ip, d.rtspPort(),
                         {target, {0, 0, 320, 240}});
        ASSERT_EQ(client.Start(1), 1);
        ASSERT_TRUE(render->waitFor([&] { return render->pushed.size() >= wanted; }));
        EXPECT_EQ(client.framesDropped(), 0u);
        EXPECT_EQ(client.Stop(), 0);
        client.CloseLink();
    }
    std::lock_guard g(render->lock);
    ASSERT_GE(render->pushed.size(), wanted);
    EXPECT_EQ(render->pushed[0].key, 1);
    for (size_t i = 0; i < render->pushed.size(); ++i) {
        const size_t unit = reference.displayOrder[i % n];
        EXPECT_LE(cliptest::maxDifference(render->pushed[i].picture.data(),
                                          render->pushed[i].picture.size(), reference.byUnit[unit]),
                  2)
            << "picture " << i << ", unit " << unit;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clips, RtspBFrames,
    ::testing::Values(BFrameCase{"H264", "testsrc2_320x240_bframes2.h264", false, false},
                      BFrameCase{"H264FrameThreads", "testsrc2_320x240_bframes2.h264", false, true},
                      BFrameCase{"H265", "testsrc2_320x240_bframes3.h265", true, false},
                      BFrameCase{"H265FrameThreads", "testsrc2_320x240_bframes3.h265", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
