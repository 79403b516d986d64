// The player port's calls into the library, in order, through a recording
// table; the display callback's pictures and their observers.
#include "preview/play/VideoPlayProc.h"

#include "foundation/concurrency/SyncObserver.h"
#include "preview/frame/ShflFrame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What the recording library saw and how it answers.
struct Recorder {
    std::vector<std::string> calls;
    bool createOk = true;
    bool openModeOk = true;
    int nextPort = 7;
    std::vector<std::vector<std::uint8_t>> frames;
    MEDIA_PLAY_DisplayFun display = nullptr;
    void* displayUser = nullptr;
    const MEDIA_PLAY_WINDOW* played = nullptr;
};
Recorder* recorder = nullptr;

void note(const std::string& call) {
    recorder->calls.push_back(call);
}
std::string args(std::initializer_list<long long> values) {
    std::string s = "(";
    for (auto v : values) s += (s.size() > 1 ? "," : "") + std::to_string(v);
    return s + ")";
}

MEDIA_PLAY_API recordingApi() {
    MEDIA_PLAY_API t;
    t.Initial = [] { return note("Initial"), true; };
    t.Quit = [] { return note("Quit"), true; };
    t.CreatePort = [](int* port) {
        note("CreatePort");
        if (!recorder->createOk) return false;
        *port = recorder->nextPort++;
        return true;
    };
    t.DestroyPort = [](int port) { return note("DestroyPort" + args({port})), true; };
    t.SetStreamOpenMode = [](int port, int mode) {
        note("SetStreamOpenMode" + args({port, mode}));
        return recorder->openModeOk;
    };
    t.OpenStream = [](int port, int a) { return note("OpenStream" + args({port, a})), true; };
    t.CloseStream = [](int port) { return note("CloseStream" + args({port})), true; };
    t.AdjustDISFrameNum = [](int port, int n) {
        return note("AdjustDISFrameNum" + args({port, n})), true;
    };
    t.Play = [](int port, const MEDIA_PLAY_WINDOW* w) {
        recorder->played = w;
        return note("Play" + args({port})), true;
    };
    t.Stop = [](int port) { return note("Stop" + args({port})), true; };
    t.SetAspectRatio = [](int port, int a, int b) {
        return note("SetAspectRatio" + args({port, a, b})), true;
    };
    t.SetDrawFun = [](int port, MEDIA_PLAY_DrawFun fun, void*) {
        return note("SetDrawFun" + args({port}) + (fun ? "" : " null")), true;
    };
    t.SetDisplayCBFun = [](int port, MEDIA_PLAY_DisplayFun fun, void* user) {
        recorder->display = fun;
        recorder->displayUser = user;
        return note("SetDisplayCBFun" + args({port})), true;
    };
    t.InputData = [](int port, const std::uint8_t* data, std::uint32_t length) {
        recorder->frames.emplace_back(data, data + length);
        return note("InputData" + args({port, length})), true;
    };
    t.StartAudioCapture = [](int port, MEDIA_PLAY_CaptureFun, void*, int code) {
        return note("StartAudioCapture" + args({port, code})), false;
    };
    t.StopAudioCapture = [](int port) { return note("StopAudioCapture" + args({port})), false; };
    t.SetVolume = [](std::uint16_t v) { return note("SetVolume" + args({v})), true; };
    t.PlaySound = [](int port) { return note("PlaySound" + args({port})), false; };
    t.RefreshPlay = [](int port) { return note("RefreshPlay" + args({port})), true; };
    t.SetDisplayRegion = [](int port, int i, const qyn::Rect* r, int w, int e) {
        return note("SetDisplayRegion" + args({port, i, r ? 1 : 0, w, e})), false;
    };
    t.AudioEncode = [](int port, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                       std::uint32_t d) {
        return note("AudioEncode" + args({port, a, b, c, d})), false;
    };
    return t;
}

using Calls = std::vector<std::string>;

class VideoPlayProcTest : public ::testing::Test {
protected:
    void SetUp() override { recorder = &rec; }
    void TearDown() override { recorder = nullptr; }
    MEDIA_PLAY_WINDOW window() {
        return {std::make_shared<qyn::PreviewTarget>(), qyn::Rect{0, 0, 309, 214}};
    }
    Recorder rec;
};

