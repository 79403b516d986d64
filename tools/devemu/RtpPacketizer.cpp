#include "devemu/RtpPacketizer.h"

#include <algorithm>
#include <chrono>

namespace devemu {
namespace {

void put16(RtpPacket& p, uint32_t v) {
    p.push_back(static_cast<uint8_t>(v >> 8));
    p.push_back(static_cast<uint8_t>(v));
}
void put32(std::vector<uint8_t>& p, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) p.push_back(static_cast<uint8_t>(v >> s));
}

}  // namespace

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

void RtpPacketizer::fragment(std::span<const uint8_t> nal, uint32_t ts, bool last,
                             std::vector<RtpPacket>& out) {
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
            p.push_back(static_cast<uint8_t>((nal[0] & 0x81) | (49 << 1)));
            p.push_back(nal[1]);
            p.push_back(static_cast<uint8_t>((first ? 0x80 : 0) | (end ? 0x40 : 0) | type));
        } else {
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
        uint8_t nri = 0;
        for (auto n : nals) nri = std::max<uint8_t>(nri, n[0] & 0x60);
        p.push_back(static_cast<uint8_t>(nri | 24));
    }
    for (auto n : nals) {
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
