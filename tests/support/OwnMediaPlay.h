// The player library's function table over a LocalMediaPlay of the test's
// own (its players made with the test's renderer and codecs), for an RTSP
// client that should play through it. One such library at a time.
#pragma once

#include "preview/play/LocalMediaPlay.h"
#include "preview/play/MediaPlay.h"

#include <atomic>

namespace previewtest {

inline std::atomic<LocalMediaPlay*>& ownLibrary() {
    static std::atomic<LocalMediaPlay*> library{nullptr};
    return library;
}
inline std::atomic<int>& ownQueueLength() {
    static std::atomic<int> length{0};
    return length;
}

// Makes `library` the one the table calls while it lives. A queue length
// above 0 replaces the one a port's Play gives its decoder (a large one:
// nothing drops however fast the peer sends).
class OwnMediaPlay {
public:
    explicit OwnMediaPlay(LocalMediaPlay& library, int queueLength = 0) {
        ownQueueLength().store(queueLength);
        ownLibrary().store(&library);
    }
    ~OwnMediaPlay() { ownLibrary().store(nullptr); }
    OwnMediaPlay(const OwnMediaPlay&) = delete;
    OwnMediaPlay& operator=(const OwnMediaPlay&) = delete;

    static MEDIA_PLAY_API api() {
        MEDIA_PLAY_API a;
        a.Initial = [] { return lib().Initial(); };
        a.Quit = [] { return lib().Quit(); };
        a.CreatePort = [](int* port) { return lib().CreatePort(port); };
        a.DestroyPort = [](int port) { return lib().DestroyPort(port); };
        a.SetStreamOpenMode = [](int port, int mode) {
            return lib().SetStreamOpenMode(port, mode);
        };
        a.OpenStream = [](int port, int argument) { return lib().OpenStream(port, argument); };
        a.CloseStream = [](int port) { return lib().CloseStream(port); };
        a.AdjustDISFrameNum = [](int port, int frames) {
            return lib().AdjustDISFrameNum(port, frames);
        };
        a.Play = [](int port, const MEDIA_PLAY_WINDOW* window) {
            const bool played = lib().Play(port, window);
            AVPlayer* player = lib().player(port);
            if (played && player && ownQueueLength().load() > 0)
                player->getDecoder(0)->setQueueLength(ownQueueLength().load());
            return played;
        };
        a.Stop = [](int port) { return lib().Stop(port); };
        a.SetAspectRatio = [](int port, int w, int h) { return lib().SetAspectRatio(port, w, h); };
        a.SetDrawFun = [](int port, MEDIA_PLAY_DrawFun fun, void* user) {
            return lib().SetDrawFun(port, fun, user);
        };
        a.SetDisplayCBFun = [](int port, MEDIA_PLAY_DisplayFun fun, void* user) {
            return lib().SetDisplayCBFun(port, fun, user);
        };
        a.InputData = [](int port, const std::uint8_t* data, std::uint32_t length) {
            return lib().InputData(port, data, length);
        };
        a.InputLoss = [](int port) { return lib().InputLoss(port); };
        a.StartAudioCapture = [](int port, MEDIA_PLAY_CaptureFun fun, void* user, int code) {
            return lib().StartAudioCapture(port, fun, user, code);
        };
        a.StopAudioCapture = [](int port) { return lib().StopAudioCapture(port); };
        a.SetVolume = [](std::uint16_t volume) { return lib().SetVolume(volume); };
        a.PlaySound = [](int port) { return lib().PlaySound(port); };
        a.RefreshPlay = [](int port) { return lib().RefreshPlay(port); };
        a.SetDisplayRegion = [](int port, int index, const qyn::Rect* region, int window,
                                int enable) {
            return lib().SetDisplayRegion(port, index, region, window, enable);
        };
        a.AudioEncode = [](int port, std::uint32_t w, std::uint32_t x, std::uint32_t y,
                           std::uint32_t z) { return lib().AudioEncode(port, w, x, y, z); };
        return a;
    }

private:
    static LocalMediaPlay& lib() { return *ownLibrary().load(); }
};

}  // namespace previewtest
