// The golden byte vectors of tests/vectors/wire.vec.
#pragma once

#include <initializer_list>
#include <string>

#include "device/protocol/DeviceWire.h"
#include "support/VectorFile.h"

namespace qyn::test {

// The vectors of the binary device protocol, loaded once.
inline const Bytes& Vec(const std::string& name) {
    static const auto all = LoadVectors("wire.vec");
    return FindVector(all, name);
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// body behind a frame header, as it travels on the TCP link.
inline Bytes Frame(const Bytes& body) {
    const auto h = qyn::wire::EncodeFrameHeader(static_cast<std::uint32_t>(body.size()));
    return Concat({Bytes(h.begin(), h.end()), body});
}

}  // namespace qyn::test
