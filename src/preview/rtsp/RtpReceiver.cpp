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
    ssrc_ = 0;
    lastPassed_ = 0;
    countStarts_ = firstCount_ = true;
    held_.clear();
    stray_ = {};
    steps_.clear();
    stepBase_ = stepCount_ = 0;
    innerSteps_.clear();
    innerCounts_ = {};
    stride_ = 1;
    unitDamaged_ = unitSessionStart_ = false;
    unitFirstStep_ = 0;
    pending_.clear();
    pendingBytes_ = 0;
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

void CRtpReceiver::HandOverFrame(std::span<const std::uint8_t> frame, bool key) {
    if (frame.empty()) return;
    if (skipToKey_ && !key) {
        ++framesDropped_;
        return;
    }
    // The decoder must not take this key frame for the next of those it
    // has seen: what came between is lost.
    if (skipToKey_) InputLoss();
    skipToKey_ = false;
    // A frame the player refuses is dropped; the stream goes on.
    (void)InputFrame(frame, key, 0);
    ++framesHanded_;
}

void CRtpReceiver::FinishUnit(std::uint64_t endStep) {
    Unit unit;
    unit.key = key_;
    unit.damaged = unitDamaged_;
    unit.marker = lastVideoMarker_;
    unit.sessionStart = unitSessionStart_;
    if (frame_.size() > 4) unit.firstNal = h265_ ? (frame_[4] >> 1) & 0x3F : frame_[4] & 0x1F;
    unit.firstStep = unitFirstStep_;
    unit.safeUpTo = unitFirstStep_ + 1;
    unit.endStep = endStep;
    unitDamaged_ = false;
    fragmentOpen_ = false;
    if (pending_.empty()) {
        // The common road: judged at once, handed over from the buffer.
        const Verdict verdict = Judge(unit);
        if (verdict != Verdict::kUndecided) {
            Conclude(unit, verdict, frame_);
            frame_.clear();
            key_ = false;
            return;
        }
    }
    unit.bytes.assign(frame_.begin(), frame_.end());
    frame_.clear();
    key_ = false;
    pendingBytes_ += unit.bytes.size();
    pending_.push_back(std::move(unit));
    // Held back too long or too much: the oldest is given up.
    while (pending_.size() > kMaxPendingFrames || pendingBytes_ > kMaxFrameBytes) {
        Conclude(pending_.front(), Verdict::kLost, pending_.front().bytes);
        pendingBytes_ -= pending_.front().bytes.size();
        pending_.pop_front();
    }
    ResolvePending(false);
}

CRtpReceiver::StepState CRtpReceiver::JudgeStep(std::uint64_t index) const {
    if (index >= stepCount_) return StepState::kUndecided;
    const std::uint32_t step = steps_[index - stepBase_];
    // Numbers only go up: a step of one hides nothing.
    if (step == 1) return StepState::kSafe;
    // A new count: what came before it is unknown.
    if (step == 0) return StepState::kLost;
    // A step above one is the stride's only while the steps after it keep
    // to its multiples; a sender counting by one again shows a step of one
    // among them.
    std::size_t after = 0;
    for (std::uint64_t i = index + 1; i < stepCount_; ++i) {
        const std::uint32_t next = steps_[i - stepBase_];
        if (next == 0 || next % step != 0) return StepState::kLost;
        ++after;
        if (after >= kStrideConfirmSteps && step == stride_) return StepState::kSafe;
        if (after > kMaxUndecidedSteps) return StepState::kLost;
    }
    return StepState::kUndecided;
}

CRtpReceiver::Verdict CRtpReceiver::Judge(Unit& unit) const {
    if (unit.damaged) return Verdict::kLost;
    bool undecided = false;
    for (std::uint64_t i = unit.safeUpTo; i < unit.endStep; ++i) {
        const StepState state = JudgeStep(i);
        if (state == StepState::kLost) return Verdict::kLost;
        if (state == StepState::kUndecided) undecided = true;
        if (!undecided) unit.safeUpTo = i + 1;
    }
    // A frame whose last packet carried no marker lost its end with a loss
    // after it.
    if (!unit.marker) {
        const StepState end = JudgeStep(unit.endStep);
        if (end == StepState::kLost) return Verdict::kLost;
        if (end == StepState::kUndecided) undecided = true;
    }
    const StepState entry = unit.sessionStart ? StepState::kSafe : JudgeStep(unit.firstStep);
    if (entry == StepState::kUndecided || undecided) return Verdict::kUndecided;
    return entry == StepState::kLost ? Verdict::kWholeAfterLoss : Verdict::kWhole;
}

