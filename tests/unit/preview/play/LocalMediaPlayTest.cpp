// The player library over AVPlayer: SHFL frames of the decoding clips
// played onto a target through the player port, corrupt frames refused
// with a log line, the port's threads joined before the port object goes.
#include "log/Log.h"
#include "preview/frame/ShflFrame.h"
#include "preview/play/LocalMediaPlay.h"
#include "preview/play/VideoPlayProc.h"
#include "preview/render/VideoD3DRender.h"

#include "PictureCopies.h"

#include "foundation/concurrency/SyncObserver.h"
#include "support/ClipSupport.h"
#include "support/Eventually.h"
#include "support/RefusedThreadStarts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

namespace shfl = qyn::shfl;

using Pictures = previewtest::PictureCopies;

// Waits until the target holds an image, up to a generous bound.
QImage waitForImage(qyn::PreviewTarget& target) {
    QImage image;
    const bool shown = qyntest::Eventually([&] {
        image = target.latest();
        return !image.isNull() && (image.pixel(154, 107) & 0xFFFFFF) != 0;
    });
    return shown ? image : QImage();
}

struct ClipCase {
    const char* clip;
    const char* fourcc;
};

class PlayPortClips : public ::testing::TestWithParam<ClipCase> {};

TEST_P(PlayPortClips, KeyPicturesReachObserversAndTheTarget) {
    if (!cliptest::haveCli()) GTEST_SKIP() << "no ffmpeg CLI";
    const auto units = cliptest::clipUnits(GetParam().clip);
    ASSERT_EQ(units.size(), 25u);
    const auto reference =
        cliptest::cliPictures(cliptest::fixture(GetParam().clip), 320, 240, false);
    ASSERT_FALSE(reference.empty());

    const int portsBefore = LocalMediaPlay::instance().portCount();
    Pictures pictures;
    const auto target = std::make_shared<qyn::PreviewTarget>();
    {
        // The library behind the MEDIA_PLAY_* functions.
        CVideoPlayProc proc;
        proc.CSyncObservable<CDecodeFrameData*>::Attach(&pictures);
        ASSERT_EQ(proc.CreatePort({target, {0, 0, 309, 214}}), 1);
        const char* code = GetParam().fourcc;
        proc.SetVideoFourCC(qyn::fourcc(code[0], code[1], code[2], code[3]));
        proc.SetVideoSize(320, 240);
        ASSERT_EQ(proc.OpenStream(), 1);
        // The key frame first, so that no queue drop can lose it.
        ASSERT_TRUE(proc.InputFrame(units[0].data, true, shfl::kVideo));
        ASSERT_TRUE(pictures.waitFor(1));
        for (size_t i = 1; i < units.size(); ++i)
            ASSERT_TRUE(proc.InputFrame(units[i].data, units[i].key, shfl::kVideo));
        const QImage image = waitForImage(*target);
        ASSERT_EQ(image.size(), QSize(309, 214));
        // An audio packet is taken and dropped.
        std::vector<std::uint8_t> audio = {0, 1, 0xA0, 0};
        audio.resize(324, 0xD5);
        proc.SetAudioFormat(0, 8000);
        EXPECT_TRUE(proc.InputFrame(audio, true, shfl::kAudio));
        EXPECT_EQ(proc.CloseStream(), 1);
        // Stopping clears the picture.
        EXPECT_TRUE(target->latest().isNull());
    }
    EXPECT_EQ(LocalMediaPlay::instance().portCount(), portsBefore);

    std::lock_guard<std::mutex> g(pictures.lock);
    ASSERT_EQ(pictures.seen.size(), 1u) << "one key frame in the clip";
    EXPECT_EQ(pictures.kinds[0], 2);
    EXPECT_EQ(pictures.formats[0][0], 320u);
    EXPECT_EQ(pictures.formats[0][1], 240u);
    EXPECT_EQ(pictures.formats[0][2], qyn::fourcc("YUY2"));
    EXPECT_LE(
        cliptest::maxDifference(pictures.seen[0].data(), pictures.seen[0].size(), reference[0]), 2);
}

