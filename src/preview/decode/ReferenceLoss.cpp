#include "preview/decode/ReferenceLoss.h"

#include "preview/decode/BitReader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

namespace qyn {
namespace {

// Enough of a NAL unit for any header read here; the slice data after it
// is never read.
constexpr std::size_t kHeaderBytes = 1024;

// Bits of a NAL unit's payload, emulation prevention removed, most
// significant first. A read past the end gives 0 and marks the reader bad.
// Only the start of the unit is unescaped, the most any header here reads.
class Bits {
public:
    explicit Bits(std::span<const std::uint8_t> nal)
        : bytes_(RemoveEmulationPrevention(nal, kHeaderBytes)), reader_{bytes_} {}
    Bits(const Bits&) = delete;
    Bits& operator=(const Bits&) = delete;
    std::uint32_t u(int n) { return BitReadBits(reader_, n); }
    bool flag() { return u(1) != 0; }
    std::uint32_t ue() { return BitReadUe(reader_); }
    // ue(v) no larger than max; a larger value marks the reader bad.
    std::uint32_t ue(std::uint32_t max) {
        const std::uint32_t v = ue();
        if (v > max) reader_.overrun = true;
        return reader_.overrun ? 0 : v;
    }
    std::int32_t se() { return BitReadSe(reader_); }
    void skip(std::size_t n) {
        reader_.bit += n;
        if (reader_.bit > bytes_.size() * 8) reader_.overrun = true;
    }
    bool bad() const { return reader_.overrun; }
    BitReader& reader() { return reader_; }

private:
    std::vector<std::uint8_t> bytes_;
    BitReader reader_;
};

// Calls each(nal) for every NAL unit of an Annex-B unit, start code
// removed and trailing zeros of the next start code left in (harmless to
// every header read here).
template <typename Each>
void forEachNal(std::span<const std::uint8_t> unit, Each each) {
    const std::uint8_t* data = unit.data();
    const std::size_t size = unit.size();
    std::size_t begin = 0;  // of the current NAL's payload; 0: none yet
    bool open = false;
    std::size_t at = 2;
    while (at < size) {
        const void* one = std::memchr(data + at, 1, size - at);
        if (!one) break;
        const std::size_t i =
            static_cast<std::size_t>(static_cast<const std::uint8_t*>(one) - data);
        at = i + 1;
        if (i < 2 || data[i - 1] != 0 || data[i - 2] != 0) continue;
        if (open) each(unit.subspan(begin, i - 2 - begin));
        begin = i + 1;
        open = true;
    }
    if (open && begin < size) each(unit.subspan(begin));
}

// Ceil(Log2(n)) for n >= 1.
int ceilLog2(std::uint32_t n) {
    int bits = 0;
    while ((std::uint64_t{1} << bits) < n) ++bits;
    return bits;
}

}  // namespace

// Where the pictures of a unit begin, told NAL unit by NAL unit by the
// codec's reader.
struct ReferenceLoss::Pictures {
    Pictures(std::span<const std::uint8_t> bytes, std::vector<Picture>& into)
        : unit(bytes), out(into) {}

    std::span<const std::uint8_t> unit;
    std::vector<Picture>& out;
    bool slices = false;  // a slice of the unit came
    // The first delimiter, parameter set or SEI since the last slice: where
    // the next picture begins if the next slice is its first. (Parameter
    // sets may come between the slices of one picture too.)
    std::optional<std::size_t> opener;

    // The first byte of a NAL unit's start code (three bytes, or four).
    std::size_t startOf(std::span<const std::uint8_t> nal) const {
        std::size_t at = static_cast<std::size_t>(nal.data() - unit.data()) - 3;
        if (at > 0 && unit[at - 1] == 0) --at;
        return at;
    }
    // A NAL unit that may open an access unit where it follows a slice.
    void opens(std::span<const std::uint8_t> nal) {
        if (slices && !opener) opener = startOf(nal);
    }
    // A slice; `begins` when its own header says it is a new picture's,
    // `key` whether that picture is a key picture.
    void slice(std::span<const std::uint8_t> nal, bool begins, bool secondField, bool key) {
        if (!slices)
            out.push_back({.key = key});
        else if (begins)
            out.push_back({opener.value_or(startOf(nal)), secondField, false, key});
        slices = true;
        opener.reset();
    }
    void lost() {
        if (!out.empty()) out.back().lost = true;
    }
    void lostAt(std::size_t index) {
        if (index < out.size()) out[index].lost = true;
    }
};

// H.264: where the sequence allows no gaps in frame_num, a picture whose
// frame_num is neither that of the previous reference picture nor the one
// after it (modulo MaxFrameNum) follows reference pictures that were lost.
struct ReferenceLoss::H264 {
    struct Sps {
        bool valid = false;
        int log2MaxFrameNum = 0;
        bool gapsAllowed = false;
        bool frameMbsOnly = true;
        int pocType = 0;
        int log2MaxPocLsb = 0;
        bool deltaPocAlwaysZero = false;
        bool separatePlanes = false;
        int chromaArrayType = 1;
    };
    struct Pps {
        bool valid = false;
        int spsId = 0;
        bool bottomFieldPocPresent = false;
        std::uint32_t refIdxDefault[2] = {1, 1};
        bool weightedPred = false;
        int weightedBipred = 0;
        bool redundantPicCnt = false;
    };
    // What a picture's first slice says, as far as the judgement needs.
    struct Slice {
        int ppsId = -1;
        std::uint32_t frameNum = 0;
        bool reference = false;
        bool idr = false;
        std::uint32_t idrPicId = 0;
        bool field = false, bottom = false;
        std::uint32_t pocLsb = 0;
        std::int32_t pocDelta[2] = {0, 0};
        bool redundant = false;       // a redundant slice: only primary pictures count
        bool marked = false;          // its reference marking was read
        bool resetsFrameNum = false;  // memory_management_control_operation 5
    };

    std::array<Sps, 32> sps;
    std::array<Pps, 256> pps;
    std::optional<Slice> picture;                  // the picture whose slices come now
    bool separated = false;                        // a unit that opens an access unit came after it
    std::optional<std::uint32_t> prevRefFrameNum;  // none: nothing to judge against

    void reset() {
        picture.reset();
        prevRefFrameNum.reset();
        separated = false;
    }

