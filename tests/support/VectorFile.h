// Reads the golden byte vectors of tests/vectors/*.vec: "# comment" lines and
// "name = hex bytes" lines. A malformed file throws, so that a broken vector
// fails the test instead of silently comparing against fewer bytes.
#pragma once

#include <cctype>
#include <cstdint>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/TestPaths.h"

namespace qyn::test {

using Bytes = std::vector<std::uint8_t>;
using Vectors = std::map<std::string, Bytes>;

// file is a name inside tests/vectors, e.g. "wire.vec".
inline Vectors LoadVectors(const std::string& file) {
    std::ifstream in(qyn::test::SourcePath("/tests/vectors/") + file);
    if (!in) throw std::runtime_error("cannot open vector file " + file);
    Vectors out;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) throw std::runtime_error("bad line: " + line);
        std::string name = line.substr(0, eq);
        while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back())))
            name.pop_back();
        Bytes bytes;
        std::string digits;
        for (char c : line.substr(eq + 1)) {
            if (std::isspace(static_cast<unsigned char>(c))) continue;
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                throw std::runtime_error("bad hex: " + line);
            digits += c;
            if (digits.size() == 2) {
                bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits, nullptr, 16)));
                digits.clear();
            }
        }
        if (!digits.empty()) throw std::runtime_error("odd hex: " + line);
        if (!out.emplace(name, std::move(bytes)).second)
            throw std::runtime_error("duplicate " + name);
    }
    return out;
}

inline const Bytes& FindVector(const Vectors& vectors, const std::string& name) {
    const auto it = vectors.find(name);
    if (it == vectors.end()) throw std::runtime_error("no vector " + name);
    return it->second;
}

}  // namespace qyn::test