INSTANTIATE_TEST_SUITE_P(Clips, PlayPortClips,
                         ::testing::Values(ClipCase{"testsrc2_320x240.h264", "H264"},
                                           ClipCase{"testsrc2_320x240.h265", "HEVC"}),
                         [](const auto& info) { return std::string(info.param.fourcc); });

// A display callback that counts into its user value.
struct Displayed {
    std::mutex lock;
    std::condition_variable changed;
    int count = 0;
    std::uint32_t width = 0;
};
void countDisplay(int, const MEDIA_PLAY_FRAME*, const MEDIA_PLAY_FORMAT* format, void* user) {
    auto* d = static_cast<Displayed*>(user);
    std::lock_guard<std::mutex> g(d->lock);
    ++d->count;
    d->width = format->width;
    d->changed.notify_all();
}

class LocalMediaPlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("qyn_media_play_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        GetLogInstance()->SetLogFolder(dir.string());
        GetLogInstance()->SetLevel(1);
        units = cliptest::clipUnits("testsrc2_320x240.h264");
        ASSERT_EQ(units.size(), 25u);
    }
    void TearDown() override {
        GetLogInstance()->SetLogFolder("");
        std::filesystem::remove_all(dir);
    }
    std::string logText() {
        std::ifstream in(GetLogInstance()->CurrentFile());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<std::uint8_t> keyFrame() {
        shfl::FormatSource f;
        f.fourcc = qyn::fourcc("H264");
        f.width = 320;
        f.height = 240;
        return shfl::build(units[0].data, true, shfl::kVideo, f, shfl::fileTimeNow());
    }
    bool waitDisplayed(int count) {
        std::unique_lock<std::mutex> g(displayed.lock);
        return displayed.changed.wait_for(g, std::chrono::seconds(30),
                                          [&] { return displayed.count >= count; });
    }

    std::filesystem::path dir;
    std::vector<cliptest::Unit> units;
    Displayed displayed;
};

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(LocalMediaPlayTest, CorruptFramesAreRefusedWithALogLineAndTheNextGoodOneShown) {
    LocalMediaPlay library;
    int port = -1;
    ASSERT_TRUE(library.CreatePort(&port));
    const auto good = keyFrame();
    // Refused before the stream is open.
    EXPECT_FALSE(library.InputData(port, good.data(), static_cast<std::uint32_t>(good.size())));
    ASSERT_TRUE(library.OpenStream(port, 0));
    ASSERT_TRUE(library.SetDisplayCBFun(port, countDisplay, &displayed));
    const auto target = std::make_shared<qyn::PreviewTarget>();
    const MEDIA_PLAY_WINDOW window{target, {0, 0, 309, 214}};
    ASSERT_TRUE(library.Play(port, &window));

    struct Bad {
        const char* reason;
        void (*apply)(std::vector<std::uint8_t>&);
    };
    const Bad bad[] = {
        {"no SHFL magic", [](auto& f) { f[1] = 'x'; }},
        {"size field past the end",
         [](auto& f) { shfl::writeU32(&f[24], shfl::readU32(&f[24]) + 4); }},
        {"format flag and format length disagree", [](auto& f) { f[45] = 0; }},
        {"payload length past the frame",
         [](auto& f) { shfl::writeU32(&f[48], shfl::readU32(&f[24])); }},
    };
    for (const auto& b : bad) {
        auto frame = good;
        b.apply(frame);
        EXPECT_FALSE(
            library.InputData(port, frame.data(), static_cast<std::uint32_t>(frame.size())))
            << b.reason;
    }
    auto unknownCoding = good;
    shfl::writeU32(&unknownCoding[72], qyn::fourcc("VP80"));
    EXPECT_FALSE(library.InputData(port, unknownCoding.data(),
                                   static_cast<std::uint32_t>(unknownCoding.size())));
    EXPECT_FALSE(library.InputData(port, nullptr, 100));
    EXPECT_FALSE(
        library.InputData(port + 1000, good.data(), static_cast<std::uint32_t>(good.size())));

    ASSERT_TRUE(library.InputData(port, good.data(), static_cast<std::uint32_t>(good.size())));
    ASSERT_TRUE(waitDisplayed(1));
    EXPECT_EQ(displayed.width, 320u);
    EXPECT_EQ(waitForImage(*target).size(), QSize(309, 214));

    const std::string log = logText();
    for (const auto& b : bad) EXPECT_EQ(occurrences(log, b.reason), 1u) << b.reason << "\n" << log;
    EXPECT_EQ(occurrences(log, "not decoded"), 1u) << log;
    EXPECT_TRUE(library.DestroyPort(port));
    EXPECT_FALSE(library.DestroyPort(port));
}