    void readSps(std::span<const std::uint8_t> nal) {
        Bits r(nal.subspan(1));
        const std::uint32_t profile = r.u(8);
        r.u(16);  // constraint flags, level
        const std::uint32_t id = r.ue(31);
        if (r.bad()) return;
        Sps s;
        H264SpsFormat format;
        if (!ReadH264SpsFormat(r.reader(), profile, &format)) {
            sps[id] = {};
            return;
        }
        s.separatePlanes = format.separatePlanes;
        s.chromaArrayType = s.separatePlanes ? 0 : format.chromaFormat;
        s.log2MaxFrameNum = static_cast<int>(r.ue(12)) + 4;
        s.pocType = static_cast<int>(r.ue(2));
        if (s.pocType == 0) {
            s.log2MaxPocLsb = static_cast<int>(r.ue(12)) + 4;
        } else if (s.pocType == 1) {
            s.deltaPocAlwaysZero = r.flag();
            r.se();
            r.se();
            const std::uint32_t cycle = r.ue(255);
            for (std::uint32_t i = 0; i < cycle && !r.bad(); ++i) r.se();
        }
        r.ue();  // max_num_ref_frames
        s.gapsAllowed = r.flag();
        r.ue();
        r.ue();
        s.frameMbsOnly = r.flag();
        if (r.bad()) {
            sps[id] = {};
            return;
        }
        s.valid = true;
        sps[id] = s;
    }

    void readPps(std::span<const std::uint8_t> nal) {
        Bits r(nal.subspan(1));
        const std::uint32_t id = r.ue(255);
        if (r.bad()) return;
        Pps p;
        p.spsId = static_cast<int>(r.ue(31));
        r.flag();  // entropy_coding_mode_flag
        p.bottomFieldPocPresent = r.flag();
        // Slice groups change nothing read here but take more to read past
        // than is worth it: such a PPS stays unknown, its pictures unjudged.
        if (r.ue() != 0) {
            pps[id] = {};
            return;
        }
        p.refIdxDefault[0] = r.ue(31) + 1;
        p.refIdxDefault[1] = r.ue(31) + 1;
        p.weightedPred = r.flag();
        p.weightedBipred = static_cast<int>(r.u(2));
        r.se();
        r.se();
        r.se();
        r.flag();
        r.flag();
        p.redundantPicCnt = r.flag();
        if (r.bad()) {
            pps[id] = {};
            return;
        }
        p.valid = true;
        pps[id] = p;
    }

    // The slice header up to and with its reference marking; none when it
    // does not read up to frame_num and the picture's order count, or names
    // parameter sets not seen.
    std::optional<Slice> readSlice(std::span<const std::uint8_t> nal) {
        const int refIdc = (nal[0] >> 5) & 3;
        const int type = nal[0] & 0x1F;
        Bits r(nal.subspan(1));
        Slice s;
        s.reference = refIdc != 0;
        s.idr = type == 5;
        r.ue();  // first_mb_in_slice
        const std::uint32_t sliceType = r.ue(9) % 5;
        const std::uint32_t ppsId = r.ue(255);
        if (r.bad() || !pps[ppsId].valid || !sps[pps[ppsId].spsId].valid) return std::nullopt;
        const Pps& p = pps[ppsId];
        const Sps& q = sps[p.spsId];
        s.ppsId = static_cast<int>(ppsId);
        if (q.separatePlanes) r.u(2);
        s.frameNum = r.u(q.log2MaxFrameNum);
        if (!q.frameMbsOnly) {
            s.field = r.flag();
            if (s.field) s.bottom = r.flag();
        }
        if (s.idr) s.idrPicId = r.ue();
        if (q.pocType == 0) {
            s.pocLsb = r.u(q.log2MaxPocLsb);
            if (p.bottomFieldPocPresent && !s.field) s.pocDelta[0] = r.se();
        } else if (q.pocType == 1 && !q.deltaPocAlwaysZero) {
            s.pocDelta[0] = r.se();
            if (p.bottomFieldPocPresent && !s.field) s.pocDelta[1] = r.se();
        }
        if (p.redundantPicCnt && r.ue() != 0) s.redundant = true;
        if (r.bad()) return std::nullopt;
        // What follows is read only to reach the reference marking.
        const bool b = sliceType == 1;
        const bool p_ = sliceType == 0 || sliceType == 3;
        std::uint32_t refs[2] = {p.refIdxDefault[0], p.refIdxDefault[1]};
        if (b) r.flag();  // direct_spatial_mv_pred_flag
        if (p_ || b) {
            if (r.flag()) {
                refs[0] = r.ue(31) + 1;
                if (b) refs[1] = r.ue(31) + 1;
            }
        }
        if (sliceType != 2 && sliceType != 4) {
            for (int list = 0; list < (b ? 2 : 1) && !r.bad(); ++list) {
                if (!r.flag()) continue;
                // At most one command a reference index, and the end.
                for (int n = 0;; ++n) {
                    const std::uint32_t idc = r.ue(5);
                    if (r.bad() || n > 32) return s;
                    if (idc == 3) break;
                    r.ue();
                }
            }
        }
        if ((p.weightedPred && p_) || (p.weightedBipred == 1 && b)) {
            r.ue();
            if (q.chromaArrayType != 0) r.ue();
            for (int list = 0; list < (b ? 2 : 1) && !r.bad(); ++list) {
                for (std::uint32_t i = 0; i < refs[list] && !r.bad(); ++i) {
                    if (r.flag()) {
                        r.se();
                        r.se();
                    }
                    if (q.chromaArrayType != 0 && r.flag()) {
                        for (int j = 0; j < 4; ++j) r.se();
                    }
                }
            }
        }
        if (s.reference) {
            if (s.idr) {
                r.u(2);
            } else if (r.flag()) {
                for (int n = 0;; ++n) {
                    const std::uint32_t op = r.ue(6);
                    if (r.bad() || n > 66) {
                        s.resetsFrameNum = false;
                        return s;
                    }
                    if (op == 0) break;
                    if (op == 5) s.resetsFrameNum = true;
                    if (op == 1 || op == 3) r.ue();  // difference_of_pic_nums_minus1
                    if (op == 2) r.ue();             // long_term_pic_num
                    if (op == 3 || op == 6) r.ue();  // long_term_frame_idx
                    if (op == 4) r.ue();             // max_long_term_frame_idx_plus1
                }
            }
        }
        s.marked = !r.bad();
        return s;
    }

    // Whether two slices belong to different primary pictures.
    static bool newPicture(const Slice& a, const Slice& b) {
        return a.ppsId != b.ppsId || a.frameNum != b.frameNum || a.field != b.field ||
               a.bottom != b.bottom || a.reference != b.reference || a.idr != b.idr ||
               (a.idr && a.idrPicId != b.idrPicId) || a.pocLsb != b.pocLsb ||
               a.pocDelta[0] != b.pocDelta[0] || a.pocDelta[1] != b.pocDelta[1];
    }

