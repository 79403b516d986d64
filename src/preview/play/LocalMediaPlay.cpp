/*
 * Keeps a process-wide table of numbered ports, each pairing an AVPlayer with the settings and
 * callbacks set through the port API. Each call finds its port under the table lock and holds a
 * shared_ptr for the call's length, so a concurrent DestroyPort only drops the table's reference.
 * The port's own mutex guards its fields and is released before any call into the player or a user
 * callback. A stream plays after CreatePort, OpenStream and Play; InputData then checks each SHFL
 * frame, keeps the coding and size from format blocks, and passes the payload to decoder 0.
 */
#include "preview/play/LocalMediaPlay.h"

#include "log/Log.h"
#include "preview/frame/ShflFrame.h"
#include "preview/render/VideoD3DRender.h"

#include <vector>

namespace shfl = qyn::shfl;

struct LocalMediaPlay::Port {
    explicit Port(int n) : number(n) {}

    const int number;
    qyn::Mutex lock;  // the fields below; never held while calling out
    int openMode QYN_GUARDED_BY(lock) = 0;
    bool streamOpen QYN_GUARDED_BY(lock) = false;
    bool playing QYN_GUARDED_BY(lock) = false;
    // Decoder queue length, 1 to 100, given to the player at Play and, while playing, by
    // AdjustDISFrameNum.
    int displayFrames QYN_GUARDED_BY(lock) = 10;
    std::uint32_t fourcc QYN_GUARDED_BY(lock) = qyn::fourcc("H264");  // of the last format block
    // Codec number sent with each frame: 1 for H264, 2 for MJPG, 3 for HEVC or H265, taken from
    // the last accepted format block.
    std::uint32_t codec QYN_GUARDED_BY(lock) = 1;
    std::uint32_t width QYN_GUARDED_BY(lock) = 0;
    std::uint32_t height QYN_GUARDED_BY(lock) = 0;
    MEDIA_PLAY_WINDOW window QYN_GUARDED_BY(lock);
    MEDIA_PLAY_DrawFun drawFun QYN_GUARDED_BY(lock) = nullptr;
    void* drawUser QYN_GUARDED_BY(lock) = nullptr;
    MEDIA_PLAY_DisplayFun displayFun QYN_GUARDED_BY(lock) = nullptr;
    void* displayUser QYN_GUARDED_BY(lock) = nullptr;
    // Last: stopped and destroyed first, while the fields above still live.
    std::unique_ptr<AVPlayer> player;
};

LocalMediaPlay::LocalMediaPlay(AVPlayer::RenderFactory renderFactory,
                               VideoDecoder::CodecFactory codecFactory,
                               AVPlayerTimings playerTimings)
    : renderFactory_(std::move(renderFactory)),
      codecFactory_(std::move(codecFactory)),
      playerTimings_(std::move(playerTimings)) {}

LocalMediaPlay::~LocalMediaPlay() {
    std::map<int, std::shared_ptr<Port>> ports;
    {
        qyn::LockGuard guard(lock_);
        // Ports are moved out under lock_ and stopped after it is released, so no player stops
        // while the table lock is held.
        ports.swap(ports_);
    }
    for (auto& [number, port] : ports) stopPort(*port);
}

LocalMediaPlay& LocalMediaPlay::instance() {
    // Never destroyed: players may still be stopping when statics go.
    static LocalMediaPlay* library = new LocalMediaPlay();
    return *library;
}

std::shared_ptr<LocalMediaPlay::Port> LocalMediaPlay::find(int port) {
    qyn::LockGuard guard(lock_);
    auto it = ports_.find(port);
    return it == ports_.end() ? nullptr : it->second;
}

void LocalMediaPlay::stopPort(Port& port) {
    if (port.player) port.player->stop();
}

bool LocalMediaPlay::Initial() {
    qyn::LockGuard guard(lock_);
    ++users_;
    return true;
}

bool LocalMediaPlay::Quit() {
    std::map<int, std::shared_ptr<Port>> ports;
    {
        qyn::LockGuard guard(lock_);
        if (users_ == 0) return false;
        // Each Initial needs one Quit. Only the call that takes users_ to 0 empties the table, and
        // a Quit with no users gives false.
        if (--users_ > 0) return true;
        ports.swap(ports_);
    }
    for (auto& [number, port] : ports) stopPort(*port);
    return true;
}

