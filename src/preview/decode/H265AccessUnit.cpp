#include "preview/decode/H265AccessUnit.h"

namespace qyn {
namespace {

bool isSlice(int type) {
    return type < 32;
}

// Units that begin a new access unit when they follow a picture's slices:
// parameter sets, the delimiter, prefix SEI and the reserved prefix types.
bool startsAccessUnit(int type) {
    return (type >= 32 && type <= 35) || type == 39 || (type >= 41 && type <= 44) ||
           (type >= 48 && type <= 55);
}

}  // namespace

int findH265AccessUnitEnd(const std::uint8_t* data, int length, int* end) {
    if (end) *end = 0;
    if (!data || length <= 4) return -1;
    bool sliceSeen = false;  // the current unit holds a picture's slice already
    for (int i = 0; i + 2 < length; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        const int header = i + 3;
        if (header >= length) break;
        const int type = (data[header] >> 1) & 0x3F;
        bool ends = false;
        if (isSlice(type)) {
            // The slice header's first bit marks the first slice of a picture;
            // without that byte the unit cannot be judged.
            if (header + 2 >= length) break;
            const bool firstSlice = (data[header + 2] & 0x80) != 0;
            ends = sliceSeen && firstSlice;
            sliceSeen = true;
        } else if (startsAccessUnit(type)) {
            ends = sliceSeen;
        }
        if (ends) {
            // A four-byte start code begins at its leading zero.
            int at = i;
            if (at > 0 && data[at - 1] == 0) --at;
            if (end) *end = at;
            return 0;
        }
        i += 2;
    }
    if (end) *end = length;
    return -1;
}

}  // namespace qyn
