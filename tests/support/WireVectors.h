// The golden byte vectors of tests/vectors/wire.vec.
#pragma once

#include <string>

#include "support/Framing.h"
#include "support/VectorFile.h"

namespace qyn::test {

// The vectors of the binary device protocol, loaded once.
inline const Bytes& Vec(const std::string& name) {
    static const auto all = LoadVectors("wire.vec");
    return FindVector(all, name);
}

}  // namespace qyn::test
