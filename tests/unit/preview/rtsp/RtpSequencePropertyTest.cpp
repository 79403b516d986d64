// The receiver alone against an oracle, over thousands of random streams
// (fixed seeds): single-NAL, aggregated, fragmented and multi-slice units of
// both codecs, numbered by 1, 2 or 3 (changing mid-stream) from anywhere,
// the wrap included, then lost, reordered, repeated and mixed with strays.
// Every unit handed over must be byte for byte a unit that was sent and
// whose every packet arrived, in sending order, none twice; where nothing
// was lost every unit must be handed over.
#include "preview/rtsp/RtpReceiver.h"

#include "RtspTestSupport.h"
#include "support/Sanitized.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kSsrc = 0x5EC0A1B2;
constexpr std::size_t kDelimiters =
    20;  // after the last unit, so that it is judged and handed over

struct Packet {
    Bytes bytes;
    std::size_t unit = 0;
    std::uint16_t sequence = 0;
    // Near a change of stride: a loss here can look just like the change
    // (a sender counting by one that loses every other packet of its last
    // unit before it counts by two, against one that counted by two a unit
    // earlier), so nothing here is lost.
    bool nearChange = false;
};

struct Stream {
    bool h265 = false;
    std::vector<Bytes> units;  // what the receiver should hand over, start codes included
    std::size_t delimiters = 0;
    std::vector<Packet> packets;  // in sending order
};

// What a stream goes through on its way.
struct Faults {
    int lossPercent = 0;          // each packet lost with this chance (at most)
    double jitter = 0;            // places a packet may fall back, under 9: within the window
    int latePercent = 0;          // packets that come 9 to 200 places late
    int repeatPercent = 0;        // packets sent again, 1 to 30,000 numbers later
    int strayPercent = 0;         // packets numbered far ahead or behind
    int ssrcStrayPercent = 0;     // packets of another source
    bool strides = false;         // numbered by 1, 2 or 3, changing mid-stream
    bool constantStride = false;  // one stride of 1 to 3 for the whole stream
};

