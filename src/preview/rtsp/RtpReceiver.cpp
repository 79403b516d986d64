#include "preview/rtsp/RtpReceiver.h"

#include "foundation/system/DebugTrace.h"
#include "preview/decode/BitReader.h"
#include "preview/rtsp/SpsSize.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint8_t kStartCode[4] = {0, 0, 0, 1};
constexpr std::uint8_t kAudioPrefix[4] = {0x00, 0x01, 0xA0, 0x00};

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

// Tells a repeat from a packet of other bytes; a collision only drops a
// packet as a repeat.
std::uint64_t digestOf(std::span<const std::uint8_t> bytes) {
    std::uint64_t h = 0x243F6A8885A308D3ull ^ bytes.size();
    std::size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        std::uint64_t w;
        std::memcpy(&w, bytes.data() + at, 8);
        h = (h ^ w) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
    }
    std::uint64_t w = 0;
    std::memcpy(&w, bytes.data() + at, bytes.size() - at);
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 32);
}

}  // namespace

CRtpReceiver::CRtpReceiver(const MEDIA_PLAY_API& api) : CVideoPlayProc(api) {
    frame_.reserve(kFrameStep);
    passed_.resize(kRememberedNumbers);
}

CRtpReceiver::~CRtpReceiver() {
    Stop();
}