bool LocalMediaPlay::CreatePort(int* out) {
    if (!out) return false;
    qyn::LockGuard guard(lock_);
    if (static_cast<int>(ports_.size()) >= kMaxPorts) {
        QYN_LOG(2, "no port: %d ports in use", kMaxPorts);
        return false;
    }
    // The search skips numbers in use and wraps from kMaxPorts * 1024 to 0. It ends because fewer
    // than kMaxPorts ports exist, far fewer than the numbers in the range.
    int number = nextPort_;
    while (ports_.count(number)) number = number == kMaxPorts * 1024 ? 0 : number + 1;
    // nextPort_ moves past the chosen number, so a just-destroyed port's number is not handed out
    // again at once.
    nextPort_ = number == kMaxPorts * 1024 ? 0 : number + 1;
    auto port = std::make_shared<Port>(number);
    // The callbacks capture this raw pointer, not the shared_ptr, so the port is not kept alive by
    // its own player.
    Port* self = port.get();
    port->player = std::make_unique<AVPlayer>(renderFactory_, codecFactory_, playerTimings_);
    // The player lives inside the port and is stopped before the port goes.
    port->player->setFrameCallback(
        [self](int /*channel*/, int width, int height, const void* data, int length) {
            MEDIA_PLAY_DisplayFun fun = nullptr;
            void* user = nullptr;
            {
                qyn::LockGuard portGuard(self->lock);
                fun = self->displayFun;
                user = self->displayUser;
            }
            // The function and its user pointer are copied together under the lock, so a callback
            // always gets the user pointer that was set with it.
            if (!fun || !data || length <= 0) return;
            MEDIA_PLAY_FRAME frame;
            frame.data = static_cast<const std::uint8_t*>(data);
            frame.length = static_cast<std::uint32_t>(length);
            MEDIA_PLAY_FORMAT format;
            format.width = static_cast<std::uint32_t>(width);
            format.height = static_cast<std::uint32_t>(height);
            // Every picture is reported as YUY2 at 16 bits, with the whole length as image size;
            // only width, height and length come from the player.
            format.fourcc = qyn::fourcc("YUY2");
            format.bitCount = 16;
            format.sizeImage = frame.length;
            fun(self->number, &frame, &format, user);
        });
    port->player->setDrawCallback([self](QPainter& painter, const qyn::Rect&) {
        MEDIA_PLAY_DrawFun fun = nullptr;
        void* user = nullptr;
        {
            qyn::LockGuard portGuard(self->lock);
            fun = self->drawFun;
            user = self->drawUser;
        }
        if (fun) fun(self->number, &painter, user);
    });
    // The port enters the table only after both callbacks are set, so no other call can find it
    // half built.
    ports_[number] = std::move(port);
    *out = number;
    return true;
}

bool LocalMediaPlay::DestroyPort(int number) {
    std::shared_ptr<Port> port;
    {
        qyn::LockGuard guard(lock_);
        auto it = ports_.find(number);
        if (it == ports_.end()) return false;
        port = std::move(it->second);
        ports_.erase(it);
    }
    // The player is stopped outside lock_; the port itself goes when the last shared_ptr held by a
    // running call is released.
    stopPort(*port);
    return true;
}

bool LocalMediaPlay::SetStreamOpenMode(int number, int mode) {
    auto port = find(number);
    if (!port) return false;
    qyn::LockGuard guard(port->lock);
    port->openMode = mode;
    return true;
}

bool LocalMediaPlay::OpenStream(int number, int /*argument*/) {
    auto port = find(number);
    if (!port) return false;
    qyn::LockGuard guard(port->lock);
    port->streamOpen = true;
    return true;
}

bool LocalMediaPlay::CloseStream(int number) {
    auto port = find(number);
    if (!port) return false;
    {
        qyn::LockGuard guard(port->lock);
        port->streamOpen = false;
        // Closing also clears playing, so a later AdjustDISFrameNum only stores the queue length
        // until the next Play.
        port->playing = false;
    }
    port->player->stop();
    return true;
}

bool LocalMediaPlay::AdjustDISFrameNum(int number, int frames) {
    auto port = find(number);
    // A count outside 1 to 100 is refused and the stored value is left unchanged.
    if (!port || frames < 1 || frames > 100) return false;
    bool playing = false;
    {
        qyn::LockGuard guard(port->lock);
        port->displayFrames = frames;
        playing = port->playing;
    }
    // While stopped, the count only waits in displayFrames for Play.
    if (playing) port->player->getDecoder(0)->setQueueLength(frames);
    return true;
}

bool LocalMediaPlay::Play(int number, const MEDIA_PLAY_WINDOW* window) {
    auto port = find(number);
    if (!port || !window || !*window) return false;
    int frames = 0;
    {
        qyn::LockGuard guard(port->lock);
        port->window = *window;
        frames = port->displayFrames;
    }
    AVPlayer& player = *port->player;
    // The player is stopped before the window changes, so Play can be called again on a running
    // port to move it.
    player.stop();
    player.setWindow(window->target, &window->rect);
    // One channel, since InputData feeds decoder 0 only.
    if (!player.setChannelCount(1).start().running()) {
        QYN_LOG(2, "port %d: the player did not start", number);
        return false;
    }
    player.getDecoder(0)->setQueueLength(frames);
    // playing is set only after the decoder has its queue length.
    qyn::LockGuard guard(port->lock);
    port->playing = true;
    return true;
}

bool LocalMediaPlay::Stop(int number) {
    auto port = find(number);
    if (!port) return false;
    {
        qyn::LockGuard guard(port->lock);
        port->playing = false;
    }
    port->player->stop();
    return true;
}

bool LocalMediaPlay::SetAspectRatio(int number, int /*width*/, int /*height*/) {
    return find(number) != nullptr;
}

