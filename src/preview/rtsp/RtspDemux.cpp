/*
 * Splits the bytes of one RTSP connection into interleaved binary frames ('$', a channel byte, a
 * 16-bit big-endian length, then the payload) and text messages (a head ending in an empty line,
 * then Content-Length bytes of body), and hands each whole part to a Sink. feed is a state machine
 * over Scan, FrameHeader, Packet, Head, Body and SkipBody. A part split across calls waits in
 * buffer_, and needed_ counts the bytes still owed. Heads with no empty line within kMaxHead
 * bytes, or with a bad Content-Length, are refused and counted. RtspMessage::parse splits a
 * message at its head length and reads the status and CSeq.
 */
#include "preview/rtsp/RtspDemux.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace qyn {
namespace {

bool isLetter(std::uint8_t b) {
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

// Also drops a trailing '\r', so a header value never ends in one.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Content-Length of a head: 0 when absent, -1 when not a number.
long long contentLength(std::string_view head) {
    // Parses the head alone, so the body stays empty, and only the first Content-Length counts.
    // "12" gives 12, while "", "+5", "5x" and "-3" all give -1.
    const RtspMessage m = RtspMessage::parse(head, head.size());
    const auto all = m.headers("Content-Length");
    if (all.empty()) return 0;
    const std::string_view v = all.front();
    long long n = 0;
    const auto r = std::from_chars(v.data(), v.data() + v.size(), n);
    if (r.ec != std::errc() || r.ptr != v.data() + v.size() || v.empty() || n < 0) return -1;
    return n;
}

}  // namespace

// The cast to unsigned char keeps std::tolower defined for bytes above 127.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Drops any partial part; the skipped_ and refused_ counts are kept.
void RtspDemux::reset() {
    state_ = State::Scan;
    buffer_.clear();
    needed_ = headLength_ = searchFrom_ = 0;
}

// Counts the buffered bytes as skipped. For an oversized body the caller sets SkipBody after this
// call.
void RtspDemux::refuse(Sink& sink) {
    skipped_ += buffer_.size();
    ++refused_;
    buffer_.clear();
    state_ = State::Scan;
    sink.onRefused();
}

// Returns how many of bytes it used, so feed hands the rest to the next part. Example: with old =
// 10 and the terminator found at 12, headLength_ = 16 and used = 6; resize drops the extra taken
// bytes, which feed then sees again.
std::size_t RtspDemux::feedHead(std::span<const std::uint8_t> bytes, Sink& sink) {
    // Take no more than the head may still grow, plus the empty line.
    const std::size_t room = kMaxHead - std::min(kMaxHead, buffer_.size());
    const std::size_t take = std::min(bytes.size(), room);
    const std::size_t old = buffer_.size();
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<long>(take));
    static constexpr std::string_view kEnd = "\r\n\r\n";
    const std::string_view text(reinterpret_cast<const char*>(buffer_.data()), buffer_.size());
    const std::size_t at = text.find(kEnd, searchFrom_);
    if (at == std::string_view::npos) {
        if (buffer_.size() >= kMaxHead) {
            refuse(sink);
        } else {
            // Backs up 3 bytes so a terminator split across calls ("\r\n\r" then "\n") is still
            // found, without rescanning the whole head.
            searchFrom_ = buffer_.size() >= 3 ? buffer_.size() - 3 : 0;
        }
        return take;
    }
    headLength_ = at + kEnd.size();
    const std::size_t used = headLength_ - old;  // of the bytes just taken
    buffer_.resize(headLength_);
    const long long body = contentLength(text.substr(0, headLength_));
    if (body < 0) {
        refuse(sink);
        return used;
    }
    if (static_cast<unsigned long long>(body) > kMaxBody) {
        // The length is known: skip the body whole, so the next part starts
        // where it should.
        refuse(sink);
        needed_ = static_cast<std::size_t>(body);
        state_ = State::SkipBody;
        return used;
    }
    if (body == 0) {
        // The view points into buffer_, so it is valid only during the call.
        sink.onMessage(std::string_view(reinterpret_cast<const char*>(buffer_.data()), headLength_),
                       headLength_);
        buffer_.clear();
        state_ = State::Scan;
        return used;
    }
    needed_ = static_cast<std::size_t>(body);
    // The body goes after the head in the same buffer, so Body hands over head and body as one
    // message.
    buffer_.reserve(headLength_ + needed_);
    state_ = State::Body;
    return used;
}

