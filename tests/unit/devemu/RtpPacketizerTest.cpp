// The emulator's RTP packetiser read back by a small depacketiser written
// from RFC 6184 and RFC 7798: every NAL unit of the clip comes back, each
// packing mode is used, and the marker closes each access unit.
#include "devemu/FrameSource.h"
#include "devemu/RtpPacketizer.h"

#include "support/ClipSupport.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using Nal = std::vector<uint8_t>;

struct Unpacked {
    std::vector<Nal> nals;
    // A set, so each payload type counts once however many packets used it; the test needs only to
    // know that each type occurred.
    std::set<int> kinds;  // payload types met: NAL types 1-23/0-47, 24/48, 28/49
    int markers = 0;
};

// Reads one RTP packet and appends whatever complete NAL units it yields to out. fragment carries
// a fragmentation unit across calls, from its start packet to its end packet.
void unpack(const devemu::RtpPacket& p, bool h265, Unpacked& out, Nal& fragment) {
    // At least the 12-byte fixed header and one payload byte.
    ASSERT_GE(p.size(), 13u);
    // 0x80 means version 2 with no padding, extension or CSRCs, so the payload starts at byte 12.
    // The marker is the top bit of byte 1.
    ASSERT_EQ(p[0], 0x80);
    if (p[1] & 0x80) ++out.markers;
    const std::span<const uint8_t> pl(p.data() + 12, p.size() - 12);
    const size_t hdr = h265 ? 2 : 1;
    // NAL type from the payload header: the low five bits for H.264; bits 1 to 6 of the first byte
    // for H.265, whose payload header is two bytes.
    const int type = h265 ? (pl[0] >> 1) & 0x3F : pl[0] & 0x1F;
    out.kinds.insert(type);
    // Aggregation packet: after the payload header, each unit is a big-endian 16-bit size followed
    // by that many bytes, e.g. 0x00 0x05 and then 5 bytes.
    if (type == (h265 ? 48 : 24)) {
        for (size_t at = hdr; at < pl.size();) {
            ASSERT_LE(at + 2, pl.size());
            const size_t n = (pl[at] << 8) | pl[at + 1];
            ASSERT_LE(at + 2 + n, pl.size());
            out.nals.emplace_back(pl.begin() + at + 2, pl.begin() + at + 2 + n);
            at += 2 + n;
        }
    } else if (type == (h265 ? 49 : 28)) {
        // The FU header follows the payload header. 0x80 marks the start fragment and 0x40 the end
        // fragment.
        const uint8_t fu = pl[hdr];
        if (fu & 0x80) {
            fragment.clear();
            if (h265) {
                // Rebuilds the original NAL header. For H.265, the forbidden bit and the top
                // LayerId bit (0x81) come from the payload header, the type from the FU header,
                // and the second byte is kept. For H.264, the F and NRI bits (0xE0) are kept and
                // the FU type is put in the low five bits.
                fragment.push_back(static_cast<uint8_t>((pl[0] & 0x81) | ((fu & 0x3F) << 1)));
                fragment.push_back(pl[1]);
            } else {
                fragment.push_back(static_cast<uint8_t>((pl[0] & 0xE0) | (fu & 0x1F)));
            }
        }
        fragment.insert(fragment.end(), pl.begin() + hdr + 1, pl.end());
        if (fu & 0x40) out.nals.push_back(fragment);
    } else {
        // Any other type is a single NAL unit packet, whose payload is the whole NAL.
        out.nals.emplace_back(pl.begin(), pl.end());
    }
}

struct PackCase {
    const char* name;
    const char* clip;
    bool h265;
    size_t mtu;
};

class RtpPacketizerRoundTrip : public ::testing::TestWithParam<PackCase> {};

// Splits the clip into its 25 access units, packs each with timestamp i * 3600 (25 frames a second
// on the 90 kHz RTP video clock), and reads every packet back. The NALs recovered must equal the
// clip's own, in order.
TEST_P(RtpPacketizerRoundTrip, EveryNalComesBack) {
    const auto& c = GetParam();
    const auto stream = cliptest::readFile(cliptest::fixture(c.clip));
    const auto units = devemu::FrameSource::splitAccessUnits(stream, c.h265);
    ASSERT_EQ(units.size(), 25u);
    devemu::RtpPacketizer packer(c.h265, 96, 0x11223344, c.mtu);
    std::vector<Nal> want;
    Unpacked got;
    Nal fragment;
    uint16_t seq = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        for (auto n : devemu::annexBNals(units[i].data)) want.emplace_back(n.begin(), n.end());
        for (const auto& p : packer.packetize(units[i].data, static_cast<uint32_t>(i * 3600))) {
            // The payload may fill the MTU, and the 12-byte RTP header comes on top.
            EXPECT_LE(p.size(), c.mtu + 12);
            // Sequence numbers must start at 0 and rise by one across all access units, with no
            // gap.
            EXPECT_EQ((p[2] << 8) | p[3], seq++);
            unpack(p, c.h265, got, fragment);
        }
    }
    EXPECT_EQ(got.nals, want);
    // Exactly one marked packet per access unit.
    EXPECT_EQ(got.markers, 25);
    // Aggregation, fragmentation and single units all occur.
    EXPECT_TRUE(got.kinds.count(c.h265 ? 48 : 24));
    EXPECT_TRUE(got.kinds.count(c.h265 ? 49 : 28));
    EXPECT_TRUE(got.kinds.count(1));  // a non-key slice alone
}

// The slices clip is packed with a 600-byte MTU; the other two clips use 1400.
INSTANTIATE_TEST_SUITE_P(Clips, RtpPacketizerRoundTrip,
                         ::testing::Values(PackCase{"H264", "testsrc2_320x240.h264", false, 1400},
                                           PackCase{"H264Slices", "testsrc2_320x240_slices.h264",
                                                    false, 600},
                                           PackCase{"H265", "testsrc2_320x240.h265", true, 1400}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
