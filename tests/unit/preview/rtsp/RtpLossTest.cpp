// Packets lost on the RTSP road: a scripted peer on loopback streams an
// H.265 open GOP (parameter sets before each CRA, as cameras send them) as
// interleaved RTP and leaves out the packets a case names. The receiver
// skips to the next key frame and tells the port, whose decoder starts
// afresh there: no leading picture of that CRA (decoded against references
// that were lost) is shown, and every picture shown is FFmpeg's picture of
// its unit.
#include "preview/play/LocalMediaPlay.h"
#include "preview/rtsp/RtspClient.h"

#include "RtspTestSupport.h"
#include "support/ClipSupport.h"
#include "support/OwnMediaPlay.h"
#include "support/RecordingRender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The NAL units of an Annex-B access unit, start codes removed.
std::vector<Bytes> nalsOf(const Bytes& unit) {
    std::vector<std::pair<size_t, size_t>> starts;  // (start code, payload)
    for (size_t i = 0; i + 3 <= unit.size(); ++i) {
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
            starts.push_back({i > 0 && unit[i - 1] == 0 ? i - 1 : i, i + 3});
            i += 2;
        }
    }
    std::vector<Bytes> nals;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1].first : unit.size();
        nals.emplace_back(unit.begin() + static_cast<long>(starts[k].second),
                          unit.begin() + static_cast<long>(end));
    }
    return nals;
}

// One RTP packet of RFC 7798: a NAL unit whole, or a fragment (FU).
struct RtpPacket {
    size_t unit;
    Bytes bytes;
};

// The units as RTP packets in sending order, sequence numbers from
// 0xFFF0 (so that they wrap), 90 kHz time stamps at 25 fps, the marker on
// each unit's last packet.
std::vector<RtpPacket> packetize(const std::vector<cliptest::Unit>& units) {
    constexpr size_t kMaxPayload = 1400;
    std::vector<RtpPacket> out;
    std::uint16_t sequence = 0xFFF0;
    for (size_t u = 0; u < units.size(); ++u) {
        const std::uint32_t timestamp = static_cast<std::uint32_t>(u * 3600);
        std::vector<Bytes> payloads;
        for (const Bytes& nal : nalsOf(units[u].data)) {
            if (nal.size() <= kMaxPayload) {
                payloads.push_back(nal);
                continue;
            }
            const std::uint8_t type = (nal[0] >> 1) & 0x3F;
            for (size_t at = 2; at < nal.size(); at += kMaxPayload) {
                const size_t n = std::min(kMaxPayload, nal.size() - at);
                Bytes fu = {static_cast<std::uint8_t>((nal[0] & 0x81) | (49 << 1)), nal[1],
                            static_cast<std::uint8_t>(type | (at == 2 ? 0x80 : 0) |
                                                      (at + n == nal.size() ? 0x40 : 0))};
                fu.insert(fu.end(), nal.begin() + static_cast<long>(at),
                          nal.begin() + static_cast<long>(at + n));
                payloads.push_back(std::move(fu));
            }
        }
        for (size_t p = 0; p < payloads.size(); ++p) {
            const bool marker = p + 1 == payloads.size();
            Bytes packet = {0x80,
                            static_cast<std::uint8_t>(96 | (marker ? 0x80 : 0)),
                            static_cast<std::uint8_t>(sequence >> 8),
                            static_cast<std::uint8_t>(sequence),
                            static_cast<std::uint8_t>(timestamp >> 24),
                            static_cast<std::uint8_t>(timestamp >> 16),
                            static_cast<std::uint8_t>(timestamp >> 8),
                            static_cast<std::uint8_t>(timestamp),
                            0x12,
                            0x34,
                            0x56,
                            0x78};
            packet.insert(packet.end(), payloads[p].begin(), payloads[p].end());
            out.push_back({u, std::move(packet)});
            ++sequence;
        }
    }
    return out;
}

std::string cseqOf(const std::string& request) {
    const auto at = request.find("CSeq: ");
    if (at == std::string::npos) return "0";
    return request.substr(at + 6, request.find("\r\n", at) - at - 6);
}

std::string answer(const std::string& request, std::string_view extra = {},
                   std::string_view body = {}) {
    std::string r = "RTSP/1.0 200 OK\r\nCSeq: " + cseqOf(request) + "\r\n";
    r += extra;
    if (!body.empty()) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + std::string(body);
}

// Answers the requests up to PLAY: one H.265 video track, interleaved.
bool answerUpToPlay(rtsptest::ScriptedPeer& peer) {
    for (;;) {
        const std::string request = peer.readRequest(20000);
        if (request.empty()) return false;
        if (request.starts_with("DESCRIBE")) {
            peer.write(answer(request, "Content-Type: application/sdp\r\n",
                              "v=0\r\ns=Media\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\n"
                              "a=rtpmap:96 H265/90000\r\na=control:trackID=0\r\n"));
        } else if (request.starts_with("SETUP")) {
            peer.write(answer(request,
                              "Session: 51A7;timeout=60\r\n"
                              "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"));
        } else if (request.starts_with("PLAY")) {
            peer.write(answer(request, "Session: 51A7\r\n"));
            return true;
        } else {
            peer.write(answer(request));
        }
    }
}

struct LossCase {
    const char* name;
    size_t unit;  // whose packets are lost
    // Which of them: -1 all, else counted back from the unit's last (0).
    int packet;
};

void PrintTo(const LossCase& c, std::ostream* os) {
    *os << c.name;
}

class RtpLoss : public ::testing::TestWithParam<LossCase> {};