Bytes rtpPacket(std::uint16_t sequence, std::uint32_t timestamp, bool marker, const Bytes& payload,
                std::uint32_t ssrc = kSsrc) {
    Bytes p = {0x80,
               static_cast<std::uint8_t>(96 | (marker ? 0x80 : 0)),
               static_cast<std::uint8_t>(sequence >> 8),
               static_cast<std::uint8_t>(sequence),
               static_cast<std::uint8_t>(timestamp >> 24),
               static_cast<std::uint8_t>(timestamp >> 16),
               static_cast<std::uint8_t>(timestamp >> 8),
               static_cast<std::uint8_t>(timestamp),
               static_cast<std::uint8_t>(ssrc >> 24),
               static_cast<std::uint8_t>(ssrc >> 16),
               static_cast<std::uint8_t>(ssrc >> 8),
               static_cast<std::uint8_t>(ssrc)};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

std::uint16_t sequenceOf(const Bytes& p) {
    return static_cast<std::uint16_t>((p[2] << 8) | p[3]);
}

void setSequence(Bytes& p, std::uint16_t sequence) {
    p[2] = static_cast<std::uint8_t>(sequence >> 8);
    p[3] = static_cast<std::uint8_t>(sequence);
}

void setSsrc(Bytes& p, std::uint32_t ssrc) {
    for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<std::uint8_t>(ssrc >> (24 - 8 * i));
}

Bytes nal(std::mt19937& random, bool h265, int type, std::size_t size, std::uint32_t tag) {
    Bytes n;
    if (h265) {
        n = {static_cast<std::uint8_t>(type << 1), 0x01};
    } else {
        n = {static_cast<std::uint8_t>(0x60 | type)};
    }
    // The tag makes every unit's bytes its own.
    for (int i = 0; i < 4; ++i) n.push_back(static_cast<std::uint8_t>((tag >> (8 * i)) | 0x80));
    // The rest from a cheap generator seeded by the test's: eight bytes a
    // step.
    std::uint64_t x = (std::uint64_t{random()} << 32) | random() | 1;
    const std::size_t head = n.size();
    n.resize(std::max(size, head));
    for (std::size_t at = head; at < n.size(); at += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(n.data() + at, &x, std::min<std::size_t>(8, n.size() - at));
    }
    return n;
}

// Parameter sets that name no size: the receiver keys on their type alone.
Bytes parameterSet(bool h265, int type, std::uint32_t tag) {
    Bytes n = h265 ? Bytes{static_cast<std::uint8_t>(type << 1), 0x01}
                   : Bytes{static_cast<std::uint8_t>(0x60 | type)};
    n.insert(n.end(), 8, 0);
    n.push_back(static_cast<std::uint8_t>(tag | 0x80));
    return n;
}

Stream makeStream(std::mt19937& random, const Faults& f) {
    Stream s;
    s.h265 = random() % 2 == 1;
    const std::size_t units = 15 + random() % 30;
    const std::size_t gop = 5 + random() % 12;
    const std::size_t maxPayload = 150 + random() % 1200;
    const bool aggregate = random() % 2 == 1;
    // Units of many packets where the stride is judged from them.
    const std::size_t sliceMax = f.strides || f.constantStride ? 2500 : 4000;
    const std::uint32_t streamTag = random();
    std::vector<std::vector<Bytes>> payloadsOfUnit;
    for (std::size_t u = 0; u < units + kDelimiters; ++u) {
        std::vector<Bytes> nals;
        const std::uint32_t tag = streamTag ^ static_cast<std::uint32_t>(u * 0x9E3779B1u);
        if (u >= units) {
            nals.push_back(s.h265 ? Bytes{0x46, 0x01, 0x50} : Bytes{0x09, 0xF0});
        } else {
            const bool key = u % gop == 0;
            if (key) {
                if (s.h265) nals.push_back(parameterSet(true, 32, tag));
                nals.push_back(parameterSet(s.h265, s.h265 ? 33 : 7, tag));
                nals.push_back(parameterSet(s.h265, s.h265 ? 34 : 8, tag));
            }
            const std::size_t slices = 1 + random() % 4;
            for (std::size_t k = 0; k < slices; ++k) {
                const int type = key ? (s.h265 ? 19 : 5) : 1;
                const std::size_t size = 8 + random() % (random() % 3 == 0 ? 120 : sliceMax);
                nals.push_back(
                    nal(random, s.h265, type, size, tag + static_cast<std::uint32_t>(k)));
            }
        }
        Bytes annexB;
        for (const Bytes& n : nals) {
            annexB.insert(annexB.end(), {0, 0, 0, 1});
            annexB.insert(annexB.end(), n.begin(), n.end());
        }
        if (u < units) s.units.push_back(annexB);
        // RFC 6184 / 7798: small units aggregated, large ones fragmented.
        std::vector<Bytes> payloads;
        Bytes group;
        std::size_t grouped = 0;
        const auto closeGroup = [&] {
            if (grouped == 1) {
                // One unit alone goes as it is: take it back out.
                const std::size_t at = s.h265 ? 2 : 1;
                payloads.emplace_back(group.begin() + static_cast<long>(at + 2), group.end());
            } else if (grouped > 1) {
                payloads.push_back(group);
            }
            group.clear();
            grouped = 0;
        };
        const std::size_t header = s.h265 ? 2 : 1;
        for (const Bytes& n : nals) {
            if (aggregate && n.size() < 300 &&
                (group.empty() ? 3 : group.size()) + 2 + n.size() <= maxPayload) {
                if (group.empty())
                    group =
                        s.h265 ? Bytes{48 << 1, 0x01} : Bytes{static_cast<std::uint8_t>(0x60 | 24)};
                group.push_back(static_cast<std::uint8_t>(n.size() >> 8));
                group.push_back(static_cast<std::uint8_t>(n.size()));
                group.insert(group.end(), n.begin(), n.end());
                ++grouped;
                continue;
            }
            closeGroup();
            if (n.size() <= maxPayload) {
                payloads.push_back(n);
                continue;
            }
            for (std::size_t at = header; at < n.size(); at += maxPayload) {
                const std::size_t len = std::min(maxPayload, n.size() - at);
                const std::uint8_t edges = static_cast<std::uint8_t>(
                    (at == header ? 0x80 : 0) | (at + len == n.size() ? 0x40 : 0));
                Bytes fu = s.h265
                               ? Bytes{static_cast<std::uint8_t>((n[0] & 0x81) | (49 << 1)), n[1],
                                       static_cast<std::uint8_t>(((n[0] >> 1) & 0x3F) | edges)}
                               : Bytes{static_cast<std::uint8_t>((n[0] & 0xE0) | 28),
                                       static_cast<std::uint8_t>((n[0] & 0x1F) | edges)};
                fu.insert(fu.end(), n.begin() + static_cast<long>(at),
                          n.begin() + static_cast<long>(at + len));
                payloads.push_back(std::move(fu));
            }
        }
        closeGroup();
        payloadsOfUnit.push_back(std::move(payloads));
    }
    s.delimiters = kDelimiters;

    // Numbers: from anywhere, often just before the wrap; by a stride that
    // may change between units, the first number of a new stride one old
    // or one new step after the last.
    std::uint16_t sequence = random() % 2 ? static_cast<std::uint16_t>(65535 - random() % 40)
                                          : static_cast<std::uint16_t>(random());
    int stride = f.strides || f.constantStride ? 1 + static_cast<int>(random() % 3) : 1;
    std::vector<std::size_t> changeAt;
    bool first = true;
    for (std::size_t u = 0; u < payloadsOfUnit.size(); ++u) {
        int step = stride;
        if (f.strides && u > 0 && random() % 12 == 0) {
            const int next = 1 + static_cast<int>(random() % 3);
            if (next != stride) {
                const std::size_t at = s.packets.size();
                for (std::size_t k = at > 10 ? at - 10 : 0; k < at; ++k)
                    s.packets[k].nearChange = true;
                changeAt.push_back(at);
            }
            if (random() % 2) step = next;
            stride = next;
        }
        const auto& payloads = payloadsOfUnit[u];
        for (std::size_t p = 0; p < payloads.size(); ++p) {
            if (!first) sequence = static_cast<std::uint16_t>(sequence + (p == 0 ? step : stride));
            first = false;
            const bool near = !changeAt.empty() && s.packets.size() < changeAt.back() + 3;
            s.packets.push_back({rtpPacket(sequence, static_cast<std::uint32_t>(u * 3000 + 77),
                                           p + 1 == payloads.size(), payloads[p]),
                                 u, sequence, near});
        }
    }
    return s;
}

struct Delivered {
    double at;
    Bytes bytes;
    long sent = -1;      // the packet it is (or repeats); -1: a stray
    bool extra = false;  // a repeat or a stray
};

std::vector<Delivered> deliver(std::mt19937& random, const Stream& s, const Faults& f, bool* lost) {
    std::vector<Delivered> out;
    *lost = false;
    const int lossPercent =
        f.lossPercent > 0 ? static_cast<int>(random() % (f.lossPercent + 1)) : 0;
    std::uniform_real_distribution<double> jitter(0, f.jitter);
    for (std::size_t i = 0; i < s.packets.size(); ++i) {
        // The first unit comes in order: the count starts there.
        const bool head = s.packets[i].unit == 0;
        const bool keep = head || s.packets[i].nearChange;
        const double at = static_cast<double>(i);
        if (!keep && lossPercent > 0 && static_cast<int>(random() % 100) < lossPercent) {
            *lost = *lost || s.packets[i].unit < s.units.size();
            continue;
        }
        double when = at + (head || f.jitter <= 0 ? 0 : jitter(random));
        if (!keep && f.latePercent > 0 && static_cast<int>(random() % 100) < f.latePercent) {
            when = at + 9 + static_cast<double>(random() % 192);
            *lost = *lost || s.packets[i].unit < s.units.size();
        }
        out.push_back({when, s.packets[i].bytes, static_cast<long>(i)});
        if (head) continue;
        if (f.repeatPercent > 0 && static_cast<int>(random() % 100) < f.repeatPercent) {
            // A packet 1 to 30,000 numbers back comes again: a real one
            // while the stream is that long, else one numbered before its
            // start.
            const std::size_t late = 1 + (random() % 3 == 0 ? random() % 30000 : random() % 300);
            if (late <= i) {
                out.push_back(
                    {at + 0.5, s.packets[i - late].bytes, static_cast<long>(i - late), true});
            } else {
                Bytes copy = s.packets[random() % s.packets.size()].bytes;
                setSequence(copy, static_cast<std::uint16_t>(s.packets[0].sequence -
                                                             static_cast<std::uint16_t>(late - i)));
                out.push_back({at + 0.5, copy, -1, true});
            }
        }
        if (f.strayPercent > 0 && static_cast<int>(random() % 100) < f.strayPercent) {
            Bytes copy = s.packets[random() % s.packets.size()].bytes;
            const int far = 3001 + static_cast<int>(random() % 59000);
            setSequence(copy, static_cast<std::uint16_t>(sequenceOf(s.packets[i].bytes) +
                                                         (random() % 2 ? far : -far)));
            out.push_back({at + 0.5, copy, -1, true});
        }
        if (f.ssrcStrayPercent > 0 && static_cast<int>(random() % 100) < f.ssrcStrayPercent) {
            // Numbered as the next packet, or near it: only the SSRC tells.
            Bytes copy = s.packets[random() % s.packets.size()].bytes;
            setSequence(copy, static_cast<std::uint16_t>(sequenceOf(s.packets[i].bytes) + 1 +
                                                         static_cast<int>(random() % 3)));
            setSsrc(copy, kSsrc ^ (1 + random() % 0xFFFF));
            out.push_back({at + 0.5, copy, -1, true});
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.at < b.at; });
    // A repeat or stray is followed by a packet not in sequence with it (two
    // in sequence would be a sender counting anew).
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
        if (!out[i].extra) continue;
        const Bytes& a = out[i].bytes;
        const Bytes& b = out[i + 1].bytes;
        const auto step = static_cast<std::uint16_t>(sequenceOf(b) - sequenceOf(a));
        if (std::equal(a.begin() + 8, a.begin() + 12, b.begin() + 8) && step >= 1 && step <= 3) {
            out.erase(out.begin() + static_cast<long>(i));
            i = i > 0 ? i - 2 : static_cast<std::size_t>(-1);
        }
    }
    return out;
}

