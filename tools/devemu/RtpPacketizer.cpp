/*
 * Turns encoded video into RTP packets and builds RTCP sender reports. packetize uses annexBNals
 * to split an Annex-B access unit into NAL units. Each unit is then sent as a single packet,
 * grouped with small neighbours into an aggregation packet, or split into fragments when larger
 * than the MTU. packetizeJpeg carries a baseline JPEG frame with its quantization tables in the
 * first packet. Every packet is started by header, which advances the sequence number, and the
 * packet and octet counts kept along the way feed the sender report.
 */
#include "devemu/RtpPacketizer.h"

#include <algorithm>
#include <chrono>

namespace devemu {
namespace {

// Write the low 16 or 32 bits, most significant byte first.
void put16(RtpPacket& p, uint32_t v) {
    p.push_back(static_cast<uint8_t>(v >> 8));
    p.push_back(static_cast<uint8_t>(v));
}
void put32(std::vector<uint8_t>& p, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) p.push_back(static_cast<uint8_t>(v >> s));
}

}  // namespace

// Returns the NAL payloads without start codes. Zero bytes before the next start code are dropped,
// which removes the extra zero of a four-byte start code, and empty units are skipped. For
// example, 00 00 00 01 67 AA 00 00 01 68 BB gives {67 AA} and {68 BB}.
std::vector<std::span<const uint8_t>> annexBNals(std::span<const uint8_t> s) {
    std::vector<std::span<const uint8_t>> out;
    size_t begin = std::string::npos;
    for (size_t i = 0; i + 3 <= s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            if (begin != std::string::npos) {
                size_t end = i;
                while (end > begin && s[end - 1] == 0) --end;  // the next start code's zeros
                if (end > begin) out.push_back(s.subspan(begin, end - begin));
            }
            begin = i + 3;
            i += 2;
        }
    }
    if (begin != std::string::npos && begin < s.size()) out.push_back(s.subspan(begin));
    return out;
}

RtpPacketizer::RtpPacketizer(bool h265, uint8_t payloadType, uint32_t ssrc, size_t mtu)
    : m_h265(h265), m_pt(payloadType), m_ssrc(ssrc), m_mtu(mtu < 16 ? 16 : mtu) {}

RtpPacket RtpPacketizer::header(uint32_t ts, bool marker) {
    RtpPacket p;
    p.reserve(m_mtu + 12);
    // Version 2 with no padding, extension or CSRCs, giving a 12-byte header.
    p.push_back(0x80);
    p.push_back(static_cast<uint8_t>((marker ? 0x80 : 0) | (m_pt & 0x7F)));
    put16(p, m_seq++);
    put32(p, ts);
    put32(p, m_ssrc);
    return p;
}

RtpPacket RtpPacketizer::single(std::span<const uint8_t> payload, uint32_t ts, bool marker) {
    RtpPacket p = header(ts, marker);
    p.insert(p.end(), payload.begin(), payload.end());
    ++m_packets;
    m_octets += static_cast<uint32_t>(payload.size());
    return p;
}