TEST_F(VideoPlayProcTest, CallOrderOverALifetimeWithAWindow) {
    {
        CVideoPlayProc proc(recordingApi());
        EXPECT_EQ(rec.calls, (Calls{"Initial"}));
        rec.calls.clear();
        const auto w = window();
        ASSERT_EQ(proc.CreatePort(w), 1);
        EXPECT_EQ(rec.calls, (Calls{"CreatePort", "SetStreamOpenMode(7,1)"}));
        rec.calls.clear();
        EXPECT_EQ(proc.OpenStream(), 1);
        EXPECT_EQ(rec.calls,
                  (Calls{"OpenStream(7,0)", "AdjustDISFrameNum(7,12)", "Play(7)",
                         "SetAspectRatio(7,1,1)", "SetDrawFun(7)", "SetDisplayCBFun(7)"}));
        ASSERT_TRUE(rec.played);
        EXPECT_EQ(rec.played->target, w.target);
        EXPECT_EQ(rec.played->rect, w.rect);
        EXPECT_EQ(rec.displayUser, &proc);
        rec.calls.clear();
        EXPECT_EQ(proc.CloseStream(), 1);
        EXPECT_EQ(rec.calls, (Calls{"Stop(7)", "CloseStream(7)"}));
        rec.calls.clear();
    }
    EXPECT_EQ(rec.calls, (Calls{"DestroyPort(7)", "Quit"}));
}

TEST_F(VideoPlayProcTest, WithoutAWindowTheLibraryIsNotAskedToPlayOrDraw) {
    CVideoPlayProc proc(recordingApi());
    ASSERT_EQ(proc.CreatePort({}), 1);
    rec.calls.clear();
    EXPECT_EQ(proc.OpenStream(), 1);
    EXPECT_EQ(rec.calls,
              (Calls{"OpenStream(7,0)", "AdjustDISFrameNum(7,12)", "SetDisplayCBFun(7)"}));
    rec.calls.clear();
    EXPECT_EQ(proc.CloseStream(), 1);
    EXPECT_EQ(rec.calls, (Calls{"CloseStream(7)"}));
}

TEST_F(VideoPlayProcTest, ASecondCreatePortDestroysTheFirst) {
    CVideoPlayProc proc(recordingApi());
    ASSERT_EQ(proc.CreatePort(window()), 1);
    rec.calls.clear();
    ASSERT_EQ(proc.CreatePort(window()), 1);
    EXPECT_EQ(rec.calls, (Calls{"DestroyPort(7)", "CreatePort", "SetStreamOpenMode(8,1)"}));
    EXPECT_EQ(proc.port(), 8);
}

struct FailureCase {
    const char* name;
    bool createOk;
    bool openModeOk;
    Calls expected;
};