    // The picture before ends: a reference picture sets what the next is
    // judged against.
    void close() {
        if (!picture || !picture->reference) return;
        if (!picture->marked)
            prevRefFrameNum.reset();
        else
            prevRefFrameNum = picture->resetsFrameNum ? 0 : picture->frameNum;
    }

    // Where the unit's own pictures part: its last primary slice read, and
    // whether its picture was a second field.
    std::optional<Slice> unitSlice;
    bool unitSecondField = false;
    // A recovery point SEI since the last slice: the next picture is a key
    // picture.
    bool recoveryPoint = false;

    // A slice: where it begins a picture of the unit, and whether that
    // picture follows a loss.
    void slice(std::span<const std::uint8_t> nal, Pictures& pictures) {
        const std::optional<Slice> s = readSlice(nal);
        // An IDR picture, or one after a recovery point, is a key picture.
        const bool recovery = std::exchange(recoveryPoint, false);
        const bool key = (nal[0] & 0x1F) == 5 || recovery;
        if (s && s->redundant) {
            pictures.slice(nal, false, false, false);  // a copy of slices of the picture
            return;
        }
        // first_mb_in_slice 0 (its code a single 1 bit) begins a picture,
        // as the library takes it too; else a header field that differs
        // from the slice before.
        const bool firstMb = (nal[1] & 0x80) != 0;
        const bool begins = firstMb || (s && unitSlice && newPicture(*unitSlice, *s));
        const bool secondField = begins && s && unitSlice && !unitSecondField && s->field &&
                                 unitSlice->field && s->bottom != unitSlice->bottom &&
                                 s->frameNum == unitSlice->frameNum;
        const bool first = !pictures.slices || begins;
        pictures.slice(nal, begins, secondField, key);
        if (first) unitSecondField = secondField;
        if (s)
            unitSlice = s;
        else if (first)
            unitSlice.reset();
        // Invariant: a picture whose first slice in the unit does not begin
        // at its first macroblock lost its first slices (a unit holds
        // whole pictures) and is damaged; the library conceals them, and on
        // frame threads says so only in its log. A header that does not
        // read (slice groups, sets not seen) leaves it unjudged.
        const bool headless = first && !firstMb && s.has_value();
        if (judge(nal, s) || headless) pictures.lost();
    }

    bool judge(std::span<const std::uint8_t> nal, const std::optional<Slice>& s) {
        if (!s) {
            // Unreadable: a reference picture leaves nothing to judge by.
            if ((nal[0] >> 5) & 3) {
                close();
                picture.reset();
                prevRefFrameNum.reset();
            }
            return false;
        }
        if (picture && !separated && !newPicture(*picture, *s)) return false;
        close();
        picture = s;
        separated = false;
        if (s->idr) {
            prevRefFrameNum = 0;
            return false;
        }
        if (!prevRefFrameNum) return false;
        const Sps& q = sps[pps[s->ppsId].spsId];
        if (q.gapsAllowed) return false;
        const std::uint32_t max = std::uint32_t{1} << q.log2MaxFrameNum;
        const std::uint32_t prev = *prevRefFrameNum % max;
        return s->frameNum != prev && s->frameNum != (prev + 1) % max;
    }

    void read(Pictures& pictures) {
        unitSlice.reset();
        unitSecondField = false;
        recoveryPoint = false;
        forEachNal(pictures.unit, [&](std::span<const std::uint8_t> nal) {
            if (nal.empty()) return;
            const int type = nal[0] & 0x1F;
            switch (type) {
                case 1:
                case 2:
                case 5:
                    if (nal.size() >= 2) slice(nal, pictures);
                    break;
                case 7:
                    readSps(nal);
                    separated = true;
                    pictures.opens(nal);
                    break;
                case 8:
                    readPps(nal);
                    separated = true;
                    pictures.opens(nal);
                    break;
                case 6:
                    if (H264SeiHasRecoveryPoint(nal)) recoveryPoint = true;
                    separated = true;
                    pictures.opens(nal);
                    break;
                case 9:
                case 14:
                case 15:
                case 16:
                case 17:
                case 18:
                    separated = true;
                    pictures.opens(nal);
                    break;
                case 10:  // end of sequence: an IDR follows
                case 11:
                    separated = true;
                    break;
                default:
                    break;
            }
        });
    }
};

// H.265: every picture names the pictures it refers to and those kept for
// later ones (its reference picture set, by picture order count); one it
// refers to that is not among the reference pictures received was lost.
// The leading pictures of an IRAP picture that decoding starts at are the
// standard's exception: they refer to pictures before it, and are skipped.
struct ReferenceLoss::H265 {
    struct Rps {
        std::vector<std::int64_t> negative, positive;  // picture order count deltas
        std::vector<bool> negativeUsed, positiveUsed;  // referred to by the picture
        std::size_t size() const { return negative.size() + positive.size(); }
    };
    struct Sps {
        bool valid = false;
        bool separatePlanes = false;
        int chromaArrayType = 1;
        int log2MaxPocLsb = 4;
        std::vector<Rps> sets;
        bool longTerm = false;
        std::vector<std::uint32_t> longTermLsb;
        std::vector<bool> longTermUsed;
        // The picture in coding tree blocks, and the fields a slice
        // segment header reads by.
        std::uint32_t widthInCtbs = 0, heightInCtbs = 0;
        bool sao = false;
        bool temporalMvp = false;
    };
    struct Pps {
        bool valid = false;
        int spsId = 0;
        bool outputFlag = false;
        int extraBits = 0;
        // Read to its end, so that a slice segment header can be read to
        // its entry points: what the fields below hold is known.
        bool segments = false;
        bool dependentSegments = false;
        bool cabacInitPresent = false;
        std::uint32_t refIdxDefault[2] = {1, 1};
        bool sliceChromaQpOffsets = false;
        bool weightedPred = false, weightedBipred = false;
        bool tiles = false;
        bool wavefronts = false;  // entropy_coding_sync_enabled_flag
        // Tile columns and rows: their sizes in coding tree blocks, or
        // none where they are spaced evenly.
        std::uint32_t tileColumns = 1, tileRows = 1;
        std::vector<std::uint32_t> columnWidths, rowHeights;
        bool loopFilterAcrossSlices = false;
        bool deblockingOverride = false;
        bool deblockingDisabled = false;
        bool listsModification = false;
        bool chromaQpOffsetList = false;
    };
    // Where a slice segment lies among its picture's substreams (each CTU
    // row of a tile with wavefronts, else each tile), in their order.
    struct Segment {
        std::uint32_t first = 0, last = 0, total = 0;
    };
    // The picture whose slice segments come now: whether they reach its
    // last substream, with no gap between them.
    struct Coverage {
        std::optional<std::size_t> picture;  // its index in the unit; none: not judged
        std::int64_t reach = -1;             // the last substream covered
        std::uint32_t total = 0;
        bool gap = false;
    };
    Coverage coverage;
    // What a slice segment header says of its picture, as far as the
    // segments of one picture must agree.
    struct Header {
        int type = 0;  // nal_unit_type
        std::uint32_t ppsId = 0;
        std::optional<std::uint32_t> pocLsb;  // none: an IDR picture, or a dependent segment
    };
    // The unit's picture whose segments come now, by its first segment; none
    // before a first segment in the unit. A header that does not read is
    // none too.
    std::optional<Header> opened;
    bool openedInUnit = false;
    struct LongTerm {
        std::int64_t poc = 0;
        bool full = false;  // poc is whole, else only its least significant bits
        bool used = false;
    };

