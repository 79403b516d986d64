#include "preview/rtsp/RtpReceiver.h"

#include "foundation/system/DebugTrace.h"
#include "preview/rtsp/SpsSize.h"

#include <pthread.h>

#include <algorithm>

namespace {

constexpr std::uint8_t kStartCode[4] = {0, 0, 0, 1};
constexpr std::uint8_t kAudioPrefix[4] = {0x00, 0x01, 0xA0, 0x00};

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

}  // namespace

CRtpReceiver::CRtpReceiver(const MEDIA_PLAY_API& api) : CVideoPlayProc(api) {
    frame_.reserve(kFrameStep);
}

CRtpReceiver::~CRtpReceiver() {
    Stop();
}

void CRtpReceiver::Start() {
    Stop();
    frame_.clear();
    frameSteps_ = 1;  // the buffer stays; the next growth allocates anew
    jpegFrames_.reset();
    key_ = skipToKey_ = fragmentOpen_ = false;
    haveVideoTimestamp_ = haveAudioTimestamp_ = false;
    lastVideoTimestamp_ = lastAudioTimestamp_ = 0;
    haveVideoSequence_ = lastVideoMarker_ = false;
    lastVideoSequence_ = 0;
    sizeKnown_ = false;
    overflow_ = false;
    // Without a port the frames are refused; where the port is made says so.
    (void)OpenStream();
    {
        qyn::LockGuard guard(listLock_);
        packets_.clear();
        queuedBytes_ = 0;
        running_ = true;
    }
    packetThread_ = std::thread([this] { PacketThread(); });
}

void CRtpReceiver::Stop() {
    {
        qyn::LockGuard guard(listLock_);
        if (!running_ && !packetThread_.joinable()) return;
        running_ = false;
    }
    listReady_.notify_all();
    if (packetThread_.joinable()) packetThread_.join();
    CloseStream();
}

int CRtpReceiver::SplitInterleaved(std::span<const std::uint8_t> bytes) {
    while (bytes.size() >= 4 && bytes[0] == '$') {
        const std::size_t length = (std::size_t{bytes[2]} << 8) | bytes[3];
        if (bytes.size() < 4 + length) break;
        Packet p{{bytes.begin() + 4, bytes.begin() + 4 + static_cast<long>(length)}, bytes[1]};
        bytes = bytes.subspan(4 + length);
        bool queued = false;
        {
            qyn::LockGuard guard(listLock_);
            const std::size_t cost = length + kPacketOverhead;
            if (running_ && packets_.size() < kMaxQueuedPackets &&
                queuedBytes_ + cost <= kMaxQueuedBytes) {
                queuedBytes_ += cost;
                packets_.push_back(std::move(p));
                queued = true;
            }
        }
        if (queued) {
            listReady_.notify_one();
        } else {
            ++dropped_;
            overflow_ = true;
        }
    }
    return 0;
}

std::size_t CRtpReceiver::queuedPackets() const {
    qyn::LockGuard guard(listLock_);
    return packets_.size();
}

std::size_t CRtpReceiver::queuedBytes() const {
    qyn::LockGuard guard(listLock_);
    return queuedBytes_;
}

void CRtpReceiver::SetVideoFourCC(std::uint32_t fourcc) {
    CVideoPlayProc::SetVideoFourCC(fourcc);
    fourcc_ = fourcc;
    h265_ = fourcc == kFourCCHEVC;
    jpeg_ = fourcc == kFourCCMJPG;
}

void CRtpReceiver::SetVideoPayloadType(int payloadType) {
    videoPayloadType_ = payloadType;
}

void CRtpReceiver::SetAudioFormat(int law, int clockRate) {
    CVideoPlayProc::SetAudioFormat(law, clockRate);
    audioLaw_ = law;
    audioClockRate_ = clockRate;
}

void CRtpReceiver::PacketThread() {
    pthread_setname_np(pthread_self(), "rtp-packet");
    qyn::LockGuard lock(listLock_);
    for (;;) {
        listReady_.wait(lock.native(), [this]() QYN_REQUIRES(listLock_) {
            return !running_ || !packets_.empty();
        });
        if (!running_) return;
        Packet p = std::move(packets_.front());
        packets_.pop_front();
        queuedBytes_ -= p.bytes.size() + kPacketOverhead;
        lock.unlock();
        if (overflow_.exchange(false)) {
            // Packets were lost: the frame cannot be whole.
            DropFrame();
        }
        HandleRtpPacket(p.bytes, p.channel);
        lock.lock();
    }
}

void CRtpReceiver::DropFrame() {
    if (!frame_.empty()) ++framesDropped_;
    frame_.clear();
    key_ = false;
    fragmentOpen_ = false;
    skipToKey_ = true;
}

