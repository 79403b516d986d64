// Splits the byte stream of an RTSP connection that carries interleaved RTP
// into its parts, whatever the receive blocks' cuts: "$" frames (channel,
// 16-bit length, packet) and RTSP messages (head up to the empty line, then
// Content-Length bytes of body). A body over the limit is skipped whole.
// Bytes that start neither are skipped until
// one that does, so a corrupt stream resynchronises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace qyn {

class RtspDemux {
public:
    static constexpr std::size_t kMaxHead = 16 * 1024;
    static constexpr std::size_t kMaxBody = 64 * 1024;

    struct Sink {
        // One whole "$" frame: its 4 header bytes, then the packet.
        virtual void onPacket(std::span<const std::uint8_t> frame) = 0;
        // One whole message: head (headLength bytes, the empty line
        // included), then its body.
        virtual void onMessage(std::string_view message, std::size_t headLength) = 0;
        // A message was dropped: its head or body is over the limit, or its
        // Content-Length is no number.
        virtual void onRefused() {}

    protected:
        ~Sink() = default;
    };

    // Hands every part that the bytes complete to the sink, in order.
    void feed(std::span<const std::uint8_t> bytes, Sink& sink);
    void reset();

    // Bytes skipped as not belonging to any part (garbage, an over-long head
    // or body).
    std::uint64_t skippedBytes() const { return skipped_; }
    std::uint64_t messagesRefused() const { return refused_; }

private:
    enum class State { Scan, FrameHeader, Packet, Head, Body, SkipBody };

    std::size_t feedHead(std::span<const std::uint8_t> bytes, Sink& sink);
    void refuse(Sink& sink);

    State state_ = State::Scan;
    std::vector<std::uint8_t> buffer_;
    std::size_t needed_ = 0;  // bytes still missing of a packet or body
    std::size_t headLength_ = 0;
    std::size_t searchFrom_ = 0;  // where the next look for the empty line starts
    std::uint64_t skipped_ = 0;
    std::uint64_t refused_ = 0;
};

// A parsed view of one message; the views point into the message text.
struct RtspMessage {
    int status = 0;  // 0 for a request
    int cseq = -1;
    std::string_view head;
    std::string_view body;

    // The first header of that name (any case), trimmed; empty when absent.
    std::string_view header(std::string_view name) const;
    // Every header of that name, in order.
    std::vector<std::string_view> headers(std::string_view name) const;

    static RtspMessage parse(std::string_view message, std::size_t headLength);
};

bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace qyn
