/*
 * Binds each MEDIA_PLAY_* function to the matching method of the one process-wide LocalMediaPlay
 * and passes its arguments and result through unchanged. It also builds the function table that
 * callers such as CVideoPlayProc hold. Every function reaches the same instance, so a port made
 * through one function is visible to all the others, and calls made through the table share state
 * with direct calls.
 */
#include "preview/play/MediaPlay.h"

#include "preview/play/LocalMediaPlay.h"

namespace {

// All forwarders go through this one accessor, so each of them reaches the same object that
// instance() returns.
LocalMediaPlay& library() {
    return LocalMediaPlay::instance();
}

}  // namespace

// Each Initial should be matched by a Quit, since the last Quit destroys whatever ports are still
// open.
bool MEDIA_PLAY_Initial() {
    return library().Initial();
}
bool MEDIA_PLAY_Quit() {
    return library().Quit();
}
// The new port number is written through port only on success; past kMaxPorts (64) ports the
// library refuses and answers false.
bool MEDIA_PLAY_CreatePort(int* port) {
    return library().CreatePort(port);
}
bool MEDIA_PLAY_DestroyPort(int port) {
    return library().DestroyPort(port);
}
bool MEDIA_PLAY_SetStreamOpenMode(int port, int mode) {
    return library().SetStreamOpenMode(port, mode);
}
bool MEDIA_PLAY_OpenStream(int port, int argument) {
    return library().OpenStream(port, argument);
}
bool MEDIA_PLAY_CloseStream(int port) {
    return library().CloseStream(port);
}
bool MEDIA_PLAY_AdjustDISFrameNum(int port, int frames) {
    return library().AdjustDISFrameNum(port, frames);
}
bool MEDIA_PLAY_Play(int port, const MEDIA_PLAY_WINDOW* window) {
    return library().Play(port, window);
}
bool MEDIA_PLAY_Stop(int port) {
    return library().Stop(port);
}
bool MEDIA_PLAY_SetAspectRatio(int port, int width, int height) {
    return library().SetAspectRatio(port, width, height);
}
bool MEDIA_PLAY_SetDrawFun(int port, MEDIA_PLAY_DrawFun fun, void* user) {
    return library().SetDrawFun(port, fun, user);
}
bool MEDIA_PLAY_SetDisplayCBFun(int port, MEDIA_PLAY_DisplayFun fun, void* user) {
    return library().SetDisplayCBFun(port, fun, user);
}
// The bytes must form one SHFL frame: the library checks it and answers false for a bad one, with
// a log line.
bool MEDIA_PLAY_InputData(int port, const std::uint8_t* data, std::uint32_t length) {
    return library().InputData(port, data, length);
}
bool MEDIA_PLAY_InputLoss(int port) {
    return library().InputLoss(port);
}
bool MEDIA_PLAY_StartAudioCapture(int port, MEDIA_PLAY_CaptureFun fun, void* user, int code) {
    return library().StartAudioCapture(port, fun, user, code);
}
bool MEDIA_PLAY_StopAudioCapture(int port) {
    return library().StopAudioCapture(port);
}
bool MEDIA_PLAY_SetVolume(std::uint16_t volume) {
    return library().SetVolume(volume);
}
bool MEDIA_PLAY_PlaySound(int port) {
    return library().PlaySound(port);
}
bool MEDIA_PLAY_RefreshPlay(int port) {
    return library().RefreshPlay(port);
}
bool MEDIA_PLAY_SetDisplayRegion(int port, int index, const qyn::Rect* region, int window,
                                 int enable) {
    return library().SetDisplayRegion(port, index, region, window, enable);
}
bool MEDIA_PLAY_AudioEncode(int port, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                            std::uint32_t d) {
    return library().AudioEncode(port, a, b, c, d);
}

// The table is built on the first call, and the same object is returned after that; C++ runs that
// first initialization once even when threads race to it.
const MEDIA_PLAY_API& MEDIA_PLAY_GetApi() {
    static const MEDIA_PLAY_API api = [] {
        // All 22 entries are filled, InputLoss included, so a caller holding this table never
        // finds the optional InputLoss entry null; a test's own table may leave it null.
        MEDIA_PLAY_API t;
        t.Initial = MEDIA_PLAY_Initial;
        t.Quit = MEDIA_PLAY_Quit;
        t.CreatePort = MEDIA_PLAY_CreatePort;
        t.DestroyPort = MEDIA_PLAY_DestroyPort;
        t.SetStreamOpenMode = MEDIA_PLAY_SetStreamOpenMode;
        t.OpenStream = MEDIA_PLAY_OpenStream;
        t.CloseStream = MEDIA_PLAY_CloseStream;
        t.AdjustDISFrameNum = MEDIA_PLAY_AdjustDISFrameNum;
        t.Play = MEDIA_PLAY_Play;
        t.Stop = MEDIA_PLAY_Stop;
        t.SetAspectRatio = MEDIA_PLAY_SetAspectRatio;
        t.SetDrawFun = MEDIA_PLAY_SetDrawFun;
        t.SetDisplayCBFun = MEDIA_PLAY_SetDisplayCBFun;
        t.InputData = MEDIA_PLAY_InputData;
        t.InputLoss = MEDIA_PLAY_InputLoss;
        t.StartAudioCapture = MEDIA_PLAY_StartAudioCapture;
        t.StopAudioCapture = MEDIA_PLAY_StopAudioCapture;
        t.SetVolume = MEDIA_PLAY_SetVolume;
        t.PlaySound = MEDIA_PLAY_PlaySound;
        t.RefreshPlay = MEDIA_PLAY_RefreshPlay;
        t.SetDisplayRegion = MEDIA_PLAY_SetDisplayRegion;
        t.AudioEncode = MEDIA_PLAY_AudioEncode;
        return t;
    }();
    return api;
}
