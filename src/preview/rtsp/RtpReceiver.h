// Turns the RTP packets of an RTSP connection into frames for the player
// port: the receive thread queues whole interleaved packets; a packet thread
// of the receiver's own takes them apart (H.264 by RFC 6184, H.265 by RFC
// 7798, G.711 audio packet by packet) and hands each video frame over when
// the next frame's first packet arrives. Video packets pass a small reorder
// window first: one that comes late within it is put back in its place, a
// repeat or one later than the window is dropped. A lost video packet (a
// number the window gave up, or a full queue) drops the frame it belonged to
// and those up to the next key frame; the port is told of the loss before
// that key frame, so that its decoder starts afresh there as after a drop of
// its own. A sender seen to skip numbers inside whole frames (one counter for
// two streams) is judged by the frames' structure alone from then on.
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
    // Numbers further than this from the expected one start a new count.
    static constexpr int kMaxSequenceJump = 4096;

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
    // What the window knows of a number it let go.
    struct SeenNumber {
        std::uint16_t sequence = 0;
        std::uint8_t state = 0;  // 0 none, 1 passed on, 2 given up
        std::uint64_t hash = 0;
    };

    void PacketThread();
    void HandOverFrame();
    void DropFrame();
    void ReceiveVideo(std::uint16_t sequence, std::uint32_t timestamp, bool marker,
                      std::span<const std::uint8_t> payload);
    // Passes the held packets on from the expected number while they follow
    // each other; gap: numbers before the first were given up.
    void ReleaseHeld(bool gap);
    // Gives up the numbers before the lowest held packet and passes it on.
    void GiveUpMissing();
    void ReleaseVideo(std::uint16_t sequence, std::uint32_t timestamp, bool marker,
                      std::span<const std::uint8_t> payload, bool gap);
    void AssembleVideo(std::uint32_t timestamp, bool marker, std::span<const std::uint8_t> payload,
                       bool gap);
    // The unit being built is complete: hands it over, or drops it when a
    // packet of it (or before it) was lost.
    void FinishUnit();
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
    // The reorder window: the next number expected, counted on past the
    // 16 bits, and the packets that came before it.
    std::int64_t nextSequence_ = 0;
    std::uint16_t lastReleased_ = 0;
    bool numbersMove_ = false;  // numbers that never moved count nothing
    std::map<std::int64_t, HeldPacket> held_;
    std::array<SeenNumber, 256> seen_{};
    // The unit being built: a packet of it is missing, a fragment lost its
    // start or end, numbers it skipped and steps of one.
    bool unitDamaged_ = false;
    bool unitBroken_ = false;
    int unitGaps_ = 0;
    int unitSteps_ = 0;
    // Until the sender skips numbers inside whole units, a skipped number
    // is a lost packet; the counts are of whole units' packets.
    bool numbersCount_ = true;
    std::uint64_t wholeGaps_ = 0;
    std::uint64_t wholeSteps_ = 0;
};
