// The receiver alone against an oracle, over thousands of random streams
// (fixed seeds): single-NAL, aggregated, fragmented and multi-slice units of
// both codecs, their parameter sets in every key unit, in the first unit
// only or in the description only, each unit opening with an SEI, a
// delimiter or its first slice; numbered from anywhere (the wrap included)
// by one, by 2 or 3, by steps that change or at random; encoders that start
// again with their source or another, numbering from any offset; packets
// lost (right before and after any change too), reordered, repeated with the
// same bytes and mixed with strays of other bytes or another source, at any
// distance behind and ahead; senders that mark each unit's end, none, every
// NAL unit or every packet, and now and then send two units under one time
// stamp; packets lost at every distance after a key unit; runs of 1 to 3
// old packets (a key unit's first) replayed far from the count.
//
// The oracle: every frame handed over is a unit that was sent whole (its
// slices byte for byte, its parameter sets its encoder's, all of them when
// it is a key unit), in sending order, and one whose references are whole:
// a unit that is no key unit follows the unit before it. And where the
// sender numbers by one, every unit from the first key unit after the last
// fault that touched the stream (and the unit after it: a loss at the edge
// of two units no marker vouches for loses both) is handed over.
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
constexpr std::uint32_t kRestartSsrc = kSsrc ^ 0x5A5A0000;  // strays change the low bits only
constexpr std::size_t kDelimiters = 20;  // after the last unit, so that it goes over

enum class Numbering { kByOne, kStride, kStrides, kRandom };
enum class Sets { kEveryKeyUnit, kFirstUnitOnly, kDescriptionOnly };
enum class First { kSlice, kSei, kDelimiter };
// Where the sender sets the marker: on each unit's last packet, on none, on
// each NAL unit's last, on every packet.
enum class Markers { kUnitEnd, kNone, kEveryNal, kEveryPacket };

struct Packet {
    Bytes bytes;
    std::size_t unit = 0;  // the unit's index over the whole stream
    std::size_t segment = 0;
    std::uint16_t sequence = 0;
};

struct Unit {
    Bytes slices;  // from its first slice on, start codes included
    Bytes sei;     // empty when it has none
    bool key = false;
    std::size_t segment = 0;
    // Its encoder's parameter sets now, where they change within a segment
    // (else the segment's), and the unit that sent them (SIZE_MAX: none).
    std::vector<Bytes> sets;
    std::size_t carrier = SIZE_MAX;
};

// One encoder's run: the first, and one more after each restart.
struct Segment {
    std::vector<Bytes> sets;  // VPS (H.265), SPS, PPS
    std::size_t firstUnit = 0;
    int offset = 0;  // of its first number from the number after the last one sent
    bool otherSsrc = false;
    bool lateRange = false;  // its first numbers fall where late packets do
    // Its time stamps are older than the last encoder's: where a packet
    // goes on probation (numbered outside the reorder window, or after a
    // loss) it is a replayed run to the receiver, until the run grows long.
    bool misfit = false;
};

struct Stream {
    bool h265 = false;
    Sets sets = Sets::kEveryKeyUnit;
    Markers markers = Markers::kUnitEnd;
    std::vector<Unit> units;
    std::vector<Segment> segments;
    std::vector<Packet> packets;    // in sending order
    std::vector<std::size_t> cuts;  // per restart, in order: the unit cut short
};

// What a stream goes through on its way.
struct Faults {
    int lossPercent = 0;       // each packet lost with this chance (at most)
    double jitter = 0;         // places a packet may fall back, under 9: within the window
    int latePercent = 0;       // packets that come 9 to 200 places late
    int repeatPercent = 0;     // packets sent again, with their bytes, 1 to 65,535 numbers later
    int strayPercent = 0;      // packets of other bytes numbered 1 to 65,535 ahead or behind
    int ssrcStrayPercent = 0;  // packets of another source
    Numbering numbering = Numbering::kByOne;
    int restarts = 0;  // encoders that start again, at most
    // Senders that set markers as they like, and now and then send two
    // units under one time stamp.
    bool senders = false;
    bool afterKeyLoss = false;  // after each key unit, a packet 1 to 12 on is lost
    // The encoder changes its parameter sets at some key units and sends
    // them only when they change.
    bool setChanges = false;
    int replayPercent = 0;  // runs of 1 to 3 old packets, a key unit's first, far away
};