// Each pass either consumes bytes or changes state. A letter in Scan moves to Head without
// consuming, so Head reads that letter again.
void RtspDemux::feed(std::span<const std::uint8_t> bytes, Sink& sink) {
    while (!bytes.empty()) {
        switch (state_) {
            case State::Scan: {
                const std::uint8_t b = bytes.front();
                if (b == '$') {
                    // A whole frame in the block goes to the sink uncopied.
                    if (bytes.size() >= 4) {
                        // Example: 24 00 01 00 means channel 0 and length 256, so the whole frame
                        // is 260 bytes.
                        const std::size_t length = (std::size_t{bytes[2]} << 8) | bytes[3];
                        if (bytes.size() >= 4 + length) {
                            sink.onPacket(bytes.first(4 + length));
                            bytes = bytes.subspan(4 + length);
                            break;
                        }
                    }
                    // A frame cut short is buffered: the '$' now, and the other three header bytes
                    // in FrameHeader.
                    buffer_.assign(1, b);
                    state_ = State::FrameHeader;
                    bytes = bytes.subspan(1);
                } else if (isLetter(b)) {
                    buffer_.clear();
                    searchFrom_ = 0;
                    state_ = State::Head;
                } else {
                    // Skip to the next byte that may start a part.
                    std::size_t n = 1;
                    while (n < bytes.size() && bytes[n] != '$' && !isLetter(bytes[n])) ++n;
                    skipped_ += n;
                    bytes = bytes.subspan(n);
                }
                break;
            }
            case State::FrameHeader: {
                // Takes only what completes the 4-byte header; payload bytes are left for Packet.
                const std::size_t take = std::min(bytes.size(), 4 - buffer_.size());
                buffer_.insert(buffer_.end(), bytes.begin(),
                               bytes.begin() + static_cast<long>(take));
                bytes = bytes.subspan(take);
                if (buffer_.size() == 4) {
                    needed_ = (std::size_t{buffer_[2]} << 8) | buffer_[3];
                    buffer_.reserve(4 + needed_);
                    state_ = State::Packet;
                    // A zero-length frame is delivered at once as its 4 header bytes.
                    if (needed_ == 0) {
                        sink.onPacket(buffer_);
                        buffer_.clear();
                        state_ = State::Scan;
                    }
                }
                break;
            }
            case State::Packet:
            case State::Body: {
                const std::size_t take = std::min(bytes.size(), needed_);
                buffer_.insert(buffer_.end(), bytes.begin(),
                               bytes.begin() + static_cast<long>(take));
                bytes = bytes.subspan(take);
                needed_ -= take;
                if (needed_ == 0) {
                    if (state_ == State::Packet) {
                        sink.onPacket(buffer_);
                    } else {
                        // headLength_ tells the sink where the body starts inside the buffer.
                        sink.onMessage(
                            std::string_view(reinterpret_cast<const char*>(buffer_.data()),
                                             buffer_.size()),
                            headLength_);
                    }
                    buffer_.clear();
                    state_ = State::Scan;
                }
                break;
            }
            case State::Head:
                bytes = bytes.subspan(feedHead(bytes, sink));
                break;
            // The refused body is discarded as it arrives, not buffered, and counted as skipped.
            case State::SkipBody: {
                const std::size_t take = std::min(bytes.size(), needed_);
                bytes = bytes.subspan(take);
                needed_ -= take;
                skipped_ += take;
                if (needed_ == 0) state_ = State::Scan;
                break;
            }
        }
    }
}

// Returns every value of the named header, compared without case, in order. The first line is
// skipped, and so are lines with no colon. A head without any "\r\n" yields nothing.
std::vector<std::string_view> RtspMessage::headers(std::string_view name) const {
    std::vector<std::string_view> out;
    std::string_view rest = head;
    // Skip the first line.
    std::size_t eol = rest.find("\r\n");
    if (eol == std::string_view::npos) return out;
    rest.remove_prefix(eol + 2);
    while (!rest.empty()) {
        eol = rest.find("\r\n");
        const std::string_view line = rest.substr(0, eol);
        // A last line with no "\r\n" is still read.
        rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 2);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (EqualsNoCase(trim(line.substr(0, colon)), name))
            out.push_back(trim(line.substr(colon + 1)));
    }
    return out;
}

std::string_view RtspMessage::header(std::string_view name) const {
    const auto all = headers(name);
    return all.empty() ? std::string_view{} : all.front();
}

RtspMessage RtspMessage::parse(std::string_view message, std::size_t headLength) {
    RtspMessage m;
    // A head length past the end is clamped, so body is then empty.
    headLength = std::min(headLength, message.size());
    m.head = message.substr(0, headLength);
    m.body = message.substr(headLength);
    const std::string_view first = m.head.substr(0, m.head.find("\r\n"));
    if (first.starts_with("RTSP/")) {
        const std::size_t sp = first.find(' ');
        if (sp != std::string_view::npos && first.size() >= sp + 4) {
            int status = 0;
            const char* p = first.data() + sp + 1;
            const auto r = std::from_chars(p, p + 3, status);
            if (r.ec == std::errc() && r.ptr == p + 3 && status >= 100 && status <= 999)
                m.status = status;
        }
        if (m.status == 0) m.status = -1;  // a status line without a status
    }
    const std::string_view cseq = m.header("CSeq");
    int value = -1;
    const auto r = std::from_chars(cseq.data(), cseq.data() + cseq.size(), value);
    // cseq is set only when the whole value is a non-negative number.
    if (!cseq.empty() && r.ec == std::errc() && r.ptr == cseq.data() + cseq.size() && value >= 0)
        m.cseq = value;
    return m;
}

}  // namespace qyn
