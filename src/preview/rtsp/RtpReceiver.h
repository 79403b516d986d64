// Turns the RTP packets of an RTSP connection into frames for the player
// port: the receive thread queues whole interleaved packets; a packet thread
// of the receiver's own takes them apart (H.264 by RFC 6184, H.265 by RFC
// 7798, G.711 audio packet by packet) and hands each video frame over when
// the next frame's first packet arrives.
//
// Video sequence numbers are judged as RFC 3550's appendix A.1 judges them:
// a number up to kMaxMisorder behind the highest passed on is late or a
// repeat and is dropped; one up to kMaxDropout ahead is in sequence and
// passes a small reorder window that puts late packets back in place; any
// other, or one of another SSRC, is a stray and is dropped, unless the next
// packet follows it in sequence: then the sender counts anew from it. A
// sender may count by a stride (one counter for several streams), judged
// from the steps inside frames. A step of one never hides a packet; a step
// of the stride does not once the steps after it confirm the stride; any
// other step is a loss. A frame with a loss in it (or a full queue) is
// dropped with those up to the next key frame; the port is told of the loss
// before that key frame, so that its decoder starts afresh there as after a
// drop of its own. Frames whose steps wait for the stride's judgement are
// held back, in order, until it comes.
#pragma once

#include "foundation/concurrency/Mutex.h"
#include "preview/play/VideoPlayProc.h"
#include "preview/rtsp/JpegDepacketizer.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <span>
#include <thread>
#include <vector>

class CRtpReceiver : public CVideoPlayProc {
public:
    // Queued packets and the frame being assembled are each held to this;
    // past it the receiver drops and waits for the next key frame. Every
    // queued packet counts at least kPacketOverhead (its record and the
    // allocator's share), so empty packets fill the queue too, and the
    // queue holds at most kMaxQueuedPackets.
    static constexpr std::size_t kMaxQueuedBytes = 8u << 20;
    static constexpr std::size_t kPacketOverhead = 128;
    static constexpr std::size_t kMaxQueuedPackets = 16384;
    static constexpr std::size_t kMaxFrameBytes = 8u << 20;
    static constexpr std::uint32_t kFourCCH264 = 0x34363248;  // "H264"
    static constexpr std::uint32_t kFourCCHEVC = 0x43564548;  // "HEVC"
    static constexpr std::uint32_t kFourCCMJPG = 0x47504A4D;  // "MJPG"
    static constexpr int kVideoPayloadType = 96;
    // The frame buffer grows in steps of kFrameStep, a step before a packet
    // could overrun it.
    static constexpr std::size_t kFrameStep = 307200;
    static constexpr std::size_t kPacketBytes = 1512;
    static constexpr std::size_t kMinPacketBytes = 14;
    // A missing number is waited for until this many later packets came.
    static constexpr std::size_t kReorderPackets = 8;
    // RFC 3550's MAX_DROPOUT and MAX_MISORDER.
    static constexpr int kMaxDropout = 3000;
    static constexpr int kMaxMisorder = 100;
    // The stride is the step most of the last kStrideSteps steps inside
    // frames took, once kStrideMinSteps took it; else one.
    static constexpr std::size_t kStrideSteps = 64;
    static constexpr std::size_t kStrideMinSteps = 16;
    static constexpr int kMaxStride = 64;
    // A step of the stride (above one) is no loss once this many steps
    // after it are multiples of it: a sender that went back to counting by
    // one shows it within them.
    static constexpr std::size_t kStrideConfirmSteps = 8;
    // A step other than the stride that the judgement may still turn to is
    // waited on for this many steps at most.
    static constexpr std::size_t kMaxUndecidedSteps = 256;
    // Frames held back for the judgement, at most (their bytes count
    // against kMaxFrameBytes).
    static constexpr std::size_t kMaxPendingFrames = 256;

    explicit CRtpReceiver(const MEDIA_PLAY_API& api = MEDIA_PLAY_GetApi());
    // Joins the packet thread.
    ~CRtpReceiver() override;

