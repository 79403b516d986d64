// Reads the golden byte vectors of tests/vectors/wire.vec.
#pragma once

#include <cctype>
#include <cstdint>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace qyn::test {

using Bytes = std::vector<std::uint8_t>;

inline std::map<std::string, Bytes> LoadVectors(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::map<std::string, Bytes> out;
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

// The vectors of the binary device protocol, loaded once.
inline const Bytes& Vec(const std::string& name) {
    static const auto all = LoadVectors(std::string(QYN_SOURCE_DIR) + "/tests/vectors/wire.vec");
    const auto it = all.find(name);
    if (it == all.end()) throw std::runtime_error("no vector " + name);
    return it->second;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace qyn::test