void CRtpReceiver::Conclude(const Unit& unit, Verdict verdict,
                            std::span<const std::uint8_t> bytes) {
    if (verdict == Verdict::kWholeAfterLoss) {
        // Whole frames may be lost before it, or its own first packets:
        // only a key frame that opens with its access unit's first NAL
        // unit can follow.
        skipToKey_ = true;
        if (!OpensAccessUnit(unit.firstNal)) verdict = Verdict::kLost;
    }
    if (verdict == Verdict::kLost) {
        if (!bytes.empty() || unit.damaged) ++framesDropped_;
        skipToKey_ = true;
        return;
    }
    HandOverFrame(bytes, unit.key);
}

void CRtpReceiver::ResolvePending(bool force) {
    while (!pending_.empty()) {
        Unit& unit = pending_.front();
        Verdict verdict = Judge(unit);
        if (verdict == Verdict::kUndecided) {
            if (!force) break;
            verdict = Verdict::kLost;
        }
        Conclude(unit, verdict, unit.bytes);
        pendingBytes_ -= unit.bytes.size();
        pending_.pop_front();
    }
}

bool CRtpReceiver::OpensAccessUnit(int firstNal) const {
    // An access unit delimiter, else the parameter set that comes first.
    return h265_ ? firstNal == 35 || firstNal == 32 : firstNal == 9 || firstNal == 7;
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
    if (fragmentOpen_ && (type != 28 || (p.size() >= 2 && (p[1] & 0x80)))) fragmentOpen_ = false;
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
    if (fragmentOpen_ && (type != 49 || (p[2] & 0x80))) fragmentOpen_ = false;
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
        ReceiveVideo(sequence, be32(packet.data() + 8), timestamp, (packet[1] & 0x80) != 0,
                     payload);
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

void CRtpReceiver::ReceiveVideo(std::uint16_t sequence, std::uint32_t ssrc, std::uint32_t timestamp,
                                bool marker, std::span<const std::uint8_t> payload) {
    if (!haveVideoSequence_) {
        haveVideoSequence_ = true;
        ssrc_ = ssrc;
        ReleaseVideo(sequence, timestamp, marker, payload);
        return;
    }
    if (ssrc != ssrc_) {
        ReceiveStray(sequence, ssrc, timestamp, marker, payload);
        return;
    }
    const auto delta =
        static_cast<std::uint16_t>(sequence - static_cast<std::uint16_t>(lastPassed_));
    if (delta >= 1 && delta <= kMaxDropout) {
        stray_.valid = false;
        const std::int64_t number = lastPassed_ + delta;
        if (held_.empty() && delta == 1) {
            ReleaseVideo(number, timestamp, marker, payload);
            return;
        }
        // Early: held until the numbers before it come or the window passes.
        if (!held_.emplace(number, HeldPacket{{payload.begin(), payload.end()}, timestamp, marker})
                 .second) {
            ++dropped_;  // a repeat
            return;
        }
        ReleaseHeld();
        return;
    }
    if (delta == 0 || delta >= 65536 - kMaxMisorder) {
        // Late or a repeat: it never completes, hands over or restarts a
        // unit.
        stray_.valid = false;
        ++dropped_;
        return;
    }
    ReceiveStray(sequence, ssrc, timestamp, marker, payload);
}

void CRtpReceiver::ReceiveStray(std::uint16_t sequence, std::uint32_t ssrc, std::uint32_t timestamp,
                                bool marker, std::span<const std::uint8_t> payload) {
    const auto step = static_cast<std::uint16_t>(sequence - stray_.sequence);
    if (!stray_.valid || ssrc != stray_.ssrc || (step != 1 && step != stride_)) {
        ++dropped_;
        stray_ = {true, ssrc, sequence, {{payload.begin(), payload.end()}, timestamp, marker}};
        return;
    }
    // Two in sequence: the sender counts anew, or a new source took over.
    // What the window holds goes first; the unit being built ends as a loss.
    TracePrint("RTP: sequence numbers start anew at %u\n", unsigned{stray_.sequence});
    while (!held_.empty()) {
        auto node = held_.extract(held_.begin());
        ReleaseVideo(node.key(), node.mapped().timestamp, node.mapped().marker,
                     node.mapped().payload);
    }
    if (haveVideoTimestamp_) {
        DamageUnit();
        FinishUnit(stepCount_);
        haveVideoTimestamp_ = false;
    }
    ResolvePending(true);
    ssrc_ = ssrc;
    countStarts_ = true;
    firstCount_ = false;
    Stray first = std::move(stray_);
    stray_ = {};
    // Any number past the old count with the stray's 16 bits.
    const std::int64_t number = (((lastPassed_ >> 16) + 2) << 16) | first.sequence;
    ReleaseVideo(number, first.packet.timestamp, first.packet.marker, first.packet.payload);
    ReleaseVideo(number + step, timestamp, marker, payload);
}

void CRtpReceiver::ReleaseHeld() {
    while (!held_.empty()) {
        const auto first = held_.begin();
        // Only a step of one leaves no number between for a late packet.
        if (first->first - lastPassed_ != 1 && held_.size() <= kReorderPackets) return;
        auto node = held_.extract(first);
        ReleaseVideo(node.key(), node.mapped().timestamp, node.mapped().marker,
                     node.mapped().payload);
    }
}

void CRtpReceiver::ReleaseVideo(std::int64_t number, std::uint32_t timestamp, bool marker,
                                std::span<const std::uint8_t> payload) {
    steps_.push_back(countStarts_ ? 0 : static_cast<std::uint32_t>(number - lastPassed_));
    ++stepCount_;
    countStarts_ = false;
    lastPassed_ = number;
    AssembleVideo(timestamp, marker, payload);
    if (!pending_.empty()) ResolvePending(false);
    // Steps before the oldest frame not yet judged are done with.
    const std::uint64_t keep = pending_.empty() ? unitFirstStep_ : pending_.front().firstStep;
    while (stepBase_ < keep) {
        steps_.pop_front();
        ++stepBase_;
    }
    // A frame that never ends (one time stamp for ever) is lost long
    // before this; its steps are not kept past it.
    if (pending_.empty() && stepCount_ - unitFirstStep_ > kMaxQueuedPackets) {
        DamageUnit();
        unitFirstStep_ = stepCount_ - 1;
    }
}

void CRtpReceiver::NoteInnerStep(std::uint32_t step) {
    innerSteps_.push_back(step);
    if (step <= kMaxStride) ++innerCounts_[step];
    if (innerSteps_.size() > kStrideSteps) {
        if (innerSteps_.front() <= kMaxStride) --innerCounts_[innerSteps_.front()];
        innerSteps_.pop_front();
    }
    // Only one step can be most of them, and only by being taken again.
    const auto most = [this](std::uint32_t s) {
        return s > 1 && s <= kMaxStride && innerCounts_[s] >= kStrideMinSteps &&
               2u * innerCounts_[s] > innerSteps_.size();
    };
    if (most(stride_)) return;
    const std::uint32_t judged = most(step) ? step : 1;
    if (judged != stride_)
        TracePrint("RTP: the sender counts by %u\n", static_cast<unsigned>(judged));
    stride_ = judged;
}

void CRtpReceiver::AssembleVideo(std::uint32_t timestamp, bool marker,
                                 std::span<const std::uint8_t> payload) {
    const std::uint64_t step = stepCount_ - 1;  // this packet's
    if (!haveVideoTimestamp_ || timestamp != lastVideoTimestamp_) {
        if (haveVideoTimestamp_) FinishUnit(step);
        unitFirstStep_ = step;
        unitSessionStart_ = firstCount_ && steps_.back() == 0;
    } else {
        NoteInnerStep(steps_.back());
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