    // Resets the depacketiser, opens the player stream, drops packets left
    // from the last session and starts the packet thread.
    void Start();
    // Joins the packet thread, then closes the player stream.
    void Stop();

    // Queues whole "$" frames (header and packet, one or more back to back);
    // the connection's demultiplexer hands over only whole frames, so nothing
    // is ever carried over: the result, the continuation flag, is then 0.
    int SplitInterleaved(std::span<const std::uint8_t> bytes);

    // Also chooses the depacketiser: RFC 7798 for HEVC, RFC 2435 for MJPG,
    // else RFC 6184.
    void SetVideoFourCC(std::uint32_t fourcc);
    // The payload type the description gives the video; 96 until then.
    void SetVideoPayloadType(int payloadType);
    void SetAudioFormat(int law, int clockRate);

    // Takes one RTP packet apart. Runs on the packet thread; tests call it
    // directly while no packet thread runs.
    void HandleRtpPacket(std::span<const std::uint8_t> packet, int channel);

    std::uint64_t packetsDropped() const { return dropped_.load(); }
    // The queue now: packets, and the bytes they count against the cap.
    std::size_t queuedPackets() const;
    std::size_t queuedBytes() const;
    std::uint64_t framesDropped() const { return framesDropped_.load(); }
    std::uint64_t framesHandedOver() const { return framesHanded_.load(); }
    bool sizeKnown() const { return sizeKnown_.load(); }
    // Bytes the frame buffer holds room for (steps of kFrameStep); the
    // packet thread's own, read by tests while none runs.
    std::size_t frameBufferSize() const { return frameSteps_ * kFrameStep; }
    std::uint32_t videoFourCC() const { return fourcc_.load(); }
    int audioLaw() const { return audioLaw_.load(); }
    int audioClockRate() const { return audioClockRate_.load(); }

private:
    struct Packet {
        std::vector<std::uint8_t> bytes;
        int channel = 0;
    };

    // A video packet out of the reorder window, in sequence order.
    struct HeldPacket {
        std::vector<std::uint8_t> payload;
        std::uint32_t timestamp = 0;
        bool marker = false;
    };
    // A stray kept until the next packet: it may start a new count.
    struct Stray {
        bool valid = false;
        std::uint32_t ssrc = 0;
        std::uint16_t sequence = 0;
        HeldPacket packet;
    };
    // A complete frame: its steps are those from firstStep (the step to its
    // first packet) up to endStep (the step to the next frame's first).
    struct Unit {
        std::vector<std::uint8_t> bytes;  // only while held back
        bool key = false;
        bool damaged = false;  // a packet lost where numbers do not tell
        bool marker = false;   // its last packet carried the marker
        bool sessionStart = false;
        int firstNal = -1;
        std::uint64_t firstStep = 0;
        std::uint64_t endStep = 0;
        std::uint64_t safeUpTo = 0;  // the steps before this one are no loss
    };
    enum class Verdict { kWhole, kWholeAfterLoss, kLost, kUndecided };
    enum class StepState { kSafe, kLost, kUndecided };

