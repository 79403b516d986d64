// SHFL frames as the player port writes them, and the reader that the
// player library checks them with.
#include "preview/PreviewTypes.h"
#include "preview/frame/ShflFrame.h"

#include <gtest/gtest.h>

#include <chrono>
#include <numeric>

namespace {

namespace shfl = qyn::shfl;

// n bytes counting up from 1, so a misplaced copy shows as a mismatch.
std::vector<std::uint8_t> payloadOf(std::size_t n) {
    std::vector<std::uint8_t> p(n);
    std::iota(p.begin(), p.end(), std::uint8_t{1});
    return p;
}

shfl::FormatSource video() {
    shfl::FormatSource f;
    f.fourcc = qyn::fourcc("H264");
    f.width = 1920;
    f.height = 1080;
    return f;
}

TEST(ShflFrame, VideoWithFormatBlock) {
    const auto payload = payloadOf(1001);
    const auto frame = shfl::build(payload, true, shfl::kVideo, video(), 42);
    // 44 header + 24 info + 12 format block + payload rounded up to a multiple of four, 1001 to
    // 1004.
    ASSERT_EQ(frame.size(), 44u + 24 + 12 + 1004);
    // The magic is read little-endian, and the next line shows its bytes in order.
    EXPECT_EQ(shfl::readU32(frame.data()), 0x4C464853u);
    EXPECT_EQ(std::string(frame.begin(), frame.begin() + 4), "SHFL");
    EXPECT_EQ(frame[6], 0);
    // Byte 7 flags that a format block is present.
    EXPECT_EQ(frame[7], 1);
    // The size at 24 counts everything after the header: 24 + 12 + 1004 = 1040.
    EXPECT_EQ(shfl::readU32(&frame[24]), 1040u);
    EXPECT_EQ(frame[44], 0);
    EXPECT_EQ(frame[45], 12);
    // The payload length at 48 is the unpadded 1001.
    EXPECT_EQ(shfl::readU32(&frame[48]), 1001u);
    EXPECT_EQ(shfl::readU64(&frame[60]), 42u);
    // The video format block holds the fourcc at 72 and the 16-bit width and height at 76 and 78.
    EXPECT_EQ(shfl::readU32(&frame[72]), qyn::fourcc("H264"));
    EXPECT_EQ(shfl::readU16(&frame[76]), 1920);
    EXPECT_EQ(shfl::readU16(&frame[78]), 1080);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), frame.begin() + 80));
    // The three filler bytes after the payload are zero.
    for (std::size_t i = 80 + 1001; i < frame.size(); ++i) EXPECT_EQ(frame[i], 0) << i;
    EXPECT_EQ(frame.size(), 44u + shfl::readU32(&frame[24]));
    // Every byte the table leaves zero is zero.
    for (std::size_t i : {4u, 5u, 8u, 23u, 28u, 43u, 46u, 47u, 52u, 59u, 68u, 69u, 70u, 71u})
        EXPECT_EQ(frame[i], 0) << i;

    shfl::View view;
    ASSERT_EQ(shfl::parse(frame, &view), shfl::Error::kNone);
    EXPECT_TRUE(view.hasFormat);
    EXPECT_EQ(view.fourcc, qyn::fourcc("H264"));
    EXPECT_EQ(view.width, 1920);
    EXPECT_EQ(view.height, 1080);
    ASSERT_EQ(view.payload.size(), 1001u);
    // The parsed payload is a span into the frame, not a copy.
    EXPECT_EQ(view.payload.data(), frame.data() + 80);
}

TEST(ShflFrame, VideoWithoutFormatBlock) {
    const auto payload = payloadOf(1001);
    const auto frame = shfl::build(payload, false, shfl::kVideo, video(), 0);
    // Without the block the size is 24 + 1004, both the flag and the length byte are 0, and the
    // payload moves up to 68.
    ASSERT_EQ(frame.size(), 44u + 24 + 1004);
    EXPECT_EQ(shfl::readU32(&frame[24]), 24u + 1004);
    EXPECT_EQ(frame[7], 0);
    EXPECT_EQ(frame[45], 0);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), frame.begin() + 68));
    shfl::View view;
    ASSERT_EQ(shfl::parse(frame, &view), shfl::Error::kNone);
    EXPECT_FALSE(view.hasFormat);
    EXPECT_EQ(view.payload.data(), frame.data() + 68);
}

struct AudioCase {
    int law;
    std::uint16_t code;
};

class ShflAudio : public ::testing::TestWithParam<AudioCase> {};

TEST_P(ShflAudio, FormatBlockCarriesLawAndRate) {
    // 320 samples behind the 4-byte prefix.
    std::vector<std::uint8_t> packet = {0x00, 0x01, 0xA0, 0x00};
    packet.resize(324, 0xD5);
    shfl::FormatSource f;
    f.audioLaw = GetParam().law;
    f.audioClockRate = 8000;
    const auto frame = shfl::build(packet, true, shfl::kAudio, f, 0);
    ASSERT_EQ(frame.size(), 44u + 24 + 12 + 324);
    // Kind 1 is audio, and its format block carries the law's code at 70 and the clock rate at 74.
    EXPECT_EQ(frame[44], 1);
    EXPECT_EQ(frame[68], 0);
    EXPECT_EQ(frame[69], 1);
    EXPECT_EQ(shfl::readU16(&frame[70]), GetParam().code);
    EXPECT_EQ(shfl::readU16(&frame[72]), 8);
    EXPECT_EQ(shfl::readU16(&frame[74]), 8000);
    EXPECT_EQ(shfl::readU32(&frame[76]), 4000u);
}