    std::array<Sps, 16> sps;
    std::array<Pps, 64> pps;
    bool started = false;      // an IRAP picture since the reset: pictures are judged
    bool newStart = true;      // the next IRAP picture begins decoding anew
    bool skipLeading = false;  // the last IRAP began decoding: its RASL pictures are skipped
    std::int64_t prevTid0Poc = 0;
    std::vector<std::int64_t> held;  // order counts of the reference pictures received

    void reset() {
        started = false;
        newStart = true;
        skipLeading = false;
        held.clear();
    }

    // st_ref_pic_set(index) into out, the sets before it read already; a
    // slice's own set follows all of the SPS's.
    static bool readRps(Bits& r, const std::vector<Rps>& sets, std::size_t index, bool slice,
                        Rps* out) {
        const bool predicted = index != 0 && r.flag();
        if (predicted) {
            std::size_t delta = 1;
            if (slice) delta = r.ue(63) + 1;
            const bool sign = r.flag();
            const std::int64_t magnitude = static_cast<std::int64_t>(r.ue(32767)) + 1;
            if (r.bad() || delta > index) return false;
            const Rps& ref = sets[index - delta];
            const std::int64_t deltaRps = sign ? -magnitude : magnitude;
            const std::size_t n = ref.size();
            std::vector<bool> used(n + 1), useDelta(n + 1, true);
            for (std::size_t j = 0; j <= n; ++j) {
                used[j] = r.flag();
                if (!used[j]) useDelta[j] = r.flag();
            }
            if (r.bad()) return false;
            const std::size_t neg = ref.negative.size(), pos = ref.positive.size();
            Rps s;
            for (std::size_t j = pos; j-- > 0;) {
                const std::int64_t d = ref.positive[j] + deltaRps;
                if (d < 0 && useDelta[neg + j]) {
                    s.negative.push_back(d);
                    s.negativeUsed.push_back(used[neg + j]);
                }
            }
            if (deltaRps < 0 && useDelta[n]) {
                s.negative.push_back(deltaRps);
                s.negativeUsed.push_back(used[n]);
            }
            for (std::size_t j = 0; j < neg; ++j) {
                const std::int64_t d = ref.negative[j] + deltaRps;
                if (d < 0 && useDelta[j]) {
                    s.negative.push_back(d);
                    s.negativeUsed.push_back(used[j]);
                }
            }
            for (std::size_t j = neg; j-- > 0;) {
                const std::int64_t d = ref.negative[j] + deltaRps;
                if (d > 0 && useDelta[j]) {
                    s.positive.push_back(d);
                    s.positiveUsed.push_back(used[j]);
                }
            }
            if (deltaRps > 0 && useDelta[n]) {
                s.positive.push_back(deltaRps);
                s.positiveUsed.push_back(used[n]);
            }
            for (std::size_t j = 0; j < pos; ++j) {
                const std::int64_t d = ref.positive[j] + deltaRps;
                if (d > 0 && useDelta[neg + j]) {
                    s.positive.push_back(d);
                    s.positiveUsed.push_back(used[neg + j]);
                }
            }
            if (s.size() > 16) return false;
            *out = std::move(s);
            return true;
        }
        const std::uint32_t negatives = r.ue(16);
        const std::uint32_t positives = r.ue(16);
        if (r.bad() || negatives + positives > 16) return false;
        Rps s;
        std::int64_t poc = 0;
        for (std::uint32_t i = 0; i < negatives; ++i) {
            poc -= static_cast<std::int64_t>(r.ue(32767)) + 1;
            s.negative.push_back(poc);
            s.negativeUsed.push_back(r.flag());
        }
        poc = 0;
        for (std::uint32_t i = 0; i < positives; ++i) {
            poc += static_cast<std::int64_t>(r.ue(32767)) + 1;
            s.positive.push_back(poc);
            s.positiveUsed.push_back(r.flag());
        }
        if (r.bad()) return false;
        *out = std::move(s);
        return true;
    }

    static void skipProfileTierLevel(Bits& r, std::uint32_t subLayers) {
        r.skip(96);  // the general profile, tier and level
        bool profile[8] = {}, level[8] = {};
        for (std::uint32_t i = 0; i < subLayers; ++i) {
            profile[i] = r.flag();
            level[i] = r.flag();
        }
        if (subLayers > 0) r.skip(2 * (8 - subLayers));
        for (std::uint32_t i = 0; i < subLayers; ++i) {
            if (profile[i]) r.skip(88);
            if (level[i]) r.skip(8);
        }
    }