Bytes rtpPacket(std::uint16_t sequence, std::uint32_t timestamp, bool marker, const Bytes& payload,
                std::uint32_t ssrc) {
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

std::uint32_t timestampOf(const Bytes& p) {
    return (std::uint32_t{p[4]} << 24) | (std::uint32_t{p[5]} << 16) | (std::uint32_t{p[6]} << 8) |
           p[7];
}

void setSequence(Bytes& p, std::uint16_t sequence) {
    p[2] = static_cast<std::uint8_t>(sequence >> 8);
    p[3] = static_cast<std::uint8_t>(sequence);
}

void setSsrc(Bytes& p, std::uint32_t ssrc) {
    for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<std::uint8_t>(ssrc >> (24 - 8 * i));
}

Bytes header(bool h265, int type) {
    return h265 ? Bytes{static_cast<std::uint8_t>(type << 1), 0x01}
                : Bytes{static_cast<std::uint8_t>(0x60 | type)};
}

// A NAL unit of random bytes, none of them zero (so that start codes tell
// the units of a frame apart); the tag makes every unit's bytes its own.
// A slice's first byte after the header says whether it is its picture's
// first (first_mb_in_slice 0, first_slice_segment_in_pic_flag).
Bytes nal(std::mt19937& random, bool h265, int type, std::size_t size, std::uint32_t tag,
          bool firstSlice) {
    Bytes n = header(h265, type);
    const std::size_t head = n.size();
    for (int i = 0; i < 4; ++i) n.push_back(static_cast<std::uint8_t>((tag >> (8 * i)) | 0x01));
    n[head] = static_cast<std::uint8_t>(firstSlice ? n[head] | 0x80 : n[head] & 0x7F);
    std::uint64_t x = (std::uint64_t{random()} << 32) | random() | 1;
    while (n.size() < std::max(size, head + 4)) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        n.push_back(static_cast<std::uint8_t>(x | 0x01));
    }
    return n;
}

Bytes annexB(const std::vector<Bytes>& nals) {
    Bytes out;
    for (const Bytes& n : nals) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), n.begin(), n.end());
    }
    return out;
}

std::vector<Bytes> nalsOf(const Bytes& frame) {
    std::vector<Bytes> out;
    std::size_t at = 0;
    while (at + 4 <= frame.size()) {
        std::size_t next = at + 4;
        while (next + 4 <= frame.size() && !(frame[next] == 0 && frame[next + 1] == 0 &&
                                             frame[next + 2] == 0 && frame[next + 3] == 1))
            ++next;
        if (next + 4 > frame.size()) next = frame.size();
        out.emplace_back(frame.begin() + static_cast<long>(at + 4),
                         frame.begin() + static_cast<long>(next));
        at = next;
    }
    return out;
}

int typeOf(const Bytes& n, bool h265) {
    return h265 ? (n[0] >> 1) & 0x3F : n[0] & 0x1F;
}

bool isSlice(int type, bool h265) {
    return h265 ? type < 32 : type >= 1 && type <= 5;
}

bool isParameterSet(int type, bool h265) {
    return h265 ? type >= 32 && type <= 34 : type == 7 || type == 8;
}

// RFC 6184 / 7798 payloads of one unit: small NAL units aggregated, large
// ones fragmented.
std::vector<Bytes> payloadsOf(const std::vector<Bytes>& nals, bool h265, bool aggregate,
                              std::size_t maxPayload, std::vector<bool>* nalEnds) {
    std::vector<Bytes> payloads;
    nalEnds->clear();
    Bytes group;
    std::size_t grouped = 0;
    const auto closeGroup = [&] {
        if (grouped == 1) {
            const std::size_t at = h265 ? 2 : 1;
            payloads.emplace_back(group.begin() + static_cast<long>(at + 2), group.end());
            nalEnds->push_back(true);
        } else if (grouped > 1) {
            payloads.push_back(group);
            nalEnds->push_back(true);
        }
        group.clear();
        grouped = 0;
    };
    const std::size_t head = h265 ? 2 : 1;
    for (const Bytes& n : nals) {
        if (aggregate && n.size() < 300 &&
            (group.empty() ? 3 : group.size()) + 2 + n.size() <= maxPayload) {
            if (group.empty()) group = h265 ? Bytes{48 << 1, 0x01} : Bytes{0x60 | 24};
            group.push_back(static_cast<std::uint8_t>(n.size() >> 8));
            group.push_back(static_cast<std::uint8_t>(n.size()));
            group.insert(group.end(), n.begin(), n.end());
            ++grouped;
            continue;
        }
        closeGroup();
        if (n.size() <= maxPayload) {
            payloads.push_back(n);
            nalEnds->push_back(true);
            continue;
        }
        for (std::size_t at = head; at < n.size(); at += maxPayload) {
            const std::size_t len = std::min(maxPayload, n.size() - at);
            const std::uint8_t edges = static_cast<std::uint8_t>((at == head ? 0x80 : 0) |
                                                                 (at + len == n.size() ? 0x40 : 0));
            Bytes fu = h265 ? Bytes{static_cast<std::uint8_t>((n[0] & 0x81) | (49 << 1)), n[1],
                                    static_cast<std::uint8_t>(((n[0] >> 1) & 0x3F) | edges)}
                            : Bytes{static_cast<std::uint8_t>((n[0] & 0xE0) | 28),
                                    static_cast<std::uint8_t>((n[0] & 0x1F) | edges)};
            fu.insert(fu.end(), n.begin() + static_cast<long>(at),
                      n.begin() + static_cast<long>(at + len));
            payloads.push_back(std::move(fu));
            nalEnds->push_back(at + len == n.size());
        }
    }
    closeGroup();
    return payloads;
}

