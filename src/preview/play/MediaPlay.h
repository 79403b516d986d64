// The player library's C-style interface: ports that decode the SHFL frames
// handed to them and draw the pictures into a preview window. Here the
// library is the project's own (LocalMediaPlay, over AVPlayer); its callers
// reach it through a table of the functions, so tests can pass their own.
// "bool" results: true for success.
#pragma once

#include "preview/PreviewTarget.h"
#include "preview/PreviewTypes.h"

#include <cstdint>
#include <memory>

class QPainter;

// The window a port plays into: the target and its rectangle.
struct MEDIA_PLAY_WINDOW {
    std::shared_ptr<qyn::PreviewTarget> target;
    qyn::Rect rect;

    explicit operator bool() const { return target != nullptr; }
};

// One decoded picture, valid during the display callback only.
struct MEDIA_PLAY_FRAME {
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    std::uint32_t time = 0;  // milliseconds, low 32 bits
    std::uint32_t flag = 0;  // low byte set: a picture not for observers
};

// The picture's format: five words.
struct MEDIA_PLAY_FORMAT {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fourcc = 0;
    std::uint32_t bitCount = 0;
    std::uint32_t sizeImage = 0;
};

using MEDIA_PLAY_DrawFun = void (*)(int port, QPainter* painter, void* user);
using MEDIA_PLAY_DisplayFun = void (*)(int port, const MEDIA_PLAY_FRAME* frame,
                                       const MEDIA_PLAY_FORMAT* format, void* user);
using MEDIA_PLAY_CaptureFun = void (*)(std::uint32_t value, const std::uint8_t* data, int length,
                                       void* user);

constexpr int MEDIA_PLAY_NO_PORT = -1;

bool MEDIA_PLAY_Initial();
bool MEDIA_PLAY_Quit();
[[nodiscard]] bool MEDIA_PLAY_CreatePort(int* port);
bool MEDIA_PLAY_DestroyPort(int port);
[[nodiscard]] bool MEDIA_PLAY_SetStreamOpenMode(int port, int mode);
[[nodiscard]] bool MEDIA_PLAY_OpenStream(int port, int argument);
bool MEDIA_PLAY_CloseStream(int port);
bool MEDIA_PLAY_AdjustDISFrameNum(int port, int frames);
[[nodiscard]] bool MEDIA_PLAY_Play(int port, const MEDIA_PLAY_WINDOW* window);
bool MEDIA_PLAY_Stop(int port);
bool MEDIA_PLAY_SetAspectRatio(int port, int width, int height);
bool MEDIA_PLAY_SetDrawFun(int port, MEDIA_PLAY_DrawFun fun, void* user);
bool MEDIA_PLAY_SetDisplayCBFun(int port, MEDIA_PLAY_DisplayFun fun, void* user);
[[nodiscard]] bool MEDIA_PLAY_InputData(int port, const std::uint8_t* data, std::uint32_t length);
// Frames were lost before the next one handed in: the port's decoder resumes
// at the next key frame, as after a drop of its own.
bool MEDIA_PLAY_InputLoss(int port);
bool MEDIA_PLAY_StartAudioCapture(int port, MEDIA_PLAY_CaptureFun fun, void* user, int code);
bool MEDIA_PLAY_StopAudioCapture(int port);
bool MEDIA_PLAY_SetVolume(std::uint16_t volume);
bool MEDIA_PLAY_PlaySound(int port);
bool MEDIA_PLAY_RefreshPlay(int port);
bool MEDIA_PLAY_SetDisplayRegion(int port, int index, const qyn::Rect* region, int window,
                                 int enable);
bool MEDIA_PLAY_AudioEncode(int port, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                            std::uint32_t d);

// The functions as a table.
struct MEDIA_PLAY_API {
    decltype(&MEDIA_PLAY_Initial) Initial = nullptr;
    decltype(&MEDIA_PLAY_Quit) Quit = nullptr;
    decltype(&MEDIA_PLAY_CreatePort) CreatePort = nullptr;
    decltype(&MEDIA_PLAY_DestroyPort) DestroyPort = nullptr;
    decltype(&MEDIA_PLAY_SetStreamOpenMode) SetStreamOpenMode = nullptr;
    decltype(&MEDIA_PLAY_OpenStream) OpenStream = nullptr;
    decltype(&MEDIA_PLAY_CloseStream) CloseStream = nullptr;
    decltype(&MEDIA_PLAY_AdjustDISFrameNum) AdjustDISFrameNum = nullptr;
    decltype(&MEDIA_PLAY_Play) Play = nullptr;
    decltype(&MEDIA_PLAY_Stop) Stop = nullptr;
    decltype(&MEDIA_PLAY_SetAspectRatio) SetAspectRatio = nullptr;
    decltype(&MEDIA_PLAY_SetDrawFun) SetDrawFun = nullptr;
    decltype(&MEDIA_PLAY_SetDisplayCBFun) SetDisplayCBFun = nullptr;
    decltype(&MEDIA_PLAY_InputData) InputData = nullptr;
    decltype(&MEDIA_PLAY_InputLoss) InputLoss = nullptr;  // may stay null
    decltype(&MEDIA_PLAY_StartAudioCapture) StartAudioCapture = nullptr;
    decltype(&MEDIA_PLAY_StopAudioCapture) StopAudioCapture = nullptr;
    decltype(&MEDIA_PLAY_SetVolume) SetVolume = nullptr;
    decltype(&MEDIA_PLAY_PlaySound) PlaySound = nullptr;
    decltype(&MEDIA_PLAY_RefreshPlay) RefreshPlay = nullptr;
    decltype(&MEDIA_PLAY_SetDisplayRegion) SetDisplayRegion = nullptr;
    decltype(&MEDIA_PLAY_AudioEncode) AudioEncode = nullptr;
};

// The table of the functions above.
const MEDIA_PLAY_API& MEDIA_PLAY_GetApi();