void CRtpReceiver::HandOverFrame() {
    if (frame_.empty()) return;
    if (skipToKey_ && !key_) {
        ++framesDropped_;
    } else {
        // The decoder must not take this key frame for the next of those
        // it has seen: what came between is lost.
        if (skipToKey_) InputLoss();
        skipToKey_ = false;
        // A frame the player refuses is dropped; the stream goes on.
        (void)InputFrame(frame_, key_, 0);
        ++framesHanded_;
    }
    frame_.clear();
    key_ = false;
}

bool CRtpReceiver::AppendBytes(std::span<const std::uint8_t> bytes) {
    if (frame_.size() + bytes.size() > kMaxFrameBytes) {
        ++dropped_;
        DropFrame();
        return false;
    }
    // A packet's payload is under kPacketBytes; a longer one (the link takes
    // 16-bit lengths) grows the buffer first.
    while (frame_.size() + bytes.size() > frameSteps_ * kFrameStep) GrowFrameBuffer(frame_.size());
    frame_.insert(frame_.end(), bytes.begin(), bytes.end());
    if (frame_.size() >= frameSteps_ * kFrameStep - kPacketBytes) GrowFrameBuffer(frame_.size());
    return true;
}

void CRtpReceiver::GrowFrameBuffer(std::size_t keep) {
    ++frameSteps_;
    std::vector<std::uint8_t> grown;
    grown.reserve(frameSteps_ * kFrameStep);
    grown.assign(frame_.begin(), frame_.begin() + static_cast<long>(std::min(keep, frame_.size())));
    frame_.swap(grown);
}

void CRtpReceiver::NoteNal(std::span<const std::uint8_t> nal) {
    if (nal.empty()) return;
    // The key flag comes from the sequence parameter set alone: an IDR slice
    // without one cannot start a decoder.
    const int type = h265_ ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
    if (type != (h265_ ? 33 : 7)) return;
    key_ = true;
    if (sizeKnown_) return;
    int width = 0, height = 0;
    if (h265_) {
        // The conformance window already crops the coded size.
        if (!qyn::ParseH265SpsSize(nal, &width, &height)) return;
    } else {
        if (!qyn::ParseSpsSize(nal, &width, &height)) return;
        if (height == 1088) height = 1080;
    }
    TracePrint("Width = %d, Height = %d\n", width, height);
    SetVideoSize(width, height);
    sizeKnown_ = true;
}

void CRtpReceiver::AppendNal(std::span<const std::uint8_t> nal) {
    if (nal.empty()) return;
    NoteNal(nal);
    // An overflow drops the frame and counts it there.
    if (AppendBytes(kStartCode)) (void)AppendBytes(nal);
}

void CRtpReceiver::HandleH264(std::span<const std::uint8_t> p) {
    const int type = p[0] & 0x1F;
    if (type >= 1 && type <= 23) {
        fragmentOpen_ = false;
        AppendNal(p);
    } else if (type == 24) {  // STAP-A: 16-bit size, then the unit, repeated
        fragmentOpen_ = false;
        std::size_t at = 1;
        while (at + 2 <= p.size()) {
            const std::size_t size = (std::size_t{p[at]} << 8) | p[at + 1];
            at += 2;
            if (size == 0 || at + size > p.size()) {
                ++dropped_;
                return;
            }
            AppendNal(p.subspan(at, size));
            at += size;
        }
    } else if (type == 28) {  // FU-A
        if (p.size() < 3) {
            ++dropped_;
            return;
        }
        const std::uint8_t fu = p[1];
        if (fu & 0x80) {
            const std::uint8_t header = static_cast<std::uint8_t>((p[0] & 0xE0) | (fu & 0x1F));
            NoteNal(std::span(&header, 1));
            if (!AppendBytes(kStartCode) || !AppendBytes(std::span(&header, 1))) return;
            fragmentOpen_ = true;
        } else if (!fragmentOpen_) {
            // Its start was lost: a unit without its head would only
            // confuse the decoder.
            ++dropped_;
            return;
        }
        if (!AppendBytes(p.subspan(2))) return;
        if (fu & 0x40) fragmentOpen_ = false;
    } else {
        TracePrint("#######################无效包。。\n");
        ++dropped_;
    }
}

void CRtpReceiver::HandleH265(std::span<const std::uint8_t> p) {
    if (p.size() < 3) {
        ++dropped_;
        return;
    }
    const int type = (p[0] >> 1) & 0x3F;
    if (type < 48) {
        fragmentOpen_ = false;
        AppendNal(p);
    } else if (type == 48) {  // AP: 16-bit size, then the unit, repeated
        fragmentOpen_ = false;
        std::size_t at = 2;
        while (at + 2 <= p.size()) {
            const std::size_t size = (std::size_t{p[at]} << 8) | p[at + 1];
            at += 2;
            if (size < 2 || at + size > p.size()) {
                ++dropped_;
                return;
            }
            AppendNal(p.subspan(at, size));
            at += size;
        }
    } else if (type == 49) {  // FU
        const std::uint8_t fu = p[2];
        if (fu & 0x80) {
            const std::uint8_t header[2] = {
                static_cast<std::uint8_t>((p[0] & 0x81) | ((fu & 0x3F) << 1)), p[1]};
            NoteNal(header);
            if (!AppendBytes(kStartCode) || !AppendBytes(header)) return;
            fragmentOpen_ = true;
        } else if (!fragmentOpen_) {
            ++dropped_;
            return;
        }
        if (!AppendBytes(p.subspan(3))) return;
        if (fu & 0x40) fragmentOpen_ = false;
    } else {
        TracePrint("#######################无效包。。\n");
        ++dropped_;
    }
}