Stream makeStream(std::mt19937& random, const Faults& f) {
    Stream s;
    s.h265 = random() % 2 == 1;
    s.sets = static_cast<Sets>(random() % 3);
    if (f.setChanges) s.sets = Sets::kFirstUnitOnly;
    const First first = static_cast<First>(random() % 3);
    const std::size_t maxPayload = 150 + random() % 1200;
    const bool aggregate = random() % 2 == 1;
    const std::size_t segments = 1 + (f.restarts > 0 ? random() % (f.restarts + 1) : 0);
    if (f.senders) s.markers = static_cast<Markers>(random() % 4);
    std::uint16_t sequence = random() % 2 ? static_cast<std::uint16_t>(65535 - random() % 40)
                                          : static_cast<std::uint16_t>(random());
    int stride = f.numbering == Numbering::kByOne ? 1 : 1 + static_cast<int>(random() % 3);
    if (f.numbering == Numbering::kStride && stride == 1) stride = 2;
    bool firstPacket = true;
    bool noStep = false;  // a restart's first number is its offset's
    for (std::size_t g = 0; g < segments; ++g) {
        Segment segment;
        segment.firstUnit = s.units.size();
        const std::uint32_t encoderTag = random();
        const bool last = g + 1 == segments;
        const std::size_t count = (g == 0 ? 15 + random() % 30 : 8 + random() % 20);
        const std::size_t gop = 4 + random() % 12;
        const std::uint32_t timeBase = random();
        bool newSets = g == 0;
        if (g > 0) {
            // Its first number, from the last sent: on or ahead of it,
            // behind, near and far.
            const int kind = static_cast<int>(random() % 8);
            const int offsets[] = {1,
                                   2 + static_cast<int>(random() % 8),
                                   10 + static_cast<int>(random() % 2990),
                                   0,
                                   -1 - static_cast<int>(random() % 99),
                                   -100 - static_cast<int>(random() % 2900),
                                   static_cast<int>(random() % 65536),
                                   -1 - static_cast<int>(random() % 20)};
            segment.offset = offsets[kind];
            segment.otherSsrc = random() % 2 == 1;
            const int rel = ((segment.offset % 65536) + 65536) % 65536;
            segment.lateRange = !segment.otherSsrc && (rel == 0 || rel >= 65536 - 100);
            const std::uint32_t lastTimestamp = timestampOf(s.packets.back().bytes);
            segment.misfit = !segment.otherSsrc &&
                             static_cast<std::int32_t>(timeBase + 77 - lastTimestamp) <
                                 -static_cast<std::int32_t>(CRtpReceiver::kReorderPackets * 3000);
            // Another source comes with parameter sets of its own (in
            // band); the first source keeps its own, as the description's
            // are.
            newSets = s.sets != Sets::kDescriptionOnly && segment.otherSsrc;
            sequence = static_cast<std::uint16_t>(sequence + segment.offset);
            noStep = true;
        }
        if (newSets) {
            if (s.h265)
                segment.sets.push_back(nal(random, true, 32, 8 + random() % 20, encoderTag, false));
            segment.sets.push_back(
                nal(random, s.h265, s.h265 ? 33 : 7, 8 + random() % 40, encoderTag + 1, false));
            segment.sets.push_back(
                nal(random, s.h265, s.h265 ? 34 : 8, 5 + random() % 10, encoderTag + 2, false));
        } else {
            segment.sets = s.segments[0].sets;  // the first source's
        }
        const std::uint32_t ssrc =
            segment.otherSsrc ? kRestartSsrc ^ static_cast<std::uint32_t>(g) : kSsrc;
        const std::size_t units = count + (last ? kDelimiters : 0);
        std::uint32_t tick = 0;  // of the time stamp: two units may share one
        std::vector<Bytes> current = segment.sets;
        std::size_t carrier = SIZE_MAX;
        for (std::size_t u = 0; u < units; ++u) {
            if (u > 0 && !(f.senders && u < count && random() % 8 == 0)) ++tick;
            std::vector<Bytes> nals;
            Unit unit;
            unit.segment = g;
            const std::uint32_t tag = encoderTag ^ static_cast<std::uint32_t>(u * 0x9E3779B1u);
            const bool delimiter = u >= count;
            if (delimiter) {
                nals.push_back(s.h265 ? Bytes{0x46, 0x01, 0x50} : Bytes{0x09, 0xF0});
            } else {
                unit.key = u % gop == 0;
                if (first == First::kSei) {
                    // User data (payload type 5): no recovery point.
                    unit.sei = header(s.h265, s.h265 ? 39 : 6);
                    const std::size_t size = 16 + random() % 30;
                    unit.sei.insert(unit.sei.end(), {0x05, static_cast<std::uint8_t>(size)});
                    const Bytes body = nal(random, s.h265, 1, size + 2, tag ^ 7, false);
                    unit.sei.insert(unit.sei.end(), body.end() - static_cast<long>(size),
                                    body.end());
                    unit.sei.push_back(0x80);
                    nals.push_back(unit.sei);
                } else if (first == First::kDelimiter) {
                    nals.push_back(s.h265 ? Bytes{0x46, 0x01, 0x50} : Bytes{0x09, 0xF0});
                }
                const bool change = f.setChanges && unit.key && u > 0 && random() % 3 == 0;
                if (change) {
                    // Other sets of the same kinds (a new tag each time).
                    const std::uint32_t setTag = tag ^ 0x5E75u;
                    for (Bytes& set : current)
                        set = nal(random, s.h265, typeOf(set, s.h265), set.size(), setTag, false);
                }
                const bool inBand = s.sets == Sets::kEveryKeyUnit ||
                                    (s.sets == Sets::kFirstUnitOnly && (u == 0 || change));
                if (unit.key && inBand) {
                    nals.insert(nals.end(), current.begin(), current.end());
                    carrier = s.units.size();
                }
                if (f.setChanges) {
                    unit.sets = current;
                    unit.carrier = carrier;
                }
                const std::size_t slices = 1 + random() % 4;
                std::vector<Bytes> sliceNals;
                for (std::size_t k = 0; k < slices; ++k) {
                    const int type = unit.key ? (s.h265 ? 19 : 5) : 1;
                    const std::size_t size = 8 + random() % (random() % 3 == 0 ? 120 : 2500);
                    sliceNals.push_back(nal(random, s.h265, type, size,
                                            tag + static_cast<std::uint32_t>(k), k == 0));
                }
                nals.insert(nals.end(), sliceNals.begin(), sliceNals.end());
                unit.slices = annexB(sliceNals);
                s.units.push_back(unit);
            }
            std::vector<bool> nalEnds;
            const std::vector<Bytes> payloads =
                payloadsOf(nals, s.h265, aggregate, maxPayload, &nalEnds);
            // The encoder restarts in the middle of its last unit.
            const std::size_t sendOf =
                !last && u + 1 == units ? random() % payloads.size() : payloads.size();
            if (!last && u + 1 == units) s.cuts.push_back(s.units.size() - 1);
            const bool changes = f.numbering == Numbering::kStrides && u > 0 && random() % 10 == 0;
            if (changes) stride = 1 + static_cast<int>(random() % 3);
            for (std::size_t p = 0; p < sendOf; ++p) {
                if (!firstPacket && !noStep) {
                    const int step = f.numbering == Numbering::kRandom
                                         ? 1 + static_cast<int>(random() % 3)
                                         : stride;
                    sequence = static_cast<std::uint16_t>(sequence + step);
                }
                firstPacket = noStep = false;
                const std::size_t index =
                    delimiter ? s.units.size() + (u - count) : s.units.size() - 1;
                const bool marker = s.markers == Markers::kEveryPacket ||
                                    (s.markers == Markers::kEveryNal && nalEnds[p]) ||
                                    (s.markers == Markers::kUnitEnd && p + 1 == payloads.size());
                s.packets.push_back(
                    {rtpPacket(sequence, timeBase + tick * 3000 + 77, marker, payloads[p], ssrc),
                     index, g, sequence});
            }
        }
        s.segments.push_back(segment);
    }
    return s;
}

