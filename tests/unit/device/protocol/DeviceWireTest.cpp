// The codec and the log-in request builders against the golden vectors.
#include "device/protocol/DeviceWire.h"
#include "device/protocol/LoginCredentials.h"

#include <gtest/gtest.h>

#include <string>

#include "support/WireVectors.h"

namespace w = qyn::wire;
using qyn::test::Bytes;
using qyn::test::Concat;
using qyn::test::Vec;

namespace {

// The local MAC and the random value are fixed so that every built login request can be compared
// byte for byte with a vector.
const std::array<std::uint8_t, 6> kLocalMac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr std::uint32_t kRandom = 0x00C0FFEE;

// Turns a fixed array returned by the codec into a vector, so it can be compared with the loaded
// vectors.
template <std::size_t N>
Bytes B(const std::array<std::uint8_t, N>& a) {
    return Bytes(a.begin(), a.end());
}

// Every greeting vector must hold at least 64 bytes, since the fixed-extent span takes exactly
// that many from its start.
NET_CONNECT_INFO Greeting(const std::string& name) {
    const Bytes& v = Vec(name);
    return w::ParseGreeting(std::span<const std::uint8_t, 64>(v.data(), 64));
}

// The frame header length covers the 16-byte message header plus the payload. For example, a
// 100-byte payload gives a frame header announcing 116.
Bytes Framed(std::uint32_t command, const Bytes& payload) {
    return Concat({B(w::EncodeFrameHeader(static_cast<std::uint32_t>(16 + payload.size()))),
                   w::BuildMessage(command, payload)});
}

TEST(DeviceWire, GreetingFieldsAndRoundTrip) {
    const NET_CONNECT_INFO g = Greeting("greeting_nonce_mask");
    EXPECT_EQ(g.headFlag, 0x5A5A0001u);
    EXPECT_EQ(g.deviceType, 0x100u);
    EXPECT_EQ(g.productType, 0x1234u);
    EXPECT_EQ(g.protrocolVersion, 3u);
    EXPECT_EQ(g.deviceValue, 0x42u);
    EXPECT_EQ(g.encryptType, 0u);
    // These fields come from the nonce-mask greeting. The scrambled greeting below is the one that
    // carries the 4-byte key and encryptType 0x10000.
    EXPECT_EQ(g.loginEncrypt, 1);
    EXPECT_EQ(g.loginNonce, 662316u);
    EXPECT_EQ(g.secureMode, 2);
    const NET_CONNECT_INFO s = Greeting("greeting_scrambled");
    EXPECT_EQ(s.encryptType, 0x10000u);
    EXPECT_EQ(B(s.encryptKey), (Bytes{0x13, 0x57, 0x9B, 0xDF}));

    // Round trip: parsing each greeting vector and encoding it again must give back the same 64
    // bytes.
    for (const char* name :
         {"greeting_plain", "greeting_scrambled", "greeting_nonce", "greeting_nonce_mask",
          "greeting_v2", "greeting_v4", "greeting_v4_scrambled"}) {
        EXPECT_EQ(B(w::EncodeGreeting(Greeting(name))), Vec(name)) << name;
    }
}

TEST(DeviceWire, FrameAndMessageHeaders) {
    // A keepalive is just a frame header whose length is 0.
    EXPECT_EQ(B(w::EncodeFrameHeader(0)), Vec("keepalive"));
    EXPECT_EQ(B(w::EncodeFrameHeader(140)), Vec("frame_header_140"));
    EXPECT_EQ(B(w::EncodeFrameHeader(w::kFragmentLength)), Vec("fragment_frame_header"));

    const Bytes& fh = Vec("frame_header_140");
    const auto parsed = w::ParseFrameHeader(std::span<const std::uint8_t, 8>(fh.data(), 8));
    EXPECT_TRUE(parsed.magicOk);
    EXPECT_EQ(parsed.length, 140u);
    // Only the first four bytes differ from a valid header, so the refusal shows that the magic
    // check looks at them.
    const Bytes bad = {'1', '1', '1', '2', 0, 0, 0, 0};
    EXPECT_FALSE(w::ParseFrameHeader(std::span<const std::uint8_t, 8>(bad.data(), 8)).magicOk);

    // The field order is messageId, count, totalLength, index, fragmentLength, slot, as the parsed
    // checks below confirm.
    const w::FragmentHeader frag{7, 3, 40, 2, 16, 1};
    EXPECT_EQ(B(w::EncodeFragmentHeader(frag)), Vec("fragment_header"));
    const Bytes& fv = Vec("fragment_header");
    const auto fp = w::ParseFragmentHeader(std::span<const std::uint8_t, 24>(fv.data(), 24));
    EXPECT_EQ(fp.messageId, 7u);
    EXPECT_EQ(fp.count, 3u);
    EXPECT_EQ(fp.totalLength, 40u);
    EXPECT_EQ(fp.index, 2u);
    EXPECT_EQ(fp.fragmentLength, 16u);
    EXPECT_EQ(fp.slot, 1u);

    // Only the first 16 bytes are compared, so the 100 zero payload bytes merely set the length
    // word to 100.
    const Bytes msg = w::BuildMessage(w::kReplyLoginOk, Bytes(100, 0));
    EXPECT_EQ(Bytes(msg.begin(), msg.begin() + 16), Vec("message_header"));
    w::MessageHeader mh;
    ASSERT_TRUE(w::ParseMessageHeader(Vec("message_header"), mh));
    EXPECT_EQ(mh.command, 0x1000101u);
    EXPECT_EQ(mh.payloadLength, 100u);
    // A buffer shorter than the 16-byte header is refused.
    EXPECT_FALSE(w::ParseMessageHeader(Bytes(15, 0), mh));
}

// The payload length is read from the word at offset 12, and the payload returned is the smaller
// of that length and the bytes that follow the header.
TEST(DeviceWire, PayloadIsCutToTheBytesPresent) {
    Bytes m = w::BuildMessage(0x1000103, Bytes{1, 2, 3, 4});
    EXPECT_EQ(w::MessagePayload(m).size(), 4u);
    // If the header announces 1000 bytes but only 4 follow, the payload is 4 bytes long. If it
    // announces 2, the payload is 2 bytes long.
    w::PutU32(m, 12, 1000);  // announces more than it carries
    EXPECT_EQ(w::MessagePayload(m).size(), 4u);
    w::PutU32(m, 12, 2);
    EXPECT_EQ(w::MessagePayload(m).size(), 2u);
    // A 10-byte buffer has no full header, so its payload is empty.
    EXPECT_TRUE(w::MessagePayload(Bytes(10, 0)).empty());
}

// The cases encode these rules: slot is 0 or 1, count is at least 1, index runs from 1 to count,
// fragmentLength is at most totalLength, and totalLength is at most kMaxMessageLength. The third
// case shows that an empty message in one empty fragment is accepted.
TEST(DeviceWire, FragmentHeaderChecks) {
    struct Case {
        w::FragmentHeader h;
        bool valid;
    };
    const Case cases[] = {
        {{1, 3, 40, 1, 16, 0}, true},
        {{1, 3, 40, 3, 8, 1}, true},
        {{1, 1, 0, 1, 0, 0}, true},
        {{1, 3, 40, 1, 16, 2}, false},  // slot 2
        {{1, 0, 40, 1, 16, 0}, false},  // no fragments
        {{1, 3, 40, 0, 16, 0}, false},  // index 0
        {{1, 3, 40, 4, 16, 0}, false},  // index beyond the count
        {{1, 3, 40, 1, 41, 0}, false},  // more data than the message
        {{1, 3, w::kMaxMessageLength + 1, 1, 16, 0}, false},
        {{1, 3, w::kMaxMessageLength, 1, 16, 0}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(w::FragmentHeaderValid(c.h), c.valid)
            << c.h.count << " " << c.h.index << " " << c.h.slot << " " << c.h.totalLength;
    }
}

// Each greeting mode, and the plain greeting with the upgrade flag, must yield exactly its
// 116-byte login vector. A return of 0 means the request was built.
TEST(DeviceWire, LoginRequestsMatchTheVectors) {
    struct Case {
        const char* greeting;
        bool upgrade;
        const char* vector;
    };
    const Case cases[] = {
        {"greeting_plain", false, "login_plain"},
        {"greeting_plain", true, "login_plain_upgrade"},
        {"greeting_scrambled", false, "login_scrambled"},
        {"greeting_nonce", false, "login_nonce"},
        {"greeting_nonce_mask", false, "login_nonce_mask"},
    };
    for (const auto& c : cases) {
        std::array<std::uint8_t, 116> out{};
        ASSERT_EQ(qyn::login::BuildLoginRequest("admin", "Velmora#2026", Greeting(c.greeting),
                                                kRandom, kLocalMac, c.upgrade, out),
                  0)
            << c.vector;
        EXPECT_EQ(B(out), Vec(c.vector)) << c.vector;
    }
    // The plain request is also checked as a whole frame: frame header, message header with
    // kCmdLogin, then the 116 bytes.
    std::array<std::uint8_t, 116> out{};
    ASSERT_EQ(qyn::login::BuildLoginRequest("admin", "Velmora#2026", Greeting("greeting_plain"),
                                            kRandom, kLocalMac, false, out),
              0);
    EXPECT_EQ(Framed(w::kCmdLogin, B(out)), Vec("login_plain_frame"));
}

// The DVR form is 120 bytes long and takes no random value and no upgrade flag.
TEST(DeviceWire, DvrLoginRequestsMatchTheVectors) {
    struct Case {
        const char* greeting;
        const char* vector;
    };
    const Case cases[] = {
        {"greeting_plain", "dvr_login_plain"},
        {"greeting_scrambled", "dvr_login_scrambled"},
    };
    for (const auto& c : cases) {
        std::array<std::uint8_t, 120> out{};
        ASSERT_EQ(qyn::login::BuildDvrLoginRequest("admin", "Velmora#2026", Greeting(c.greeting),
                                                   kLocalMac, out),
                  0);
        EXPECT_EQ(B(out), Vec(c.vector)) << c.vector;
    }
}

// The name and password limits are 32 bytes for the 116-byte request and 36 for the DVR form. One
// byte more in either field returns 15 for every greeting mode.
TEST(DeviceWire, CredentialsLongerThanTheirFieldsAreRefused) {
    const std::string fits32(32, 'u'), over32(33, 'u'), fits36(36, 'u'), over36(37, 'u');
    std::array<std::uint8_t, 116> out{};
    std::array<std::uint8_t, 120> dvr{};
    for (const char* g : {"greeting_plain", "greeting_scrambled", "greeting_nonce"}) {
        EXPECT_EQ(
            qyn::login::BuildLoginRequest(fits32, fits32, Greeting(g), 1, kLocalMac, false, out), 0)
            << g;
        EXPECT_EQ(qyn::login::BuildLoginRequest(over32, "p", Greeting(g), 1, kLocalMac, false, out),
                  15)
            << g;
        EXPECT_EQ(qyn::login::BuildLoginRequest("u", over32, Greeting(g), 1, kLocalMac, false, out),
                  15)
            << g;
        EXPECT_EQ(qyn::login::BuildDvrLoginRequest(fits36, fits36, Greeting(g), kLocalMac, dvr), 0)
            << g;
        EXPECT_EQ(qyn::login::BuildDvrLoginRequest(over36, "p", Greeting(g), kLocalMac, dvr), 15)
            << g;
        EXPECT_EQ(qyn::login::BuildDvrLoginRequest("u", over36, Greeting(g), kLocalMac, dvr), 15)
            << g;
    }
    // A full field carries no terminating zero; the scrambled name keeps 32 bytes.
    ASSERT_EQ(qyn::login::BuildLoginRequest(fits32, "p", Greeting("greeting_plain"), 1, kLocalMac,
                                            false, out),
              0);
    // The name field occupies bytes 4 to 35 of the request.
    EXPECT_EQ(Bytes(out.begin() + 4, out.begin() + 36), Bytes(32, 'u'));
}

// An encryptType that no scrambler matches returns 15 from both builders.
TEST(DeviceWire, UnknownScramblerRefusesWithoutOutput) {
    NET_CONNECT_INFO g = Greeting("greeting_scrambled");
    g.encryptType = 0x20000;
    std::array<std::uint8_t, 116> out{};
    out.fill(0xAA);
    EXPECT_EQ(qyn::login::BuildLoginRequest("admin", "Velmora#2026", g, 1, kLocalMac, false, out),
              15);
    // The 0xAA fill survives, so the refusal happens before anything is written to the output.
    EXPECT_EQ(B(out), Bytes(116, 0xAA));
    std::array<std::uint8_t, 120> dvr{};
    EXPECT_EQ(qyn::login::BuildDvrLoginRequest("admin", "Velmora#2026", g, kLocalMac, dvr), 15);
}

// Over 1000 draws, every value must lie between 1 and 0xFFFF00 inclusive, and the generator must
// report success each time.
TEST(DeviceWire, LoginRandomStaysInItsRange) {
    for (int i = 0; i < 1000; ++i) {
        std::uint32_t r = 0;
        ASSERT_TRUE(qyn::login::MakeLoginRandom(r));
        EXPECT_GE(r, 1u);
        EXPECT_LE(r, 0xFFFF00u);
    }
}

// The parser fills two records: the device record, and the audio and byte18 values kept apart in
// LoginAnswerKept.
TEST(DeviceWire, LoginAnswerFillsTheRecord) {
    LOGIN_DEVICE_INFO info;
    w::LoginAnswerKept kept;
    w::ParseLoginAnswer(Vec("login_answer"), info, kept);
    EXPECT_EQ(info.word00, 4u);
    EXPECT_EQ(info.words04, (std::array<std::uint32_t, 5>{0x10, 0x11, 0x12, 0x13, 0x14}));
    EXPECT_EQ(info.flag18, 1);
    EXPECT_EQ(info.flag19, 1);
    EXPECT_EQ(info.byte1A, 7u);
    EXPECT_EQ(info.byte1B, 8u);
    EXPECT_EQ(info.flag1D, 1);
    EXPECT_EQ(info.count23, 4u);
    EXPECT_EQ(info.flag20, 1);
    EXPECT_EQ(info.kind28, 15u);
    EXPECT_EQ(info.softwareVersion, 0x05010203u);
    EXPECT_EQ(info.value30, 0x20261214u);
    EXPECT_EQ(B(info.mac), (Bytes{0x00, 0x12, 0x34, 0x56, 0x78, 0x9A}));
    EXPECT_EQ(info.word5C, 3u);
    EXPECT_EQ(info.bytes60, (std::array<std::uint32_t, 4>{1, 2, 3, 4}));
    EXPECT_EQ(info.one, 1u);
    EXPECT_EQ(info.minusOne9, -1);
    EXPECT_EQ(info.minusOne12, -1);
    EXPECT_EQ(info.fifteen, 15u);
    EXPECT_EQ(kept.audioValue, 8000u);
    EXPECT_EQ(kept.audio22, 0x10);
    EXPECT_EQ(kept.audio23, 4);
    EXPECT_EQ(kept.byte18, 2);
    // The answer vector framed under kReplyLoginOk must match the captured frame, which ties the
    // payload vector to a real frame.
    EXPECT_EQ(Framed(w::kReplyLoginOk, Vec("login_answer")), Vec("login_answer_frame"));
}

TEST(DeviceWire, ShortLoginAnswerReadsZeroFilled) {
    // Only the first 0x30 bytes arrive: the later fields read as zero.
    const Bytes& full = Vec("login_answer");
    LOGIN_DEVICE_INFO info;
    w::LoginAnswerKept kept;
    // Only the first 0x30 bytes are passed. softwareVersion still reads correctly, so it lies
    // inside them.
    w::ParseLoginAnswer(std::span(full).first(0x30), info, kept);
    EXPECT_EQ(info.softwareVersion, 0x05010203u);
    EXPECT_EQ(info.value30, 0u);
    EXPECT_EQ(B(info.mac), Bytes(6, 0));
    EXPECT_EQ(info.bytes60, (std::array<std::uint32_t, 4>{}));
    // An empty answer still sets kind28 to 12, the value the table gives for word 0.
    w::ParseLoginAnswer({}, info, kept);
    EXPECT_EQ(info.kind28, 12u);
    EXPECT_EQ(info.count23, 0u);
}

TEST(DeviceWire, Kind28Table) {
    // The word at offset 0x28 maps 0 to 12, 1 to 15 and 2 to 14, and 3 falls back to 12.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 12}, {1, 15}, {2, 14}, {3, 12}};
    for (auto [word, kind] : cases) {
        Bytes a(100, 0);
        w::PutU32(a, 0x28, word);
        LOGIN_DEVICE_INFO info;
        w::LoginAnswerKept kept;
        w::ParseLoginAnswer(a, info, kept);
        EXPECT_EQ(info.kind28, kind) << word;
    }
}

TEST(DeviceWire, FailureCodeMapping) {
    const std::pair<std::uint32_t, int> cases[] = {
        {1, 1}, {2, 1}, {3, 6}, {4, 6}, {5, 5}, {13, 5}, {14, 14}, {23, 23}, {24, 24}, {100, 100}};
    for (auto [code, mapped] : cases) EXPECT_EQ(w::MapLoginFailure(code), mapped) << code;
}

TEST(DeviceWire, StreamRequestsMatchTheVectors) {
    // Opening and closing a stream use the same 8-byte request body and differ only in the
    // command.
    EXPECT_EQ(Framed(w::kCmdOpenStream, B(w::EncodeStreamRequest(0, 1))), Vec("open_stream_frame"));
    EXPECT_EQ(Framed(w::kCmdCloseStream, B(w::EncodeStreamRequest(0, 1))),
              Vec("close_stream_frame"));
    EXPECT_EQ(Framed(w::kCmdRequestKeyFrame, B(w::EncodeKeyFrameRequest(1))),
              Vec("keyframe_request_frame"));
}

// The live frame header is 40 bytes long. Besides the field values, the test checks that encoding
// the parsed header reproduces the vector.
TEST(DeviceWire, LiveFrameHeader) {
    const Bytes& v = Vec("live_frame_header");
    const auto h = w::ParseStreamFrameHeader(std::span<const std::uint8_t, 40>(v.data(), 40));
    EXPECT_EQ(h.kind, 0);
    EXPECT_EQ(h.codec, 3);
    EXPECT_EQ(h.streamValue, 1);
    EXPECT_EQ(h.keyFrame, 1);
    EXPECT_EQ(h.width, 1920u);
    EXPECT_EQ(h.height, 1080u);
    EXPECT_EQ(h.timeStamp, 1700000000123456ull);
    EXPECT_EQ(h.valueA, 0xA0A0u);
    EXPECT_EQ(h.valueB, 0xB0B0u);
    EXPECT_EQ(h.dataLength, 8u);
    EXPECT_EQ(B(w::EncodeStreamFrameHeader(h)), v);
    const Bytes data = {0x00, 0x00, 0x00, 0x01, 0x40, 0x01, 0x0C, 0x01};
    // A whole live frame is the 40-byte header followed by its dataLength (8) bytes of data, sent
    // under kReplyStreamFrame.
    EXPECT_EQ(Framed(w::kReplyStreamFrame, Concat({v, data})), Vec("live_frame_frame"));
}

}  // namespace