void CRtpReceiver::HandleJpeg(std::span<const std::uint8_t> payload, std::uint32_t timestamp,
                              bool marker) {
    const std::uint64_t droppedBefore = jpegFrames_.dropped();
    // The marker ends a frame: it goes over at once, each a key frame.
    const bool whole = jpegFrames_.push(payload, timestamp, marker);
    framesDropped_ += jpegFrames_.dropped() - droppedBefore;
    if (!whole) return;
    if (!sizeKnown_) {
        TracePrint("Width = %d, Height = %d\n", jpegFrames_.width(), jpegFrames_.height());
        SetVideoSize(jpegFrames_.width(), jpegFrames_.height());
        sizeKnown_ = true;
    }
    // A frame the player refuses is dropped; the stream goes on.
    (void)InputFrame(jpegFrames_.frame(), true, 0);
    ++framesHanded_;
}

void CRtpReceiver::HandleRtpPacket(std::span<const std::uint8_t> packet, int channel) {
    // A header and two bytes at least: anything shorter is ignored.
    if (packet.size() < kMinPacketBytes) return;
    if (channel & 1) {
        TracePrint("##################### RTCP\n");
        return;
    }
    if (packet.size() < 12 || (packet[0] >> 6) != 2) {
        ++dropped_;
        return;
    }
    // RFC 3550: the payload follows the CSRC list and the header extension;
    // the padding count is the packet's last byte.
    std::size_t begin = 12 + 4 * std::size_t{packet[0] & 0x0Fu};
    if ((packet[0] & 0x10) && packet.size() >= begin + 4) {
        begin += 4 + 4 * ((std::size_t{packet[begin + 2]} << 8) | packet[begin + 3]);
    } else if (packet[0] & 0x10) {
        begin = packet.size() + 1;
    }
    std::size_t end = packet.size();
    if (packet[0] & 0x20) {
        const std::size_t padding = packet.back();
        if (padding == 0 || padding > end) {
            ++dropped_;
            return;
        }
        end -= padding;
    }
    if (begin > end) {
        ++dropped_;
        return;
    }
    const std::span<const std::uint8_t> payload = packet.subspan(begin, end - begin);
    const int payloadType = packet[1] & 0x7F;
    const std::uint32_t timestamp = be32(packet.data() + 4);
    if (payloadType == videoPayloadType_ && jpeg_) {
        HandleJpeg(payload, timestamp, (packet[1] & 0x80) != 0);
    } else if (payloadType == videoPayloadType_) {
        // Packets lost on the way (sequence numbers that jump ahead): the
        // frame they belonged to cannot be whole, unless the last packet
        // ended it and this one starts the next. A number that repeats or
        // goes back is taken as a new count, not as a loss.
        const std::uint16_t sequence = static_cast<std::uint16_t>((packet[2] << 8) | packet[3]);
        const std::uint16_t step = static_cast<std::uint16_t>(sequence - lastVideoSequence_);
        if (haveVideoSequence_ && step > 1 && step < 0x8000) {
            if (lastVideoMarker_ && timestamp != lastVideoTimestamp_) HandOverFrame();
            DropFrame();
        }
        lastVideoSequence_ = sequence;
        haveVideoSequence_ = true;
        lastVideoMarker_ = (packet[1] & 0x80) != 0;
        if (haveVideoTimestamp_ && timestamp != lastVideoTimestamp_) HandOverFrame();
        lastVideoTimestamp_ = timestamp;
        haveVideoTimestamp_ = true;
        if (payload.empty()) return;
        if (h265_)
            HandleH265(payload);
        else
            HandleH264(payload);
    } else if (payloadType == 0 || payloadType == 8) {
        if (haveAudioTimestamp_) {
            audio_.assign(std::begin(kAudioPrefix), std::end(kAudioPrefix));
            audio_.insert(audio_.end(), payload.begin(), payload.end());
            // A frame the player refuses is dropped; the stream goes on.
            (void)InputFrame(audio_, true, 1);
        }
        lastAudioTimestamp_ = timestamp;
        haveAudioTimestamp_ = true;
    } else {
        TracePrint("丢了!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n");
        ++dropped_;
    }
}