struct Delivered {
    double at;
    Bytes bytes;
    long sent = -1;      // the packet it is (or repeats); -1: a stray
    bool extra = false;  // a repeat or a stray
    std::size_t segment = 0;
    bool run = false;  // of a run of old packets replayed
};

struct Delivery {
    std::vector<Delivered> packets;
    // The last unit a fault touched (lost or late packets, packets of
    // other bytes numbered near the stream), -1 when none did.
    long touched = -1;
    std::set<std::size_t> touchedUnits;
};

Delivery deliver(std::mt19937& random, const Stream& s, const Faults& f) {
    Delivery d;
    const int lossPercent =
        f.lossPercent > 0 ? static_cast<int>(random() % (f.lossPercent + 1)) : 0;
    // Which packets are lost or late first: a stray never has the number
    // of one of those, which no receiver could tell from the sender's.
    std::vector<int> fate(s.packets.size(), 0);  // 0 on time, 1 lost, 2 late
    std::map<std::uint16_t, std::vector<std::size_t>> byNumber;
    for (std::size_t i = 0; i < s.packets.size(); ++i) {
        byNumber[s.packets[i].sequence].push_back(i);
        if (i == 0) continue;  // the count starts at the first packet
        if (lossPercent > 0 && static_cast<int>(random() % 100) < lossPercent)
            fate[i] = 1;
        else if (f.latePercent > 0 && static_cast<int>(random() % 100) < f.latePercent)
            fate[i] = 2;
        if (fate[i] != 0) {
            d.touched = std::max(d.touched, static_cast<long>(s.packets[i].unit));
            d.touchedUnits.insert(s.packets[i].unit);
        }
    }
    if (f.afterKeyLoss) {
        // At every distance from a key unit's end, over the stream.
        for (std::size_t i = 1; i < s.packets.size(); ++i) {
            const std::size_t u = s.packets[i].unit;
            if (u >= s.units.size() || !s.units[u].key ||
                (i + 1 < s.packets.size() && s.packets[i + 1].unit == u))
                continue;
            const std::size_t lost = i + 1 + random() % 12;
            if (lost >= s.packets.size() || fate[lost] != 0) continue;
            fate[lost] = 1;
            d.touched = std::max(d.touched, static_cast<long>(s.packets[lost].unit));
            d.touchedUnits.insert(s.packets[lost].unit);
        }
    }
    std::uniform_real_distribution<double> jitter(0, f.jitter);
    for (std::size_t i = 0; i < s.packets.size(); ++i) {
        const double at = static_cast<double>(i);
        const std::size_t segment = s.packets[i].segment;
        if (fate[i] == 1) continue;
        // A restart's first packets come in order: numbered on from the
        // old count, one overtaking the first would pass as the old
        // stream's next; and a run of old time stamps is the sender's
        // only once it is long.
        constexpr std::size_t kInOrder = CRtpReceiver::kMisfitRun + 4;
        const bool restarting = segment > 0 && i < s.packets.size() && i >= kInOrder &&
                                s.packets[i - kInOrder].segment != segment;
        const bool inOrder = i == 0 || restarting || f.jitter <= 0;
        double when = at + (inOrder ? 0 : jitter(random));
        if (fate[i] == 2) when = at + 9 + static_cast<double>(random() % 192);
        d.packets.push_back({when, s.packets[i].bytes, static_cast<long>(i), false, segment});
        if (i == 0) continue;
        const std::uint16_t here = s.packets[i].sequence;
        if (f.repeatPercent > 0 && static_cast<int>(random() % 100) < f.repeatPercent) {
            // A packet sent before comes again, its bytes as they were, from
            // 1 to 65,535 numbers back.
            const std::size_t back = 1 + (random() % 3 == 0 ? random() % 65535 : random() % 300);
            if (back <= i && s.packets[i - back].segment == segment)
                d.packets.push_back({at + 0.5, s.packets[i - back].bytes,
                                     static_cast<long>(i - back), true, segment});
        }
        if (f.strayPercent > 0 && static_cast<int>(random() % 100) < f.strayPercent) {
            // Other bytes, numbered from 1 to 65,535 away.
            Bytes copy = s.packets[random() % s.packets.size()].bytes;
            std::copy(s.packets[i].bytes.begin() + 8, s.packets[i].bytes.begin() + 12,
                      copy.begin() + 8);
            copy.back() ^= 0x5A;
            const int distance = random() % 3 == 0 ? 1 + static_cast<int>(random() % 12)
                                                   : 1 + static_cast<int>(random() % 65535);
            const auto number =
                static_cast<std::uint16_t>(here + (random() % 2 ? distance : -distance));
            setSequence(copy, number);
            // A number the sender skips (counting by more than one) is as
            // unknowable as one whose packet is lost.
            bool unknowable = byNumber[number].empty() && f.numbering != Numbering::kByOne;
            long near = -1;
            for (const std::size_t j : byNumber[number]) {
                unknowable = unknowable || fate[j] != 0;
                near = std::max(near, static_cast<long>(s.packets[j].unit));
            }
            if (!unknowable) {
                d.packets.push_back({at + 0.5, copy, -1, true, segment});
                // Near the stream, it loses what its number touches.
                const auto ahead = static_cast<std::uint16_t>(number - here);
                if (ahead <= 30 || ahead >= 65536 - 130) {
                    for (const std::size_t j : byNumber[number])
                        d.touchedUnits.insert(s.packets[j].unit);
                    d.touchedUnits.insert(s.packets[std::min(i + 1, s.packets.size() - 1)].unit);
                    d.touched = std::max(
                        {d.touched, near,
                         static_cast<long>(s.packets[std::min(i + 1, s.packets.size() - 1)].unit)});
                }
            }
        }
        if (f.replayPercent > 0 && static_cast<int>(random() % 100) < f.replayPercent &&
            s.packets[i].unit < s.units.size()) {
            // Among the stream's units, a key unit's first packets again, as
            // they were, from 20 frames back or more, numbered in sequence
            // 10 to 62,009 ahead.
            std::size_t from = s.packets.size();
            for (std::size_t j = 0; j < i; ++j) {
                const std::size_t u = s.packets[j].unit;
                const auto age = static_cast<std::int32_t>(timestampOf(s.packets[i].bytes) -
                                                           timestampOf(s.packets[j].bytes));
                if (age >= 20 * 3000 && u < s.units.size() && s.units[u].key &&
                    s.packets[j].segment == segment && (j == 0 || s.packets[j - 1].unit != u))
                    from = j;
            }
            const std::size_t n = 1 + random() % 3;
            const auto distance = static_cast<std::uint16_t>(10 + random() % 62000);
            for (std::size_t m = 0; from + n <= i && m < n; ++m) {
                Bytes copy = s.packets[from + m].bytes;
                setSequence(copy, static_cast<std::uint16_t>(here + distance + m));
                d.packets.push_back(
                    {at + 0.5 + 0.001 * static_cast<double>(m), copy, -1, true, segment, true});
            }
        }
        if (f.ssrcStrayPercent > 0 && static_cast<int>(random() % 100) < f.ssrcStrayPercent) {
            // Numbered as the next packet, or near it: only the source tells.
            Bytes copy = s.packets[random() % s.packets.size()].bytes;
            setSequence(copy,
                        static_cast<std::uint16_t>(here + 1 + static_cast<int>(random() % 3)));
            setSsrc(copy, kSsrc ^ (1 + random() % 0xFFFF));
            d.packets.push_back({at + 0.5, copy, -1, true, segment});
        }
    }
    // A restarted encoder's packets come after the last one's: the count
    // cannot tell an old packet late from a new start.
    std::stable_sort(d.packets.begin(), d.packets.end(), [](const auto& a, const auto& b) {
        return a.segment != b.segment ? a.segment < b.segment : a.at < b.at;
    });
    // A repeat or stray is followed by a packet not in sequence with it (two
    // in sequence are a sender counting anew).
    for (std::size_t i = 0; i + 1 < d.packets.size(); ++i) {
        if (!d.packets[i].extra || d.packets[i].run) continue;
        const Bytes& a = d.packets[i].bytes;
        const Bytes& b = d.packets[i + 1].bytes;
        const auto step = static_cast<std::uint16_t>(sequenceOf(b) - sequenceOf(a));
        if (std::equal(a.begin() + 8, a.begin() + 12, b.begin() + 8) && step >= 1 && step <= 3) {
            d.packets.erase(d.packets.begin() + static_cast<long>(i));
            i = i > 0 ? i - 2 : static_cast<std::size_t>(-1);
        }
    }
    return d;
}

