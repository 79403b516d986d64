// The emulator's codecs against the golden byte vectors shared with the
// client: every framed message and datagram in them must decode and encode
// back to the same bytes.
#include "devemu/Dsp1Codec.h"
#include "devemu/WireCodec.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

namespace {

using Bytes = std::vector<uint8_t>;

std::map<std::string, Bytes> readVectors(const std::string& path) {
    std::map<std::string, Bytes> out;
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string name = line.substr(0, line.find_last_not_of(" \t", eq - 1) + 1);
        std::string hex;
        for (char c : line.substr(eq + 1))
            if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
        Bytes b;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        out[name] = b;
    }
    return out;
}

TEST(VectorFile, FramedMessagesRoundTrip) {
    auto v = readVectors(QYN_SOURCE_DIR "/tests/vectors/wire.vec");
    if (v.empty()) GTEST_SKIP() << "no wire vectors";
    int checked = 0;
    for (auto& [name, b] : v) {
        if (b.size() < 8 + 16 || std::string(b.begin(), b.begin() + 4) != "1111") continue;
        uint32_t len = devemu::wire::getU32(b, 4);
        if (len == 0xFFFFFFFFu || len + 8 != b.size()) continue;
        auto m = devemu::wire::decodeMessage(std::span<const uint8_t>(b).subspan(8));
        ASSERT_TRUE(m) << name;
        EXPECT_EQ(
            devemu::wire::frame(devemu::wire::encodeMessage(m->command, m->status, m->payload)), b)
            << name;
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

TEST(VectorFile, DatagramsRoundTrip) {
    auto v = readVectors(QYN_SOURCE_DIR "/tests/vectors/dsp1.vec");
    if (v.empty()) GTEST_SKIP() << "no search vectors";
    int checked = 0;
    for (auto& [name, b] : v) {
        if (b.size() < 32 || std::string(b.begin(), b.begin() + 4) != "DSP1") continue;
        auto d = devemu::dsp1::decodeDatagram(b);
        ASSERT_TRUE(d) << name;
        EXPECT_EQ(devemu::dsp1::encodeDatagram(d->header, d->body), b) << name;
        EXPECT_TRUE(devemu::dsp1::decodeTlvs(d->body)) << name;
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

}  // namespace