    void readSps(std::span<const std::uint8_t> nal) {
        Bits r(nal.subspan(2));
        r.u(4);  // sps_video_parameter_set_id
        const std::uint32_t subLayers = r.u(3);
        if (subLayers > 6) return;
        r.flag();
        skipProfileTierLevel(r, subLayers);
        const std::uint32_t id = r.ue(15);
        if (r.bad()) return;
        sps[id] = {};
        Sps s;
        const std::uint32_t chroma = r.ue(3);
        if (chroma == 3) s.separatePlanes = r.flag();
        s.chromaArrayType = s.separatePlanes ? 0 : static_cast<int>(chroma);
        const std::uint32_t width = r.ue(1u << 16);
        const std::uint32_t height = r.ue(1u << 16);
        if (r.flag()) {  // conformance_window_flag
            for (int i = 0; i < 4; ++i) r.ue();
        }
        r.ue();
        r.ue();  // bit depths
        s.log2MaxPocLsb = static_cast<int>(r.ue(12)) + 4;
        const bool allOrdering = r.flag();
        for (std::uint32_t i = allOrdering ? 0 : subLayers; i <= subLayers; ++i) {
            r.ue();
            r.ue();
            r.ue();
        }
        const std::uint32_t log2MinCb = r.ue(3) + 3;
        const std::uint32_t log2Ctb = log2MinCb + r.ue(3);
        for (int i = 0; i < 4; ++i) r.ue();  // transform block sizes and depths
        if (r.bad() || log2Ctb > 6) return;
        const std::uint32_t ctb = 1u << log2Ctb;
        s.widthInCtbs = (width + ctb - 1) / ctb;
        s.heightInCtbs = (height + ctb - 1) / ctb;
        if (r.flag() && r.flag()) skipScalingLists(r);  // sent in the SPS
        r.flag();                                       // amp_enabled_flag
        s.sao = r.flag();
        if (r.flag()) {  // pcm_enabled_flag
            r.u(8);
            r.ue();
            r.ue();
            r.flag();
        }
        const std::uint32_t sets = r.ue(64);
        for (std::uint32_t i = 0; i < sets && !r.bad(); ++i) {
            Rps rps;
            if (!readRps(r, s.sets, i, false, &rps)) return;
            s.sets.push_back(std::move(rps));
        }
        s.longTerm = r.flag();
        if (s.longTerm) {
            const std::uint32_t n = r.ue(32);
            for (std::uint32_t i = 0; i < n && !r.bad(); ++i) {
                s.longTermLsb.push_back(r.u(s.log2MaxPocLsb));
                s.longTermUsed.push_back(r.flag());
            }
        }
        s.temporalMvp = r.flag();
        if (r.bad()) return;
        s.valid = true;
        sps[id] = std::move(s);
    }

    static void skipScalingLists(Bits& r) {
        for (int size = 0; size < 4; ++size) {
            for (int matrix = 0; matrix < 6; matrix += size == 3 ? 3 : 1) {
                if (!r.flag()) {
                    r.ue();
                    continue;
                }
                const int coefficients = std::min(64, 1 << (4 + (size << 1)));
                if (size > 1) r.se();
                for (int i = 0; i < coefficients && !r.bad(); ++i) r.se();
            }
        }
    }

    void readPps(std::span<const std::uint8_t> nal) {
        Bits r(nal.subspan(2));
        const std::uint32_t id = r.ue(63);
        if (r.bad()) return;
        Pps p;
        p.spsId = static_cast<int>(r.ue(15));
        p.dependentSegments = r.flag();
        p.outputFlag = r.flag();
        p.extraBits = static_cast<int>(r.u(3));
        p.valid = !r.bad();
        pps[id] = p;
        if (!p.valid) return;
        // The rest, for the slice segment headers' entry points.
        r.flag();  // sign_data_hiding_enabled_flag
        p.cabacInitPresent = r.flag();
        p.refIdxDefault[0] = r.ue(14) + 1;
        p.refIdxDefault[1] = r.ue(14) + 1;
        r.se();    // init_qp_minus26
        r.flag();  // constrained_intra_pred_flag
        const bool transformSkip = r.flag();
        if (r.flag()) r.ue();  // cu_qp_delta_enabled_flag, its depth
        r.se();
        r.se();  // chroma QP offsets
        p.sliceChromaQpOffsets = r.flag();
        p.weightedPred = r.flag();
        p.weightedBipred = r.flag();
        r.flag();  // transquant_bypass_enabled_flag
        p.tiles = r.flag();
        p.wavefronts = r.flag();
        if (p.tiles) {
            p.tileColumns = r.ue(255) + 1;
            p.tileRows = r.ue(255) + 1;
            if (!r.flag()) {  // uniform_spacing_flag
                for (std::uint32_t i = 0; i + 1 < p.tileColumns && !r.bad(); ++i)
                    p.columnWidths.push_back(r.ue(1u << 16) + 1);
                for (std::uint32_t i = 0; i + 1 < p.tileRows && !r.bad(); ++i)
                    p.rowHeights.push_back(r.ue(1u << 16) + 1);
            }
            r.flag();  // loop_filter_across_tiles_enabled_flag
        }
        p.loopFilterAcrossSlices = r.flag();
        if (r.flag()) {  // deblocking_filter_control_present_flag
            p.deblockingOverride = r.flag();
            p.deblockingDisabled = r.flag();
            if (!p.deblockingDisabled) {
                r.se();
                r.se();
            }
        }
        if (r.flag()) skipScalingLists(r);
        p.listsModification = r.flag();
        r.ue();          // log2_parallel_merge_level_minus2
        r.flag();        // slice_segment_header_extension_present_flag
        if (r.flag()) {  // pps_extension_present_flag
            const bool range = r.flag();
            // Extensions for more layers or screen content change what a
            // slice segment header holds: such a PPS stays unjudged.
            if (r.u(3) != 0) return;
            r.u(4);
            if (range) {
                if (transformSkip) r.ue();
                r.flag();  // cross_component_prediction_enabled_flag
                p.chromaQpOffsetList = r.flag();
                if (p.chromaQpOffsetList) {
                    r.ue();
                    const std::uint32_t n = r.ue(5) + 1;
                    for (std::uint32_t i = 0; i < n && !r.bad(); ++i) {
                        r.se();
                        r.se();
                    }
                }
                r.ue();
                r.ue();  // SAO offset scales
            }
        }
        p.segments = !r.bad();
        pps[id] = p;
    }

    // A slice segment's header up to its order count; none where it does
    // not read or names parameter sets not seen.
    std::optional<Header> headerOf(std::span<const std::uint8_t> nal, int type) const {
        const bool irap = type >= 16 && type <= 23;
        const bool idr = type == 19 || type == 20;
        Bits r(nal.subspan(2));
        const bool first = r.flag();
        if (irap) r.flag();  // no_output_of_prior_pics_flag
        Header h;
        h.type = type;
        h.ppsId = r.ue(63);
        if (r.bad() || !pps[h.ppsId].valid || !sps[pps[h.ppsId].spsId].valid) return std::nullopt;
        const Pps& p = pps[h.ppsId];
        const Sps& q = sps[p.spsId];
        if (!first) {
            if (p.dependentSegments && r.flag())
                return h;  // its picture's header is the one before
            const std::uint64_t ctbs = std::uint64_t{q.widthInCtbs} * q.heightInCtbs;
            if (ctbs == 0 || ctbs > (1u << 20)) return std::nullopt;
            r.u(ceilLog2(static_cast<std::uint32_t>(ctbs)));  // slice_segment_address
        }
        r.skip(static_cast<std::size_t>(p.extraBits));
        r.ue(9);  // slice_type
        if (p.outputFlag) r.flag();
        if (q.separatePlanes) r.u(2);
        if (!idr) h.pocLsb = r.u(q.log2MaxPocLsb);
        if (r.bad()) return std::nullopt;
        return h;
    }