class CreatePortFailure : public VideoPlayProcTest,
                          public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CreatePortFailure, KeepsNothingAndRefusesLaterCalls) {
    CVideoPlayProc proc(recordingApi());
    ASSERT_EQ(proc.CreatePort(window()), 1);
    rec.createOk = GetParam().createOk;
    rec.openModeOk = GetParam().openModeOk;
    rec.calls.clear();
    EXPECT_EQ(proc.CreatePort(window()), 0);
    EXPECT_EQ(rec.calls, GetParam().expected);
    EXPECT_FALSE(proc.hasPort());
    rec.calls.clear();
    // Every call on the missing port is refused before the library.
    EXPECT_EQ(proc.OpenStream(), 0);
    EXPECT_FALSE(proc.InputFrame(std::vector<std::uint8_t>(8, 1), true, 0));
    proc.SetVideoSize(640, 480);
    EXPECT_FALSE(proc.RefreshPlay());
    EXPECT_FALSE(proc.SetVolume(30));
    EXPECT_FALSE(proc.StartAudioCapture(0, nullptr, nullptr));
    EXPECT_FALSE(proc.StopAudioCapture());
    EXPECT_FALSE(proc.SetDisplayRegion(nullptr));
    EXPECT_FALSE(proc.ClearDisplayRegion());
    EXPECT_FALSE(proc.AudioEncode(1, 2, 3, 4));
    EXPECT_EQ(proc.CloseStream(), 0);
    EXPECT_EQ(rec.calls, Calls{});
    EXPECT_EQ(proc.width(), 640);
    EXPECT_EQ(proc.volume(), 30);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CreatePortFailure,
    ::testing::Values(FailureCase{"CreatePortFails", false, true, {"DestroyPort(7)", "CreatePort"}},
                      FailureCase{"OpenModeFails",
                                  true,
                                  false,
                                  {"DestroyPort(7)", "CreatePort", "SetStreamOpenMode(8,1)",
                                   "DestroyPort(8)"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VideoPlayProcTest, FramesCarryTheKeptFormatValues) {
    CVideoPlayProc proc(recordingApi());
    ASSERT_EQ(proc.CreatePort(window()), 1);
    proc.SetVideoFourCC(qyn::fourcc("H265"));
    proc.SetVideoSize(1280, 720);
    proc.SetAudioFormat(1, 8000);
    rec.calls.clear();
    rec.frames.clear();
    ASSERT_TRUE(proc.InputFrame(std::vector<std::uint8_t>(1001, 0xAB), true, 0));
    ASSERT_TRUE(proc.InputFrame(std::vector<std::uint8_t>(324, 0xD5), true, 1));
    EXPECT_EQ(rec.calls, (Calls{"InputData(7,1084)", "InputData(7,404)"}));
    ASSERT_EQ(rec.frames.size(), 2u);
    const auto& video = rec.frames[0];
    EXPECT_EQ(qyn::shfl::readU32(&video[72]), qyn::fourcc("H265"));
    EXPECT_EQ(qyn::shfl::readU16(&video[76]), 1280);
    EXPECT_EQ(qyn::shfl::readU16(&video[78]), 720);
    const auto& audio = rec.frames[1];
    EXPECT_EQ(qyn::shfl::readU16(&audio[70]), 7);
    EXPECT_EQ(qyn::shfl::readU16(&audio[74]), 8000);
    rec.calls.clear();
    proc.SetVideoSize(640, 480);
    EXPECT_TRUE(proc.RefreshPlay());
    EXPECT_FALSE(proc.SetVolume(80));
    EXPECT_FALSE(proc.StartAudioCapture(0, nullptr, nullptr));
    EXPECT_FALSE(proc.StartAudioCapture(1, nullptr, nullptr));
    EXPECT_FALSE(proc.SetDisplayRegion(nullptr));
    EXPECT_FALSE(proc.ClearDisplayRegion());
    EXPECT_EQ(rec.calls, (Calls{"SetAspectRatio(7,0,0)", "RefreshPlay(7)", "SetVolume(80)",
                                "PlaySound(7)", "StartAudioCapture(7,3)", "StartAudioCapture(7,7)",
                                "SetDisplayRegion(7,0,0,0,1)", "SetDisplayRegion(7,0,0,0,0)"}));
}

// Records each picture handed to it.
struct PictureObserver : CSyncObserver<CDecodeFrameData*> {
    void Update(CDecodeFrameData* frame, CSyncObservable<CDecodeFrameData*>*) override {
        seen.push_back({frame->kind, frame->format[0], frame->format[1], frame->GetLength(),
                        frame->GetData(), frame->OwnsData()});
    }
    void OnSubjectDestroyed(CSyncObservable<CDecodeFrameData*>*) override { gone = true; }
    struct Seen {
        int kind;
        std::uint32_t width, height, length;
        const std::uint8_t* data;
        bool owns;
    };
    std::vector<Seen> seen;
    bool gone = false;
};

TEST_F(VideoPlayProcTest, DisplayCallbackPassesPicturesWithoutTheFlagToObservers) {
    PictureObserver observer;
    {
        CVideoPlayProc proc(recordingApi());
        proc.CSyncObservable<CDecodeFrameData*>::Attach(&observer);
        ASSERT_EQ(proc.CreatePort(window()), 1);
        ASSERT_EQ(proc.OpenStream(), 1);
        ASSERT_TRUE(rec.display);
        std::vector<std::uint8_t> picture(320 * 240 * 2, 0x80);
        MEDIA_PLAY_FORMAT format{320, 240, qyn::fourcc("YUY2"), 16, 320 * 240 * 2};
        MEDIA_PLAY_FRAME frame;
        frame.data = picture.data();
        frame.length = static_cast<std::uint32_t>(picture.size());
        rec.display(7, &frame, &format, rec.displayUser);
        frame.flag = 0x101;  // flag byte set: not passed on
        rec.display(7, &frame, &format, rec.displayUser);
        frame.flag = 0x100;  // only the low byte counts
        rec.display(7, &frame, &format, rec.displayUser);
        // Refused before a frame is built.
        frame.flag = 0;
        rec.display(7, &frame, &format, nullptr);
        MEDIA_PLAY_FRAME empty;
        rec.display(7, &empty, &format, rec.displayUser);
        ASSERT_EQ(observer.seen.size(), 2u);
        for (const auto& s : observer.seen) {
            EXPECT_EQ(s.kind, 2);
            EXPECT_EQ(s.width, 320u);
            EXPECT_EQ(s.height, 240u);
            EXPECT_EQ(s.length, picture.size());
            EXPECT_EQ(s.data, picture.data()) << "built over the library's bytes";
            EXPECT_FALSE(s.owns);
        }
        CVideoPlayProc::OnDraw(7, nullptr, &proc);
    }
    EXPECT_TRUE(observer.gone);
}

}  // namespace