// Accepts only baseline frames with three components, 8-bit tables, and luma sampling 2x1 or 2x2
// over 1x1 chroma. Any other frame gives no packets.
std::vector<RtpPacket> RtpPacketizer::packetizeJpeg(std::span<const uint8_t> f, uint32_t ts) {
    std::vector<RtpPacket> out;
    std::vector<uint8_t> tables;
    int width = 0, height = 0, type = -1, interval = 0;
    std::span<const uint8_t> scan;
    size_t at = 2;
    if (f.size() < 4 || f[0] != 0xFF || f[1] != 0xD8) return out;
    while (at + 4 <= f.size() && f[at] == 0xFF) {
        const int marker = f[at + 1];
        const size_t length = (size_t{f[at + 2]} << 8) | f[at + 3];
        if (length < 2 || at + 2 + length > f.size()) return out;
        const std::span<const uint8_t> body = f.subspan(at + 4, length - 2);
        if (marker == 0xDB) {
            for (size_t i = 0; i + 65 <= body.size(); i += 65) {
                if (body[i] >> 4) return out;  // 16-bit tables: not carried here
                tables.insert(tables.end(), body.begin() + i + 1, body.begin() + i + 65);
            }
        } else if (marker == 0xC0) {
            if (body.size() < 15 || body[5] != 3 || body[10] != 0x11 || body[13] != 0x11)
                return out;
            height = (body[1] << 8) | body[2];
            width = (body[3] << 8) | body[4];
            // Luma sampling 2x1 gives type 0 and 2x2 gives type 1.
            type = body[7] == 0x21 ? 0 : body[7] == 0x22 ? 1 : -1;
        } else if (marker == 0xDD && body.size() >= 2) {
            interval = (body[0] << 8) | body[1];
        } else if (marker == 0xDA) {
            // The scan runs from the end of the SOS segment to the end of the frame.
            scan = f.subspan(at + 2 + length);
            break;
        } else if (marker >= 0xC1 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                   marker != 0xCC) {
            return out;  // not baseline
        }
        at += 2 + length;
    }
    // Width and height are sent as one byte each, in 8-pixel units, so 2040 is the largest and 640
    // is sent as 80.
    if (type < 0 || scan.empty() || width % 8 || height % 8 || width < 8 || height < 8 ||
        width > 2040 || height > 2040 || tables.empty())
        return out;
    // A single table serves both luma and chroma. Beyond two tables, only the first two are kept.
    if (tables.size() == 64) tables.insert(tables.end(), tables.begin(), tables.end());
    tables.resize(128);
    size_t offset = 0;
    while (offset < scan.size()) {
        // The 8-byte JPEG header: a 24-bit fragment offset, the type plus 64 when there is a
        // restart interval, Q 255 for tables sent inline, then width and height.
        std::vector<uint8_t> payload = {0,
                                        static_cast<uint8_t>(offset >> 16),
                                        static_cast<uint8_t>(offset >> 8),
                                        static_cast<uint8_t>(offset),
                                        static_cast<uint8_t>(type + (interval ? 64 : 0)),
                                        255,
                                        static_cast<uint8_t>(width / 8),
                                        static_cast<uint8_t>(height / 8)};
        if (interval)
            payload.insert(payload.end(), {static_cast<uint8_t>(interval >> 8),
                                           static_cast<uint8_t>(interval), 0xFF, 0xFF});
        // Only the first packet carries the 128 bytes of tables, after a 4-byte table header.
        if (offset == 0) {
            payload.insert(payload.end(), {0, 0, 0, 128});
            payload.insert(payload.end(), tables.begin(), tables.end());
        }
        // When the headers already fill the MTU, one scan byte still goes in so the loop advances.
        // At the 16-byte minimum, the first packet's 140 or more header bytes leave room for just
        // one.
        const size_t room = m_mtu > payload.size() ? m_mtu - payload.size() : 1;
        const size_t n = std::min(room, scan.size() - offset);
        payload.insert(payload.end(), scan.begin() + static_cast<long>(offset),
                       scan.begin() + static_cast<long>(offset + n));
        offset += n;
        out.push_back(single(payload, ts, offset == scan.size()));
    }
    return out;
}

void RtpPacketizer::fragment(std::span<const uint8_t> nal, uint32_t ts, bool last,
                             std::vector<RtpPacket>& out) {
    // Example for H.264 with MTU 1400: room is 1398, so a 3000-byte NAL sends its 2999 bytes after
    // the header as pieces of 1398, 1398 and 203.
    const size_t headerLen = m_h265 ? 2 : 1;
    // FU indicator (and H.265 payload header) and FU header precede each piece.
    const size_t room = m_mtu - headerLen - 1;
    std::span<const uint8_t> rest = nal.subspan(headerLen);
    bool first = true;
    while (!rest.empty()) {
        const size_t n = rest.size() < room ? rest.size() : room;
        const bool end = n == rest.size();
        RtpPacket p = header(ts, last && end);
        if (m_h265) {
            const uint8_t type = (nal[0] >> 1) & 0x3F;
            // Type 49 with the original layer and temporal ids. The FU header keeps the original
            // type along with the start and end bits.
            p.push_back(static_cast<uint8_t>((nal[0] & 0x81) | (49 << 1)));
            p.push_back(nal[1]);
            p.push_back(static_cast<uint8_t>((first ? 0x80 : 0) | (end ? 0x40 : 0) | type));
        } else {
            // Type 28 keeps the original F and NRI bits, and the FU header carries the original
            // type.
            p.push_back(static_cast<uint8_t>((nal[0] & 0xE0) | 28));
            p.push_back(
                static_cast<uint8_t>((first ? 0x80 : 0) | (end ? 0x40 : 0) | (nal[0] & 0x1F)));
        }
        p.insert(p.end(), rest.begin(), rest.begin() + static_cast<long>(n));
        m_octets += static_cast<uint32_t>(p.size() - 12);
        ++m_packets;
        out.push_back(std::move(p));
        rest = rest.subspan(n);
        first = false;
    }
}