void CRtpReceiver::Start() {
    Stop();
    ClearUnit();
    frameSteps_ = 1;  // the buffer stays; the next growth allocates anew
    jpegFrames_.reset();
    skipToKey_ = fragmentOpen_ = false;
    haveVideoTimestamp_ = haveAudioTimestamp_ = false;
    lastVideoTimestamp_ = lastAudioTimestamp_ = 0;
    haveVideoSequence_ = lastVideoMarker_ = false;
    markersSeen_ = unmarkedNalEnd_ = markersInside_ = false;
    unitTimestamp_ = unitStep_ = 0;
    recentUnits_.clear();
    ssrc_ = 0;
    lastPassed_ = 0;
    gapPending_ = false;
    held_.clear();
    probation_ = {};
    std::fill(passed_.begin(), passed_.end(), Passed{});
    unitSerial_ = 0;
    unitStartKnown_ = true;
    unitDamaged_ = unitHasSlice_ = false;
    for (auto& sets : parameterSets_) sets.clear();
    for (auto& sets : describedSets_) sets.clear();
    countAnew_ = false;
    waiting_.clear();
    prefix_.clear();
    sizeKnown_ = false;
    overflow_ = false;
    // Without a port the frames are refused; where the port is made says so.
    (void)OpenStream();
    {
        qyn::LockGuard guard(listLock_);
        packets_.clear();
        queuedBytes_ = 0;
        setsFromDescription_.clear();
        describedSetsNew_ = false;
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

void CRtpReceiver::SetParameterSets(std::vector<std::vector<std::uint8_t>> sets) {
    qyn::LockGuard guard(listLock_);
    setsFromDescription_ = std::move(sets);
    describedSetsNew_ = true;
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
    NoteLoss();
}

void CRtpReceiver::DamageUnit() {
    ClearUnit();
    unitDamaged_ = true;
}

void CRtpReceiver::ClearUnit() {
    frame_.clear();
    nalRefs_.clear();
    sliceNoted_ = false;
    unitDamaged_ = false;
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

void CRtpReceiver::TakeDescribedParameterSets() {
    std::vector<Bytes> sets;
    {
        qyn::LockGuard guard(listLock_);
        sets.swap(setsFromDescription_);
    }
    std::array<std::vector<Bytes>, 3> byRank;
    for (Bytes& set : sets) {
        if (set.empty() || set.size() > kMaxParameterSetBytes || (set[0] & 0x80)) continue;
        const int type = h265_ ? (set[0] >> 1) & 0x3F : set[0] & 0x1F;
        const int rank = ParameterSetRank(type);
        if (rank < 0 || byRank[rank].size() >= kMaxParameterSets) continue;
        if (rank == 1) NoteSize(set);
        byRank[rank].push_back(std::move(set));
    }
    for (std::size_t r = 0; r < byRank.size(); ++r) {
        if (byRank[r].empty()) continue;
        parameterSets_[r] = byRank[r];
        describedSets_[r] = std::move(byRank[r]);
    }
}

void CRtpReceiver::ReceiveVideo(std::uint16_t sequence, std::uint32_t ssrc, std::uint32_t timestamp,
                                bool marker, std::span<const std::uint8_t> payload,
                                std::uint64_t digest) {
    if (describedSetsNew_.exchange(false)) TakeDescribedParameterSets();
    if (!haveVideoSequence_) {
        haveVideoSequence_ = true;
        ssrc_ = ssrc;
        Pass((std::int64_t{1} << 32) | sequence, timestamp, marker, payload, digest, true);
        return;
    }
    if (probation_.valid) {
        Probation probation = std::move(probation_);
        probation_ = {};
        // The next packet follows it: the sender's own (RFC 3550 A.1's
        // two packets in sequence); this packet is then one step on. Of the
        // source's own time stamps, the run must not go back in them: old
        // packets sent again are dropped, and a run that goes on long is
        // a sender counting anew.
        const bool follows = ssrc == probation.ssrc &&
                             sequence == static_cast<std::uint16_t>(probation.sequence + 1);
        const bool fits =
            ssrc != ssrc_ || (FitsStream(probation.packet.timestamp) && FitsStream(timestamp));
        if (follows && (fits || probation.run + 1 >= kMisfitRun)) {
            // A long run is the sender's: its time stamps are the stream's.
            if (!fits) recentUnits_.clear();
            Confirm(probation);
        } else if (follows) {
            ++dropped_;
            const int run = probation.run + 1;
            Probe(probation.newCount, probation.number + 1, sequence, ssrc, timestamp, marker,
                  payload, digest);
            probation_.run = run;
            return;
        } else {
            ++dropped_;  // a stray
        }
    }
    if (ssrc != ssrc_) {
        Probe(true, 0, sequence, ssrc, timestamp, marker, payload, digest);
        return;
    }
    const auto delta =
        static_cast<std::uint16_t>(sequence - static_cast<std::uint16_t>(lastPassed_));
    if (delta >= 1 && delta <= kReorderPackets + 1) {
        const std::int64_t number = lastPassed_ + delta;
        if (delta == 1 && held_.empty()) {
            Pass(number, timestamp, marker, payload, digest, false);
            return;
        }
        const auto [at, fresh] = held_.try_emplace(number);
        if (!fresh) {
            // A repeat is dropped; two packets of one number lose it, and
            // a run of them is a sender counting anew.
            if (at->second.digest == digest) {
                ++dropped_;
                return;
            }
            at->second.conflict = true;
            Probe(true, 0, sequence, ssrc, timestamp, marker, payload, digest);
            return;
        }
        at->second = HeldPacket{{payload.begin(), payload.end()}, timestamp, marker, digest, false};
        ReleaseHeld();
        return;
    }
    if (delta == 0 || delta > 65536 - kMaxMisorder) {
        ReceiveBehind(lastPassed_ - (delta == 0 ? 0 : 65536 - delta), sequence, ssrc, timestamp,
                      marker, payload, digest);
        return;
    }
    if (delta < kMaxDropout) {
        Probe(false, lastPassed_ + delta, sequence, ssrc, timestamp, marker, payload, digest);
        return;
    }
    // Far away: a repeat of a number still remembered is dropped, any
    // other packet may start a new count.
    const std::int64_t back = lastPassed_ - (65536 - delta);
    const Passed& known = passed_[static_cast<std::size_t>(back) % kRememberedNumbers];
    if (known.number == back && !known.poisoned && known.digest == digest) {
        ++dropped_;
        return;
    }
    Probe(true, 0, sequence, ssrc, timestamp, marker, payload, digest);
}

void CRtpReceiver::ReceiveBehind(std::int64_t number, std::uint16_t sequence, std::uint32_t ssrc,
                                 std::uint32_t timestamp, bool marker,
                                 std::span<const std::uint8_t> payload, std::uint64_t digest) {
    Passed& known = passed_[static_cast<std::size_t>(number) % kRememberedNumbers];
    if (known.number != number || known.digest == digest) {
        // Late (its number was lost, or is before the count) or a repeat.
        ++dropped_;
        return;
    }
    // Other bytes than those passed on under its number: the unit they are
    // in is lost while it is being built; followed in sequence, the sender
    // counts anew from it.
    known.poisoned = true;
    // The unit it is in, and the one whose start it vouched for.
    if (haveVideoTimestamp_ && (known.unit == unitSerial_ || unitFirstNumber_ == number + 1))
        DamageUnit();
    for (Prefix& p : prefix_)
        if (p.number == number) p.poisoned = true;
    for (Waiting& w : waiting_) {
        if (w.loss || (w.next != number && w.unit != known.unit)) continue;
        // The unit holds it, or ended where this number began another: it
        // is lost, in its place.
        w = Waiting{{}, false, true, 0, -1};
        ++framesDropped_;
    }
    Probe(true, 0, sequence, ssrc, timestamp, marker, payload, digest);
}

void CRtpReceiver::Probe(bool newCount, std::int64_t number, std::uint16_t sequence,
                         std::uint32_t ssrc, std::uint32_t timestamp, bool marker,
                         std::span<const std::uint8_t> payload, std::uint64_t digest) {
    probation_ = {true,
                  newCount,
                  ssrc,
                  sequence,
                  number,
                  1,
                  HeldPacket{{payload.begin(), payload.end()}, timestamp, marker, digest}};
}

void CRtpReceiver::Confirm(Probation& probation) {
    if (!probation.newCount) {
        // The numbers before it are lost: what the window holds goes first.
        while (!held_.empty()) {
            auto node = held_.extract(held_.begin());
            Pass(node.key(), node.mapped(), false);
        }
        Pass(probation.number, probation.packet, false);
        return;
    }
    // A restart, or a new source: the unit being built ends as a loss, and
    // so does what the old count held.
    TracePrint("RTP: sequence numbers start anew at %u\n", unsigned{probation.sequence});
    dropped_ += held_.size();
    held_.clear();
    if (!prefix_.empty()) ReplayPrefix(true);
    ReleaseWaiting(0, true);
    EndUnitAsLoss();
    unitStep_ = 0;
    recentUnits_.clear();
    // Another source's parameter sets may be others: only the
    // description's are known until it sends its own. The same source
    // keeps its own (its first unit may have been their only carrier).
    if (probation.ssrc != ssrc_) {
        parameterSets_ = describedSets_;
        markersSeen_ = unmarkedNalEnd_ = markersInside_ = false;
    }
    ssrc_ = probation.ssrc;
    gapPending_ = false;
    countAnew_ = true;
    Pass((((lastPassed_ >> 16) + 2) << 16) | probation.sequence, probation.packet, true);
}

void CRtpReceiver::ReleaseHeld() {
    while (!held_.empty() && held_.begin()->first == lastPassed_ + 1) {
        auto node = held_.extract(held_.begin());
        Pass(node.key(), node.mapped(), false);
    }
}

void CRtpReceiver::Pass(std::int64_t number, const HeldPacket& packet, bool countStarts) {
    if (packet.conflict) {
        // Which of its packets was the sender's is unknown: it is lost.
        lastPassed_ = number;
        gapPending_ = true;
        passed_[static_cast<std::size_t>(number) % kRememberedNumbers] = {number, 0, unitSerial_,
                                                                          true};
        return;
    }
    Pass(number, packet.timestamp, packet.marker, packet.payload, packet.digest, countStarts);
}

void CRtpReceiver::Pass(std::int64_t number, std::uint32_t timestamp, bool marker,
                        std::span<const std::uint8_t> payload, std::uint64_t digest,
                        bool countStarts) {
    ReleaseWaiting(number);
    const bool gap = !countStarts && (number != lastPassed_ + 1 || gapPending_);
    gapPending_ = false;
    lastPassed_ = number;
    passing_ = number;
    AssembleVideo(number, timestamp, marker, payload, digest, gap, countStarts);
}

void CRtpReceiver::AssembleVideo(std::int64_t number, std::uint32_t timestamp, bool marker,
                                 std::span<const std::uint8_t> payload, std::uint64_t digest,
                                 bool gap, bool countStarts) {
    // Parameter sets or SEI after a slice, nothing vouching for the
    // picture's end before them: they begin a new picture only if a first
    // slice follows them (some senders repeat parameter sets before every
    // slice of a key picture).
    const Lead lead = LeadOf(payload);
    const bool ahead = !gap && !countStarts && lead.prefix;
    if (!prefix_.empty()) {
        if (ahead && timestamp == prefix_.front().timestamp && prefix_.size() < kMaxHeldPrefix) {
            HoldPrefix(number, timestamp, marker, payload, digest);
            return;
        }
        ReplayPrefix(gap || countStarts || lead.opens);
        passing_ = number;
    } else if (ahead && haveVideoTimestamp_ && unitHasSlice_ && timestamp == unitTimestamp_ &&
               !(lastVideoMarker_ && MarkersTrusted())) {
        HoldPrefix(number, timestamp, marker, payload, digest);
        return;
    }
    Assemble(timestamp, marker, payload, gap, countStarts, false);
    passed_[static_cast<std::size_t>(number) % kRememberedNumbers] = {number, digest, unitSerial_,
                                                                      false};
}

void CRtpReceiver::HoldPrefix(std::int64_t number, std::uint32_t timestamp, bool marker,
                              std::span<const std::uint8_t> payload, std::uint64_t digest) {
    prefix_.push_back({number, timestamp, marker, {payload.begin(), payload.end()}, digest, false});
    passed_[static_cast<std::size_t>(number) % kRememberedNumbers] = {number, digest, unitSerial_,
                                                                      false};
}

void CRtpReceiver::ReplayPrefix(bool begins) {
    std::vector<Prefix> held;
    held.swap(prefix_);
    for (const Prefix& p : held) {
        passing_ = p.number;
        // After the first, the others go on in the unit it began.
        Assemble(p.timestamp, p.marker, p.payload, false, false, !begins);
        passed_[static_cast<std::size_t>(p.number) % kRememberedNumbers] = {
            p.number, p.digest, unitSerial_, p.poisoned};
        if (p.poisoned) DamageUnit();
    }
}

void CRtpReceiver::Assemble(std::uint32_t timestamp, bool marker,
                            std::span<const std::uint8_t> payload, bool gap, bool countStarts,
                            bool stays) {
    const Lead lead = LeadOf(payload);
    // The codec says a new picture begins (NAL units before a slice carry
    // their picture's time stamp).
    const bool begun = !frame_.empty() || unitDamaged_;
    const bool begins = (unitHasSlice_ && lead.opens) || (lead.delimiter && begun) ||
                        (!unitHasSlice_ && begun && lead.opens && timestamp != unitTimestamp_);
    if (countStarts || !haveVideoTimestamp_) {
        // A session's first packet is taken for a unit's first; where a
        // count starts anew, its first packets may be lost.
        if (haveVideoTimestamp_) EndUnitAsLoss();
        StartUnit(timestamp, countStarts ? !countAnew_ : !gap);
    } else if (!gap) {
        // Or the marker and the time stamp do, and the codec does not say
        // the picture goes on.
        const bool hinted =
            unitHasSlice_ && lastVideoMarker_ && timestamp != unitTimestamp_ && !lead.continues;
        if (!stays && (begins || hinted)) {
            // From a sender that marks, a picture ends with its marker; one
            // without was cut short. Where the marker and the codec agree,
            // the unit goes over at once.
            FinishUnit(lastVideoMarker_ || !markersSeen_, lastVideoMarker_);
            StartUnit(timestamp, true);
        } else {
            // A marker inside a picture: the sender marks NAL units.
            if (lead.continues) markersInside_ = markersInside_ || lastVideoMarker_;
            // A picture's packets share its time stamp: one that changes
            // where no picture begins is no sender to follow.
            if (unitHasSlice_ && timestamp != unitTimestamp_) DamageUnit();
        }
    } else if (unitHasSlice_ && lastVideoMarker_ && MarkersTrusted() &&
               (begins || timestamp != unitTimestamp_)) {
        // The marker vouches for the unit's end, and the codec or the time
        // stamp agree: what is lost was the next.
        FinishUnit(true, true);
        StartUnit(timestamp, false);
        if (!lead.opens) DamageUnit();
    } else if (begins || timestamp != unitTimestamp_) {
        // Nothing tells which unit the lost packets belonged to: the one
        // before loses them as well as the one they began.
        DamageUnit();
        FinishUnit(false, false);
        StartUnit(timestamp, false);
        if (!lead.opens) DamageUnit();
    } else {
        DamageUnit();  // a packet of it is lost
    }
    lastVideoTimestamp_ = timestamp;
    lastVideoMarker_ = marker;
    markersSeen_ = markersSeen_ || marker;
    unmarkedNalEnd_ = unmarkedNalEnd_ || (lead.endsNal && !marker);
    const bool hadSlice = unitHasSlice_;
    unitHasSlice_ = unitHasSlice_ || lead.slice;
    if (!payload.empty()) {
        if (h265_)
            HandleH265(payload);
        else
            HandleH264(payload);
    }
    // The picture's time stamp is its slices' (parameter sets before them
    // may come under another).
    if (!hadSlice && unitHasSlice_) unitTimestamp_ = timestamp;
}

void CRtpReceiver::StartUnit(std::uint32_t timestamp, bool startKnown) {
    // The smallest step forward between units is the frame interval, which
    // B-frames and two pictures under one time stamp leave as it is.
    const auto step = static_cast<std::int32_t>(timestamp - unitTimestamp_);
    if (haveVideoTimestamp_ && step > 0 &&
        (unitStep_ == 0 || static_cast<std::uint32_t>(step) < unitStep_))
        unitStep_ = static_cast<std::uint32_t>(step);
    ++unitSerial_;
    unitFirstNumber_ = passing_;
    // After a loss, or where a count starts anew, the unit's first packets
    // may be lost: only a key unit from its first slice on can go over.
    unitStartKnown_ = startKnown;
    countAnew_ = false;
    haveVideoTimestamp_ = true;
    unitTimestamp_ = timestamp;
    unitHasSlice_ = false;
}

bool CRtpReceiver::FitsStream(std::uint32_t timestamp) const {
    // 90 kHz, as RFC 6184 and RFC 7798 ask; no finer step than 60 frames a
    // second is trusted.
    constexpr std::uint32_t kMinStep = 1500;
    constexpr std::uint32_t kUnknownStep = 3600;
    const std::uint32_t step = std::max(unitStep_ == 0 ? kUnknownStep : unitStep_, kMinStep);
    const auto allowed = static_cast<std::int64_t>(kReorderPackets) * step;
    return recentUnits_.empty() ||
           std::any_of(recentUnits_.begin(), recentUnits_.end(), [&](std::uint32_t recent) {
               return static_cast<std::int32_t>(timestamp - recent) >= -allowed;
           });
}

CRtpReceiver::Lead CRtpReceiver::LeadOf(std::span<const std::uint8_t> p) const {
    const std::size_t head = h265_ ? 2 : 1;
    if (p.size() < head + 1) return {};
    const int type = h265_ ? (p[0] >> 1) & 0x3F : p[0] & 0x1F;
    if (type == (h265_ ? 49 : 28)) {
        // A fragment: its start tells, the others carry an open unit on.
        const int inner = h265_ ? p[2] & 0x3F : p[1] & 0x1F;
        Lead lead;
        if (p[head] & 0x80) {
            lead = LeadOfNal(inner, p.subspan(head + 1));
            lead.prefix = false;  // held whole only
        } else {
            lead.slice = h265_ ? inner < 32 : inner >= 1 && inner <= 5;
            lead.continues = fragmentOpen_;
        }
        lead.endsNal = (p[head] & 0x40) != 0;
        return lead;
    }
    if (type != (h265_ ? 48 : 24)) {
        // Payload structures not taken (STAP-B, MTAP, FU-B, PACI) tell nothing.
        if (h265_ ? type >= 48 : type == 0 || type > 23) return {};
        Lead lead = LeadOfNal(type, p.subspan(head));
        lead.endsNal = true;
        return lead;
    }
    // An aggregate: its first unit tells; after parameter sets or SEI, its
    // first slice does.
    Lead lead;
    bool first = true;
    for (std::size_t at = head; at + 2 < p.size();) {
        const std::size_t size = (std::size_t{p[at]} << 8) | p[at + 1];
        const std::span<const std::uint8_t> nal =
            p.subspan(at + 2, std::min(size, p.size() - at - 2));
        at += 2 + size;
        if (nal.size() < head) break;
        const Lead one = LeadOfNal(h265_ ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F, nal.subspan(head));
        if (first) {
            lead = one;
            first = false;
            if (!lead.prefix) break;
        } else if (one.slice || one.delimiter) {
            lead = one;
            break;
        }
    }
    lead.endsNal = true;
    return lead;
}

CRtpReceiver::Lead CRtpReceiver::LeadOfNal(int type, std::span<const std::uint8_t> rest) const {
    // The slice header's first bit: first_slice_segment_in_pic_flag, or
    // first_mb_in_slice's ue(v) code for 0.
    const bool first = !rest.empty() && (rest[0] & 0x80);
    Lead lead;
    if (h265_) {
        lead.slice = type < 32;
        lead.delimiter = type == 35;
        lead.prefix = (type >= 32 && type <= 34) || type == 39 || (type >= 41 && type <= 44);
        lead.opens = lead.slice ? first : lead.delimiter || lead.prefix;
    } else {
        lead.slice = type >= 1 && type <= 5;
        lead.delimiter = type == 9;
        lead.prefix = type == 6 || type == 7 || type == 8 || (type >= 14 && type <= 18);
        lead.opens = type == 1 || type == 2 || type == 5 ? first : lead.delimiter || lead.prefix;
    }
    lead.continues = !lead.opens;
    return lead;
}

void CRtpReceiver::EndUnitAsLoss() {
    if (haveVideoTimestamp_) {
        // One whose end a marker vouched for is whole still.
        const bool ended = unitHasSlice_ && lastVideoMarker_ && MarkersTrusted();
        if (!ended) DamageUnit();
        FinishUnit(ended, true);
        haveVideoTimestamp_ = false;
    }
    NoteLoss();
}

void CRtpReceiver::FinishUnit(bool endKnown, bool byMarker) {
    if (!nalRefs_.empty() && nalRefs_.back().end == 0) nalRefs_.back().end = frame_.size();
    // Numbers lost just before it may have been whole units.
    if (!unitStartKnown_) NoteLoss();
    if (!unitHasSlice_ && !unitDamaged_) {
        // Delimiters and the like alone show nothing, and lose nothing.
        if (endKnown) KeepParameterSets();
        ClearUnit();
        return;
    }
    // A fragmented NAL unit left open lost its end.
    const bool whole = !unitDamaged_ && endKnown && !fragmentOpen_;
    if (whole) KeepParameterSets();
    if (whole) {
        recentUnits_.push_back(unitTimestamp_);
        if (recentUnits_.size() > kRecentUnits) recentUnits_.pop_front();
    }
    const bool key = whole && IsKeyUnit();
    if (!whole) {
        if (!frame_.empty() || unitDamaged_) ++framesDropped_;
        NoteLoss();
    } else {
        bool lacks = false;
        for (int rank = h265_ ? 0 : 1; key && rank < 3; ++rank) {
            lacks = lacks || std::none_of(nalRefs_.begin(), nalRefs_.end(), [&](const NalRef& r) {
                        return ParameterSetRank(r.type) == rank;
                    });
        }
        // Ended by the next number's packet, it waits while another packet
        // of that number could still come.
        waiting_.push_back({lacks ? WithParameterSets() : frame_, key, false, unitSerial_,
                            byMarker ? -1 : passing_});
        ReleaseWaiting(passing_);
    }
    ClearUnit();
}

void CRtpReceiver::NoteLoss() {
    if (waiting_.empty())
        skipToKey_ = true;
    else
        waiting_.push_back({{}, false, true, 0, -1});
}

void CRtpReceiver::ReleaseWaiting(std::int64_t number, bool all) {
    while (!waiting_.empty()) {
        const Waiting& front = waiting_.front();
        if (!all && !front.loss && front.next >= 0 &&
            number <= front.next + static_cast<std::int64_t>(kReorderPackets))
            return;
        const Waiting unit = std::move(waiting_.front());
        waiting_.pop_front();
        if (unit.loss)
            skipToKey_ = true;
        else
            HandOverFrame(unit.frame, unit.key);
    }
}

int CRtpReceiver::ParameterSetRank(int type) const {
    if (h265_) return type >= 32 && type <= 34 ? type - 32 : -1;
    return type == 7 ? 1 : type == 8 ? 2 : -1;
}

bool CRtpReceiver::IsKeyUnit() const {
    const auto isSlice = [this](int type) { return h265_ ? type < 32 : type >= 1 && type <= 5; };
    const auto slice = std::find_if(nalRefs_.begin(), nalRefs_.end(),
                                    [&](const NalRef& r) { return isSlice(r.type); });
    if (slice == nalRefs_.end()) return false;
    const std::span<const std::uint8_t> nal(frame_.data() + slice->begin,
                                            slice->end - slice->begin);
    if (h265_) {
        // An IRAP picture, from its first slice segment.
        if (slice->type < 16 || slice->type > 23 || nal.size() < 3 || !(nal[2] & 0x80))
            return false;
    } else {
        // An IDR picture, or one after a recovery point, from its first
        // slice (first_mb_in_slice 0).
        if (nal.size() < 2 || !(nal[1] & 0x80)) return false;
        const bool recovery = std::any_of(nalRefs_.begin(), slice, [this](const NalRef& r) {
            return r.type == 6 &&
                   qyn::H264SeiHasRecoveryPoint({frame_.data() + r.begin, frame_.data() + r.end});
        });
        if (slice->type != 5 && !recovery) return false;
    }
    for (int rank = h265_ ? 0 : 1; rank < 3; ++rank) {
        const bool inBand = std::any_of(nalRefs_.begin(), nalRefs_.end(), [&](const NalRef& r) {
            return ParameterSetRank(r.type) == rank;
        });
        if (!inBand && parameterSets_[rank].empty()) return false;
    }
    return true;
}

void CRtpReceiver::KeepParameterSets() {
    std::array<std::vector<Bytes>, 3> byRank;
    std::array<bool, 3> carried{};
    for (const NalRef& r : nalRefs_) {
        const int rank = ParameterSetRank(r.type);
        if (rank < 0) continue;
        carried[rank] = true;
        if (r.end - r.begin <= kMaxParameterSetBytes && byRank[rank].size() < kMaxParameterSets)
            byRank[rank].emplace_back(frame_.begin() + static_cast<long>(r.begin),
                                      frame_.begin() + static_cast<long>(r.end));
    }
    for (std::size_t r = 0; r < byRank.size(); ++r)
        if (carried[r]) parameterSets_[r] = std::move(byRank[r]);
}

CRtpReceiver::Bytes CRtpReceiver::WithParameterSets() const {
    // Each kind the unit lacks goes after its delimiter and the parameter
    // sets it has of the kinds before, ahead of its first slice.
    const int aud = h265_ ? 35 : 9;
    const auto slice = std::find_if(nalRefs_.begin(), nalRefs_.end(), [this](const NalRef& r) {
        return h265_ ? r.type < 32 : r.type >= 1 && r.type <= 5;
    });
    std::vector<std::pair<std::size_t, int>> inserts;  // offset, rank
    for (int rank = h265_ ? 0 : 1; rank < 3; ++rank) {
        if (std::any_of(nalRefs_.begin(), nalRefs_.end(),
                        [&](const NalRef& r) { return ParameterSetRank(r.type) == rank; }))
            continue;
        std::size_t at = 0;
        for (auto r = nalRefs_.begin(); r != slice; ++r) {
            const int own = ParameterSetRank(r->type);
            if (r->type == aud || (own >= 0 && own <= rank)) at = std::max(at, r->end);
        }
        inserts.emplace_back(at, rank);
    }
    std::stable_sort(inserts.begin(), inserts.end());
    Bytes out;
    out.reserve(frame_.size() + 512);
    std::size_t from = 0;
    for (const auto& [at, rank] : inserts) {
        out.insert(out.end(), frame_.begin() + static_cast<long>(from),
                   frame_.begin() + static_cast<long>(at));
        for (const Bytes& set : parameterSets_[static_cast<std::size_t>(rank)]) {
            out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
            out.insert(out.end(), set.begin(), set.end());
        }
        from = at;
    }
    out.insert(out.end(), frame_.begin() + static_cast<long>(from), frame_.end());
    return out;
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
    const int type = h265_ ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
    const bool slice = h265_ ? type < 32 : type >= 1 && type <= 5;
    unitHasSlice_ = unitHasSlice_ || slice;
    if (unitDamaged_) return;
    if (!nalRefs_.empty() && nalRefs_.back().end == 0) nalRefs_.back().end = frame_.size();
    const int rank = ParameterSetRank(type);
    const bool told = rank >= 0 || (h265_ ? type == 35 || type == 39 : type == 9 || type == 6) ||
                      (slice && !sliceNoted_);
    sliceNoted_ = sliceNoted_ || slice;
    // Its start code comes first.
    if (told && nalRefs_.size() < kMaxNalRefs) nalRefs_.push_back({type, frame_.size() + 4, 0});
    if (rank == 1) NoteSize(nal);
}

void CRtpReceiver::NoteSize(std::span<const std::uint8_t> sps) {
    if (sizeKnown_) return;
    int width = 0, height = 0;
    if (h265_) {
        // The conformance window already crops the coded size.
        if (!qyn::ParseH265SpsSize(sps, &width, &height)) return;
    } else {
        if (!qyn::ParseSpsSize(sps, &width, &height)) return;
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
    if (fragmentOpen_ && (type != 28 || (p.size() >= 2 && (p[1] & 0x80)))) DamageUnit();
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
    if (fragmentOpen_ && (type != 49 || (p[2] & 0x80))) DamageUnit();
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
        ReceiveVideo(sequence, be32(packet.data() + 8), timestamp, (packet[1] & 0x80) != 0, payload,
                     digestOf(packet));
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
