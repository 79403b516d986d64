// Reads the golden byte vectors of tests/vectors/*.vec.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace testvec {

// Each line of the form "name = hex bytes" becomes one entry. The path is rooted at the source
// directory macro, and a missing file throws instead of yielding an empty map.
inline std::map<std::string, std::vector<std::uint8_t>> Load(const std::string& file) {
    std::ifstream in(std::string(QYN_SOURCE_DIR) + "/tests/vectors/" + file);
    if (!in) throw std::runtime_error("no vector file " + file);
    std::map<std::string, std::vector<std::uint8_t>> out;
    for (std::string line; std::getline(in, line);) {
        // Blank lines and lines that start with '#' are skipped. A line without '=' is also
        // skipped rather than rejected.
        if (line.empty() || line[0] == '#') continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        // Trailing spaces before '=' are trimmed, so "name = 01 02" is stored under "name".
        std::string name = line.substr(0, eq);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        // Bytes are whitespace-separated hex tokens, and std::stoul throws on a token that is not
        // hex.
        std::istringstream hex(line.substr(eq + 1));
        std::vector<std::uint8_t> bytes;
        for (std::string b; hex >> b;)
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(b, nullptr, 16)));
        // If a name repeats, the last line's bytes win.
        out[name] = bytes;
    }
    return out;
}

// Throws on an absent name, so a test fails with an exception instead of comparing against
// nothing.
inline const std::vector<std::uint8_t>& Get(
    const std::map<std::string, std::vector<std::uint8_t>>& v, const std::string& name) {
    auto it = v.find(name);
    if (it == v.end()) throw std::runtime_error("no vector " + name);
    return it->second;
}

}  // namespace testvec