    void PacketThread();
    void HandOverFrame(std::span<const std::uint8_t> frame, bool key);
    void DropFrame();
    void ReceiveVideo(std::uint16_t sequence, std::uint32_t ssrc, std::uint32_t timestamp,
                      bool marker, std::span<const std::uint8_t> payload);
    // A number out of sequence or of another source: dropped, or the start
    // of a new count when it follows the last stray.
    void ReceiveStray(std::uint16_t sequence, std::uint32_t ssrc, std::uint32_t timestamp,
                      bool marker, std::span<const std::uint8_t> payload);
    // Passes held packets on in order: each a step of one on at once, the
    // lowest when the window is full (a late packet of a sender that
    // changed its stride still finds its place).
    void ReleaseHeld();
    void ReleaseVideo(std::int64_t number, std::uint32_t timestamp, bool marker,
                      std::span<const std::uint8_t> payload);
    void AssembleVideo(std::uint32_t timestamp, bool marker, std::span<const std::uint8_t> payload);
    void NoteInnerStep(std::uint32_t step);
    // The unit being built is complete: hands it over, drops it when a
    // packet of it (or before it) was lost, or holds it back for the
    // judgement.
    void FinishUnit(std::uint64_t endStep);
    StepState JudgeStep(std::uint64_t index) const;
    Verdict Judge(Unit& unit) const;
    void Conclude(const Unit& unit, Verdict verdict, std::span<const std::uint8_t> bytes);
    // Concludes the held-back units whose judgement came; all of them, the
    // undecided as lost, when force.
    void ResolvePending(bool force);
    bool OpensAccessUnit(int firstNal) const;
    void DamageUnit();
    void AppendNal(std::span<const std::uint8_t> nal);
    [[nodiscard]] bool AppendBytes(std::span<const std::uint8_t> bytes);
    // One step more, keeping the first keep bytes of the frame.
    void GrowFrameBuffer(std::size_t keep);
    void NoteNal(std::span<const std::uint8_t> nal);
    void HandleH264(std::span<const std::uint8_t> payload);
    void HandleH265(std::span<const std::uint8_t> payload);
    void HandleJpeg(std::span<const std::uint8_t> payload, std::uint32_t timestamp, bool marker);

    // Between the receive thread and the packet thread.
    mutable qyn::Mutex listLock_;
    std::condition_variable listReady_;
    std::deque<Packet> packets_ QYN_GUARDED_BY(listLock_);
    std::size_t queuedBytes_ QYN_GUARDED_BY(listLock_) = 0;
    bool running_ QYN_GUARDED_BY(listLock_) = false;
    std::atomic<bool> overflow_{false};
    std::thread packetThread_;  // Start's and Stop's own: they come one at a time

    std::atomic<bool> h265_{false};
    std::atomic<bool> jpeg_{false};
    std::atomic<int> videoPayloadType_{kVideoPayloadType};
    std::atomic<std::uint32_t> fourcc_{kFourCCH264};
    std::atomic<int> audioLaw_{0};
    std::atomic<int> audioClockRate_{0};
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::uint64_t> framesDropped_{0};
    std::atomic<std::uint64_t> framesHanded_{0};
    std::atomic<bool> sizeKnown_{false};

    // The packet thread's own.
    std::vector<std::uint8_t> frame_;
    std::size_t frameSteps_ = 1;
    std::vector<std::uint8_t> audio_;
    qyn::JpegDepacketizer jpegFrames_;
    bool key_ = false;
    bool skipToKey_ = false;
    bool fragmentOpen_ = false;
    std::uint32_t lastVideoTimestamp_ = 0;
    std::uint32_t lastAudioTimestamp_ = 0;
    bool haveVideoTimestamp_ = false;
    bool haveAudioTimestamp_ = false;
    bool haveVideoSequence_ = false;
    bool lastVideoMarker_ = false;  // the last video packet ended its frame
    // The source, the highest number passed on (counted on past the 16
    // bits), the packets held ahead of it and the last stray.
    std::uint32_t ssrc_ = 0;
    std::int64_t lastPassed_ = 0;
    bool countStarts_ = true;  // the next packet passed on starts a count
    bool firstCount_ = true;   // that count is the session's first
    std::map<std::int64_t, HeldPacket> held_;
    Stray stray_;
    // The steps between packets passed on, from stepBase_ on; 0 where a
    // count starts.
    std::deque<std::uint32_t> steps_;
    std::uint64_t stepBase_ = 0;
    std::uint64_t stepCount_ = 0;
    // The last steps inside frames, their counts, and the stride judged.
    std::deque<std::uint32_t> innerSteps_;
    std::array<std::uint16_t, kMaxStride + 1> innerCounts_{};
    std::uint32_t stride_ = 1;
    // The unit being built: a packet of it is missing, its first step.
    bool unitDamaged_ = false;
    bool unitSessionStart_ = false;
    std::uint64_t unitFirstStep_ = 0;
    std::deque<Unit> pending_;
    std::size_t pendingBytes_ = 0;
};
