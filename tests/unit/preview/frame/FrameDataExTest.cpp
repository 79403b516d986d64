// The frame buffer: owned and borrowed bytes, the reference count, and the
// SHFL accessors on good and corrupt frames.
#include "preview/frame/FrameDataEx.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

namespace shfl = qyn::shfl;

std::vector<std::uint8_t> keyFrame(std::size_t n) {
    std::vector<std::uint8_t> payload(n);
    std::iota(payload.begin(), payload.end(), std::uint8_t{7});
    shfl::FormatSource f;
    f.fourcc = qyn::fourcc("H264");
    f.width = 320;
    f.height = 240;
    return shfl::build(payload, true, shfl::kVideo, f, 0);
}

// A borrowed frame wraps the caller's buffer without copying, so the address it reports is the
// vector's own.
TEST(FrameDataEx, BorrowedBytesStayTheCallers) {
    auto bytes = keyFrame(16);
    const auto before = bytes;
    {
        CFrameDataEx frame(bytes.data(), static_cast<std::uint32_t>(bytes.size()), false);
        EXPECT_FALSE(frame.OwnsData());
        EXPECT_EQ(frame.GetData(), bytes.data());
        // A borrowed frame is read only.
        frame.SetFrameType(11);
        EXPECT_FALSE(frame.SetHeaderValue(0xAABBCCDD));
        EXPECT_EQ(frame.GetFrameType(), 0);
        // A borrowing buffer never deletes itself.
        EXPECT_EQ(frame.AddRef(), 1);
        EXPECT_EQ(frame.Release(), 0);
        // A second Release takes the count below zero to -1 without deleting anything, which is
        // what lets this stack object reach its destructor.
        EXPECT_EQ(frame.Release(), -1);
    }
    // Neither the refused setters nor the destructor wrote into the borrowed bytes.
    EXPECT_EQ(bytes, before);
}

// An owning frame copies the bytes, so its address differs from the source and its length matches
// it.
TEST(FrameDataEx, OwnedCopyIsItsOwn) {
    auto bytes = keyFrame(16);
    CFrameDataEx frame(bytes.data(), static_cast<std::uint32_t>(bytes.size()), true);
    EXPECT_TRUE(frame.OwnsData());
    EXPECT_NE(frame.GetData(), bytes.data());
    EXPECT_EQ(frame.GetLength(), bytes.size());
    EXPECT_EQ(frame.GetLength(true), bytes.size());
    // The source is wiped, yet the frame type is still read from the frame's own copy.
    bytes.assign(bytes.size(), 0);
    EXPECT_EQ(frame.GetFrameType(), 0);
    frame.SetFrameType(12);
    EXPECT_EQ(frame.GetFrameType(), 12);
    // An owned frame accepts writes, and the header value lands little-endian at offset 36.
    EXPECT_TRUE(frame.SetHeaderValue(0xAABBCCDD));
    EXPECT_EQ(shfl::readU32(frame.GetData() + 36), 0xAABBCCDDu);
}

// Only the frame's own delete frees it, so nothing here may touch the pointer after the count
// reaches zero.
TEST(FrameDataEx, ReleaseAtOneDeletesAnOwningBuffer) {
    // ASan reports a leak when the buffer does not delete itself, and a
    // double free when the test's own clean-up would run too.
    auto bytes = keyFrame(16);
    auto* frame = new CFrameDataEx(bytes.data(), static_cast<std::uint32_t>(bytes.size()), true);
    EXPECT_EQ(frame->AddRef(), 1);
    EXPECT_EQ(frame->AddRef(), 2);
    EXPECT_EQ(frame->Release(), 1);
    // Reaching zero on an owning buffer deletes the frame.
    EXPECT_EQ(frame->Release(), 0);
}

// The SHFL header is 44 bytes; one byte short, every accessor gives 0, false or an empty rect,
// even with good magic and type.
TEST(FrameDataEx, FrameTypeNeedsAWholeHeader) {
    std::vector<std::uint8_t> bytes(44, 0);
    shfl::writeU32(bytes.data(), shfl::kMagic);
    // Byte 6 holds the frame type.
    bytes[6] = 11;
    CFrameDataEx short43(bytes.data(), 43, false);
    EXPECT_EQ(short43.GetFrameType(), 0);
    EXPECT_FALSE(short43.GetHeader(nullptr));
    EXPECT_EQ(short43.GetRect(), qyn::Rect{});

    CFrameDataEx bare(bytes.data(), 44, false);
    EXPECT_EQ(bare.GetFrameType(), 11);
    // With no info block the payload starts right after the header and its length is 0.
    EXPECT_EQ(bare.GetPayload(), bytes.data() + 44);
    EXPECT_EQ(bare.GetPayloadLength(), 0u);
    EXPECT_EQ(bare.GetFormatBlock(), nullptr);
    EXPECT_EQ(bare.GetFormatBlockLength(), 0u);
    CFrameDataEx::Header header{};
    ASSERT_TRUE(bare.GetHeader(&header));
    EXPECT_EQ(header[6], 11);
    // No info block in 44 bytes.
    EXPECT_FALSE(bare.GetInfo(nullptr));
    EXPECT_EQ(bare.GetInfoPtr(), nullptr);

    // Breaking the first magic byte makes the type read as 0 and hides any format block.
    bytes[0] = 'X';
    CFrameDataEx noMagic(bytes.data(), 44, false);
    EXPECT_EQ(noMagic.GetFrameType(), 0);
    EXPECT_FALSE(noMagic.HasFormatBlock());
}

