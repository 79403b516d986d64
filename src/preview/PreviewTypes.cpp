/*
 * Deep-copies frame records: a shared template copies the common fields, and the input record adds
 * its own. The bytes are allocated before out is touched, so a failed allocation leaves out as it
 * was.
 */
#include "preview/PreviewTypes.h"

#include <cstring>

namespace {

template <typename Record>
bool copyRecord(const Record& in, Record& out) {
    std::unique_ptr<std::uint8_t[]> bytes;
    if (in.data) {
        bytes = qyn::newBytes(in.length);
        if (!bytes) return false;
        // newBytes has already zeroed the padding; for a zero length there is nothing to copy.
        if (in.length) std::memcpy(bytes.get(), in.data.get(), in.length);
    }
    out.channel = in.channel;
    out.frameType = in.frameType;
    out.keyFrame = in.keyFrame;
    // A record without data gets length 0 in the copy, even when its length field is nonzero.
    out.length = in.data ? in.length : 0;
    out.extraWord1 = in.extraWord1;
    out.extraWord2 = in.extraWord2;
    out.time = in.time;
    out.data = std::move(bytes);
    return true;
}

}  // namespace

bool _input_frameInfo::copyTo(_input_frameInfo& out) const {
    if (!copyRecord(*this, out)) return false;
    out.headerValue = headerValue;
    out.codec = codec;
    out.width = width;
    out.height = height;
    return true;
}

bool _decode_frameInfo::copyTo(_decode_frameInfo& out) const {
    return copyRecord(*this, out);
}