    // Whether a segment that is not its picture's first belongs to another
    // picture than the unit's picture whose segments come now: the standard
    // gives all segments of a picture one type, parameter set and order
    // count.
    bool otherPicture(const std::optional<Header>& later) const {
        if (!opened || !later) return false;
        return later->type != opened->type || later->ppsId != opened->ppsId ||
               (later->pocLsb && opened->pocLsb && *later->pocLsb != *opened->pocLsb);
    }

    // A slice segment's place among its picture's substreams, from its
    // address and entry points; none where the stream has neither
    // wavefronts nor tiles (a segment then tells not where it ends), or
    // the header does not read.
    std::optional<Segment> segment(std::span<const std::uint8_t> nal, int type) const {
        const bool irap = type >= 16 && type <= 23;
        const bool idr = type == 19 || type == 20;
        Bits r(nal.subspan(2));
        const bool first = r.flag();
        if (irap) r.flag();  // no_output_of_prior_pics_flag
        const std::uint32_t ppsId = r.ue(63);
        if (r.bad() || !pps[ppsId].segments || !sps[pps[ppsId].spsId].valid) return std::nullopt;
        const Pps& p = pps[ppsId];
        const Sps& q = sps[p.spsId];
        if (!p.tiles && !p.wavefronts) return std::nullopt;
        const std::uint32_t width = q.widthInCtbs, height = q.heightInCtbs;
        const std::uint64_t ctbs = std::uint64_t{width} * height;
        if (ctbs == 0 || ctbs > (1u << 20) || p.tileColumns > width || p.tileRows > height)
            return std::nullopt;
        bool dependent = false;
        std::uint32_t address = 0;
        if (!first) {
            if (p.dependentSegments) dependent = r.flag();
            address = r.u(ceilLog2(static_cast<std::uint32_t>(ctbs)));
            if (address >= ctbs) return std::nullopt;
        }
        if (!dependent) {
            r.skip(static_cast<std::size_t>(p.extraBits));
            const std::uint32_t sliceType = r.ue(2);  // 0 B, 1 P, 2 I
            if (p.outputFlag) r.flag();
            if (q.separatePlanes) r.u(2);
            bool temporalMvp = false;
            std::uint32_t current = 0;  // NumPicTotalCurr
            if (!idr) {
                r.u(q.log2MaxPocLsb);
                Rps rps;
                if (!r.flag()) {
                    if (!readRps(r, q.sets, q.sets.size(), true, &rps)) return std::nullopt;
                } else if (!q.sets.empty()) {
                    const std::uint32_t index =
                        q.sets.size() > 1 ? r.u(ceilLog2(static_cast<std::uint32_t>(q.sets.size())))
                                          : 0;
                    if (index >= q.sets.size()) return std::nullopt;
                    rps = q.sets[index];
                } else {
                    return std::nullopt;
                }
                for (const bool used : rps.negativeUsed) current += used;
                for (const bool used : rps.positiveUsed) current += used;
                if (q.longTerm) {
                    const std::uint32_t fromSps =
                        q.longTermLsb.empty()
                            ? 0
                            : r.ue(static_cast<std::uint32_t>(q.longTermLsb.size()));
                    const std::uint32_t own = r.ue(32);
                    for (std::uint32_t i = 0; i < fromSps + own && !r.bad(); ++i) {
                        bool used = false;
                        if (i < fromSps) {
                            const std::uint32_t index =
                                q.longTermLsb.size() > 1 ? r.u(ceilLog2(static_cast<std::uint32_t>(
                                                               q.longTermLsb.size())))
                                                         : 0;
                            if (index >= q.longTermLsb.size()) return std::nullopt;
                            used = q.longTermUsed[index];
                        } else {
                            r.u(q.log2MaxPocLsb);
                            used = r.flag();
                        }
                        if (r.flag()) r.ue();  // delta_poc_msb_cycle_lt
                        current += used;
                    }
                }
                if (q.temporalMvp) temporalMvp = r.flag();
            }
            bool sao = false;
            if (q.sao) {
                sao = r.flag();
                if (q.chromaArrayType != 0) sao = r.flag() || sao;
            }
            if (sliceType != 2) {
                const bool b = sliceType == 0;
                std::uint32_t refs[2] = {p.refIdxDefault[0], p.refIdxDefault[1]};
                if (r.flag()) {  // num_ref_idx_active_override_flag
                    refs[0] = r.ue(14) + 1;
                    if (b) refs[1] = r.ue(14) + 1;
                }
                if (p.listsModification && current > 1) {
                    const int bits = ceilLog2(current);
                    for (int list = 0; list < (b ? 2 : 1); ++list)
                        if (r.flag())
                            for (std::uint32_t i = 0; i < refs[list]; ++i) r.u(bits);
                }
                if (b) r.flag();  // mvd_l1_zero_flag
                if (p.cabacInitPresent) r.flag();
                if (temporalMvp) {
                    const bool fromL0 = b ? r.flag() : true;
                    if (refs[fromL0 ? 0 : 1] > 1) r.ue();  // collocated_ref_idx
                }
                if ((p.weightedPred && !b) || (p.weightedBipred && b)) {
                    r.ue();
                    if (q.chromaArrayType != 0) r.se();
                    for (int list = 0; list < (b ? 2 : 1) && !r.bad(); ++list) {
                        std::vector<bool> luma(refs[list]), chroma(refs[list]);
                        for (std::uint32_t i = 0; i < refs[list]; ++i) luma[i] = r.flag();
                        if (q.chromaArrayType != 0)
                            for (std::uint32_t i = 0; i < refs[list]; ++i) chroma[i] = r.flag();
                        for (std::uint32_t i = 0; i < refs[list] && !r.bad(); ++i) {
                            if (luma[i]) {
                                r.se();
                                r.se();
                            }
                            if (chroma[i])
                                for (int j = 0; j < 4; ++j) r.se();
                        }
                    }
                }
                r.ue();  // five_minus_max_num_merge_cand
            }
            r.se();  // slice_qp_delta
            if (p.sliceChromaQpOffsets) {
                r.se();
                r.se();
            }
            if (p.chromaQpOffsetList) r.flag();
            bool deblockingDisabled = p.deblockingDisabled;
            if (p.deblockingOverride && r.flag()) {
                deblockingDisabled = r.flag();
                if (!deblockingDisabled) {
                    r.se();
                    r.se();
                }
            }
            if (p.loopFilterAcrossSlices && (sao || !deblockingDisabled)) r.flag();
        }
        const std::uint32_t entries = r.ue(static_cast<std::uint32_t>(ctbs));
        if (r.bad()) return std::nullopt;

        // The tiles' edges, in coding tree blocks.
        const auto edges = [](std::uint32_t count, std::uint32_t size,
                              const std::vector<std::uint32_t>& sizes) {
            std::vector<std::uint32_t> at(count + 1, size);
            for (std::uint32_t i = 0; i < count; ++i)
                at[i] = sizes.empty() ? i * size / count : (i == 0 ? 0 : at[i - 1] + sizes[i - 1]);
            return at;
        };
        const auto columns = edges(p.tileColumns, width, p.columnWidths);
        const auto rows = edges(p.tileRows, height, p.rowHeights);
        if (columns[p.tileColumns - 1] >= width || rows[p.tileRows - 1] >= height)
            return std::nullopt;
        const std::uint32_t x = address % width, y = address / width;
        std::uint32_t column = 0, row = 0;
        while (x >= columns[column + 1]) ++column;
        while (y >= rows[row + 1]) ++row;
        // Substreams before the segment's tile, then its rows in the tile.
        std::uint32_t index = 0;
        for (std::uint32_t i = 0; i < row; ++i)
            index += p.tileColumns * (p.wavefronts ? rows[i + 1] - rows[i] : 1);
        index += column * (p.wavefronts ? rows[row + 1] - rows[row] : 1);
        if (p.wavefronts) index += y - rows[row];
        Segment out;
        out.total = p.wavefronts ? p.tileColumns * height : p.tileColumns * p.tileRows;
        out.first = index;
        out.last = index + entries;
        if (out.last >= out.total) return std::nullopt;
        return out;
    }

