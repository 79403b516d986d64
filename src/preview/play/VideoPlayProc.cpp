/*
 * Drives one library port through the table given at construction. CreatePort makes and configures
 * the port, and OpenStream opens the stream and binds the window and callbacks. InputFrame wraps
 * each payload as an SHFL frame using the stored video and audio format, and CloseStream and the
 * destructor take the port down. Decoded pictures come back on the library's threads through
 * OnDisplay, which notifies the observers synchronously. Every per-port call answers false or 0
 * while no port is held.
 */
#include "preview/play/VideoPlayProc.h"

#include "foundation/concurrency/ScopedLock.h"
#include "preview/frame/ShflFrame.h"

// Each object registers as a library user once, matched by the Quit in the destructor.
CVideoPlayProc::CVideoPlayProc(const MEDIA_PLAY_API& api) : api_(api) {
    api_.Initial();
}

// The port goes first, so its threads, which call OnDisplay with this object, are joined before
// the library is released and the object dies.
CVideoPlayProc::~CVideoPlayProc() {
    if (hasPort()) api_.DestroyPort(port_);
    port_ = MEDIA_PLAY_NO_PORT;
    api_.Quit();
}

// Port and window are cleared before anything can fail, so a failed call leaves no port and no
// window.
int CVideoPlayProc::CreatePort(const MEDIA_PLAY_WINDOW& window) {
    if (hasPort()) api_.DestroyPort(port_);
    port_ = MEDIA_PLAY_NO_PORT;
    window_ = {};
    int made = MEDIA_PLAY_NO_PORT;
    if (!api_.CreatePort(&made)) return 0;
    // A port whose open mode cannot be set is destroyed at once rather than kept half set up.
    if (!api_.SetStreamOpenMode(made, 1)) {
        api_.DestroyPort(made);
        return 0;
    }
    port_ = made;
    window_ = window;
    // A new port starts with no audio format until SetAudioFormat supplies one.
    audioLaw_ = 0;
    audioClockRate_ = 0;
    return 1;
}

int CVideoPlayProc::OpenStream() {
    if (!hasPort()) return 0;
    // The library's answers are not checked here: the result is 1 whenever a port exists.
    api_.OpenStream(port_, 0);
    // The port's decoder queues twelve pictures.
    api_.AdjustDISFrameNum(port_, 12);
    // Without a window the port only decodes: pictures still reach the observers through
    // OnDisplay, but nothing is drawn.
    if (window_) {
        api_.Play(port_, &window_);
        api_.SetAspectRatio(port_, 1, 1);
        api_.SetDrawFun(port_, &CVideoPlayProc::OnDraw, this);
    }
    api_.SetDisplayCBFun(port_, &CVideoPlayProc::OnDisplay, this);
    return 1;
}

int CVideoPlayProc::CloseStream() {
    if (!hasPort()) return 0;
    if (window_) api_.Stop(port_);
    api_.CloseStream(port_);
    return 1;
}

bool CVideoPlayProc::InputFrame(std::span<const std::uint8_t> bytes, bool withFormat, int kind) {
    if (!hasPort()) return false;
    qyn::shfl::FormatSource format;
    format.fourcc = fourcc_;
    format.width = width_;
    format.height = height_;
    format.audioLaw = audioLaw_;
    format.audioClockRate = audioClockRate_;
    // The frame carries the format fields as they are now and the time at wrapping, so a
    // SetVideoSize or SetVideoFourCC between frames changes only the frames built after it.
    const auto frame = qyn::shfl::build(bytes, withFormat, kind, format, qyn::shfl::fileTimeNow());
    return api_.InputData(port_, frame.data(), static_cast<std::uint32_t>(frame.size()));
}

bool CVideoPlayProc::InputLoss() {
    // The table's InputLoss entry may be null; the library then cannot be told, and the answer is
    // false.
    if (!hasPort() || !api_.InputLoss) return false;
    return api_.InputLoss(port_);
}

void CVideoPlayProc::SetVideoSize(int width, int height) {
    width_ = width;
    height_ = height;
    if (hasPort()) api_.SetAspectRatio(port_, 0, 0);
}

void CVideoPlayProc::SetAudioFormat(int law, int clockRate) {
    audioLaw_ = law;
    audioClockRate_ = clockRate;
}

bool CVideoPlayProc::StartAudioCapture(int law, MEDIA_PLAY_CaptureFun callback, void* user) {
    if (!hasPort()) return false;
    return api_.StartAudioCapture(port_, callback, user, law == 0 ? 3 : 7);
}

bool CVideoPlayProc::StopAudioCapture() {
    if (!hasPort()) return false;
    return api_.StopAudioCapture(port_);
}

bool CVideoPlayProc::SetVolume(int volume) {
    // The volume is kept even with no port, so volume() reports the last value asked for.
    volume_ = volume;
    if (!hasPort()) return false;
    api_.SetVolume(static_cast<std::uint16_t>(volume));
    return api_.PlaySound(port_);
}

bool CVideoPlayProc::RefreshPlay() {
    if (!hasPort()) return false;
    return api_.RefreshPlay(port_);
}

bool CVideoPlayProc::SetDisplayRegion(const qyn::Rect* region) {
    if (!hasPort()) return false;
    return api_.SetDisplayRegion(port_, 0, region, 0, 1);
}

bool CVideoPlayProc::ClearDisplayRegion() {
    if (!hasPort()) return false;
    return api_.SetDisplayRegion(port_, 0, nullptr, 0, 0);
}

bool CVideoPlayProc::AudioEncode(std::uint32_t a, std::uint32_t b, std::uint32_t c,
                                 std::uint32_t d) {
    if (!hasPort()) return false;
    return api_.AudioEncode(port_, a, b, c, d);
}

CVideoPlayProc& CVideoPlayProc::GetInstance() {
    // Never destroyed, like the library it holds a port of.
    static CVideoPlayProc* instance = new CVideoPlayProc();
    return *instance;
}

void CVideoPlayProc::OnDraw(int /*port*/, QPainter* /*painter*/, void* user) {
    // Draws nothing: the RTSP preview carries no overlay.
    auto* self = static_cast<CVideoPlayProc*>(user);
    if (!self) return;
    CScopedLock guard(&self->lock_);
}

void CVideoPlayProc::OnDisplay(int /*port*/, const MEDIA_PLAY_FRAME* frame,
                               const MEDIA_PLAY_FORMAT* format, void* user) {
    auto* self = static_cast<CVideoPlayProc*>(user);
    // A missing or empty picture is ignored.
    if (!self || !frame || !frame->data || !frame->length) return;
    CDecodeFrameData data(frame->data, frame->length, false);
    // The low byte alone decides: flag 0x100 is passed on to the observers, while 0x01 returns
    // before any notification.
    if (frame->flag & 0xFF) {
        data.kind = CDecodeFrameData::kNotObserved;
        return;
    }
    data.kind = CDecodeFrameData::kObserved;
    if (format)
        data.format = {format->width, format->height, format->fourcc, format->bitCount,
                       format->sizeImage};
    // The observers run on the library's thread and get a pointer to this stack object, valid only
    // until Notify returns.
    self->CSyncObservable<CDecodeFrameData*>::Notify(&data);
}