struct Family {
    const char* name;
    Faults faults;
    bool complete;  // nothing is lost: every unit must be handed over
    unsigned seed;
    int streams;
};

// Runs the streams of a family; returns what went wrong, one line each,
// with the seed of the stream.
std::vector<std::string> runFamily(const Family& family) {
    std::vector<std::string> failures;
    for (int n = 0; n < family.streams && failures.size() < 5; ++n) {
        const unsigned seed = family.seed + static_cast<unsigned>(n);
        std::mt19937 random(seed);
        const Stream s = makeStream(random, family.faults);
        bool lost = false;
        const std::vector<Delivered> delivered = deliver(random, s, family.faults, &lost);
        std::vector<bool> arrived(s.packets.size(), false);
        for (const Delivered& d : delivered)
            if (d.sent >= 0) arrived[static_cast<std::size_t>(d.sent)] = true;

        rtsptest::clearFrames();
        {
            CRtpReceiver receiver{rtsptest::recordingApi()};
            if (receiver.CreatePort({}) != 1) {
                failures.push_back("no port");
                break;
            }
            if (s.h265) receiver.SetVideoFourCC(CRtpReceiver::kFourCCHEVC);
            for (const Delivered& d : delivered) receiver.HandleRtpPacket(d.bytes, 0);
        }
        const auto frames = rtsptest::videoPayloads();

        std::map<Bytes, std::size_t> unitOf;
        for (std::size_t u = 0; u < s.units.size(); ++u) unitOf[s.units[u]] = u;
        std::vector<std::vector<std::size_t>> packetsOf(s.units.size());
        for (std::size_t i = 0; i < s.packets.size(); ++i)
            if (s.packets[i].unit < s.units.size()) packetsOf[s.packets[i].unit].push_back(i);
        const Bytes delimiter =
            s.h265 ? Bytes{0, 0, 0, 1, 0x46, 0x01, 0x50} : Bytes{0, 0, 0, 1, 0x09, 0xF0};
        std::ostringstream why;
        long last = -1;
        std::set<std::size_t> handed;
        for (std::size_t k = 0; k < frames.size() && why.str().empty(); ++k) {
            if (frames[k] == delimiter) continue;
            const auto found = unitOf.find(frames[k]);
            if (found == unitOf.end()) {
                why << "frame " << k << " (" << frames[k].size() << " bytes) is no unit sent";
                break;
            }
            const std::size_t u = found->second;
            for (const std::size_t i : packetsOf[u])
                if (!arrived[i]) why << "unit " << u << " handed over without its packet " << i;
            if (static_cast<long>(u) <= last)
                why << "unit " << u << " handed over after unit " << last;
            last = static_cast<long>(u);
            handed.insert(u);
        }
        if (why.str().empty() && family.complete && !lost && handed.size() != s.units.size()) {
            why << handed.size() << " of " << s.units.size() << " units handed over; missing:";
            for (std::size_t u = 0; u < s.units.size(); ++u)
                if (!handed.count(u)) why << " " << u;
        }
        if (!why.str().empty())
            failures.push_back(std::string(family.name) + " seed " + std::to_string(seed) + " (" +
                               (s.h265 ? "H.265" : "H.264") + ", " +
                               std::to_string(s.packets.size()) + " packets): " + why.str());
    }
    return failures;
}