// A port whose player cannot make its threads does not play; a later Play
// does, and shows what it is given.
TEST_F(LocalMediaPlayTest, PlayWhosePlayerCannotStartAnswersFalse) {
    if (!qyntest::RefusedThreadStarts::available()) GTEST_SKIP() << "thread creation not ours";
    LocalMediaPlay library;
    int port = -1;
    ASSERT_TRUE(library.CreatePort(&port));
    ASSERT_TRUE(library.OpenStream(port, 0));
    ASSERT_TRUE(library.SetDisplayCBFun(port, countDisplay, &displayed));
    const auto target = std::make_shared<qyn::PreviewTarget>();
    const MEDIA_PLAY_WINDOW window{target, {0, 0, 309, 214}};
    {
        qyntest::RefusedThreadStarts refused(1, 1);
        EXPECT_FALSE(library.Play(port, &window));
        EXPECT_EQ(refused.refused(), 1);
    }
    EXPECT_NE(logText().find("the player did not start"), std::string::npos);
    ASSERT_TRUE(library.Play(port, &window));
    const auto good = keyFrame();
    ASSERT_TRUE(library.InputData(port, good.data(), static_cast<std::uint32_t>(good.size())));
    EXPECT_TRUE(waitDisplayed(1));
}

TEST_F(LocalMediaPlayTest, HeaderSizeBelow16LeavesTheSizeToTheDecoder) {
    LocalMediaPlay library;
    int port = -1;
    ASSERT_TRUE(library.CreatePort(&port));
    ASSERT_TRUE(library.OpenStream(port, 0));
    ASSERT_TRUE(library.SetDisplayCBFun(port, countDisplay, &displayed));
    const MEDIA_PLAY_WINDOW window{std::make_shared<qyn::PreviewTarget>(), {0, 0, 309, 214}};
    ASSERT_TRUE(library.Play(port, &window));
    shfl::FormatSource f;
    f.fourcc = qyn::fourcc("H264");
    f.width = 1;  // the port object's default before any size is known
    f.height = 1;
    const auto frame = shfl::build(units[0].data, true, shfl::kVideo, f, 0);
    ASSERT_TRUE(library.InputData(port, frame.data(), static_cast<std::uint32_t>(frame.size())));
    ASSERT_TRUE(waitDisplayed(1));
    EXPECT_EQ(displayed.width, 320u);
}

TEST_F(LocalMediaPlayTest, OperationsThatAreNotProvidedAnswerFalse) {
    LocalMediaPlay library;
    int port = -1;
    ASSERT_TRUE(library.Initial());
    ASSERT_TRUE(library.CreatePort(&port));
    EXPECT_FALSE(library.StartAudioCapture(port, nullptr, nullptr, 3));
    EXPECT_FALSE(library.StopAudioCapture(port));
    EXPECT_FALSE(library.SetVolume(50));
    EXPECT_FALSE(library.PlaySound(port));
    const qyn::Rect region{0, 0, 10, 10};
    EXPECT_FALSE(library.SetDisplayRegion(port, 0, &region, 0, 1));
    EXPECT_FALSE(library.AudioEncode(port, 1, 2, 3, 4));
    EXPECT_TRUE(library.SetAspectRatio(port, 1, 1));
    EXPECT_TRUE(library.RefreshPlay(port));
    EXPECT_FALSE(library.RefreshPlay(port + 1000));
    EXPECT_FALSE(library.AdjustDISFrameNum(port, 0));
    EXPECT_TRUE(library.AdjustDISFrameNum(port, 12));
    EXPECT_FALSE(library.Play(port, nullptr));
    const MEDIA_PLAY_WINDOW none;
    EXPECT_FALSE(library.Play(port, &none));
    // The last Quit destroys the ports left.
    ASSERT_TRUE(library.Initial());
    EXPECT_TRUE(library.Quit());
    EXPECT_EQ(library.portCount(), 1);
    EXPECT_TRUE(library.Quit());
    EXPECT_EQ(library.portCount(), 0);
    EXPECT_FALSE(library.Quit());
}