INSTANTIATE_TEST_SUITE_P(Laws, ShflAudio,
                         ::testing::Values(AudioCase{shfl::kALaw, 3}, AudioCase{shfl::kULaw, 7}));

// A kind that is neither video nor audio gets an all-zero format block, and the reader refuses it.
TEST(ShflFrame, OtherKindLeavesTheFormatBlockZero) {
    const auto frame = shfl::build(payloadOf(8), true, 5, video(), 0);
    for (std::size_t i = 68; i < 80; ++i) EXPECT_EQ(frame[i], 0) << i;
    EXPECT_EQ(shfl::parse(frame, nullptr), shfl::Error::kKind);
}

TEST(ShflFrame, FileTimeIsNearNow) {
    const auto frame = shfl::build(payloadOf(4), false, shfl::kVideo, video(), shfl::fileTimeNow());
    const std::uint64_t stamped = shfl::readU64(&frame[60]);
    // Converts now to the stamp's units (100 ns ticks since 1601) so the two can be compared.
    const auto unixSeconds = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    const std::uint64_t now =
        shfl::kFileTimeUnixEpoch + static_cast<std::uint64_t>(unixSeconds) * 10'000'000ull;
    // Within a minute either way of this moment (units of 100 ns).
    const std::uint64_t minute = 60ull * 10'000'000ull;
    EXPECT_GT(stamped + minute, now);
    EXPECT_LT(stamped, now + minute);
    // 1601 to 1970 is 11 644 473 600 seconds.
    EXPECT_EQ(shfl::kFileTimeUnixEpoch, 11644473600ull * 10'000'000ull);
}

// Each corruption the reader must refuse, made from a good key frame.
struct Corruption {
    // Each case has a name, a mutation of a good 100-byte-payload frame, and the error the parse
    // must return.
    const char* name;
    void (*apply)(std::vector<std::uint8_t>&);
    shfl::Error expected;
};

class ShflCorrupt : public ::testing::TestWithParam<Corruption> {};

TEST_P(ShflCorrupt, IsRefused) {
    auto frame = shfl::build(payloadOf(100), true, shfl::kVideo, video(), 0);
    GetParam().apply(frame);
    shfl::View view;
    // A preset kind shows that a failed parse writes nothing into the view.
    view.kind = 77;
    EXPECT_EQ(shfl::parse(frame, &view), GetParam().expected);
    EXPECT_EQ(view.kind, 77) << "the view is left alone";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShflCorrupt,
    ::testing::Values(
        Corruption{"Magic", [](auto& f) { f[0] = 'X'; }, shfl::Error::kMagic},
        Corruption{"Short", [](auto& f) { f.resize(67); }, shfl::Error::kTooShort},
        Corruption{"SizePastEnd",
                   [](auto& f) { shfl::writeU32(&f[24], shfl::readU32(&f[24]) + 1); },
                   shfl::Error::kSizePastEnd},
        Corruption{"SizeNear4G", [](auto& f) { shfl::writeU32(&f[24], 0xFFFFFFF0u); },
                   shfl::Error::kSizePastEnd},
        Corruption{"Truncated", [](auto& f) { f.resize(f.size() - 1); }, shfl::Error::kSizePastEnd},
        Corruption{"FlagWithoutLength", [](auto& f) { f[45] = 0; }, shfl::Error::kFormatFlag},
        Corruption{"LengthWithoutFlag", [](auto& f) { f[7] = 0; }, shfl::Error::kFormatFlag},
        Corruption{"OddFormatLength", [](auto& f) { f[45] = 200; }, shfl::Error::kFormatFlag},
        Corruption{"PayloadTooLarge", [](auto& f) { shfl::writeU32(&f[48], 105); },
                   shfl::Error::kPayloadPastSize},
        Corruption{"PayloadNear4G", [](auto& f) { shfl::writeU32(&f[48], 0xFFFFFFFFu); },
                   shfl::Error::kPayloadPastSize},
        Corruption{"BareType", [](auto& f) { f[6] = 11; }, shfl::Error::kFrameType},
        Corruption{"Kind", [](auto& f) { f[44] = 2; }, shfl::Error::kKind}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShflFrame, PaddingUpToTheSizeIsAccepted) {
    // n = 100 fits in the size with or without its filler.
    auto frame = shfl::build(payloadOf(100), false, shfl::kVideo, video(), 0);
    // 97 rounds up to 100, exactly the room the size leaves, so the frame is accepted and the span
    // keeps the stated 97.
    shfl::writeU32(&frame[48], 97);
    shfl::View view;
    ASSERT_EQ(shfl::parse(frame, &view), shfl::Error::kNone);
    EXPECT_EQ(view.payload.size(), 97u);
}

}  // namespace