struct Family {
    const char* name;
    Faults faults;
    unsigned seed;
    int streams;
};

// Runs the streams of a family; returns what went wrong, one line each,
// with the seed of the stream.
std::vector<std::string> runFamily(const Family& family) {
    std::vector<std::string> failures;
    const Faults& f = family.faults;
    for (int n = 0; n < family.streams && failures.size() < 5; ++n) {
        const unsigned seed = family.seed + static_cast<unsigned>(n);
        std::mt19937 random(seed);
        const Stream s = makeStream(random, f);
        Delivery delivery = deliver(random, s, f);

        rtsptest::clearFrames();
        {
            CRtpReceiver receiver{rtsptest::recordingApi()};
            if (receiver.CreatePort({}) != 1) {
                failures.push_back("no port");
                break;
            }
            if (s.h265) receiver.SetVideoFourCC(CRtpReceiver::kFourCCHEVC);
            if (s.sets == Sets::kDescriptionOnly) receiver.SetParameterSets(s.segments[0].sets);
            for (const Delivered& d : delivery.packets) receiver.HandleRtpPacket(d.bytes, 0);
        }
        const auto frames = rtsptest::videoPayloads();

        std::map<Bytes, std::size_t> unitOf;
        for (std::size_t u = 0; u < s.units.size(); ++u) unitOf[s.units[u].slices] = u;
        // Restarts touch the unit they cut short, and the new encoder's
        // first units where its numbers fall among late ones.
        long touched = delivery.touched;
        for (std::size_t g = 1; g < s.segments.size(); ++g) {
            touched = std::max(touched, static_cast<long>(s.cuts[g - 1]));
            if (s.segments[g].misfit) {
                // Dropped until the run is long enough to be the sender's
                // (after those the reorder window holds).
                std::size_t first = 0;
                while (s.packets[first].segment != g) ++first;
                const std::size_t at =
                    std::min(first + CRtpReceiver::kMisfitRun + CRtpReceiver::kReorderPackets + 2,
                             s.packets.size() - 1);
                touched = std::max(touched, static_cast<long>(s.packets[at].unit));
            }
            // Numbers that fall where late packets do are dropped until one
            // meets a number passed on in the count: up to MAX_MISORDER.
            if (s.segments[g].lateRange) {
                std::size_t first = 0;
                while (s.packets[first].segment != g) ++first;
                std::size_t at = first;
                while (at + 1 < s.packets.size() && s.packets[at + 1].segment == g &&
                       at < first + CRtpReceiver::kMaxMisorder)
                    ++at;
                touched = std::max(touched, static_cast<long>(s.packets[at].unit));
            }
        }
        // Where no marker vouches for a unit's end (the sender marks none,
        // or every NAL unit or packet, or is not seen yet to leave a NAL
        // unit's end unmarked), a loss at the edge of two units loses both.
        if (touched >= 0) ++touched;
        std::ostringstream why;
        long last = -1;
        std::set<std::size_t> handed;
        for (std::size_t k = 0; k < frames.size() && why.str().empty(); ++k) {
            const std::vector<Bytes> nals = nalsOf(frames[k]);
            const auto slice = std::find_if(nals.begin(), nals.end(), [&](const Bytes& x) {
                return isSlice(typeOf(x, s.h265), s.h265);
            });
            if (slice == nals.end()) continue;  // a delimiter unit
            const auto found = unitOf.find(annexB(std::vector<Bytes>(slice, nals.end())));
            if (found == unitOf.end()) {
                why << "frame " << k << " (" << frames[k].size() << " bytes) is no unit sent";
                break;
            }
            const std::size_t u = found->second;
            const Unit& unit = s.units[u];
            const std::vector<Bytes>& sets =
                unit.sets.empty() ? s.segments[unit.segment].sets : unit.sets;
            // Sets that changed in a packet lost cannot be told from the
            // packets after it: the old ones may go before a key unit.
            const bool setsKnown =
                unit.carrier == SIZE_MAX || (!delivery.touchedUnits.count(unit.carrier) &&
                                             !delivery.touchedUnits.count(unit.carrier + 1));
            std::set<int> kinds;
            for (auto x = nals.begin(); x != slice; ++x) {
                const int type = typeOf(*x, s.h265);
                if (isParameterSet(type, s.h265)) {
                    if (setsKnown && std::find(sets.begin(), sets.end(), *x) == sets.end())
                        why << "unit " << u
                            << " handed over with a parameter set not its encoder's";
                    kinds.insert(type);
                } else if (*x != unit.sei && type != (s.h265 ? 35 : 9)) {
                    why << "unit " << u << " handed over with a NAL unit of type " << type
                        << " it did not carry";
                }
            }
            if (unit.key && kinds.size() != sets.size())
                why << "key unit " << u << " handed over without its parameter sets";
            if (static_cast<long>(u) <= last)
                why << "unit " << u << " handed over after unit " << last;
            if (!unit.key &&
                (last != static_cast<long>(u) - 1 || s.units[u - 1].segment != unit.segment))
                why << "unit " << u << " handed over after unit " << last << ", not its reference";
            last = static_cast<long>(u);
            handed.insert(u);
        }
        // A sender numbering by one: every unit from the first key unit
        // after the last fault.
        if (why.str().empty() && f.numbering == Numbering::kByOne && f.jitter <= 0) {
            std::size_t from = static_cast<std::size_t>(touched + 1);
            while (from < s.units.size() && !s.units[from].key) ++from;
            // Parameter sets sent once: the unit that carried them must
            // have come whole.
            std::size_t g = from < s.units.size() ? s.units[from].segment : 0;
            while (g > 0 && s.segments[g].otherSsrc == s.segments[g - 1].otherSsrc &&
                   s.segments[g].sets == s.segments[g - 1].sets)
                --g;
            const std::size_t carrier = f.setChanges && from < s.units.size()
                                            ? s.units[from].carrier
                                            : s.segments[g].firstUnit;
            const bool setsCame =
                s.sets != Sets::kFirstUnitOnly ||
                (!delivery.touchedUnits.count(carrier) &&
                 !delivery.touchedUnits.count(carrier + 1) &&
                 (g == 0 || !s.segments[g].lateRange) &&
                 std::find(s.cuts.begin(), s.cuts.end(), carrier) == s.cuts.end());
            if (!setsCame) from = s.units.size();
            for (std::size_t u = from; u < s.units.size(); ++u)
                if (!handed.count(u)) why << " " << u;
            if (!why.str().empty())
                why.str("units not handed over after key unit " + std::to_string(from) + ":" +
                        why.str());
        } else if (why.str().empty() && f.numbering == Numbering::kByOne && delivery.touched < 0 &&
                   s.segments.size() == 1 && handed.size() != s.units.size()) {
            why << handed.size() << " of " << s.units.size() << " units handed over";
        }
        if (!why.str().empty())
            failures.push_back(std::string(family.name) + " seed " + std::to_string(seed) + " (" +
                               (s.h265 ? "H.265" : "H.264") + ", sets " +
                               std::to_string(static_cast<int>(s.sets)) + ", " +
                               std::to_string(s.packets.size()) + " packets, " +
                               std::to_string(s.segments.size()) + " encoders): " + why.str());
    }
    return failures;
}