TEST_F(LocalMediaPlayTest, PortsAreBounded) {
    LocalMediaPlay library;
    std::vector<int> ports;
    int port = -1;
    while (library.CreatePort(&port)) ports.push_back(port);
    EXPECT_EQ(ports.size(), static_cast<size_t>(LocalMediaPlay::kMaxPorts));
    EXPECT_TRUE(library.DestroyPort(ports[3]));
    EXPECT_TRUE(library.CreatePort(&port));
    EXPECT_EQ(std::count(ports.begin(), ports.end(), port), port == ports[3] ? 1 : 0);
}

TEST_F(LocalMediaPlayTest, RefreshPlayComposesAgain) {
    LocalMediaPlay library;
    int port = -1;
    ASSERT_TRUE(library.CreatePort(&port));
    ASSERT_TRUE(library.OpenStream(port, 0));
    ASSERT_TRUE(library.SetDisplayCBFun(port, countDisplay, &displayed));
    const auto target = std::make_shared<qyn::PreviewTarget>();
    const MEDIA_PLAY_WINDOW window{target, {0, 0, 309, 214}};
    ASSERT_TRUE(library.Play(port, &window));
    const auto good = keyFrame();
    ASSERT_TRUE(library.InputData(port, good.data(), static_cast<std::uint32_t>(good.size())));
    ASSERT_FALSE(waitForImage(*target).isNull());
    auto render = std::dynamic_pointer_cast<VideoD3DRender>(library.player(port)->renderer());
    ASSERT_TRUE(render);
    const auto before = render->compositions();
    ASSERT_TRUE(library.RefreshPlay(port));
    EXPECT_TRUE(qyntest::Eventually([&] { return render->compositions() != before; }));
    EXPECT_GT(render->compositions(), before);
}

// An observer that holds the decode thread until released.
struct SlowObserver : CSyncObserver<CDecodeFrameData*> {
    void Update(CDecodeFrameData* frame, CSyncObservable<CDecodeFrameData*>*) override {
        // Reads the picture the port hands over: ASan sees a freed one.
        volatile std::uint8_t sum = 0;
        for (std::uint32_t i = 0; i < frame->GetLength(); i += 64)
            sum = static_cast<std::uint8_t>(sum + frame->GetData()[i]);
        std::unique_lock<std::mutex> g(lock);
        ++updates;
        changed.notify_all();
        changed.wait_for(g, std::chrono::milliseconds(50), [&] { return release; });
    }
    void OnSubjectDestroyed(CSyncObservable<CDecodeFrameData*>*) override {
        std::lock_guard<std::mutex> g(lock);
        destroyedAfter = updates;
    }
    std::mutex lock;
    std::condition_variable changed;
    int updates = 0;
    int destroyedAfter = -1;
    bool release = false;
};

TEST_F(LocalMediaPlayTest, PortThreadsAreJoinedBeforeThePortObjectGoes) {
    SlowObserver observer;
    const auto good = keyFrame();
    {
        CVideoPlayProc proc;
        proc.CSyncObservable<CDecodeFrameData*>::Attach(&observer);
        ASSERT_EQ(proc.CreatePort({std::make_shared<qyn::PreviewTarget>(), {0, 0, 64, 48}}), 1);
        proc.SetVideoSize(320, 240);
        ASSERT_EQ(proc.OpenStream(), 1);
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(proc.InputFrame(units[0].data, true, 0));
        std::unique_lock<std::mutex> g(observer.lock);
        ASSERT_TRUE(observer.changed.wait_for(g, std::chrono::seconds(30),
                                              [&] { return observer.updates >= 1; }));
        // Destroyed while the decode thread may be inside the observer.
    }
    std::lock_guard<std::mutex> g(observer.lock);
    // Every update ran before the subject went.
    EXPECT_EQ(observer.destroyedAfter, observer.updates);
}

}  // namespace