bool LocalMediaPlay::SetDrawFun(int number, MEDIA_PLAY_DrawFun fun, void* user) {
    auto port = find(number);
    if (!port) return false;
    qyn::LockGuard guard(port->lock);
    port->drawFun = fun;
    port->drawUser = user;
    return true;
}

bool LocalMediaPlay::SetDisplayCBFun(int number, MEDIA_PLAY_DisplayFun fun, void* user) {
    auto port = find(number);
    if (!port) return false;
    qyn::LockGuard guard(port->lock);
    port->displayFun = fun;
    port->displayUser = user;
    return true;
}

bool LocalMediaPlay::InputData(int number, const std::uint8_t* data, std::uint32_t length) {
    auto port = find(number);
    if (!port) return false;
    if (!data) return false;
    shfl::View frame;
    const shfl::Error error = shfl::parse({data, length}, &frame);
    if (error != shfl::Error::kNone) {
        QYN_LOG(2, "port %d: SHFL frame of %u bytes refused: %s", number, length,
                shfl::errorText(error));
        return false;
    }
    _stream_frameInfo record;
    {
        qyn::LockGuard guard(port->lock);
        // Even a valid frame is refused until OpenStream has been called.
        if (!port->streamOpen) return false;
        // Nothing plays the audio of this road.
        if (frame.kind == shfl::kAudio) return true;
        if (frame.hasFormat) {
            std::uint32_t codec = 0;
            if (frame.fourcc == qyn::fourcc("H264"))
                codec = 1;
            else if (frame.fourcc == qyn::fourcc("HEVC") || frame.fourcc == qyn::fourcc("H265"))
                codec = 3;
            else if (frame.fourcc == qyn::fourcc("MJPG"))
                codec = 2;
            // An unknown FourCC refuses the frame and leaves the stored codec and size unchanged.
            if (codec == 0) {
                QYN_LOG(2, "port %d: SHFL frame refused: video coding 0x%08x not decoded", number,
                        frame.fourcc);
                return false;
            }
            port->fourcc = frame.fourcc;
            port->codec = codec;
            // A size the decoder cannot use: it takes the picture's own.
            const bool usable =
                frame.width >= qyn::kMinPictureSide && frame.height >= qyn::kMinPictureSide;
            port->width = usable ? frame.width : 0;
            port->height = usable ? frame.height : 0;
        }
        // A frame without a format block takes the codec and size stored from the last one.
        record.codec = port->codec;
        record.width = port->width;
        record.height = port->height;
    }
    record.kind = 0;
    // Only frames that carry a format block are marked as key frames.
    record.keyFrame = frame.hasFormat ? 1 : 0;
    record.length = static_cast<std::uint32_t>(frame.payload.size());
    record.data = frame.payload.data();
    if (frame.fileTime > shfl::kFileTimeUnixEpoch) {
        // Microseconds since the Unix epoch: a fileTime of kFileTimeUnixEpoch + 25,000,000 gives
        // 2,500,000 and seconds 2; a fileTime at or before that epoch leaves both as the record
        // sets them.
        record.timeStamp = (frame.fileTime - shfl::kFileTimeUnixEpoch) / 10;
        record.seconds = static_cast<std::uint32_t>(record.timeStamp / 1000000);
    }
    // record.data points into the caller's data; nothing is copied here.
    return port->player->inputFrame(&record, 0);
}

bool LocalMediaPlay::InputLoss(int number) {
    auto port = find(number);
    if (!port) return false;
    {
        qyn::LockGuard guard(port->lock);
        if (!port->streamOpen) return false;
    }
    // A loss is passed on only while the stream is open.
    port->player->noteLostFrames(0);
    return true;
}

bool LocalMediaPlay::StartAudioCapture(int, MEDIA_PLAY_CaptureFun, void*, int) {
    return false;
}

bool LocalMediaPlay::StopAudioCapture(int) {
    return false;
}

bool LocalMediaPlay::SetVolume(std::uint16_t) {
    return false;
}

bool LocalMediaPlay::PlaySound(int) {
    return false;
}

bool LocalMediaPlay::RefreshPlay(int number) {
    auto port = find(number);
    if (!port) return false;
    // Only a VideoD3DRender renderer is refreshed; with any other renderer the call still gives
    // true.
    auto render = std::dynamic_pointer_cast<VideoD3DRender>(port->player->renderer());
    if (render) render->refresh();
    return true;
}

bool LocalMediaPlay::SetDisplayRegion(int, int, const qyn::Rect*, int, int) {
    return false;
}

bool LocalMediaPlay::AudioEncode(int, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
    return false;
}

int LocalMediaPlay::portCount() {
    qyn::LockGuard guard(lock_);
    return static_cast<int>(ports_.size());
}

AVPlayer* LocalMediaPlay::player(int number) {
    auto port = find(number);
    // No shared_ptr holds the port behind this pointer, so it stays valid only while the port is
    // in the table or another call keeps it.
    return port ? port->player.get() : nullptr;
}