    // The picture whose segments came ends: one whose segments miss its
    // last substreams, or one between them, is incomplete (the library
    // says nothing of it).
    void closeCoverage(Pictures& pictures) {
        if (coverage.picture &&
            (coverage.gap || coverage.reach + 1 < static_cast<std::int64_t>(coverage.total)))
            pictures.lostAt(*coverage.picture);
        coverage = {};
    }

    // A slice segment, for its picture's coverage.
    void cover(std::span<const std::uint8_t> nal, int type, bool first, Pictures& pictures) {
        if (first) {
            closeCoverage(pictures);
            // A RASL picture skipped at a start is not decoded at all.
            if ((type == 8 || type == 9) && skipLeading) return;
            coverage.picture = pictures.out.size() - 1;
        }
        if (!coverage.picture) return;
        const std::optional<Segment> s = segment(nal, type);
        if (!s || (coverage.total != 0 && s->total != coverage.total)) {
            coverage = {};  // not judged
            return;
        }
        if (static_cast<std::int64_t>(s->first) > coverage.reach + 1) coverage.gap = true;
        coverage.reach = std::max<std::int64_t>(coverage.reach, s->last);
        coverage.total = s->total;
    }

    // A picture's first slice segment: false when it refers to a picture
    // not received. One that cannot be read stops the judging up to the
    // next IRAP picture.
    bool picture(std::span<const std::uint8_t> nal, int type, int temporalId) {
        const bool irap = type >= 16 && type <= 23;
        const bool idr = type == 19 || type == 20;
        if (irap) started = true;
        if (!started) return false;
        Bits r(nal.subspan(2));
        r.flag();  // first_slice_segment_in_pic_flag
        if (irap) r.flag();
        const std::uint32_t ppsId = r.ue(63);
        if (r.bad() || !pps[ppsId].valid || !sps[pps[ppsId].spsId].valid) return stop();
        const Pps& p = pps[ppsId];
        const Sps& q = sps[p.spsId];
        r.skip(static_cast<std::size_t>(p.extraBits));
        r.ue(9);  // slice_type
        if (p.outputFlag) r.flag();
        if (q.separatePlanes) r.u(2);
        const std::int64_t maxLsb = std::int64_t{1} << q.log2MaxPocLsb;
        std::int64_t lsb = 0;
        Rps rps;
        std::vector<LongTerm> longTerms;
        if (!idr) {
            lsb = static_cast<std::int64_t>(r.u(q.log2MaxPocLsb));
            if (!r.flag()) {
                if (!readRps(r, q.sets, q.sets.size(), true, &rps)) return stop();
            } else if (!q.sets.empty()) {
                const std::uint32_t index =
                    q.sets.size() > 1 ? r.u(ceilLog2(static_cast<std::uint32_t>(q.sets.size())))
                                      : 0;
                if (index >= q.sets.size()) return stop();
                rps = q.sets[index];
            } else {
                return stop();
            }
            if (q.longTerm) {
                const std::uint32_t fromSps =
                    q.longTermLsb.empty() ? 0
                                          : r.ue(static_cast<std::uint32_t>(q.longTermLsb.size()));
                const std::uint32_t own = r.ue(32);
                std::int64_t cycle = 0;
                for (std::uint32_t i = 0; i < fromSps + own && !r.bad(); ++i) {
                    LongTerm lt;
                    if (i < fromSps) {
                        const std::uint32_t index =
                            q.longTermLsb.size() > 1
                                ? r.u(ceilLog2(static_cast<std::uint32_t>(q.longTermLsb.size())))
                                : 0;
                        if (index >= q.longTermLsb.size()) return stop();
                        lt.poc = static_cast<std::int64_t>(q.longTermLsb[index]);
                        lt.used = q.longTermUsed[index];
                    } else {
                        lt.poc = static_cast<std::int64_t>(r.u(q.log2MaxPocLsb));
                        lt.used = r.flag();
                    }
                    if (r.flag()) {
                        const std::int64_t more = static_cast<std::int64_t>(r.ue(1u << 24));
                        cycle = (i == 0 || i == fromSps) ? more : cycle + more;
                        lt.full = true;
                        lt.poc +=
                            -cycle * maxLsb - lsb;  // the picture's own order count added below
                    } else if (i == 0 || i == fromSps) {
                        cycle = 0;
                    }
                    longTerms.push_back(lt);
                }
            }
        }
        if (r.bad()) return stop();

        // The picture's order count.
        const bool begins = irap && (idr || (type >= 16 && type <= 18) || newStart);
        std::int64_t msb = 0;
        if (!begins) {
            const std::int64_t prevLsb = prevTid0Poc & (maxLsb - 1);
            const std::int64_t prevMsb = prevTid0Poc - prevLsb;
            if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2)
                msb = prevMsb + maxLsb;
            else if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2)
                msb = prevMsb - maxLsb;
            else
                msb = prevMsb;
        }
        const std::int64_t poc = msb + lsb;
        const bool leading = type == 8 || type == 9;                    // RASL
        const bool decodable = type == 6 || type == 7;                  // RADL
        const bool sublayerNonReference = type <= 14 && type % 2 == 0;  // *_N
        if (temporalId == 0 && !leading && !decodable && !sublayerNonReference) prevTid0Poc = poc;
        if (irap) {
            skipLeading = begins;
            newStart = false;
        } else if (!leading && !decodable) {
            // A trailing picture follows all leading pictures of its IRAP
            // picture: a RASL picture after it belongs to a later IRAP
            // picture, which was lost, and is judged.
            skipLeading = false;
        }
        if (begins) held.clear();
        for (auto& lt : longTerms)
            if (lt.full) lt.poc += poc;

