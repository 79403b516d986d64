// Where the RTSP preview meets the player library: one play port, a stream
// opened on it, every video frame and audio packet handed over as an SHFL
// frame, and the decoded pictures passed to the observers. The library is
// reached through a table of its functions.
#pragma once

#include "foundation/concurrency/Lock.h"
#include "foundation/concurrency/Observable.h"
#include "foundation/concurrency/SyncObservable.h"
#include "preview/play/DecodeFrameData.h"
#include "preview/play/InteractionDef.h"
#include "preview/play/MediaPlay.h"

#include <cstdint>
#include <span>

class CVideoPlayProc : public CSyncObservable<CDecodeFrameData*>,
                       public CObservable<MV_INTERACTION_DEF::event_notify_param> {
public:
    explicit CVideoPlayProc(const MEDIA_PLAY_API& api = MEDIA_PLAY_GetApi());
    // Destroys the port (its threads are joined then), then releases the
    // library.
    ~CVideoPlayProc() override;
    CVideoPlayProc(const CVideoPlayProc&) = delete;
    CVideoPlayProc& operator=(const CVideoPlayProc&) = delete;

    // Replaces an earlier port; 1 when the port was made and set up, else 0
    // with no port and no window kept. Calls without a port are refused.
    [[nodiscard]] int CreatePort(const MEDIA_PLAY_WINDOW& window);
    [[nodiscard]] int OpenStream();
    int CloseStream();
    [[nodiscard]] bool InputFrame(std::span<const std::uint8_t> bytes, bool withFormat, int kind);
    // Frames were lost before the next one handed in; false when the
    // library cannot be told.
    bool InputLoss();
    void SetVideoSize(int width, int height);
    void SetAudioFormat(int law, int clockRate);
    bool StartAudioCapture(int law, MEDIA_PLAY_CaptureFun callback, void* user);
    bool StopAudioCapture();
    bool SetVolume(int volume);
    virtual bool RefreshPlay();
    bool SetDisplayRegion(const qyn::Rect* region);
    bool ClearDisplayRegion();
    bool AudioEncode(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d);
    void SetVideoFourCC(std::uint32_t fourcc) { fourcc_ = fourcc; }

    // A process-wide port made on first use.
    static CVideoPlayProc& GetInstance();

    static void OnDraw(int port, QPainter* painter, void* user);
    static void OnDisplay(int port, const MEDIA_PLAY_FRAME* frame, const MEDIA_PLAY_FORMAT* format,
                          void* user);

    int port() const { return port_; }
    bool hasPort() const { return port_ != MEDIA_PLAY_NO_PORT; }
    int width() const { return width_; }
    int height() const { return height_; }
    int volume() const { return volume_; }

private:
    const MEDIA_PLAY_API api_;
    int width_ = 1;
    int height_ = 1;
    int port_ = MEDIA_PLAY_NO_PORT;
    MEDIA_PLAY_WINDOW window_;
    std::uint32_t fourcc_ = 0x34363248;  // "H264"
    int audioLaw_ = 0;
    int audioClockRate_ = 0;
    int volume_ = 50;
    CLock lock_;
};
