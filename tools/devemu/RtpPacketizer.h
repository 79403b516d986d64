// RTP packets of the emulator's RTSP stream: the NAL units of one access unit
// as H.264 (single NAL, STAP-A, FU-A) or H.265 (single NAL, AP, FU) payloads,
// JPEG pictures by RFC 2435, PCMU audio, and RTCP sender reports. Its own code: it checks the
// client's depacketiser instead of mirroring it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace devemu {

using RtpPacket = std::vector<uint8_t>;

// The NAL units of an Annex-B access unit, without their start codes.
std::vector<std::span<const uint8_t>> annexBNals(std::span<const uint8_t> unit);

class RtpPacketizer {
public:
    RtpPacketizer(bool h265, uint8_t payloadType, uint32_t ssrc, size_t mtu);
    // Packets of one access unit: small neighbours share an aggregation
    // packet, a unit over the MTU is cut into fragments, the rest travel
    // alone; the last packet carries the marker.
    std::vector<RtpPacket> packetize(std::span<const uint8_t> accessUnit, uint32_t timestamp);
    uint16_t sequence() const { return m_seq; }
    uint32_t packets() const { return m_packets; }
    uint32_t octets() const { return m_octets; }
    uint32_t ssrc() const { return m_ssrc; }

    // One packet with the payload as it is (audio).
    RtpPacket single(std::span<const uint8_t> payload, uint32_t timestamp, bool marker);

    // A baseline JPEG picture as RFC 2435 packets: the scan data cut to the
    // MTU behind the main JPEG header, a restart marker header where the
    // picture has an interval, and its 8-bit tables in-band (Q 255) in the
    // first packet. Nothing for a picture the RFC cannot carry (other than
    // 2x1 or 2x2 luma with 1x1 chroma, three components, sides of 8 to
    // 2040).
    std::vector<RtpPacket> packetizeJpeg(std::span<const uint8_t> jpeg, uint32_t timestamp);

private:
    RtpPacket header(uint32_t timestamp, bool marker);
    void fragment(std::span<const uint8_t> nal, uint32_t ts, bool last,
                  std::vector<RtpPacket>& out);
    void aggregate(const std::vector<std::span<const uint8_t>>& nals, uint32_t ts, bool last,
                   std::vector<RtpPacket>& out);

    bool m_h265;
    uint8_t m_pt;
    uint32_t m_ssrc;
    size_t m_mtu;  // payload bytes per packet
    uint16_t m_seq = 0;
    uint32_t m_packets = 0;
    uint32_t m_octets = 0;
};

// An RTCP sender report (RFC 3550) for a stream.
std::vector<uint8_t> rtcpSenderReport(uint32_t ssrc, uint32_t rtpTimestamp, uint32_t packets,
                                      uint32_t octets);

}  // namespace devemu
