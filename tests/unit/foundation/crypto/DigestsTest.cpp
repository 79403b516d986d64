#include "foundation/crypto/Digests.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

namespace {

std::span<const uint8_t> AsBytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string Hex(std::span<const uint8_t> bytes) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += d[b >> 4];
        s += d[b & 15];
    }
    return s;
}

// OpenSSL's MD5, as an independent reference for the hand-written one.
std::string ReferenceMd5(std::span<const uint8_t> data) {
    std::array<uint8_t, 16> d{};
    unsigned int n = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), d.data(), &n, EVP_md5(), nullptr), 1);
    return Hex(d);
}

std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 131 + 7);
    return v;
}

TEST(Md5, Rfc1321Suite) {
    const std::pair<std::string, std::string> suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456"
         "7890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, md5] : suite) {
        SCOPED_TRACE(text);
        std::array<uint8_t, 16> d{};
        EXPECT_TRUE(Md5Digest(AsBytes(text), d));
        EXPECT_EQ(Hex(d), md5);

        Md5Context ctx;
        Md5Init(ctx);
        Md5Update(ctx, text.data(), text.size());
        Md5Final(ctx);
        std::string hex;
        EXPECT_EQ(Md5DigestToHex(hex, ctx.digest, true), md5);
    }
}

TEST(Md5, LengthsAroundTheBlockEdgeMatchReference) {
    for (size_t n : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
        const auto data = Pattern(n);
        std::array<uint8_t, 16> d{};
        Md5Digest(data, d);
        EXPECT_EQ(Hex(d), ReferenceMd5(data)) << n;
    }
}

TEST(Md5, FeedingInPiecesGivesTheSameDigest) {
    const auto data = Pattern(1000);
    const std::string whole = ReferenceMd5(data);
    for (size_t piece : {1u, 55u, 56u, 63u, 64u, 65u}) {
        Md5Context ctx;
        Md5Init(ctx);
        for (size_t i = 0; i < data.size(); i += piece) {
            Md5Update(ctx, std::span(data).subspan(i, std::min(piece, data.size() - i)));
        }
        Md5Final(ctx);
        EXPECT_EQ(Hex(ctx.digest), whole) << piece;
    }
    // Uneven pieces that cross the block edge at different places.
    Md5Context ctx;
    Md5Init(ctx);
    size_t i = 0;
    for (size_t piece : {1u, 55u, 56u, 63u, 64u, 65u, 696u}) {
        Md5Update(ctx, std::span(data).subspan(i, piece));
        i += piece;
    }
    ASSERT_EQ(i, data.size());
    Md5Final(ctx);
    EXPECT_EQ(Hex(ctx.digest), whole);
}

TEST(Md5, HexCaseFlagsHaveOppositeSenses) {
    const std::string lower = "900150983cd24fb0d6963f7d28e17f72";
    const std::string upper = "900150983CD24FB0D6963F7D28E17F72";
    std::string out = "stale";
    EXPECT_EQ(GetMd5Hex(out, "abc", 3, false), upper);
    EXPECT_EQ(GetMd5Hex(out, "abc", 3, true), lower);

    std::array<char, 33> buf{};
    EXPECT_TRUE(CalcMd5Hex("abc", 3, buf, false));
    EXPECT_EQ(std::string(buf.data()), lower);
    EXPECT_TRUE(CalcMd5Hex("abc", 3, buf, true));
    EXPECT_EQ(std::string(buf.data()), upper);

    std::array<char, 32> small{};
    EXPECT_FALSE(CalcMd5Hex("abc", 3, small, true));
    EXPECT_EQ(small[0], '\0');
}

TEST(Md5, EmptyInputGivesTheEmptyMessageDigest) {
    std::string out;
    EXPECT_EQ(GetMd5Hex(out, nullptr, 0, false), "D41D8CD98F00B204E9800998ECF8427E");
    std::array<char, 33> buf{};
    EXPECT_TRUE(CalcMd5Hex(std::span<const uint8_t>{}, buf, false));
    EXPECT_STREQ(buf.data(), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Sha1, KnownDigests) {
    std::array<uint8_t, 20> d{};
    Sha1Digest("abc", 3, d);
    EXPECT_EQ(Hex(d), "a9993e364706816aba3e25717850c26c9cd0d89d");
    Sha1Digest(nullptr, 0, d);
    EXPECT_EQ(Hex(d), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    const std::string million(1000000, 'a');
    Sha1Digest(AsBytes(million), d);
    EXPECT_EQ(Hex(d), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Crc32, CheckValueAndContinuation) {
    EXPECT_EQ(Crc32(0, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(Crc32(0, nullptr, 0), 0u);
    const uint32_t first = Crc32(0, "1234", 4);
    EXPECT_EQ(Crc32(first, "56789", 5), 0xCBF43926u);
    const auto data = Pattern(1000);
    for (size_t piece : {1u, 55u, 56u, 63u, 64u, 65u}) {
        uint32_t c = 0;
        for (size_t i = 0; i < data.size(); i += piece) {
            c = Crc32(c, std::span(data).subspan(i, std::min(piece, data.size() - i)));
        }
        EXPECT_EQ(c, Crc32(0, data)) << piece;
    }
}

}  // namespace
