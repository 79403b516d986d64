// The player library behind the MEDIA_PLAY_* functions: each port is one
// AVPlayer that decodes the video of the SHFL frames handed to it and draws
// into the window given to Play. Audio is checked and dropped: nothing in
// the program plays it. Audio capture, volume, sound, display regions and
// audio encoding are not provided and answer false.
#pragma once

#include "foundation/concurrency/Mutex.h"
#include "preview/decode/VideoDecoder.h"
#include "preview/play/MediaPlay.h"
#include "preview/player/AVPlayer.h"

#include <map>
#include <memory>

class LocalMediaPlay {
public:
    // Ports beyond this many are refused.
    static constexpr int kMaxPorts = 64;

    // The players of the ports are made with these factories (empty: the
    // defaults).
    explicit LocalMediaPlay(AVPlayer::RenderFactory renderFactory = {},
                            VideoDecoder::CodecFactory codecFactory = {},
                            AVPlayerTimings playerTimings = {});
    // Destroys the ports left, joining their threads.
    ~LocalMediaPlay();
    LocalMediaPlay(const LocalMediaPlay&) = delete;
    LocalMediaPlay& operator=(const LocalMediaPlay&) = delete;

    // The one behind the MEDIA_PLAY_* functions; never destroyed.
    static LocalMediaPlay& instance();

    bool Initial();
    // The last Quit destroys the ports left.
    bool Quit();
    [[nodiscard]] bool CreatePort(int* port);
    // Stops the port's player (joining its threads) before it returns: no
    // callback of the port runs afterwards.
    bool DestroyPort(int port);
    [[nodiscard]] bool SetStreamOpenMode(int port, int mode);
    [[nodiscard]] bool OpenStream(int port, int argument);
    bool CloseStream(int port);
    // The number of pictures the decoder queues.
    bool AdjustDISFrameNum(int port, int frames);
    // Binds the window and starts the port's player.
    [[nodiscard]] bool Play(int port, const MEDIA_PLAY_WINDOW* window);
    bool Stop(int port);
    // The fit stays automatic, as on the binary road.
    bool SetAspectRatio(int port, int width, int height);
    bool SetDrawFun(int port, MEDIA_PLAY_DrawFun fun, void* user);
    // Called with each decoded key-frame picture.
    bool SetDisplayCBFun(int port, MEDIA_PLAY_DisplayFun fun, void* user);
    // Checks the SHFL frame; a bad one is refused with a log line.
    [[nodiscard]] bool InputData(int port, const std::uint8_t* data, std::uint32_t length);
    // Frames were lost before the next one: the decoder resumes at the next
    // key frame, as after a drop in its own queue.
    bool InputLoss(int port);
    bool StartAudioCapture(int port, MEDIA_PLAY_CaptureFun fun, void* user, int code);
    bool StopAudioCapture(int port);
    bool SetVolume(std::uint16_t volume);
    bool PlaySound(int port);
    // Composes the port's picture again on the next pass.
    bool RefreshPlay(int port);
    bool SetDisplayRegion(int port, int index, const qyn::Rect* region, int window, int enable);
    bool AudioEncode(int port, std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d);

    int portCount();
    // The port's player, for tests; null for an unknown port.
    AVPlayer* player(int port);

private:
    struct Port;
    std::shared_ptr<Port> find(int port);
    static void stopPort(Port& port);

    const AVPlayer::RenderFactory renderFactory_;
    const VideoDecoder::CodecFactory codecFactory_;
    const AVPlayerTimings playerTimings_;
    qyn::Mutex lock_;
    std::map<int, std::shared_ptr<Port>> ports_ QYN_GUARDED_BY(lock_);
    int nextPort_ QYN_GUARDED_BY(lock_) = 0;
    int users_ QYN_GUARDED_BY(lock_) = 0;
};
