// The golden byte vectors of tests/vectors/wire.vec.
#pragma once

#include <initializer_list>
#include <string>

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

}  // namespace qyn::test