void RtpPacketizer::aggregate(const std::vector<std::span<const uint8_t>>& nals, uint32_t ts,
                              bool last, std::vector<RtpPacket>& out) {
    RtpPacket p = header(ts, last);
    if (m_h265) {
        // The lowest layer id and temporal id of the aggregated units.
        uint8_t layer = 0x3F, tid = 7;
        for (auto n : nals) {
            const uint8_t l = static_cast<uint8_t>(((n[0] & 1) << 5) | (n[1] >> 3));
            if (l < layer) layer = l;
            if ((n[1] & 7) < tid) tid = n[1] & 7;
        }
        p.push_back(static_cast<uint8_t>((48 << 1) | (layer >> 5)));
        p.push_back(static_cast<uint8_t>(((layer & 0x1F) << 3) | tid));
    } else {
        // The aggregation header carries the highest NRI among its units.
        uint8_t nri = 0;
        for (auto n : nals) nri = std::max<uint8_t>(nri, n[0] & 0x60);
        p.push_back(static_cast<uint8_t>(nri | 24));
    }
    for (auto n : nals) {
        // Each unit is preceded by its 16-bit size.
        put16(p, static_cast<uint32_t>(n.size()));
        p.insert(p.end(), n.begin(), n.end());
    }
    m_octets += static_cast<uint32_t>(p.size() - 12);
    ++m_packets;
    out.push_back(std::move(p));
}

std::vector<RtpPacket> RtpPacketizer::packetize(std::span<const uint8_t> unit, uint32_t ts) {
    std::vector<RtpPacket> out;
    auto nals = annexBNals(unit);
    const size_t headerLen = m_h265 ? 2 : 1;
    // Units no longer than their own header are dropped, because fragment needs bytes past the
    // header.
    std::erase_if(nals, [&](auto n) { return n.size() <= headerLen; });
    const size_t aggHeader = m_h265 ? 2 : 1;
    for (size_t i = 0; i < nals.size();) {
        if (nals[i].size() > m_mtu) {
            fragment(nals[i], ts, i + 1 == nals.size(), out);
            ++i;
            continue;
        }
        // Neighbours that fit one packet together are aggregated.
        size_t j = i, size = aggHeader;
        while (j < nals.size() && size + 2 + nals[j].size() <= m_mtu) size += 2 + nals[j++].size();
        // Example with MTU 1400: a 20-byte SPS and a 4-byte PPS take 1 + 22 + 6 = 29 bytes. A
        // following 5000-byte slice does not fit, so the two go in one aggregation packet and the
        // slice is fragmented next. A unit with no neighbour that fits goes out singly.
        if (j - i >= 2) {
            aggregate({nals.begin() + static_cast<long>(i), nals.begin() + static_cast<long>(j)},
                      ts, j == nals.size(), out);
            i = j;
        } else {
            out.push_back(single(nals[i], ts, i + 1 == nals.size()));
            ++i;
        }
    }
    return out;
}

std::vector<uint8_t> rtcpSenderReport(uint32_t ssrc, uint32_t rtpTimestamp, uint32_t packets,
                                      uint32_t octets) {
    std::vector<uint8_t> p;
    p.push_back(0x80);
    p.push_back(200);
    p.push_back(0);
    p.push_back(6);  // length in 32-bit words minus one
    put32(p, ssrc);
    // NTP time: seconds since 1900 and a binary fraction.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    // Seconds since 1970 are shifted to the 1900 epoch. The fraction scales microseconds to units
    // of 1/2^32 second, so 500000 us gives 2^31.
    const uint64_t sec = static_cast<uint64_t>(us / 1000000) + 2208988800ULL;
    const uint64_t frac = (static_cast<uint64_t>(us % 1000000) << 32) / 1000000;
    put32(p, static_cast<uint32_t>(sec));
    put32(p, static_cast<uint32_t>(frac));
    put32(p, rtpTimestamp);
    put32(p, packets);
    put32(p, octets);
    return p;
}

}  // namespace devemu
