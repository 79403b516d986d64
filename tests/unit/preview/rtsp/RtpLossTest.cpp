// Packets lost, late, repeated, oddly numbered or of a restarted encoder on
// the RTSP road: a scripted peer on loopback streams a clip as interleaved
// RTP the way a faulty sender would. Lost packets make the receiver skip to
// the next key unit and tell the port, whose decoder starts afresh there: no
// picture decoded against references that were lost (an open GOP's leading
// pictures, an intra refresh before its recovery point) is shown, and every
// picture shown is FFmpeg's picture of its unit, in display order. Packets
// that come late within the reorder window, repeats and strays cost no
// picture, nor do parameter sets given only in the description or in the
// first unit; a sender that does not number its packets one by one shows
// no picture after its first other step, never a wrong one. Senders that
// mark no unit's end, every NAL unit or every packet, that send two
// pictures under one time stamp, and runs of old packets replayed far from
// the count (shorter than a sender counting anew) show no wrong picture
// either, nor does a sender that leaves a whole unit out and numbers on as
// if it had sent it (the decoder tells by the pictures that follow), or
// leaves out a unit's first slice (the decoder tells by the slices left).
// A sender that sends its parameter sets only when the picture size
// changes and loses the packet carrying a change shows no wrong picture,
// in H.264 and in H.265 alike: a picture decoded with the old sets fails.
#include "preview/play/LocalMediaPlay.h"
#include "preview/rtsp/RtspClient.h"

#include "RtspTestSupport.h"
#include "support/ClipSupport.h"
#include "support/OwnMediaPlay.h"
#include "support/RecordingRender.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <random>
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

// One RTP packet of RFC 6184 or RFC 7798: a NAL unit whole, or a fragment
// (FU-A, FU).
struct RtpPacket {
    size_t unit;
    Bytes bytes;
};

void setSequence(Bytes& packet, std::uint16_t sequence) {
    packet[2] = static_cast<std::uint8_t>(sequence >> 8);
    packet[3] = static_cast<std::uint8_t>(sequence);
}

