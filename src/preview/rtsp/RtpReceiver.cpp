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

// Tells a resent packet from another one under the same number.
std::uint64_t packetHash(std::span<const std::uint8_t> payload, std::uint32_t timestamp,
                         bool marker) {
    std::uint64_t h = 0xcbf29ce484222325ull ^ (std::uint64_t{timestamp} << 1) ^ (marker ? 1 : 0);
    for (std::uint8_t b : payload) h = (h ^ b) * 0x100000001b3ull;
    return h;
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
    nextSequence_ = 0;
    numbersMove_ = false;
    held_.clear();
    seen_ = {};
    unitDamaged_ = unitBroken_ = false;
    unitGaps_ = unitSteps_ = 0;
    numbersCount_ = true;
    wholeGaps_ = wholeSteps_ = 0;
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
    DamageUnit();
    skipToKey_ = true;
}

void CRtpReceiver::DamageUnit() {
    unitDamaged_ = true;
    frame_.clear();
    key_ = false;
    fragmentOpen_ = false;
}

void CRtpReceiver::FinishUnit() {
    // A fragment without its start or end: lost packets where numbers do
    // not tell, else the sender's own fault, which drops only the fragment.
    const bool broken = unitBroken_ || fragmentOpen_;
    bool whole = !unitDamaged_;
    if (unitGaps_ > 0) {
        // Skipped numbers in a unit whose fragments all closed and whose
        // marker ended it: lost packets, unless the sender skips numbers
        // as a rule (it does when such gaps are not rare).
        const bool closed = whole && !broken && lastVideoMarker_;
        if (closed) {
            wholeGaps_ += static_cast<std::uint64_t>(unitGaps_);
            wholeSteps_ += static_cast<std::uint64_t>(unitSteps_);
            if (numbersCount_ && wholeGaps_ >= 3 && wholeGaps_ * 16 > wholeSteps_) {
                TracePrint("RTP: the sender skips sequence numbers; frames are judged whole\n");
                numbersCount_ = false;
            }
        }
        whole = closed && !numbersCount_;
    } else if (!numbersCount_) {
        whole = whole && !broken;
    } else if (whole) {
        wholeSteps_ += static_cast<std::uint64_t>(unitSteps_);
    }
    if (whole) {
        HandOverFrame();
    } else {
        if (!frame_.empty() || unitDamaged_) ++framesDropped_;
        frame_.clear();
        key_ = false;
        skipToKey_ = true;
    }
    unitDamaged_ = unitBroken_ = false;
    fragmentOpen_ = false;
    unitGaps_ = unitSteps_ = 0;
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
    if (unitDamaged_) return false;  // dropped at its end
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
    // A unit that comes while a fragmented one is open: the open one's end
    // was lost.
    if (fragmentOpen_ && (type != 28 || (p.size() >= 2 && (p[1] & 0x80)))) {
        unitBroken_ = true;
        fragmentOpen_ = false;
    }
    if (type >= 1 && type <= 23) {
        AppendNal(p);
    } else if (type == 24) {  // STAP-A: 16-bit size, then the unit, repeated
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
            // confuse the decoder, and the frame is not whole.
            ++dropped_;
            unitBroken_ = true;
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
    if (fragmentOpen_ && (type != 49 || (p[2] & 0x80))) {
        unitBroken_ = true;
        fragmentOpen_ = false;
    }
    if (type < 48) {
        AppendNal(p);
    } else if (type == 48) {  // AP: 16-bit size, then the unit, repeated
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
            unitBroken_ = true;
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
        const std::uint16_t sequence = static_cast<std::uint16_t>((packet[2] << 8) | packet[3]);
        ReceiveVideo(sequence, timestamp, (packet[1] & 0x80) != 0, payload);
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

void CRtpReceiver::ReceiveVideo(std::uint16_t sequence, std::uint32_t timestamp, bool marker,
                                std::span<const std::uint8_t> payload) {
    if (!haveVideoSequence_) {
        haveVideoSequence_ = true;
        nextSequence_ = sequence;
    }
    const int distance = static_cast<std::int16_t>(
        static_cast<std::uint16_t>(sequence - static_cast<std::uint16_t>(nextSequence_)));
    if (distance == 0) {
        ReleaseVideo(sequence, timestamp, marker, payload, false);
        ++nextSequence_;
        ReleaseHeld(false);
        return;
    }
    if (distance > 0 && distance <= kMaxSequenceJump) {
        // Early: held until the numbers before it come or the window passes.
        const std::int64_t at = nextSequence_ + distance;
        if (held_.count(at)) {
            ++dropped_;  // a repeat
            return;
        }
        held_[at] = {{payload.begin(), payload.end()}, timestamp, marker};
        while (held_.size() > kReorderPackets) GiveUpMissing();
        return;
    }
    if (distance < 0 && -distance <= static_cast<int>(seen_.size()) && numbersMove_) {
        // Late: a number given up, or a repeat, is dropped; it never
        // completes, hands over or restarts a unit. (Numbers that never
        // moved count nothing.)
        const SeenNumber& seen = seen_[sequence % seen_.size()];
        if (seen.sequence == sequence &&
            (seen.state == 2 ||
             (seen.state == 1 && seen.hash == packetHash(payload, timestamp, marker)))) {
            ++dropped_;
            return;
        }
    }
    // A number far from the expected one (as RFC 3550's dropout limit), or
    // one passed on before with other contents: the sender counts anew.
    while (!held_.empty()) GiveUpMissing();
    nextSequence_ = sequence;
    ReleaseVideo(sequence, timestamp, marker, payload, false);
    ++nextSequence_;
}

void CRtpReceiver::GiveUpMissing() {
    if (held_.empty()) return;
    const std::int64_t first = held_.begin()->first;
    for (std::int64_t n = std::max(nextSequence_, first - static_cast<std::int64_t>(seen_.size()));
         n < first; ++n) {
        const auto sequence = static_cast<std::uint16_t>(n);
        seen_[sequence % seen_.size()] = {sequence, 2, 0};
    }
    nextSequence_ = first;
    ReleaseHeld(true);
}

void CRtpReceiver::ReleaseHeld(bool gap) {
    while (!held_.empty() && held_.begin()->first == nextSequence_) {
        auto node = held_.extract(held_.begin());
        const HeldPacket& p = node.mapped();
        ReleaseVideo(static_cast<std::uint16_t>(nextSequence_), p.timestamp, p.marker, p.payload,
                     gap);
        gap = false;
        ++nextSequence_;
    }
}

void CRtpReceiver::ReleaseVideo(std::uint16_t sequence, std::uint32_t timestamp, bool marker,
                                std::span<const std::uint8_t> payload, bool gap) {
    if (haveVideoTimestamp_ && sequence != lastReleased_) numbersMove_ = true;
    lastReleased_ = sequence;
    seen_[sequence % seen_.size()] = {sequence, 1, packetHash(payload, timestamp, marker)};
    AssembleVideo(timestamp, marker, payload, gap);
}

void CRtpReceiver::AssembleVideo(std::uint32_t timestamp, bool marker,
                                 std::span<const std::uint8_t> payload, bool gap) {
    if (haveVideoTimestamp_ && timestamp != lastVideoTimestamp_) {
        // Numbers skipped where the last packet did not end its unit: that
        // unit's end was lost.
        if (gap && !lastVideoMarker_) DamageUnit();
        FinishUnit();
        // Numbers skipped between units: whole units may be lost.
        if (gap && numbersCount_) skipToKey_ = true;
    } else if (haveVideoTimestamp_) {
        ++(gap ? unitGaps_ : unitSteps_);
    }
    lastVideoTimestamp_ = timestamp;
    haveVideoTimestamp_ = true;
    lastVideoMarker_ = marker;
    if (payload.empty()) return;
    if (h265_)
        HandleH265(payload);
    else
        HandleH264(payload);
}
