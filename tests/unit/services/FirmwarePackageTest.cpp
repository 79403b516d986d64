// The package tests, the trailers, the version gate and the block split.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "services/FirmwarePackage.h"

namespace {

using qyn::firmware::BlockSplit;
using qyn::firmware::CheckPackage;
using qyn::firmware::PackageCheck;

// Builds a body of size bytes filled with 0x55, whose first bytes are a gzip header. A size below
// 10 cuts the header short: Gzip(9) lacks the last header byte, which is why it fails the gzip
// test.
std::vector<std::uint8_t> Gzip(std::size_t size) {
    std::vector<std::uint8_t> p(size, 0x55);
    const std::uint8_t head[10] = {0x1F, 0x8B, 0x08, 0x00, 1, 2, 3, 4, 0x00, 0x03};
    std::memcpy(p.data(), head, std::min<std::size_t>(size, 10));
    return p;
}

// Writes v low byte first, so 0x1234 becomes 0x34, 0x12, 0, 0. The vector must already hold at + 4
// bytes.
void PutLe32(std::vector<std::uint8_t>& p, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// A package of the body bytes plus a 64-byte trailer.
std::vector<std::uint8_t> WithTrailer(std::vector<std::uint8_t> body, std::uint32_t head,
                                      std::uint32_t productType) {
    // The 64-byte trailer is zeroed, then gets the head flag at offset 0, 0x1234 at 4 and the
    // product type at 8. The old body size is where the trailer begins.
    const std::size_t at = body.size();
    body.resize(at + 64, 0);
    PutLe32(body, at, head);
    PutLe32(body, at + 4, 0x1234);
    PutLe32(body, at + 8, productType);
    return body;
}

std::vector<std::uint8_t> WithShortTrailer(std::vector<std::uint8_t> body, std::uint32_t head,
                                           std::uint32_t kind, std::uint32_t productType) {
    // The 16-byte trailer gets the head flag at 0, the kind at 4 and the product type at 12; bytes
    // 8 to 11 stay zero.
    const std::size_t at = body.size();
    body.resize(at + 16, 0);
    PutLe32(body, at, head);
    PutLe32(body, at + 4, kind);
    PutLe32(body, at + 12, productType);
    return body;
}

constexpr std::uint32_t kHead = 0x64616568;
// The product type the device reports in every CheckPackage call in this file; a trailer holding
// kProduct + 1 is refused.
constexpr std::uint32_t kProduct = 0x77;

// Packs four parts with a as the most significant byte, so Version(4, 0, 2, 0) is 0x04000200.
std::uint32_t Version(int a, int b, int c, int d) {
    return static_cast<std::uint32_t>(a) << 24 | static_cast<std::uint32_t>(b) << 16 |
           static_cast<std::uint32_t>(c) << 8 | static_cast<std::uint32_t>(d);
}

TEST(FirmwarePackage, FirstByteTestsLookOnlyAtBytesThatExist) {
    EXPECT_TRUE(IsGzipFirmware(Gzip(10)));
    EXPECT_FALSE(IsGzipFirmware(Gzip(9)));
    auto other = Gzip(10);
    other[9] = 0x00;  // another operating system
    EXPECT_FALSE(IsGzipFirmware(other));
    const std::vector<std::uint8_t> magic{0x18, 0x01, 0x22, 0x20};
    EXPECT_TRUE(HasFirmwareMagic(magic));
    // Three of the four magic bytes are not enough.
    EXPECT_FALSE(HasFirmwareMagic(std::span(magic).first(3)));
    EXPECT_FALSE(HasFirmwareMagic({}));
    EXPECT_FALSE(IsGzipFirmware({}));
}

struct SplitCase {
    std::uint32_t total;
    std::uint32_t block;
    std::uint32_t first;
};

class BlockSplitTest : public testing::TestWithParam<SplitCase> {};

// The rows follow block = total / 100, rounded down, and first = total − 99 × block. For 12345
// that is block 123 and first 12345 − 12177 = 168, so block 2 starts at 168 and the last block
// ends at 168 + 99 × 123 = 12345.
TEST_P(BlockSplitTest, HundredBlocksEndExactlyAtTheTotal) {
    const SplitCase c = GetParam();
    const BlockSplit split(c.total);
    EXPECT_EQ(split.blockSize, c.block);
    EXPECT_EQ(split.firstBlockSize, c.first);
    std::uint32_t covered = 0;
    // Blocks are numbered 1 to 100, and each offset must equal the sum of all earlier lengths, so
    // there is no gap or overlap.
    for (int n = 1; n <= 100; ++n) {
        EXPECT_EQ(split.offset(n), covered) << n;
        covered += split.length(n);
    }
    EXPECT_EQ(covered, c.total);
    EXPECT_EQ(split.offset(100) + split.length(100), c.total);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BlockSplitTest,
                         testing::Values(SplitCase{0, 0, 0}, SplitCase{99, 0, 99},
                                         SplitCase{12345, 123, 168}, SplitCase{250, 2, 52},
                                         SplitCase{100, 1, 1}));

struct GateCase {
    const char* name;
    int type;
    std::uint32_t version;
    bool gzip;
    std::uint32_t head;
    // Ignored for type 0, whose long trailer has no kind field.
    std::uint32_t kindOrProduct;  // kind for the short trailer
    std::uint32_t product;
    PackageCheck expected;
};

class PackageGateTest : public testing::TestWithParam<GateCase> {};

TEST_P(PackageGateTest, RefusesWhatDoesNotFitTheDevice) {
    const GateCase c = GetParam();
    // A 300-byte body, either with a gzip header or filled with sevens.
    const std::vector<std::uint8_t> body = c.gzip ? Gzip(300) : std::vector<std::uint8_t>(300, 7);
    const auto package = c.type == 0 ? WithTrailer(body, c.head, c.product)
                                     : WithShortTrailer(body, c.head, c.kindOrProduct, c.product);
    std::size_t length = 0;
    EXPECT_EQ(CheckPackage(package, c.type, c.version, kProduct, length), c.expected) << c.name;
    if (c.expected == PackageCheck::kOk) {
        // On success the reported length is the body alone, without the trailer.
        EXPECT_EQ(length, body.size()) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PackageGateTest,
    testing::Values(
        GateCase{"4.0.2 plain", 0, Version(4, 0, 2, 0), false, kHead, 0, kProduct,
                 PackageCheck::kOk},
        GateCase{"4.0.2 gzip", 0, Version(4, 0, 2, 0), true, kHead, 0, kProduct,
                 PackageCheck::kGzipRefused},
        GateCase{"4.1.0 gzip", 0, Version(4, 1, 0, 0), true, kHead, 0, kProduct,
                 PackageCheck::kGzipRefused},
        GateCase{"4.0.1 plain", 0, Version(4, 0, 1, 0), false, kHead, 0, kProduct,
                 PackageCheck::kGzipRequired},
        GateCase{"4.0.1 gzip", 0, Version(4, 0, 1, 0), true, kHead, 0, kProduct, PackageCheck::kOk},
        GateCase{"3.x plain", 0, Version(3, 9, 9, 9), false, kHead, 0, kProduct,
                 PackageCheck::kGzipRequired},
        // Byte-wise: "4.0.10.0" sorts below "4.0.2", so it needs gzip.
        GateCase{"4.0.10.0 plain", 0, Version(4, 0, 10, 0), false, kHead, 0, kProduct,
                 PackageCheck::kGzipRequired},
        GateCase{"4.0.10.0 gzip", 0, Version(4, 0, 10, 0), true, kHead, 0, kProduct,
                 PackageCheck::kOk},
        GateCase{"5.x gzip", 0, Version(5, 0, 0, 0), true, kHead, 0, kProduct, PackageCheck::kOk},
        GateCase{"bad head", 0, Version(5, 0, 0, 0), false, 0x64616569, 0, kProduct,
                 PackageCheck::kHeadFlag},
        GateCase{"other product", 0, Version(5, 0, 0, 0), false, kHead, 0, kProduct + 1,
                 PackageCheck::kProductType},
        GateCase{"kernel", 1, 0, false, kHead, 2, kProduct, PackageCheck::kOk},
        GateCase{"kernel wrong kind", 1, 0, false, kHead, 1, kProduct, PackageCheck::kKind},
        GateCase{"type 2", 2, 0, false, kHead, 1, kProduct, PackageCheck::kOk},
        GateCase{"type 3", 3, 0, false, kHead, 5, kProduct, PackageCheck::kOk},
        GateCase{"type 3 wrong kind", 3, 0, false, kHead, 2, kProduct, PackageCheck::kKind},
        GateCase{"type 1 other product", 1, 0, false, kHead, 2, kProduct + 1,
                 PackageCheck::kProductType},
        GateCase{"type 7 any kind", 7, 0, false, kHead, 99, kProduct, PackageCheck::kOk}));

TEST(FirmwarePackage, TooShortForTheTrailer) {
    std::size_t length = 0;
    const std::vector<std::uint8_t> p63(63, 0);
    const std::vector<std::uint8_t> p15(15, 0);
    // A package of 63 bytes is one short of the 64-byte trailer, and one of 15 bytes is one short
    // of the 16-byte trailer.
    EXPECT_EQ(CheckPackage(p63, 0, Version(5, 0, 0, 0), kProduct, length), PackageCheck::kTooShort);
    EXPECT_EQ(CheckPackage(p15, 1, 0, kProduct, length), PackageCheck::kTooShort);
}

TEST(FirmwarePackage, VersionTextMostSignificantFirst) {
    // Each byte is printed in decimal, most significant first, so 0x040A and 0xFF appear as 10 and
    // 255.
    EXPECT_EQ(qyn::firmware::FormatSoftwareVersion(Version(4, 0, 10, 255)), "4.0.10.255");
}

}  // namespace
