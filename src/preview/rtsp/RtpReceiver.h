// Turns the RTP packets of an RTSP connection into frames for the player
// port: the receive thread queues whole interleaved packets; a packet thread
// of the receiver's own takes them apart (H.264 by RFC 6184, H.265 by RFC
// 7798, G.711 audio packet by packet) and hands each video frame over when
// the next frame's first packet arrives.
//
// Video sequence numbers are RFC 3550's: a sender numbers its packets one
// by one, so every other step is a loss or a reorder. A packet up to
// kReorderPackets ahead of the number awaited waits in a small window that
// puts late packets back in place; one further ahead is on probation until
// the next packet follows it (then the numbers between are lost; far away,
// or of another source, the count starts anew there), else it is a stray
// and dropped. A packet up to MAX_MISORDER behind is a repeat (same bytes:
// dropped) or, with other bytes than what was passed on under its number,
// makes the unit it touches lost; followed in sequence, it is a sender
// counting anew. A run that passes probation must also fit the stream's
// time stamps (not older than its last whole units by more than the reorder
// window allows), or it is dropped: old packets replayed; a run that goes
// on kMisfitRun packets is the sender's.
//
// A unit ends where the codec says a new picture begins (H.264: a slice
// whose first_mb_in_slice is 0, a delimiter, or parameter sets or SEI
// before such a slice; H.265 alike by first_slice_segment_in_pic_flag and
// prefix SEI), whatever the time stamps and markers say: two pictures under
// one time stamp are two units, and a sender that marks every NAL unit does
// not end a picture at each marker. Parameter sets or SEI after a slice
// wait for the next slice to tell. A marker and a change of time stamp end
// a unit where the codec does not say the picture goes on; a marker
// vouches for a unit's end once the sender is seen marking pictures only,
// so a gap after it costs the next unit only; a gap at an edge nothing
// vouches for loses both units beside it.
// A unit goes over whole only: its numbers one by one, its end seen, its
// start seen (or it is a key unit, one that can start a decoder, holding
// its picture's first slice); after a loss only a key unit goes over, and
// the port is told of the loss just before it, so that its decoder starts
// afresh there as after a drop of its own. Units and losses go over in the
// order they came. A key unit lacking the session's parameter sets gets the
// last ones known (in band or from the description) put before its slices.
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
    // A packet up to this many ahead of the number awaited waits for it.
    static constexpr std::size_t kReorderPackets = 8;
    // RFC 3550's MAX_DROPOUT and MAX_MISORDER (appendix A.1).
    static constexpr int kMaxDropout = 3000;
    static constexpr int kMaxMisorder = 100;
    // A run on probation whose time stamps are older than the stream's is
    // dropped packet by packet; one this long is a sender counting anew.
    static constexpr int kMisfitRun = 16;
    // The bytes passed on under this many numbers are remembered: a packet
    // that comes again under one of them is told a repeat or a stray by them.
    static constexpr std::size_t kRememberedNumbers = 4096;
    // Parameter sets kept for a key unit that lacks them: of each kind at
    // most this many, each at most kMaxParameterSetBytes.
    static constexpr std::size_t kMaxParameterSets = 16;
    static constexpr std::size_t kMaxParameterSetBytes = 4096;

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
    // The parameter sets the description gives (NAL units without start
    // codes); those of another kind than the codec's are ignored. Taken by
    // the packet thread at the next video packet.
    void SetParameterSets(std::vector<std::vector<std::uint8_t>> sets);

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
    using Bytes = std::vector<std::uint8_t>;

    struct Packet {
        Bytes bytes;
        int channel = 0;
    };

    // A video packet waiting for its place: in the reorder window, or on
    // probation.
    struct HeldPacket {
        Bytes payload;
        std::uint32_t timestamp = 0;
        bool marker = false;
        std::uint64_t digest = 0;  // of the whole packet
        bool conflict = false;     // another packet came with its number
    };
    struct Probation {
        bool valid = false;
        bool newCount = false;  // confirmed, the count starts anew there
        std::uint32_t ssrc = 0;
        std::uint16_t sequence = 0;
        std::int64_t number = 0;  // in the count, when it does not start anew
        int run = 1;              // packets in sequence so far that did not fit
        HeldPacket packet;
    };
    // What was passed on under a number.
    struct Passed {
        std::int64_t number = -1;
        std::uint64_t digest = 0;
        std::uint64_t unit = 0;
        bool poisoned = false;  // two packets came with it
    };
    // A NAL unit of the unit being built that tells what the unit is: its
    // delimiter, parameter sets and SEI, and its first slice.
    struct NalRef {
        int type = 0;
        std::size_t begin = 0;  // its header's offset in the frame
        std::size_t end = 0;    // 0 while it is the last one
    };
    static constexpr std::size_t kMaxNalRefs = 64;
    static_assert((kRememberedNumbers & (kRememberedNumbers - 1)) == 0);

    void PacketThread();
    void HandOverFrame(std::span<const std::uint8_t> frame, bool key);
    void DropFrame();
    void TakeDescribedParameterSets();
    void ReceiveVideo(std::uint16_t sequence, std::uint32_t ssrc, std::uint32_t timestamp,
                      bool marker, std::span<const std::uint8_t> payload, std::uint64_t digest);
    // A packet behind the highest number passed on.
    void ReceiveBehind(std::int64_t number, std::uint16_t sequence, std::uint32_t ssrc,
                       std::uint32_t timestamp, bool marker, std::span<const std::uint8_t> payload,
                       std::uint64_t digest);
    void Probe(bool newCount, std::int64_t number, std::uint16_t sequence, std::uint32_t ssrc,
               std::uint32_t timestamp, bool marker, std::span<const std::uint8_t> payload,
               std::uint64_t digest);
    void Confirm(Probation& probation);
    // A packet of the source's time stamp fits the stream: not older than
    // the last whole units by more than the reorder window allows.
    bool FitsStream(std::uint32_t timestamp) const;
    // Passes held packets on in order while the next number is there.
    void ReleaseHeld();
    void Pass(std::int64_t number, const HeldPacket& packet, bool countStarts);
    void Pass(std::int64_t number, std::uint32_t timestamp, bool marker,
              std::span<const std::uint8_t> payload, std::uint64_t digest, bool countStarts);
    void AssembleVideo(std::int64_t number, std::uint32_t timestamp, bool marker,
                       std::span<const std::uint8_t> payload, std::uint64_t digest, bool gap,
                       bool countStarts);
    void HoldPrefix(std::int64_t number, std::uint32_t timestamp, bool marker,
                    std::span<const std::uint8_t> payload, std::uint64_t digest);
    // The packets held go on: in a new unit they begin, or in the one
    // being built.
    void ReplayPrefix(bool begins);
    // stays: the packet goes on in the unit being built whatever it holds.
    void Assemble(std::uint32_t timestamp, bool marker, std::span<const std::uint8_t> payload,
                  bool gap, bool countStarts, bool stays);
    // What a packet's first NAL unit tells of the picture it belongs to.
    struct Lead {
        bool opens = false;      // begins a new picture after a slice
        bool slice = false;      // carries slice data
        bool delimiter = false;  // begins a new picture after anything
        bool continues = false;  // carries the picture on (not a fragment without its head)
        bool prefix = false;     // parameter sets or SEI only, whole
        bool endsNal = false;    // ends a NAL unit
    };
    Lead LeadOf(std::span<const std::uint8_t> payload) const;
    Lead LeadOfNal(int type, std::span<const std::uint8_t> rest) const;
    // A marker ends a picture, as RFC 6184 and RFC 7798 ask, once the
    // sender is seen leaving the end of a NAL unit unmarked (so it marks
    // pictures, not NAL units or packets), until it is seen marking inside
    // a picture.
    bool MarkersTrusted() const { return markersSeen_ && unmarkedNalEnd_ && !markersInside_; }
    void StartUnit(std::uint32_t timestamp, bool startKnown);
    // The unit being built is complete (its end seen when endKnown, and
    // vouched for by a marker when byMarker): queues it when whole, else
    // notes a loss.
    void FinishUnit(bool endKnown, bool byMarker);
    void EndUnitAsLoss();
    // Only a key unit goes on, from here in the order of the units waiting.
    void NoteLoss();
    // Hands over the units and losses waiting that can go once number is
    // passed on; all: every one.
    void ReleaseWaiting(std::int64_t number, bool all = false);
    int ParameterSetRank(int type) const;
    bool IsKeyUnit() const;
    void KeepParameterSets();
    // The unit with the parameter sets it lacks put before its slices.
    Bytes WithParameterSets() const;
    void DamageUnit();
    void ClearUnit();
    void AppendNal(std::span<const std::uint8_t> nal);
    [[nodiscard]] bool AppendBytes(std::span<const std::uint8_t> bytes);
    // One step more, keeping the first keep bytes of the frame.
    void GrowFrameBuffer(std::size_t keep);
    // A NAL unit starts at the frame's end (its start code not yet there).
    void NoteNal(std::span<const std::uint8_t> nal);
    void NoteSize(std::span<const std::uint8_t> sps);
    void HandleH264(std::span<const std::uint8_t> payload);
    void HandleH265(std::span<const std::uint8_t> payload);
    void HandleJpeg(std::span<const std::uint8_t> payload, std::uint32_t timestamp, bool marker);

    // Between the receive thread and the packet thread.
    mutable qyn::Mutex listLock_;
    std::condition_variable listReady_;
    std::deque<Packet> packets_ QYN_GUARDED_BY(listLock_);
    std::size_t queuedBytes_ QYN_GUARDED_BY(listLock_) = 0;
    bool running_ QYN_GUARDED_BY(listLock_) = false;
    std::vector<Bytes> setsFromDescription_ QYN_GUARDED_BY(listLock_);
    std::atomic<bool> describedSetsNew_{false};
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
    bool skipToKey_ = false;
    bool fragmentOpen_ = false;
    std::uint32_t lastVideoTimestamp_ = 0;
    std::uint32_t lastAudioTimestamp_ = 0;
    bool haveVideoTimestamp_ = false;
    bool haveAudioTimestamp_ = false;
    bool haveVideoSequence_ = false;
    bool lastVideoMarker_ = false;  // the last video packet was marked
    // The source marks packets; a marked packet was followed by one inside
    // its picture (the sender marks NAL units, not pictures).
    bool markersSeen_ = false;
    bool unmarkedNalEnd_ = false;
    bool markersInside_ = false;
    // The time stamp of the unit being built, and the smallest step
    // forward between two units of the count (0: none seen).
    std::uint32_t unitTimestamp_ = 0;
    std::uint32_t unitStep_ = 0;
    // The time stamps of the last whole units of the count, newest last: a
    // stray that passes in the reorder window is no whole unit.
    static constexpr std::size_t kRecentUnits = 4;
    std::deque<std::uint32_t> recentUnits_;
    // The source, the highest number passed on (counted on past the 16
    // bits), the packets held ahead of it, the packet on probation and what
    // was passed on under the last numbers.
    std::uint32_t ssrc_ = 0;
    std::int64_t lastPassed_ = 0;
    bool gapPending_ = false;  // the number passed on last was lost
    std::map<std::int64_t, HeldPacket> held_;
    Probation probation_;
    std::vector<Passed> passed_;
    // The unit being built: its serial, whether its first packet followed
    // the last one's unit, a packet of it is missing, and its NAL units.
    std::uint64_t unitSerial_ = 0;
    std::int64_t unitFirstNumber_ = 0;
    bool unitStartKnown_ = true;
    bool unitDamaged_ = false;
    bool unitHasSlice_ = false;
    std::vector<NalRef> nalRefs_;
    bool sliceNoted_ = false;
    bool countAnew_ = false;  // the next packet passed on starts a new count
    // Whole units and losses in the order they came. A unit whose end only
    // the next packet told waits while another packet of that number could
    // still come; that number (-1: a marker vouched for the end).
    struct Waiting {
        Bytes frame;
        bool key = false;
        bool loss = false;
        std::uint64_t unit = 0;  // its serial
        std::int64_t next = -1;
    };
    std::deque<Waiting> waiting_;
    std::int64_t passing_ = 0;  // the number being passed on
    // Packets of parameter sets or SEI after a slice, held until the next
    // slice tells whether they begin a new picture.
    struct Prefix {
        std::int64_t number = 0;
        std::uint32_t timestamp = 0;
        bool marker = false;
        Bytes payload;
        std::uint64_t digest = 0;
        bool poisoned = false;  // another packet came with its number
    };
    static constexpr std::size_t kMaxHeldPrefix = 16;
    std::vector<Prefix> prefix_;
    // Parameter sets by rank (VPS, SPS, PPS): the last known, and the
    // description's.
    std::array<std::vector<Bytes>, 3> parameterSets_;
    std::array<std::vector<Bytes>, 3> describedSets_;
};
