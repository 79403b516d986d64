// Reads the golden vector files: "# comment" lines and "name = hex bytes".
#pragma once

#include <cctype>
#include <cstdint>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace qyn::test {

// Opens the file under QYN_SOURCE_DIR/tests/vectors and throws if that fails. Lines that are
// empty, start with '#' or lack '=' are skipped. Only trailing whitespace is trimmed from the
// name.
inline std::map<std::string, std::vector<uint8_t>> LoadVectors(const std::string& file) {
    std::ifstream in(std::string(QYN_SOURCE_DIR) + "/tests/vectors/" + file);
    if (!in) throw std::runtime_error("missing vector file " + file);
    std::map<std::string, std::vector<uint8_t>> out;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string name = line.substr(0, eq);
        while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) {
            name.pop_back();
        }
        std::vector<uint8_t> bytes;
        std::string hex;
        // Only hex digits are kept, so spaces and separators vanish; "k = 0a 1B ff" gives the
        // bytes 0x0a, 0x1b, 0xff.
        for (char c : line.substr(eq + 1)) {
            if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
        }
        // An odd final digit is dropped.
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
        // When a name repeats, its later line wins.
        out[name] = std::move(bytes);
    }
    return out;
}

}  // namespace qyn::test