        // Every picture it refers to must be held; those it names stay held.
        const auto holds = [&](std::int64_t wanted) {
            return std::find(held.begin(), held.end(), wanted) != held.end();
        };
        const auto holdsLongTerm = [&](const LongTerm& lt) {
            return std::any_of(held.begin(), held.end(), [&](std::int64_t h) {
                return lt.full ? h == lt.poc : (h & (maxLsb - 1)) == lt.poc;
            });
        };
        bool missing = false;
        for (std::size_t i = 0; i < rps.negative.size(); ++i)
            if (rps.negativeUsed[i] && !holds(poc + rps.negative[i])) missing = true;
        for (std::size_t i = 0; i < rps.positive.size(); ++i)
            if (rps.positiveUsed[i] && !holds(poc + rps.positive[i])) missing = true;
        for (const auto& lt : longTerms)
            if (lt.used && !holdsLongTerm(lt)) missing = true;
        std::vector<std::int64_t> kept;
        for (const std::int64_t h : held) {
            const bool named =
                std::any_of(rps.negative.begin(), rps.negative.end(),
                            [&](std::int64_t d) { return h == poc + d; }) ||
                std::any_of(rps.positive.begin(), rps.positive.end(),
                            [&](std::int64_t d) { return h == poc + d; }) ||
                std::any_of(longTerms.begin(), longTerms.end(), [&](const LongTerm& lt) {
                    return lt.full ? h == lt.poc : (h & (maxLsb - 1)) == lt.poc;
                });
            if (named) kept.push_back(h);
        }
        held = std::move(kept);
        // A skipped leading picture is no reference to any shown.
        if (leading && skipLeading) return false;
        held.push_back(poc);
        return missing;
    }

    // Nothing is judged up to the next IRAP picture, which begins anew.
    bool stop() {
        started = false;
        newStart = true;
        held.clear();
        return false;
    }

    void read(Pictures& pictures) {
        coverage = {};
        opened.reset();
        openedInUnit = false;
        forEachNal(pictures.unit, [&](std::span<const std::uint8_t> nal) {
            if (nal.size() < 2) return;
            const int type = (nal[0] >> 1) & 0x3F;
            const int layer = ((nal[0] & 1) << 5) | (nal[1] >> 3);
            const int temporalId = (nal[1] & 7) - 1;
            if (layer != 0) return;
            if (type < 32) {
                if (nal.size() < 3) return;
                // first_slice_segment_in_pic_flag begins a picture.
                const bool first = (nal[2] & 0x80) != 0;
                pictures.slice(nal, first, false, type >= 16 && type <= 23);
                const bool known = type <= 9 || (type >= 16 && type <= 21);
                if (first && known && picture(nal, type, temporalId)) pictures.lost();
                if (known) cover(nal, type, first, pictures);
                // Invariant: a unit holds whole pictures, so a picture whose
                // first segment in the unit is not its first
                // (first_slice_segment_in_pic_flag 0: an address past its
                // first CTU) lost its first segments, and is damaged. The
                // library decodes none of it, and shows pictures that refer
                // to it from a reference it makes up, or (where it follows
                // a picture of the unit) decodes it into that picture; it
                // says nothing. So is the unit's picture whose segments come
                // now when a later segment is another picture's.
                if (known) {
                    if (first) {
                        opened = headerOf(nal, type);
                        openedInUnit = true;
                    } else if (!openedInUnit || otherPicture(headerOf(nal, type))) {
                        pictures.lost();
                    }
                }
                return;
            }
            if (type == 33) readSps(nal);
            if (type == 34) readPps(nal);
            if (type == 36 || type == 37) newStart = true;  // end of sequence or bitstream
            // A delimiter, parameter set, prefix SEI or a type reserved
            // for them opens an access unit if a picture's first segment
            // follows.
            if ((type >= 32 && type <= 35) || type == 39 || (type >= 41 && type <= 44) ||
                (type >= 48 && type <= 55))
                pictures.opens(nal);
        });
        // The unit's last picture ends with it: a unit ends where a picture
        // does, and the library takes a unit as whole pictures.
        closeCoverage(pictures);
    }
};

ReferenceLoss::ReferenceLoss(Codec codec) {
    if (codec == Codec::H264)
        h264_ = std::make_unique<H264>();
    else
        h265_ = std::make_unique<H265>();
}

ReferenceLoss::~ReferenceLoss() = default;

bool ReferenceLoss::lost(std::span<const std::uint8_t> unit) {
    const auto& pictures = read(unit);
    return std::any_of(pictures.begin(), pictures.end(), [](const Picture& p) { return p.lost; });
}

const std::vector<ReferenceLoss::Picture>& ReferenceLoss::read(std::span<const std::uint8_t> unit) {
    pictures_.clear();
    Pictures pictures(unit, pictures_);
    if (h264_)
        h264_->read(pictures);
    else
        h265_->read(pictures);
    return pictures_;
}

std::vector<std::uint8_t> ReferenceLoss::parameterSets(std::span<const std::uint8_t> unit,
                                                       std::size_t end) const {
    std::vector<std::uint8_t> out;
    forEachNal(unit.first(std::min(end, unit.size())), [&](std::span<const std::uint8_t> nal) {
        if (nal.empty()) return;
        const int type = h264_ ? nal[0] & 0x1F : (nal[0] >> 1) & 0x3F;
        const bool set =
            h264_ ? type == 7 || type == 8 || type == 13 || type == 15 : type >= 32 && type <= 34;
        if (!set) return;
        constexpr std::uint8_t kStart[] = {0, 0, 0, 1};
        out.insert(out.end(), std::begin(kStart), std::end(kStart));
        out.insert(out.end(), nal.begin(), nal.end());
    });
    return out;
}

void ReferenceLoss::reset() {
    if (h264_) h264_->reset();
    if (h265_) h265_->reset();
}

}  // namespace qyn