void PrintTo(const Family& f, std::ostream* os) {
    *os << f.name;
}

class RtpSequenceProperty : public ::testing::TestWithParam<Family> {};

TEST_P(RtpSequenceProperty, OnlyWholeUnitsInOrderAndAllWhereNothingWasLost) {
    Family family = GetParam();
#ifdef QYN_TEST_SANITIZED
    // The optimised build takes every stream; a sanitizer looks at a part.
    family.streams /= 8;
#endif
    const auto failures = runFamily(family);
    for (const std::string& f : failures) ADD_FAILURE() << f;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, RtpSequenceProperty,
    ::testing::Values(
        Family{"Loss", {.lossPercent = 30}, false, 1000, 2000},
        Family{"ReorderWithinTheWindow", {.jitter = 8.99}, true, 20000, 2000},
        Family{"ReorderBeyondTheWindow", {.jitter = 8.99, .latePercent = 4}, false, 30000, 2000},
        Family{"RepeatsAndStrays",
               {.jitter = 4, .repeatPercent = 4, .strayPercent = 2, .ssrcStrayPercent = 2},
               true,
               40000,
               2000},
        Family{"ConstantStride", {.jitter = 8.99, .constantStride = true}, true, 50000, 2000},
        Family{"StridesThatChange",
               {.lossPercent = 10, .jitter = 6, .strides = true},
               false,
               60000,
               2000},
        Family{"Everything",
               {.lossPercent = 10,
                .jitter = 8.99,
                .latePercent = 2,
                .repeatPercent = 3,
                .strayPercent = 2,
                .ssrcStrayPercent = 2,
                .strides = true},
               false,
               70000,
               2000}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