Bytes rtpPacket(std::uint32_t timestamp, bool marker, const Bytes& payload) {
    Bytes packet = {0x80,
                    static_cast<std::uint8_t>(96 | (marker ? 0x80 : 0)),
                    0,
                    0,
                    static_cast<std::uint8_t>(timestamp >> 24),
                    static_cast<std::uint8_t>(timestamp >> 16),
                    static_cast<std::uint8_t>(timestamp >> 8),
                    static_cast<std::uint8_t>(timestamp),
                    0x12,
                    0x34,
                    0x56,
                    0x78};
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

// Where a sender sets the marker: on each unit's last packet (as RFC 6184
// and RFC 7798 ask), on none, on each NAL unit's last, on every packet.
enum class Markers { kUnitEnd, kNone, kEveryNal, kEveryPacket };

// The units as RTP packets in sending order, sequence numbers from
// 0xFFF0 (so that they wrap), 90 kHz time stamps at 25 fps (the unit after
// sameTimestamp under that unit's), the marker where markers says.
// Delimiter units follow the clip, so that the last of its units is handed
// over and the reorder window passes.
std::vector<RtpPacket> packetize(const std::vector<cliptest::Unit>& units, bool h265 = true,
                                 size_t maxPayload = 1400, size_t delimiters = 0,
                                 bool onePacketAUnit = false, Markers markers = Markers::kUnitEnd,
                                 size_t sameTimestamp = SIZE_MAX) {
    const size_t header = h265 ? 2 : 1;
    std::vector<RtpPacket> out;
    for (size_t u = 0; u < units.size() + delimiters; ++u) {
        const std::uint32_t timestamp =
            static_cast<std::uint32_t>((u > 0 && u - 1 == sameTimestamp ? u - 1 : u) * 3600);
        std::vector<Bytes> payloads;
        std::vector<bool> nalEnds;  // the payload ends a NAL unit
        const std::vector<Bytes> nals =
            u < units.size()
                ? nalsOf(units[u].data)
                : std::vector<Bytes>{h265 ? Bytes{0x46, 0x01, 0x50} : Bytes{0x09, 0xF0}};
        if (onePacketAUnit && nals.size() > 1) {
            // STAP-A or AP: the unit's NAL units in one packet.
            Bytes packet = h265 ? Bytes{48 << 1, 0x01} : Bytes{0x18};
            for (const Bytes& nal : nals) {
                packet.push_back(static_cast<std::uint8_t>(nal.size() >> 8));
                packet.push_back(static_cast<std::uint8_t>(nal.size()));
                packet.insert(packet.end(), nal.begin(), nal.end());
            }
            out.push_back({u, rtpPacket(timestamp, markers != Markers::kNone, packet)});
            continue;
        }
        for (const Bytes& nal : nals) {
            if (nal.size() <= maxPayload) {
                payloads.push_back(nal);
                nalEnds.push_back(true);
                continue;
            }
            for (size_t at = header; at < nal.size(); at += maxPayload) {
                const size_t n = std::min(maxPayload, nal.size() - at);
                const std::uint8_t edges = static_cast<std::uint8_t>(
                    (at == header ? 0x80 : 0) | (at + n == nal.size() ? 0x40 : 0));
                Bytes fu =
                    h265 ? Bytes{static_cast<std::uint8_t>((nal[0] & 0x81) | (49 << 1)), nal[1],
                                 static_cast<std::uint8_t>(((nal[0] >> 1) & 0x3F) | edges)}
                         : Bytes{static_cast<std::uint8_t>((nal[0] & 0xE0) | 28),
                                 static_cast<std::uint8_t>((nal[0] & 0x1F) | edges)};
                fu.insert(fu.end(), nal.begin() + static_cast<long>(at),
                          nal.begin() + static_cast<long>(at + n));
                payloads.push_back(std::move(fu));
                nalEnds.push_back(at + n == nal.size());
            }
        }
        for (size_t p = 0; p < payloads.size(); ++p) {
            const bool marker = markers == Markers::kEveryPacket ||
                                (markers == Markers::kEveryNal && nalEnds[p]) ||
                                (markers == Markers::kUnitEnd && p + 1 == payloads.size());
            out.push_back({u, rtpPacket(timestamp, marker, payloads[p])});
        }
    }
    std::uint16_t sequence = 0xFFF0;
    for (RtpPacket& p : out) setSequence(p.bytes, sequence++);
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

// Answers the requests up to PLAY: one video track, interleaved.
bool answerUpToPlay(rtsptest::ScriptedPeer& peer, bool h265 = true, const std::string& fmtp = {}) {
    for (;;) {
        const std::string request = peer.readRequest(20000);
        if (request.empty()) return false;
        if (request.starts_with("DESCRIBE")) {
            peer.write(answer(request, "Content-Type: application/sdp\r\n",
                              std::string("v=0\r\ns=Media\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\n"
                                          "a=rtpmap:96 ") +
                                  (h265 ? "H265" : "H264") + "/90000\r\n" +
                                  (fmtp.empty() ? "" : "a=fmtp:96 " + fmtp + "\r\n") +
                                  "a=control:trackID=0\r\n"));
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

// A picture equal (within 2) to the reference, stopping at the first byte
// that is not.
bool samePicture(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::abs(int(a[i]) - int(b[i])) > 2) return false;
    return true;
}

// Plays the stream through the RTSP client, the player and a recording
// renderer until the picture awaited is shown; shown gets every picture.
void playOverRtsp(const std::string& stream, bool h265, const std::vector<std::uint8_t>& awaited,
                  std::vector<std::vector<std::uint8_t>>* shown, const std::string& fmtp = {}) {
    auto render = std::make_shared<playertest::RecordingRender>();
    LocalMediaPlay library([&] { return render; });
    // Nothing drops in the player's own queue: only the sender's faults count.
    previewtest::OwnMediaPlay own(library, 1000);
    qyn::test::Listener listener;
    CRtspClient client(RtspTimings{}, previewtest::OwnMediaPlay::api());
    client.SetParams("admin", "secret", "127.0.0.1", listener.Port(),
                     {std::make_shared<qyn::PreviewTarget>(), {0, 0, 320, 240}});
    auto started = std::async(std::launch::async, [&] { return client.Start(1); });
    const int fd = listener.Accept(20000);
    ASSERT_GE(fd, 0);
    rtsptest::ScriptedPeer peer(fd);
    ASSERT_TRUE(answerUpToPlay(peer, h265, fmtp));
    ASSERT_EQ(started.get(), 1);
    peer.write(stream);
    // Each picture is looked at once, up to its first byte that differs.
    size_t looked = 0;
    const bool complete = render->waitFor([&] {
        for (; looked < render->pushed.size(); ++looked)
            if (samePicture(render->pushed[looked].picture, awaited)) return true;
        return false;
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
    for (const auto& p : render->pushed) shown->push_back(p.picture);
}

// What FFmpeg shows of a clip, and of its units from a given one on when
// it starts afresh there (which hides an open GOP's leading pictures and
// an intra refresh before its recovery point).
struct Clip {
    std::vector<cliptest::Unit> units;
    cliptest::UnitPictures reference;
    std::vector<size_t> displayPosition;
    std::vector<bool> resumable;  // the unit carries a sequence parameter set
};

// Made once per process for every case of the clip.
const Clip& clipOf(const std::string& name) {
    static std::map<std::string, Clip> clips;
    auto& c = clips[name];
    if (!c.units.empty()) return c;
    c.units = cliptest::clipUnits(name);
    if (name.starts_with("size_switch")) {
        // Pictures of two sizes, no B-frames: each part's, at the first size.
        c.reference.byUnit =
            cliptest::cliPicturesByPart(c.units, 320, 240, name.ends_with(".h265"));
        if (c.reference.byUnit.size() != c.units.size()) c.reference.byUnit.clear();
        for (size_t u = 0; u < c.reference.byUnit.size(); ++u)
            c.reference.displayOrder.push_back(u);
    } else {
        c.reference = cliptest::cliPicturesByUnit(cliptest::fixture(name), c.units, 320, 240);
    }
    c.displayPosition.resize(c.units.size());
    for (size_t d = 0; d < c.reference.displayOrder.size(); ++d)
        c.displayPosition[c.reference.displayOrder[d]] = d;
    const bool h265 = name.ends_with(".h265");
    for (const auto& u : c.units) {
        bool sps = false;
        for (const Bytes& nal : nalsOf(u.data))
            sps = sps || (h265 ? ((nal[0] >> 1) & 0x3F) == 33 : (nal[0] & 0x1F) == 7);
        c.resumable.push_back(sps);
    }
    return c;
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
    const Clip& clip = clipOf("testsrc2_320x240_open_gop.h265");
    const auto& units = clip.units;
    ASSERT_EQ(units.size(), 48u);
    const auto& reference = clip.reference;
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

    // The unit whose picture comes late in the clip's display order: the
    // codec holds only the last few back.
    const auto& last = reference.byUnit[reference.displayOrder[units.size() - 8]];
    std::vector<std::vector<std::uint8_t>> shown;
    ASSERT_NO_FATAL_FAILURE(playOverRtsp(stream, true, last, &shown));
    // Each picture shown is FFmpeg's picture of one unit, in the clip's
    // display order, and none is a leading picture of the resuming CRA.
    std::vector<size_t> displayPosition(units.size());
    for (size_t d = 0; d < reference.displayOrder.size(); ++d)
        displayPosition[reference.displayOrder[d]] = d;
    std::vector<size_t> order;
    for (size_t i = 0; i < shown.size(); ++i) {
        size_t unit = units.size();
        int best = 256;
        // The full difference only where no unit's picture is the same
        // within 2 (the nearest is then told), or among those that are.
        bool any = false;
        for (size_t k = 0; k < units.size(); ++k)
            any = any || samePicture(shown[i], reference.byUnit[k]);
        for (size_t k = 0; k < units.size(); ++k) {
            if (any && !samePicture(shown[i], reference.byUnit[k])) continue;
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

// --- A sender's faults, clip by clip, against FFmpeg ----------------------

enum class Fault {
    kNone,            // nothing: the parameter sets' place is what the case shows
    kLose,            // the packet named is not sent
    kLate,            // the packet named comes `places` packets later
    kRepeat,          // the packet named comes again `places` packets later
    kReorder,         // of every 100 packets `percent` come `places` later
    kRepeats,         // of every 100 packets `percent` come again later
    kStride,          // numbers step by `places`
    kIrregular,       // numbers step by 1 to 3, as a counter two streams share
    kLossRate,        // of every 100 packets after the first unit `percent` are lost
    kSwitch,          // numbers step by `places`, from the unit named on by `then`;
                      // of every 100 packets after that unit `percent` are lost
    kFarRepeat,       // before the packet named, one `places` numbers behind comes again
    kStray,           // before the packet named (and `percent` - 1 more, 10 units apart),
                      // one numbered `places` away
    kRestart,         // from the packet named on, the encoder starts again: the clip
                      // from its unit `restartAt`, numbered from the named packet's
                      // number + `places`, of source `ssrc`
    kReplay,          // before the packet named, the stream's first `percent` packets
                      // again (a key unit first), numbered from the named packet's
                      // number + `places` on, with their old time stamps
    kDropUnit,        // the unit named is not sent, and the numbers close over it:
                      // only the decoder can tell that a picture is missing
    kDropFirstSlice,  // the unit named goes without its first slice (segment),
                      // left out of the sender's own stream: no number missing
};

// Where the parameter sets travel: kOnChange in the first unit and in each
// key unit whose sets differ from those sent last.
enum class Sets { kEveryKeyUnit, kFirstUnitOnly, kDescriptionOnly, kOnChange };

struct SenderCase {
    const char* name;
    const char* clip;
    Fault fault;
    size_t unit = 0;  // the unit of the packet named
    int packet = 0;   // which: counted back from the unit's last (0)
    int places = 1;
    int percent = 0;
    bool late = false;  // kLate: later than the reorder window waits, so a loss
    int then = 1;       // kSwitch: the stride from the unit named on
    Sets sets = Sets::kEveryKeyUnit;
    bool onePacketAUnit = false;
    bool loseBefore = false;          // kSwitch: the last packet before the change is lost
    std::uint32_t ssrc = 0x12345678;  // kRestart: the new source
    Markers markers = Markers::kUnitEnd;
    size_t payload = 500;             // bytes a packet carries at most
    size_t sameTimestamp = SIZE_MAX;  // the next unit comes under this unit's time stamp
    size_t restartAt = 0;             // kRestart: the new encoder's first unit
    // The packet lost is the one carrying the sequence parameter set of the
    // unit named (kLose), or of the new encoder's first unit (kRestart).
    bool setsLost = false;
    bool delimited = false;  // every unit opens with an access unit delimiter
};

void PrintTo(const SenderCase& c, std::ostream* os) {
    *os << c.name;
}

// The units, from first on, whose pictures FFmpeg shows when it starts
// decoding at first.
std::set<size_t> shownFrom(const std::string& name, const Clip& clip, size_t first) {
    // Asked again by many cases: FFmpeg runs once for each.
    static std::map<std::pair<std::string, size_t>, std::set<size_t>> known;
    const auto at = known.find({name, first});
    if (at != known.end()) return at->second;
    const std::string path = std::string(::testing::TempDir()) + "/rtp_tail_" +
                             std::to_string(::getpid()) +
                             (name.ends_with(".h265") ? ".h265" : ".h264");
    std::vector<long> begins;
    {
        std::ofstream out(path, std::ios::binary);
        long at = 0;
        for (size_t u = first; u < clip.units.size(); ++u) {
            begins.push_back(at);
            out.write(reinterpret_cast<const char*>(clip.units[u].data.data()),
                      static_cast<std::streamsize>(clip.units[u].data.size()));
            at += static_cast<long>(clip.units[u].data.size());
        }
    }
    std::set<size_t> shown;
    FILE* pipe = popen(
        ("ffprobe -v error -show_entries frame=pkt_pos -of csv=p=0 '" + path + "'").c_str(), "r");
    if (!pipe) return shown;
    char line[128];
    while (std::fgets(line, sizeof line, pipe)) {
        if (line[0] < '0' || line[0] > '9') continue;
        const long position = std::atol(line);
        size_t k = 0;
        while (k + 1 < begins.size() && begins[k + 1] <= position) ++k;
        shown.insert(first + k);
    }
    if (pclose(pipe) == 0) known[{name, first}] = shown;
    std::remove(path.c_str());
    return shown;
}

// What FFmpeg shows when the units damaged are cut out: those before the
// first, and from the next unit it could start at after each, what it
// shows when it starts there, up to the next damaged unit.
std::set<size_t> shownAround(const std::string& name, const Clip& clip,
                             const std::set<size_t>& damaged) {
    std::set<size_t> shown;
    const size_t count = clip.units.size();
    size_t from = 0;
    bool resumed = false;  // from is where decoding starts afresh
    while (from < count) {
        const auto next = damaged.lower_bound(from);
        const size_t end = next == damaged.end() ? count : *next;
        if (!resumed) {
            for (size_t u = from; u < end; ++u) shown.insert(u);
        } else if (from < end) {
            for (size_t u : shownFrom(name, clip, from))
                if (u < end) shown.insert(u);
        }
        if (end == count) break;
        from = end + 1;
        while (from < count && (!clip.resumable[from] || damaged.count(from))) ++from;
        resumed = true;
    }
    return shown;
}

// Whether the NAL unit is a parameter set.
bool isParameterSet(const Bytes& nal, bool h265) {
    const int type = h265 ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
    return h265 ? type >= 32 && type <= 34 : type == 7 || type == 8;
}

std::string base64(const Bytes& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// The a=fmtp parameters that carry the clip's parameter sets (those of its
// first unit).
std::string fmtpOf(const cliptest::Unit& first, bool h265) {
    std::vector<std::string> byType[3];
    for (const Bytes& nal : nalsOf(first.data)) {
        if (!isParameterSet(nal, h265)) continue;
        const int type = h265 ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
        byType[h265 ? type - 32 : type - 6].push_back(base64(nal));
    }
    const auto joined = [](const std::vector<std::string>& v) {
        std::string out;
        for (const std::string& one : v) out += (out.empty() ? "" : ",") + one;
        return out;
    };
    if (h265)
        return "sprop-vps=" + joined(byType[0]) + ";sprop-sps=" + joined(byType[1]) +
               ";sprop-pps=" + joined(byType[2]);
    std::vector<std::string> sets = byType[1];
    sets.insert(sets.end(), byType[2].begin(), byType[2].end());
    return "packetization-mode=1;sprop-parameter-sets=" + joined(sets);
}

class RtpSender : public ::testing::TestWithParam<SenderCase> {};

TEST_P(RtpSender, OnlyRightPicturesInOrderAndAsManyAsFfmpegShows) {
    if (!cliptest::haveCli()) GTEST_SKIP() << "no ffmpeg CLI";
    const SenderCase& c = GetParam();
    const bool h265 = std::string(c.clip).ends_with(".h265");
    const Clip& clip = clipOf(c.clip);
    const auto& units = clip.units;
    ASSERT_GT(units.size(), 20u);
    ASSERT_EQ(clip.reference.byUnit.size(), units.size());

    // The parameter sets where the case puts them: the clip carries them in
    // every key unit.
    std::vector<cliptest::Unit> sentUnits = units;
    std::string fmtp;
    if (c.sets == Sets::kDescriptionOnly) fmtp = fmtpOf(units[0], h265);
    std::vector<Bytes> setsSent;
    std::vector<bool> carries(units.size());  // the unit is sent with parameter sets
    for (size_t u = 0; c.sets != Sets::kEveryKeyUnit && u < sentUnits.size(); ++u) {
        std::vector<Bytes> sets;
        for (const Bytes& nal : nalsOf(units[u].data))
            if (isParameterSet(nal, h265)) sets.push_back(nal);
        if ((c.sets == Sets::kFirstUnitOnly && u == 0) ||
            (c.sets == Sets::kOnChange && !sets.empty() && sets != setsSent)) {
            setsSent = sets;
            carries[u] = true;
            continue;
        }
        sentUnits[u].data.clear();
        for (const Bytes& nal : nalsOf(units[u].data)) {
            if (isParameterSet(nal, h265)) continue;
            sentUnits[u].data.insert(sentUnits[u].data.end(), {0, 0, 0, 1});
            sentUnits[u].data.insert(sentUnits[u].data.end(), nal.begin(), nal.end());
        }
    }
    if (c.delimited) {
        const Bytes delimiter =
            h265 ? Bytes{0, 0, 0, 1, 0x46, 0x01, 0x50} : Bytes{0, 0, 0, 1, 0x09, 0xF0};
        for (auto& u : sentUnits) u.data.insert(u.data.begin(), delimiter.begin(), delimiter.end());
    }
    if (c.fault == Fault::kDropFirstSlice) {
        Bytes without;
        bool dropped = false;
        for (const Bytes& nal : nalsOf(sentUnits[c.unit].data)) {
            const int type = h265 ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
            if (!dropped && (h265 ? type < 32 : type >= 1 && type <= 5)) {
                dropped = true;
                continue;
            }
            without.insert(without.end(), {0, 0, 0, 1});
            without.insert(without.end(), nal.begin(), nal.end());
        }
        ASSERT_TRUE(dropped);
        sentUnits[c.unit].data = std::move(without);
    }
    // Small packets: every unit in several, so that faults land inside
    // units as well as between them.
    std::vector<RtpPacket> packets =
        packetize(sentUnits, h265, c.onePacketAUnit ? 65000 : c.payload, 12, c.onePacketAUnit,
                  c.markers, c.sameTimestamp);
    std::vector<size_t> ofUnit;
    for (size_t i = 0; i < packets.size(); ++i)
        if (packets[i].unit == c.unit) ofUnit.push_back(i);
    ASSERT_LT(static_cast<size_t>(c.packet), ofUnit.size());
    // The packet of a unit that carries its sequence parameter set.
    const auto setsPacketOf = [&](size_t unit) {
        for (size_t i = 0; i < packets.size(); ++i) {
            const Bytes& b = packets[i].bytes;
            const int type = h265 ? (b[12] >> 1) & 0x3F : b[12] & 0x1F;
            if (packets[i].unit == unit && type == (h265 ? 33 : 7)) return i;
        }
        return packets.size();
    };
    const size_t named = c.fault == Fault::kLose && c.setsLost
                             ? setsPacketOf(c.unit)
                             : ofUnit[ofUnit.size() - 1 - static_cast<size_t>(c.packet)];
    ASSERT_LT(named, packets.size());
    std::mt19937 random(49);
    // Awaited: a picture late in display order (the codec holds only the
    // last few back); those up to it are counted. Random losses stop before
    // the last unit FFmpeg could start at up to it, so that it comes.
    const size_t awaitedAt = units.size() - 8;
    size_t lastKey = clip.reference.displayOrder[awaitedAt];
    while (lastKey > 0 && !clip.resumable[lastKey]) --lastKey;
    // Where each packet goes: its place in the sending order (a fraction
    // moves it between two others).
    std::vector<std::pair<double, Bytes>> sent;
    std::set<size_t> damaged;  // units a packet of which is lost
    size_t lostPackets = 0;
    // Where far repeats and strays go: before the packet named, and for
    // more strays before the same packet of every tenth unit after.
    std::set<size_t> targets = {named};
    for (int k = 1; c.fault == Fault::kStray && k < c.percent; ++k) {
        std::vector<size_t> of;
        for (size_t i = 0; i < packets.size(); ++i)
            if (packets[i].unit == c.unit + 10 * static_cast<size_t>(k)) of.push_back(i);
        if (static_cast<size_t>(c.packet) < of.size())
            targets.insert(of[of.size() - 1 - static_cast<size_t>(c.packet)]);
    }
    std::uint16_t sequence = 0xFFF0;
    for (size_t i = 0; i < packets.size(); ++i) {
        Bytes& bytes = packets[i].bytes;
        if (c.fault == Fault::kStride) {
            setSequence(bytes, sequence),
                sequence = static_cast<std::uint16_t>(sequence + c.places);
        } else if (c.fault == Fault::kIrregular) {
            setSequence(bytes, sequence);
            sequence = static_cast<std::uint16_t>(sequence + 1 + random() % 3);
        } else if (c.fault == Fault::kDropUnit) {
            if (packets[i].unit != c.unit) setSequence(bytes, sequence++);
        } else if (c.fault == Fault::kSwitch) {
            // The counter steps after each packet: the first packet of the
            // unit named is one old step after the last.
            setSequence(bytes, sequence);
            sequence = static_cast<std::uint16_t>(sequence +
                                                  (packets[i].unit >= c.unit ? c.then : c.places));
        }
        const double at = static_cast<double>(i);
        const bool chosen =
            c.percent > 0 && int(random() % 100) < c.percent && c.fault != Fault::kStray;
        switch (c.fault) {
            case Fault::kLose:
                if (i != named) sent.push_back({at, bytes});
                lostPackets += i == named ? 1 : 0;
                break;
            case Fault::kLossRate:
            case Fault::kSwitch:
                if (c.fault == Fault::kSwitch && c.loseBefore && i + 1 < packets.size() &&
                    packets[i + 1].unit == c.unit && packets[i].unit + 1 == c.unit) {
                    damaged.insert(packets[i].unit);
                } else if (chosen && packets[i].unit > (c.fault == Fault::kSwitch ? c.unit : 0) &&
                           packets[i].unit < lastKey) {
                    damaged.insert(packets[i].unit);
                    ++lostPackets;
                } else {
                    sent.push_back({at, bytes});
                }
                break;
            case Fault::kFarRepeat:
            case Fault::kStray:
                if (targets.count(i)) {
                    // A far repeat is the packet that many numbers back
                    // (one as far back as the clip begins, past its start);
                    // a stray some other packet numbered that far away.
                    const long number =
                        static_cast<long>(i) + (c.fault == Fault::kStray ? c.places : -c.places);
                    Bytes other = c.fault == Fault::kFarRepeat && number >= 0
                                      ? packets[static_cast<size_t>(number)].bytes
                                      : packets[(i * 7 + 3) % packets.size()].bytes;
                    setSequence(other, static_cast<std::uint16_t>(0xFFF0 + number));
                    sent.push_back({at - 0.5, other});
                }
                sent.push_back({at, bytes});
                break;
            case Fault::kLate:
            case Fault::kReorder:
                if (i == named || (c.fault == Fault::kReorder && chosen))
                    sent.push_back({at + c.places + 0.5, bytes});
                else
                    sent.push_back({at, bytes});
                break;
            case Fault::kRepeat:
            case Fault::kRepeats:
                sent.push_back({at, bytes});
                if (i == named || (c.fault == Fault::kRepeats && chosen))
                    sent.push_back({at + 1 + random() % 3 + 0.5, bytes});
                break;
            case Fault::kRestart:
                if (i < named) sent.push_back({at, bytes});
                break;
            case Fault::kDropUnit:
                if (packets[i].unit != c.unit) sent.push_back({at, bytes});
                break;
            case Fault::kReplay:
                for (int k = 0; i == named && k < c.percent; ++k) {
                    Bytes old = packets[static_cast<size_t>(k)].bytes;
                    setSequence(old, static_cast<std::uint16_t>(0xFFF0 + named + c.places + k));
                    sent.push_back({at - 0.5 + 0.01 * k, old});
                }
                sent.push_back({at, bytes});
                break;
            default:
                sent.push_back({at, bytes});
        }
    }
    const std::uint16_t lastNumber =
        static_cast<std::uint16_t>((packets.back().bytes[2] << 8) | packets.back().bytes[3]);
    if (c.fault == Fault::kRestart) {
        // The clip again from its unit restartAt (with its parameter sets, as
        // a new encoder sends them), other time stamps, numbered from the
        // packet named's number on.
        std::uint16_t number = static_cast<std::uint16_t>(0xFFF0 + named + c.places);
        double at = static_cast<double>(named);
        ASSERT_TRUE(c.restartAt == 0 ||
                    (c.setsLost && (carries[c.restartAt] || c.sets == Sets::kEveryKeyUnit)));
        const size_t setsPacket = setsPacketOf(c.restartAt);
        for (size_t i = 0; i < packets.size(); ++i) {
            const RtpPacket& p = packets[i];
            if (p.unit < c.restartAt) continue;
            Bytes bytes = p.bytes;
            if (c.setsLost && i == setsPacket) {
                ++number;
                continue;
            }
            setSequence(bytes, number++);
            bytes[4] ^= 0x40;
            for (int k = 0; k < 4; ++k)
                bytes[8 + k] = static_cast<std::uint8_t>(c.ssrc >> (24 - 8 * k));
            sent.push_back({at++, bytes});
        }
    }
    const bool byOneAtTheEnd = !(c.fault == Fault::kStride && c.places != 1) &&
                               c.fault != Fault::kIrregular &&
                               !(c.fault == Fault::kSwitch && c.then != 1);
    if (!byOneAtTheEnd) {
        // Then the sender counts by one again: the clip once more from the
        // last unit FFmpeg could start at, so that the awaited picture
        // comes; its time goes on (old time stamps are old packets).
        std::uint16_t number = static_cast<std::uint16_t>(lastNumber + 1);
        double at = static_cast<double>(packets.size()) + 1;
        const auto later = static_cast<std::uint32_t>((units.size() + 12) * 3600);
        for (const RtpPacket& p : packets) {
            if (p.unit < lastKey) continue;
            Bytes bytes = p.bytes;
            setSequence(bytes, number++);
            const std::uint32_t timestamp =
                ((std::uint32_t{bytes[4]} << 24) | (std::uint32_t{bytes[5]} << 16) |
                 (std::uint32_t{bytes[6]} << 8) | bytes[7]) +
                later;
            for (int k = 0; k < 4; ++k)
                bytes[4 + k] = static_cast<std::uint8_t>(timestamp >> (24 - 8 * k));
            sent.push_back({at++, bytes});
        }
    }
    std::stable_sort(sent.begin(), sent.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string stream;
    for (const auto& p : sent)
        stream += rtsptest::interleaved(
            0, std::string_view(reinterpret_cast<const char*>(p.second.data()), p.second.size()));

    // What FFmpeg shows: every unit; after a loss those before the damaged
    // unit and, from the next unit it could start at, what it shows when it
    // starts there.
    std::set<size_t> expected;
    // The unit lost: the one named, or the new encoder's first whose
    // parameter sets are lost; and what FFmpeg shows after it.
    const size_t lossAt = c.fault == Fault::kRestart ? c.restartAt : c.unit;
    const auto shownAfterLoss = [&] {
        size_t resume = lossAt + 1;
        while (resume < units.size() && !clip.resumable[resume]) ++resume;
        return shownFrom(c.clip, clip, resume);
    };
    // Past a restart at a later unit whose parameter sets are lost, the
    // pictures go on in display order: those before the unit cut short,
    // then as after the loss.
    const bool restartOn = c.fault == Fault::kRestart && c.restartAt > 0;
    if (c.fault == Fault::kLose || c.fault == Fault::kDropUnit ||
        c.fault == Fault::kDropFirstSlice || c.late || restartOn) {
        // A unit without its first slice and no delimiter joins the one
        // before (see the cases).
        const size_t before =
            c.fault == Fault::kDropFirstSlice && !c.delimited ? c.unit - 1 : c.unit;
        for (size_t u = 0; u < before; ++u) expected.insert(u);
        for (size_t u : shownAfterLoss()) expected.insert(u);
    } else if (c.fault == Fault::kRestart) {
        // Before the restart, the units before the one it cuts short.
        for (size_t u = 0; u < c.unit; ++u) expected.insert(u);
    } else if (!damaged.empty()) {
        expected = shownAround(c.clip, clip, damaged);
    } else {
        for (size_t u = 0; u < units.size(); ++u) expected.insert(u);
    }

    std::vector<std::vector<std::uint8_t>> shown;
    ASSERT_NO_FATAL_FAILURE(playOverRtsp(
        stream, h265, clip.reference.byUnit[clip.reference.displayOrder[awaitedAt]], &shown, fmtp));

    // Each picture shown is FFmpeg's picture of one unit FFmpeg shows too,
    // in display order. After a restart the clip's pictures come once more
    // from its first.
    size_t from = 0;
    size_t end = shown.size();
    if (c.fault == Fault::kRestart && !restartOn && c.setsLost) {
        // The new encoder's first picture is lost with its sets: the old
        // one's end at its last unit's picture (no B-frames here).
        const auto& last = clip.reference.byUnit[c.unit - 1];
        for (size_t i = 0; i < shown.size() && end == shown.size(); ++i)
            if (samePicture(shown[i], last)) end = i + 1;
    } else if (c.fault == Fault::kRestart && !restartOn) {
        const auto& first = clip.reference.byUnit[clip.reference.displayOrder[0]];
        for (size_t i = 1; i < shown.size() && end == shown.size(); ++i)
            if (samePicture(shown[i], first)) end = i;
    }
    // Sets changed in a packet lost are not known up to the unit that sends
    // them again; a picture decoded with the old ones is no unit's picture,
    // and fails like any other.
    size_t setsAgain = lossAt + 1;
    while (c.setsLost && setsAgain < units.size() && !carries[setsAgain]) ++setsAgain;
    size_t missing = 0;
    size_t ffmpegMissing = 0;
    std::set<size_t> seen;
    const auto look = [&](size_t begin, size_t stop, const std::set<size_t>& shownByFfmpeg) {
        size_t position = 0;  // the display position to look from
        seen.clear();
        for (size_t i = begin; i < stop; ++i) {
            size_t found = units.size();
            for (size_t d = position; d < units.size() && found == units.size(); ++d)
                if (samePicture(shown[i], clip.reference.byUnit[clip.reference.displayOrder[d]]))
                    found = d;
            if (found == units.size()) {
                size_t nearest = 0;
                int best = 256;
                for (size_t k = 0; k < units.size(); ++k) {
                    const int d = cliptest::maxDifference(shown[i].data(), shown[i].size(),
                                                          clip.reference.byUnit[k]);
                    if (d < best) best = d, nearest = k;
                }
                ADD_FAILURE() << "picture " << i << " is no unit's picture after display position "
                              << position << " (nearest: unit " << nearest << ", difference "
                              << best << ")";
                continue;
            }
            const size_t unit = clip.reference.displayOrder[found];
            EXPECT_EQ(shownByFfmpeg.count(unit), 1u)
                << "picture " << i << " shows unit " << unit << ", which FFmpeg does not show";
            seen.insert(unit);
            position = found + 1;
        }
        missing = ffmpegMissing = 0;
        for (size_t d = 0; d <= awaitedAt; ++d) {
            const size_t unit = clip.reference.displayOrder[d];
            if (!shownByFfmpeg.count(unit)) {
                ++ffmpegMissing;
                continue;
            }
            missing += seen.count(unit) ? 0 : 1;
        }
        missing += ffmpegMissing;
    };
    look(from, end, expected);
    if (c.fault == Fault::kRestart && !restartOn) {
        // Every picture before the restart's cut, then every picture again.
        std::printf("[ counts   ] %s: before the restart %zu of %zu pictures shown\n", c.name,
                    seen.size(), c.unit);
        EXPECT_EQ(seen, expected);
        expected.clear();
        if (c.setsLost) {
            expected = shownAfterLoss();
        } else {
            for (size_t u = 0; u < units.size(); ++u) expected.insert(u);
        }
        look(end, shown.size(), expected);
    }
    std::printf("[ counts   ] %s: %zu of %zu pictures not shown, FFmpeg %zu\n", c.name, missing,
                awaitedAt + 1, ffmpegMissing);
    // The pictures FFmpeg shows before the sets come again may be missing.
    size_t setsUnknown = 0;
    if (c.setsLost) {
        for (size_t u = lossAt; u < setsAgain; ++u)
            setsUnknown += expected.count(u) && clip.displayPosition[u] <= awaitedAt ? 1 : 0;
        std::printf("[ counts   ] %s: %zu of them FFmpeg shows before the sets come again\n",
                    c.name, setsUnknown);
    }
    if (!byOneAtTheEnd) {
        // A sender that does not number by one shows no picture after its
        // first other step, never a wrong one; once it counts by one
        // again, every picture from the next unit FFmpeg could start at.
        for (size_t u : shownFrom(c.clip, clip, lastKey)) {
            if (clip.displayPosition[u] <= awaitedAt) {
                EXPECT_EQ(seen.count(u), 1u) << "unit " << u << " not shown after the count by one";
            }
        }
    } else if ((damaged.empty() || c.fault == Fault::kLossRate) &&
               !(c.fault == Fault::kStray && c.places >= 1 && c.places <= 9)) {
        // A stray in the reorder window passes on at its number, and the
        // packet of that number loses what it touches: fewer pictures.
        // Where no marker vouches for a unit's end, a loss at the edge of
        // two units loses both.
        if (c.setsLost)
            EXPECT_LE(missing, ffmpegMissing + setsUnknown);
        else if (c.markers == Markers::kUnitEnd)
            EXPECT_EQ(missing, ffmpegMissing);
        else
            EXPECT_LE(missing, ffmpegMissing + lostPackets);
    }
}

constexpr const char* kOpenGop264 = "testsrc2_320x240_open_gop_bframes.h264";
constexpr const char* kRefresh264 = "testsrc2_320x240_intra_refresh.h264";
constexpr const char* kSlices264 = "testsrc2_320x240_slices_gop10.h264";
constexpr const char* kOpenGop265 = "testsrc2_320x240_open_gop.h265";
constexpr const char* kSlices265 = "testsrc2_320x240_slices_gop10.h265";
constexpr const char* kSizeSwitch264 = "size_switch_320_to_640_and_back.h264";
constexpr const char* kSizeSwitch265 = "size_switch_320_to_640_and_back.h265";

INSTANTIATE_TEST_SUITE_P(
    Faults, RtpSender,
    ::testing::Values(
        // The last packet of the unit before a key unit comes after the key
        // unit's first packets (with its parameter sets): put back in place.
        SenderCase{"LastPacketBeforeAKeyUnitLateH264Slices", kSlices264, Fault::kLate, 9, 0, 3},
        SenderCase{"LastPacketBeforeAKeyUnitLateH265", kOpenGop265, Fault::kLate, 20, 0, 3},
        // Later than the window: a loss, and the late packet changes nothing.
        SenderCase{"LastPacketBeforeAKeyUnitTooLateH264Slices", kSlices264, Fault::kLate, 9, 0, 12,
                   0, true},
        SenderCase{"LastPacketBeforeAKeyUnitTooLateH265", kOpenGop265, Fault::kLate, 20, 0, 12, 0,
                   true},
        SenderCase{"RepeatOfTheLastPacketBeforeAKeyUnitH265", kOpenGop265, Fault::kRepeat, 20},
        // Losses: decoding resumes at the next I picture with a recovery
        // point (its leading B pictures not shown) or once the refresh is
        // complete.
        SenderCase{"PacketLostBeforeAnOpenGopH264", kOpenGop264, Fault::kLose, 18, 0},
        SenderCase{"PacketLostInAnIntraRefreshH264", kRefresh264, Fault::kLose, 20, 1},
        SenderCase{"SliceLostH264Slices", kSlices264, Fault::kLose, 14, 1},
        // Reordering and repeats cost nothing.
        SenderCase{"OnePacketOnePlaceLateH264", kOpenGop264, Fault::kLate, 30, 0, 1},
        SenderCase{"OnePercentReorderedH264", kOpenGop264, Fault::kReorder, 0, 0, 1, 1},
        SenderCase{"FivePercentThreePlacesLateH264", kOpenGop264, Fault::kReorder, 0, 0, 3, 5},
        SenderCase{"ThirtyPercentReorderedH264", kOpenGop264, Fault::kReorder, 0, 0, 1, 30},
        SenderCase{"FivePercentThreePlacesLateH265", kOpenGop265, Fault::kReorder, 0, 0, 3, 5},
        SenderCase{"TwoPercentRepeatedH264", kOpenGop264, Fault::kRepeats, 0, 0, 1, 2},
        // Numbers that do not step by one: every other step is a loss, so
        // few pictures (none here), never a wrong one; then the sender
        // counts by one again and every picture comes.
        SenderCase{"NumberedByTwoH264", kOpenGop264, Fault::kStride, 0, 0, 2},
        SenderCase{"NumberedByTwoH265", kOpenGop265, Fault::kStride, 0, 0, 2},
        SenderCase{"NumberedByTwoAndRepeatedH264", kOpenGop264, Fault::kStride, 0, 0, 2, 3},
        SenderCase{"NumberedIrregularlyH264", kOpenGop264, Fault::kIrregular},
        SenderCase{"NumberedIrregularlyH265", kOpenGop265, Fault::kIrregular},
        // A sender counting by one that loses 10 % of its packets, slices
        // and fragments inside whole units among them: what numbers skip is
        // lost, however often.
        SenderCase{"TenPercentLostH264Slices", kSlices264, Fault::kLossRate, 0, 0, 1, 10},
        SenderCase{"TenPercentLostH264", kOpenGop264, Fault::kLossRate, 0, 0, 1, 10},
        SenderCase{"TenPercentLostH265", kOpenGop265, Fault::kLossRate, 0, 0, 1, 10},
        // A sender that counts by two, then by one with losses; by one,
        // then by two with nothing lost (then by one again).
        SenderCase{"ByTwoThenByOneWithLossesH264", kOpenGop264, Fault::kSwitch, 20, 0, 2, 10, false,
                   1},
        SenderCase{"ByTwoThenByOneWithLossesH265", kOpenGop265, Fault::kSwitch, 12, 0, 2, 10, false,
                   1},
        SenderCase{"ByOneThenByTwoH264", kOpenGop264, Fault::kSwitch, 20, 0, 1, 0, false, 2},
        SenderCase{"ByOneThenByTwoH265", kOpenGop265, Fault::kSwitch, 12, 0, 1, 0, false, 2},
        // A packet 300 or 1,000 numbers late, in the middle of a unit.
        SenderCase{"Repeat300LateH264", kOpenGop264, Fault::kFarRepeat, 19, 1, 300},
        SenderCase{"Repeat1000LateH264", kOpenGop264, Fault::kFarRepeat, 19, 1, 1000},
        SenderCase{"Repeat300LateH265", kOpenGop265, Fault::kFarRepeat, 21, 1, 300},
        SenderCase{"Repeat1000LateH265", kOpenGop265, Fault::kFarRepeat, 21, 1, 1000},
        // One packet numbered far away in the middle of a unit; three.
        SenderCase{"StrayFarAheadH264", kOpenGop264, Fault::kStray, 19, 1, 20000},
        SenderCase{"StrayFarAheadH265", kOpenGop265, Fault::kStray, 21, 1, 20000},
        SenderCase{"ThreeStraysFarBehindH265", kOpenGop265, Fault::kStray, 5, 1, -20000, 3},
        // A stray a few numbers ahead: past the reorder window it is on
        // probation and dropped; in it, it passes on at its number and the
        // packet of that number loses what it touched, no more.
        SenderCase{"StrayFortyAheadH264", kOpenGop264, Fault::kStray, 19, 1, 40},
        SenderCase{"StrayFortyAheadH265", kOpenGop265, Fault::kStray, 21, 1, 40},
        SenderCase{"StrayTenAheadH264", kOpenGop264, Fault::kStray, 19, 1, 10},
        SenderCase{"StrayFiveAheadH264", kOpenGop264, Fault::kStray, 19, 1, 5},
        SenderCase{"StrayFiveAheadH265", kOpenGop265, Fault::kStray, 21, 1, 5},
        // An encoder that starts again in the middle of a unit, numbering
        // from behind, on or ahead of where it was, with its source or
        // another: the unit cut short is lost, and the new stream shows from
        // its first key unit on.
        SenderCase{"RestartKeepingItsSource20BehindH264", kOpenGop264, Fault::kRestart, 30, 0, -20,
                   0, false, 1, Sets::kEveryKeyUnit, false, false, 0x12345678},
        SenderCase{"RestartKeepingItsSource100BehindH264", kOpenGop264, Fault::kRestart, 60, 0,
                   -100, 0, false, 1, Sets::kEveryKeyUnit, false, false, 0x12345678},
        SenderCase{"RestartKeepingItsSource101BehindH265", kOpenGop265, Fault::kRestart, 20, 0,
                   -101, 0, false, 1, Sets::kEveryKeyUnit, false, false, 0x12345678},
        SenderCase{"RestartKeepingItsSource60BehindH265", kOpenGop265, Fault::kRestart, 21, 1, -60,
                   0, false, 1, Sets::kEveryKeyUnit, false, false, 0x12345678},
        SenderCase{"RestartKeepingItsSourceNumberedOnH264", kOpenGop264, Fault::kRestart, 19, 1, 0,
                   0, false, 1, Sets::kEveryKeyUnit, false, false, 0x12345678},
        SenderCase{"RestartWithAnotherSource20BehindH265", kOpenGop265, Fault::kRestart, 20, 0, -20,
                   0, false, 1, Sets::kEveryKeyUnit, false, false, 0x0BADF00D},
        // A loss just before the sender changes its step: the marker packet
        // lost, then numbers by two.
        SenderCase{"MarkerLostThenNumberedByTwoH264", kOpenGop264, Fault::kSwitch, 20, 0, 1, 0,
                   false, 2, Sets::kEveryKeyUnit, false, true},
        SenderCase{"MarkerLostThenNumberedByTwoH265", kOpenGop265, Fault::kSwitch, 12, 0, 1, 0,
                   false, 2, Sets::kEveryKeyUnit, false, true},
        // One packet a unit, numbered by two or three: only whole key units
        // can show.
        SenderCase{"OnePacketAUnitNumberedByTwoH264", kOpenGop264, Fault::kStride, 0, 0, 2, 0,
                   false, 1, Sets::kEveryKeyUnit, true},
        SenderCase{"OnePacketAUnitNumberedByThreeH265", kOpenGop265, Fault::kStride, 0, 0, 3, 0,
                   false, 1, Sets::kEveryKeyUnit, true},
        // Parameter sets only in the description, or only in the first
        // unit: every picture FFmpeg shows, also after a loss, where the next
        // key unit opens with an SEI.
        SenderCase{"ParameterSetsInTheDescriptionOnlyH264", kOpenGop264, Fault::kNone, 0, 0, 1, 0,
                   false, 1, Sets::kDescriptionOnly},
        SenderCase{"ParameterSetsInTheDescriptionOnlyH265", kOpenGop265, Fault::kNone, 0, 0, 1, 0,
                   false, 1, Sets::kDescriptionOnly},
        SenderCase{"ParameterSetsInTheDescriptionOnlyPacketLostH264", kOpenGop264, Fault::kLose, 18,
                   0, 1, 0, false, 1, Sets::kDescriptionOnly},
        SenderCase{"ParameterSetsInTheDescriptionOnlyPacketLostH265", kOpenGop265, Fault::kLose, 20,
                   0, 1, 0, false, 1, Sets::kDescriptionOnly},
        SenderCase{"ParameterSetsInTheFirstUnitOnlyPacketLostH264", kOpenGop264, Fault::kLose, 18,
                   0, 1, 0, false, 1, Sets::kFirstUnitOnly},
        SenderCase{"ParameterSetsInTheFirstUnitOnlyPacketLostH265", kOpenGop265, Fault::kLose, 20,
                   0, 1, 0, false, 1, Sets::kFirstUnitOnly},
        SenderCase{"ParameterSetsInTheFirstUnitOnlyIntraRefreshH264", kRefresh264, Fault::kLose, 20,
                   1, 1, 0, false, 1, Sets::kFirstUnitOnly},
        // A sender that marks no unit's end loses a packet of the first P
        // picture after a key unit: the loss stays behind the key unit,
        // which waits, and nothing goes over to the next key unit.
        SenderCase{.name = "NoMarkersLossAfterAKeyUnitSliceAPacketH264Slices",
                   .clip = kSlices264,
                   .fault = Fault::kLose,
                   .unit = 11,
                   .markers = Markers::kNone,
                   .payload = 1400},
        SenderCase{.name = "NoMarkersLossAfterAKeyUnitH264Slices",
                   .clip = kSlices264,
                   .fault = Fault::kLose,
                   .unit = 11,
                   .packet = 1,
                   .markers = Markers::kNone},
        SenderCase{.name = "NoMarkersLossAfterAKeyUnitH265",
                   .clip = kOpenGop265,
                   .fault = Fault::kLose,
                   .unit = 22,
                   .markers = Markers::kNone},
        // A whole unit just after a key unit never sent, its numbers given
        // to the units after it: the receiver sees no loss, the decoder's
        // reading of the pictures that follow does (H.264 by their frame
        // numbers, H.265 by the pictures they refer to).
        SenderCase{.name = "WholeUnitAfterAKeyUnitUnnumberedH264Slices",
                   .clip = kSlices264,
                   .fault = Fault::kDropUnit,
                   .unit = 11},
        SenderCase{.name = "WholeUnitAfterAKeyUnitUnnumberedNoMarkersH264Slices",
                   .clip = kSlices264,
                   .fault = Fault::kDropUnit,
                   .unit = 11,
                   .markers = Markers::kNone,
                   .payload = 1400},
        SenderCase{.name = "WholeUnitAfterAKeyUnitUnnumberedH264",
                   .clip = kOpenGop264,
                   .fault = Fault::kDropUnit,
                   .unit = 1},
        SenderCase{.name = "WholeUnitAfterAKeyUnitUnnumberedH265",
                   .clip = kOpenGop265,
                   .fault = Fault::kDropUnit,
                   .unit = 1},
        SenderCase{.name = "WholeUnitAfterTheLeadingPicturesUnnumberedNoMarkersH265",
                   .clip = kOpenGop265,
                   .fault = Fault::kDropUnit,
                   .unit = 25,
                   .markers = Markers::kNone},
        // A unit without its first slice (segment) in the sender's stream,
        // no number missing: after a delimiter it is a unit of its own, and
        // only the decoder can tell (a key unit, the first or the third
        // after one). Without one the receiver takes it for more of the
        // unit before, under another time stamp: both are lost.
        SenderCase{.name = "FirstSliceLeftOutOfTheFirstUnitDelimitedH265Slices",
                   .clip = kSlices265,
                   .fault = Fault::kDropFirstSlice,
                   .unit = 0,
                   .delimited = true},
        SenderCase{.name = "FirstSliceLeftOutOfTheFirstUnitDelimitedH264Slices",
                   .clip = kSlices264,
                   .fault = Fault::kDropFirstSlice,
                   .unit = 0,
                   .delimited = true},
        SenderCase{.name = "FirstSliceLeftOutOfAKeyUnitDelimitedH265Slices",
                   .clip = kSlices265,
                   .fault = Fault::kDropFirstSlice,
                   .unit = 10,
                   .delimited = true},
        SenderCase{.name = "FirstSliceLeftOutAfterAKeyUnitDelimitedH265Slices",
                   .clip = kSlices265,
                   .fault = Fault::kDropFirstSlice,
                   .unit = 11,
                   .delimited = true},
        SenderCase{.name = "FirstSliceLeftOutThirdAfterAKeyUnitDelimitedH265Slices",
                   .clip = kSlices265,
                   .fault = Fault::kDropFirstSlice,
                   .unit = 13,
                   .delimited = true},
        SenderCase{.name = "FirstSliceLeftOutAfterAKeyUnitDelimitedH264Slices",
                   .clip = kSlices264,
                   .fault = Fault::kDropFirstSlice,
                   .unit = 11,
                   .delimited = true},
        SenderCase{.name = "FirstSliceLeftOutAfterAKeyUnitH265Slices",
                   .clip = kSlices265,
                   .fault = Fault::kDropFirstSlice,
                   .unit = 11},
        // Two pictures under one time stamp are two units, marked or not.
        SenderCase{.name = "TwoPicturesUnderOneTimestampH264",
                   .clip = kOpenGop264,
                   .fault = Fault::kNone,
                   .sameTimestamp = 39},
        SenderCase{.name = "TwoPicturesUnderOneTimestampH265",
                   .clip = kOpenGop265,
                   .fault = Fault::kNone,
                   .sameTimestamp = 39},
        SenderCase{.name = "TwoPicturesUnderOneTimestampNoMarkersH264Slices",
                   .clip = kSlices264,
                   .fault = Fault::kNone,
                   .markers = Markers::kNone,
                   .sameTimestamp = 14},
        // A sender that marks every NAL unit, or every packet: a marker does
        // not end a picture, and a gap after it loses the picture it is in.
        SenderCase{.name = "MarkerOnEveryNalLastSliceLostH264Slices",
                   .clip = kSlices264,
                   .fault = Fault::kLose,
                   .unit = 14,
                   .markers = Markers::kEveryNal,
                   .payload = 1400},
        SenderCase{.name = "MarkerOnEveryNalTwentyPercentLostH264Slices",
                   .clip = kSlices264,
                   .fault = Fault::kLossRate,
                   .percent = 20,
                   .markers = Markers::kEveryNal,
                   .payload = 1400},
        SenderCase{.name = "MarkerOnEveryPacketPacketLostH265",
                   .clip = kOpenGop265,
                   .fault = Fault::kLose,
                   .unit = 22,
                   .markers = Markers::kEveryPacket},
        // A run of packets far ahead or behind carrying old units, a key
        // unit first, passes probation but not the stream's time stamps.
        SenderCase{.name = "OldKeyUnitReplayedFarAheadH264",
                   .clip = kOpenGop264,
                   .fault = Fault::kReplay,
                   .unit = 30,
                   .places = 1000,
                   .percent = 3,
                   .onePacketAUnit = true},
        SenderCase{.name = "OldKeyUnitReplayedFarBehindH265",
                   .clip = kOpenGop265,
                   .fault = Fault::kReplay,
                   .unit = 30,
                   .places = -5000,
                   .percent = 2,
                   .onePacketAUnit = true},
        // A sender that sends its parameter sets only when they change (the
        // pictures grow at unit 20, shrink back at 40) loses the packet
        // carrying the change: in H.264 no wrong picture. Also when the
        // change comes with a restart that keeps the source (the new
        // encoder's packet with its sequence parameter set lost, 20 numbers
        // behind).
        SenderCase{.name = "ParameterSetsOnChangeChangeLostH264",
                   .clip = kSizeSwitch264,
                   .fault = Fault::kLose,
                   .unit = 20,
                   .sets = Sets::kOnChange,
                   .setsLost = true},
        SenderCase{.name = "ParameterSetsOnChangeRestartKeepingItsSourceChangeLostH264",
                   .clip = kSizeSwitch264,
                   .fault = Fault::kRestart,
                   .unit = 15,
                   .packet = 1,
                   .places = -20,
                   .sets = Sets::kOnChange,
                   .restartAt = 20,
                   .setsLost = true},
        // In H.265 too, no picture decoded with the old sets is shown.
        SenderCase{.name = "ParameterSetsOnChangeChangeLostH265",
                   .clip = kSizeSwitch265,
                   .fault = Fault::kLose,
                   .unit = 20,
                   .sets = Sets::kOnChange,
                   .setsLost = true},
        SenderCase{.name = "ParameterSetsOnChangeRestartKeepingItsSourceChangeLostH265",
                   .clip = kSizeSwitch265,
                   .fault = Fault::kRestart,
                   .unit = 15,
                   .packet = 1,
                   .places = -20,
                   .sets = Sets::kOnChange,
                   .restartAt = 20,
                   .setsLost = true},
        // The pictures shrink with the restart: the new encoder from the
        // clip's first unit, 100 numbers behind.
        SenderCase{.name = "ParameterSetsOnChangeRestartKeepingItsSourceShrinkLostH264",
                   .clip = kSizeSwitch264,
                   .fault = Fault::kRestart,
                   .unit = 30,
                   .packet = 1,
                   .places = -100,
                   .sets = Sets::kOnChange,
                   .setsLost = true},
        SenderCase{.name = "ParameterSetsOnChangeRestartKeepingItsSourceShrinkLostH265",
                   .clip = kSizeSwitch265,
                   .fault = Fault::kRestart,
                   .unit = 30,
                   .packet = 1,
                   .places = -100,
                   .sets = Sets::kOnChange,
                   .setsLost = true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