TEST(FrameDataEx, FormatBlockThenPayloadAt80) {
    auto bytes = keyFrame(100);
    // Offsets 8, 12, 16 and 20 hold the rect as x, y, width, height, here 1, 2, 300, 200.
    shfl::writeU32(&bytes[8], 1);
    shfl::writeU32(&bytes[12], 2);
    shfl::writeU32(&bytes[16], 300);
    shfl::writeU32(&bytes[20], 200);
    CFrameDataEx frame(bytes.data(), static_cast<std::uint32_t>(bytes.size()), false);
    EXPECT_TRUE(frame.HasFormatBlock());
    // The format block follows the 44-byte header and 24-byte info block at 68; its 12 bytes put
    // the payload at 80.
    EXPECT_EQ(frame.GetFormatBlock(), bytes.data() + 68);
    EXPECT_EQ(frame.GetFormatBlockLength(), 12u);
    EXPECT_EQ(frame.GetPayload(), bytes.data() + 80);
    EXPECT_EQ(frame.GetPayloadLength(), 100u);
    EXPECT_EQ(frame.GetInfoPtr(), bytes.data() + 44);
    CFrameDataEx::Info info{};
    ASSERT_TRUE(frame.GetInfo(&info));
    // Info byte 1, which is frame byte 45, is the format block length.
    EXPECT_EQ(info[1], 12);
    EXPECT_EQ(frame.GetRect(), (qyn::Rect{1, 2, 300, 200}));
}

// A frame built without a format block still has its block's place: the
// payload starts there, at 68.
TEST(FrameDataEx, FrameWithoutFormatBlockGivesItsPlace) {
    std::vector<std::uint8_t> payload(30, 0x42);
    const auto bytes = shfl::build(payload, false, shfl::kVideo, {}, 0);
    CFrameDataEx frame(bytes.data(), static_cast<std::uint32_t>(bytes.size()), false);
    EXPECT_FALSE(frame.HasFormatBlock());
    EXPECT_EQ(frame.GetFormatBlockLength(), 0u);
    EXPECT_EQ(frame.GetFormatBlock(), bytes.data() + 68);
    EXPECT_EQ(frame.GetPayload(), bytes.data() + 68);
    EXPECT_EQ(frame.GetPayloadLength(), 30u);
}

// Lengths that reach past the bytes held give no address and no length.
struct BadLength {
    // Each case has a name, a mutation of a 100-byte-payload frame, and whether the format block
    // pointer should still be returned.
    const char* name;
    void (*apply)(std::vector<std::uint8_t>&);
    bool formatBlockSurvives;
};

class FrameDataExCorrupt : public ::testing::TestWithParam<BadLength> {};

TEST_P(FrameDataExCorrupt, AccessorsGiveNullAndZero) {
    auto bytes = keyFrame(100);
    GetParam().apply(bytes);
    CFrameDataEx frame(bytes.data(), static_cast<std::uint32_t>(bytes.size()), true);
    EXPECT_EQ(frame.GetPayload(), nullptr);
    EXPECT_EQ(frame.GetPayloadLength(), 0u);
    if (GetParam().formatBlockSurvives) {
        EXPECT_NE(frame.GetFormatBlock(), nullptr);
    } else {
        EXPECT_EQ(frame.GetFormatBlock(), nullptr);
        EXPECT_EQ(frame.GetFormatBlockLength(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameDataExCorrupt,
    ::testing::Values(
        BadLength{"PayloadPastEnd", [](auto& f) { shfl::writeU32(&f[48], 101); }, true},
        BadLength{"PayloadNear4G", [](auto& f) { shfl::writeU32(&f[48], 0xFFFFFFFFu); }, true},
        BadLength{"FormatPastEnd",
                  [](auto& f) {
                      // 68 + 255 reaches past the 88 bytes left.
                      f.resize(68 + 20);
                      f[45] = 255;
                  },
                  false},
        BadLength{"Truncated", [](auto& f) { f.resize(90); }, true},
        BadLength{"NoInfoBlock", [](auto& f) { f.resize(60); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A null pointer gives length 0 whatever length is passed, owned or borrowed.
TEST(FrameDataEx, EmptyBuffers) {
    CFrameDataEx none(nullptr, 100, true);
    EXPECT_EQ(none.GetLength(), 0u);
    EXPECT_EQ(none.GetPayload(), nullptr);
    CFrameDataEx borrowedNone(nullptr, 100, false);
    EXPECT_EQ(borrowedNone.GetLength(), 0u);
    EXPECT_EQ(borrowedNone.GetFrameType(), 0);
}

}  // namespace