TEST_P(RtpLoss, NoLeadingPictureOfTheResumingCraIsShown) {
    if (!cliptest::haveCli()) GTEST_SKIP() << "no ffmpeg CLI";
    const LossCase& c = GetParam();
    const std::string clip = "testsrc2_320x240_open_gop.h265";
    const auto units = cliptest::clipUnits(clip);
    ASSERT_EQ(units.size(), 48u);
    const auto reference = cliptest::cliPicturesByUnit(cliptest::fixture(clip), units, 320, 240);
    ASSERT_EQ(reference.byUnit.size(), units.size());
    // Key units (parameter sets and a CRA) at 0, 9, 21 and 33; the loss
    // is before the CRA of unit 21, whose leading pictures are units 22
    // to 24.
    for (size_t key : {0u, 9u, 21u, 33u}) ASSERT_TRUE(units[key].key) << key;
    const std::set<size_t> leading = {22, 23, 24};

    std::vector<RtpPacket> packets = packetize(units);
    std::vector<size_t> ofUnit;
    for (size_t i = 0; i < packets.size(); ++i)
        if (packets[i].unit == c.unit) ofUnit.push_back(i);
    ASSERT_FALSE(ofUnit.empty());
    ASSERT_LT(c.packet, static_cast<int>(ofUnit.size()));
    std::string stream;
    for (size_t i = 0; i < packets.size(); ++i) {
        const bool lost =
            packets[i].unit == c.unit &&
            (c.packet < 0 || i == ofUnit[ofUnit.size() - 1 - static_cast<size_t>(c.packet)]);
        if (!lost)
            stream += rtsptest::interleaved(
                0, std::string_view(reinterpret_cast<const char*>(packets[i].bytes.data()),
                                    packets[i].bytes.size()));
    }

    auto render = std::make_shared<playertest::RecordingRender>();
    LocalMediaPlay library([&] { return render; });
    // Nothing drops in the player's own queue: only the lost packets count.
    previewtest::OwnMediaPlay own(library, 1000);
    // The unit whose picture comes late in the clip's display order: the
    // codec holds only the last few back.
    const auto& last = reference.byUnit[reference.displayOrder[units.size() - 8]];
    std::vector<std::vector<std::uint8_t>> shown;
    {
        qyn::test::Listener listener;
        CRtspClient client(RtspTimings{}, previewtest::OwnMediaPlay::api());
        client.SetParams("admin", "secret", "127.0.0.1", listener.Port(),
                         {std::make_shared<qyn::PreviewTarget>(), {0, 0, 320, 240}});
        auto started = std::async(std::launch::async, [&] { return client.Start(1); });
        const int fd = listener.Accept(20000);
        ASSERT_GE(fd, 0);
        rtsptest::ScriptedPeer peer(fd);
        ASSERT_TRUE(answerUpToPlay(peer));
        ASSERT_EQ(started.get(), 1);
        peer.write(stream);
        const bool complete = render->waitFor([&] {
            return std::any_of(render->pushed.begin(), render->pushed.end(), [&](const auto& p) {
                return cliptest::maxDifference(p.picture.data(), p.picture.size(), last) <= 2;
            });
        });
        // The TEARDOWN is answered while the client stops.
        auto teardown = std::async(std::launch::async, [&] {
            const std::string request = peer.readRequest(20000);
            if (!request.empty()) peer.write(answer(request));
        });
        EXPECT_EQ(client.Stop(), 0);
        teardown.get();
        client.CloseLink();
        ASSERT_TRUE(complete) << "the clip's late pictures never came";
        std::lock_guard g(render->lock);
        for (const auto& p : render->pushed) shown.push_back(p.picture);
    }

    // Each picture shown is FFmpeg's picture of one unit, in the clip's
    // display order, and none is a leading picture of the resuming CRA.
    std::vector<size_t> displayPosition(units.size());
    for (size_t d = 0; d < reference.displayOrder.size(); ++d)
        displayPosition[reference.displayOrder[d]] = d;
    std::vector<size_t> order;
    for (size_t i = 0; i < shown.size(); ++i) {
        size_t unit = units.size();
        int best = 256;
        for (size_t k = 0; k < units.size(); ++k) {
            const int d =
                cliptest::maxDifference(shown[i].data(), shown[i].size(), reference.byUnit[k]);
            if (d < best) best = d, unit = k;
        }
        EXPECT_LE(best, 2) << "picture " << i << " is no unit's picture (nearest: unit " << unit
                           << ")";
        if (unit == units.size()) continue;
        EXPECT_EQ(leading.count(unit), 0u) << "picture " << i << " shows leading unit " << unit;
        order.push_back(unit);
    }
    for (size_t i = 1; i < order.size(); ++i)
        EXPECT_LT(displayPosition[order[i - 1]], displayPosition[order[i]])
            << "units " << order[i - 1] << " then " << order[i];
    // The CRA where decoding resumed and the unit after its leading
    // pictures are shown; so is what came before the loss.
    for (size_t unit : {0u, 21u, 25u})
        EXPECT_NE(std::find(order.begin(), order.end(), unit), order.end())
            << "unit " << unit << " not shown: " << ::testing::PrintToString(order);
}

INSTANTIATE_TEST_SUITE_P(Losses, RtpLoss,
                         ::testing::Values(
                             // The whole of a unit just before the CRA.
                             LossCase{"UnitBeforeTheCra", 20, -1},
                             // The middle fragment of the key unit of the GOP before: nothing
                             // from there to the next CRA can be decoded right.
                             LossCase{"FragmentOfTheKeyUnitBefore", 9, 2},
                             // The last packet of a reference unit: its frame looks whole to the
                             // next packet's time stamp, only the sequence numbers tell.
                             LossCase{"LastPacketOfAReferenceUnit", 17, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