void PrintTo(const Family& f, std::ostream* os) {
    *os << f.name;
}

class RtpSequenceProperty : public ::testing::TestWithParam<Family> {};

TEST_P(RtpSequenceProperty, OnlyWholeUnitsInOrderAndAllAfterTheLastFaultsKeyUnit) {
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
        Family{"Loss", {.lossPercent = 30}, 1000, 2000},
        Family{"ReorderWithinTheWindow", {.jitter = 8.99}, 20000, 2000},
        Family{"ReorderBeyondTheWindow", {.jitter = 8.99, .latePercent = 4}, 30000, 2000},
        Family{"RepeatsAndStrays",
               {.repeatPercent = 4, .strayPercent = 3, .ssrcStrayPercent = 2},
               40000,
               2000},
        Family{"Restarts", {.lossPercent = 5, .restarts = 3}, 45000, 2000},
        Family{"ConstantStride", {.jitter = 4, .numbering = Numbering::kStride}, 50000, 1000},
        Family{"StridesThatChange",
               {.lossPercent = 10, .jitter = 6, .numbering = Numbering::kStrides},
               60000,
               1000},
        Family{"NumbersAtRandom", {.numbering = Numbering::kRandom}, 65000, 1000},
        Family{"Senders", {.lossPercent = 10, .senders = true}, 75000, 2000},
        Family{"SendersWithoutLoss", {.senders = true}, 77000, 1000},
        Family{"LossesAfterKeyUnits", {.senders = true, .afterKeyLoss = true}, 80000, 2000},
        Family{"ReplayedRuns", {.senders = true, .replayPercent = 2}, 85000, 2000},
        Family{"ParameterSetsAtEveryChange",
               {.lossPercent = 10, .senders = true, .setChanges = true},
               90000,
               2000},
        Family{"Everything",
               {.lossPercent = 10,
                .jitter = 8.99,
                .latePercent = 2,
                .repeatPercent = 3,
                .strayPercent = 2,
                .ssrcStrayPercent = 2,
                .numbering = Numbering::kStrides,
                .restarts = 2,
                .senders = true},
               70000,
               2000}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
