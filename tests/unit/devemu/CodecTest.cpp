// The emulator's codecs and crypto against published vectors and the byte
// tables of the protocols.
#include "devemu/Dsp1Codec.h"
#include "devemu/EmuCrypto.h"
#include "devemu/FrameSource.h"
#include "devemu/WireCodec.h"

#include "support/ClipSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using devemu::crypto::Bytes;

// Checks the emulator's byte-level building blocks against fixed expected outputs: the crypto
// helpers, the wire codec's greeting, message, frame, fragment and credential layouts, the tunnel
// payloads, DSP1 datagrams, TLVs and sealing, and how FrameSource splits Annex B streams into
// access units. Every case starts from hex text that the hex and arr helpers turn into bytes, so
// each expected value can be traced byte by byte. The tests share no state. The two clip tests
// read fixture files through the support helpers and compare them with that helpers' own splitter.
Bytes hex(const std::string& h) {
    Bytes b;
    // Takes two characters at a time, and i + 1 < size drops a trailing odd character, so "abc"
    // gives the single byte 0xab. std::stoi throws on a pair that is not hex, so inputs must be
    // well-formed.
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        b.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return b;
}
template <size_t N>
std::array<uint8_t, N> arr(const std::string& h) {
    auto b = hex(h);
    // The value-initialised array is zero-filled, so a shorter input leaves trailing zeros.
    // std::copy does no bounds check, so the text must hold at most 2 * N digits.
    std::array<uint8_t, N> a{};
    std::copy(b.begin(), b.end(), a.begin());
    return a;
}

TEST(EmuCrypto, PublishedVectors) {
    using namespace devemu::crypto;
    // With these inputs the expected text is the well-known AES-128 result, so the check passes
    // only if true selects encryption and the 16-byte array is the key.
    auto ct = aesEcb(true, hex("00112233445566778899aabbccddeeff"),
                     arr<16>("000102030405060708090a0b0c0d0e0f"));
    EXPECT_EQ(hexLower(ct), "69c4e0d86a7b0430d8cdb78070b4c55a");
    // The x25519 calls return optionals, so each result is asserted before it is dereferenced. The
    // shared secret is derived from Alice's private key and the peer's public key.
    auto alice = x25519FromPrivate(
        arr<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
    ASSERT_TRUE(alice);
    EXPECT_EQ(hexLower(alice->publicKey),
              "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    auto shared = x25519Shared(
        alice->privateKey, hex("de984d9bffbc3688e13f943d2feb4fe154474fb68a278d97b211313d53a00ac5"));
    ASSERT_TRUE(shared);
    EXPECT_EQ(hexLower(*shared),
              "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    // HKDF-SHA256 with 22 bytes of 0x0b as the input key material, a 13-byte salt and a 10-byte
    // info string; the expected output is 64 hex digits, which is 32 bytes.
    Bytes ikm(22, 0x0b);
    auto okm = hkdfSha256(ikm, hex("000102030405060708090a0b0c"),
                          std::string("\xf0\xf1\xf2\xf3\xf4\xf5\xf6\xf7\xf8\xf9"));
    ASSERT_TRUE(okm);
    EXPECT_EQ(hexLower(*okm), "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf");
    EXPECT_EQ(hexUpper(md5(Bytes{})), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(base64Encode(Bytes{'a', 'b', 'c', 'd'}), "YWJjZA==");
    auto back = base64Decode("YWJjZA==");
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, (Bytes{'a', 'b', 'c', 'd'}));
    // "abc" is not a whole number of 4-character groups, so decoding gives an empty optional
    // rather than partial bytes.
    EXPECT_FALSE(base64Decode("abc"));
}

TEST(EmuCrypto, CommandKeyTakesHexPairsOfTheText) {
    using devemu::crypto::cmdKeyFromText;
    // The hex pairs of "0000000012345678" give 00 00 00 00 12 34 56 78, so index 4 is 0x12. Index
    // 8 lies past the eight pairs and stays zero.
    EXPECT_EQ(cmdKeyFromText("0000000012345678")[4], 0x12);
    EXPECT_EQ(cmdKeyFromText("0000000012345678")[8], 0);
    EXPECT_EQ(cmdKeyFromText("zz11")[1], 0);  // stops at the first bad pair
    // Forty 'f' characters give twenty 0xff pairs, and index 15 confirms the key holds at least 16
    // filled bytes.
    auto k = cmdKeyFromText(std::string(40, 'f'));
    EXPECT_EQ(k[15], 0xff);
}

TEST(WireCodec, GreetingLayout) {
    devemu::wire::Greeting g;
    g.protocolVersion = 3;
    g.encryptType = 0x10000;
    g.encryptKey = {1, 2, 3, 4};
    g.loginEncrypt = 9;
    g.loginNonce = 0xABCDEF;
    g.secureMode = 2;
    auto b = devemu::wire::encodeGreeting(g);
    // The greeting layout as traced here: version at 12, the 32-bit encrypt type little-endian at
    // 24 (0x10000 puts 1 at byte 26), the key bytes from 28, the login encryption at 44, the nonce
    // with its low byte at 45 (0xEF) and its third byte at 47 (0xAB), and the secure mode at 52.
    EXPECT_EQ(b[12], 3);
    EXPECT_EQ(b[26], 1);  // 0x10000 little-endian
    EXPECT_EQ(b[28], 1);
    EXPECT_EQ(b[44], 9);
    EXPECT_EQ(b[45], 0xEF);
    EXPECT_EQ(b[47], 0xAB);
    EXPECT_EQ(b[52], 2);
    auto back = devemu::wire::decodeGreeting(b);
    EXPECT_EQ(back.loginNonce, 0xABCDEFu);
    EXPECT_EQ(back.encryptKey[3], 4);
}

TEST(WireCodec, MessagesFramesAndFragments) {
    using namespace devemu::wire;
    Bytes payload{1, 2, 3};
    // Three payload bytes plus a 16-byte header give 19 bytes, and the payload length sits in the
    // 32-bit word at offset 12.
    auto m = encodeMessage(0x1000101, 0, payload);
    ASSERT_EQ(m.size(), 19u);
    EXPECT_EQ(getU32(m, 12), 3u);
    // A frame adds an 8-byte prefix: the text "1111", then the message length (19) at offset 4.
    auto f = frame(m);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "1111");
    EXPECT_EQ(getU32(f, 4), 19u);
    auto d = decodeMessage(m);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->payload, payload);
    // The header now claims 4 payload bytes while only 3 follow, so decodeMessage refuses the
    // message.
    m[12] = 4;  // length that does not match
    EXPECT_FALSE(decodeMessage(m));
    Bytes big(100);
    // 100 bytes in pieces of at most 30 give ceil(100 / 30) = 4 fragments, the last holding 100 -
    // 3 * 30 = 10 bytes. A frame length of 0xFFFFFFFF marks a fragment. Its fields follow the
    // 8-byte prefix: count, total, a 1-based index (4 for the last), this piece's length, and the
    // slot passed as the second argument.
    auto frags = fragmentMessage(7, 1, big, 30);
    ASSERT_EQ(frags.size(), 4u);
    EXPECT_EQ(getU32(frags[0], 4), 0xFFFFFFFFu);
    EXPECT_EQ(getU32(frags[3], 8 + 4), 4u);    // count
    EXPECT_EQ(getU32(frags[3], 8 + 8), 100u);  // total
    EXPECT_EQ(getU32(frags[3], 8 + 12), 4u);   // index
    EXPECT_EQ(getU32(frags[3], 8 + 16), 10u);  // last length
    EXPECT_EQ(getU32(frags[3], 8 + 20), 1u);   // slot
}

TEST(WireCodec, CredentialTreatments) {
    using namespace devemu::wire;
    Greeting g;
    g.encryptType = kXorScrambler;
    g.encryptKey = {0x10, 0x20, 0x30, 0x40};
    // The XOR scrambler cycles the 4 key bytes over the field: 'a' ^ key[0], then the NUL
    // terminator at index 2 becomes 0 ^ 0x30. Byte 3 stays 0, so the user field is scrambled only
    // up to and including its terminator.
    auto u = expectedUserField(g, "ab");
    EXPECT_EQ(u[0], 'a' ^ 0x10);
    EXPECT_EQ(u[2], 0x30);  // the terminator is scrambled too
    EXPECT_EQ(u[3], 0);
    // The password field is scrambled in full: byte 31 is 0 ^ key[31 % 4] = 0x40, although "x"
    // ends at byte 1.
    auto p = expectedPasswordField(g, "x");
    EXPECT_EQ(p[31], 0x40);  // the whole field
    g = {};
    // Secure mode 2 with a nonce scrambles the user name with '1' at indexes 0 and 3, and the byte
    // after "admin" stays zero.
    g.secureMode = 2;
    g.loginNonce = 123;
    u = expectedUserField(g, "admin");
    EXPECT_EQ(u[0], 'a' ^ '1');
    EXPECT_EQ(u[3], 'i' ^ '1');
    EXPECT_EQ(u[5], 0);
    // SHA-1 of "21232F297A57A5A743894A0E4A801FC3" + "00000123".
    p = expectedPasswordField(g, "admin");
    auto want = devemu::crypto::sha1(
        Bytes{reinterpret_cast<const uint8_t*>("21232F297A57A5A743894A0E4A801FC300000123"),
              reinterpret_cast<const uint8_t*>("21232F297A57A5A743894A0E4A801FC300000123") + 40});
    EXPECT_TRUE(std::equal(want.begin(), want.end(), p.begin()));
    // The 20-byte SHA-1 digest fills bytes 0 to 19, and the rest of the field stays zero.
    EXPECT_EQ(p[20], 0);
    // The nonce is written in decimal and padded to 16 digits. versionWord packs each dotted
    // number into one byte, with the first number in the top byte.
    EXPECT_EQ(nonceKeyText(123), "0000000000000123");
    EXPECT_EQ(versionWord("5.1.2.3"), 0x05010203u);
}

TEST(WireCodec, TunnelRequestAndAnswer) {
    using namespace devemu::wire;
    // The payload is a 64-byte NUL-padded API field, then the body, then 8 zero bytes. The decoded
    // body equals the text without those 8 bytes, so decodeTunnelRequest drops them.
    Bytes p(64, 0);
    std::memcpy(p.data(), "GetUsers", 8);
    std::string body = "new-password";
    p.insert(p.end(), body.begin(), body.end());
    p.resize(p.size() + 8, 0);
    auto r = decodeTunnelRequest(p);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->api, "GetUsers");
    EXPECT_EQ(r->body, body);
    // Ten bytes cannot even hold the 64-byte API field, so the request is refused.
    EXPECT_FALSE(decodeTunnelRequest(Bytes(10)));
    auto t = tunnelAnswerText(401, "");
    // rfind with position 0 checks that the text starts with the status line.
    EXPECT_EQ(t.rfind("HTTP/1.1 401 ", 0), 0u);
}

TEST(Dsp1Codec, DatagramChecksAndSealing) {
    using namespace devemu::dsp1;
    Header h;
    h.type = kSetCfg;
    h.requestId = 5;
    h.mac = {1, 2, 3, 4, 5, 6};
    Bytes body = encodeTlv(kTlvXml, Bytes{'<', 'a', '/', '>'});
    // Round-trips a SET_CFG datagram whose body is one XML TLV, then shows that changing the byte
    // at offset 4, or at offset 20, makes decodeDatagram fail.
    auto d = encodeDatagram(h, body);
    auto back = decodeDatagram(d);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->header.requestId, 5u);
    EXPECT_EQ(back->header.mac, h.mac);
    auto bad = d;
    bad[4] = 2;
    EXPECT_FALSE(decodeDatagram(bad));
    bad = d;
    bad[20] = 99;
    EXPECT_FALSE(decodeDatagram(bad));
    // A malformed TLV list is refused as a whole rather than partly decoded.
    EXPECT_FALSE(decodeTlvs(Bytes{1, 0, 9, 0, 0, 0, 1}));

    auto dev = devemu::crypto::x25519Generate();
    ASSERT_TRUE(dev);
    std::array<uint8_t, kHeaderSize> head = encodeHeader(h);
    Bytes plain{'s', 'e', 'c', 'r', 'e', 't'};
    auto s = seal(plain, dev->publicKey, head);
    ASSERT_TRUE(s);
    // Sealing adds a fixed 32 + 12 + 16 = 60 bytes, so the 6-byte secret becomes 66 bytes.
    EXPECT_EQ(s->size(), 32 + 12 + plain.size() + 16);
    auto open = unseal(*s, dev->privateKey, dev->publicKey, head);
    ASSERT_TRUE(open);
    EXPECT_EQ(*open, plain);
    // The encoded header takes part in the seal, so flipping one bit of it makes unseal fail even
    // with the right key pair.
    head[8] ^= 1;  // the header is bound to the seal
    EXPECT_FALSE(unseal(*s, dev->privateKey, dev->publicKey, head));
    // macText writes upper-case hex pairs joined by colons. parseMac refuses a text with only two
    // octets.
    EXPECT_EQ(macText({0x02, 0, 0xAB, 0, 0, 1}), "02:00:AB:00:00:01");
    EXPECT_FALSE(parseMac("02:00"));
}

TEST(FrameSource, AccessUnitsOfAnAnnexBStream) {
    // SPS, PPS, IDR slice, then a non-IDR slice.
    Bytes s = {0, 0, 0, 1,    0x67, 1, 2, 0, 0, 0, 1,    0x68, 3,
               0, 0, 1, 0x65, 4,    5, 0, 0, 0, 1, 0x41, 6};
    // The low five bits of each NAL header byte give its type: 0x67 is 7 (SPS), 0x68 is 8 (PPS),
    // 0x65 is 5 (IDR) and 0x41 is 1 (non-IDR). SPS, PPS and IDR form the first, key unit. The
    // sizes summing to the stream length show that start codes stay in the units and no byte is
    // lost. false selects H.264, as the true on the HEVC clip below suggests.
    auto units = devemu::FrameSource::splitAccessUnits(s, false);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_TRUE(units[0].key);
    EXPECT_FALSE(units[1].key);
    EXPECT_EQ(units[0].data.size() + units[1].data.size(), s.size());
    // With an empty path the source makes synthetic units: the first is a key, the next is not,
    // and next(true) asks for a key at once.
    devemu::FrameSource synthetic("", false, 3);
    EXPECT_TRUE(synthetic.next(false).key);
    EXPECT_FALSE(synthetic.next(false).key);
    EXPECT_TRUE(synthetic.next(true).key);
}

TEST(FrameSource, PicturesOfSeveralSlicesStayWhole) {
    // Four slices per picture: 25 pictures, the same units as the clip's.
    const auto clip = cliptest::readFile(cliptest::fixture("testsrc2_320x240_slices.h264"));
    ASSERT_FALSE(clip.empty());
    // Slices of one picture must land in one unit, so the 100 slices become 25 units, each
    // matching the reference splitter in both bytes and key flag.
    const auto units = devemu::FrameSource::splitAccessUnits(clip, false);
    const auto expected = cliptest::splitAnnexB(clip, false);
    ASSERT_EQ(units.size(), 25u);
    ASSERT_EQ(expected.size(), 25u);
    for (size_t i = 0; i < units.size(); ++i) {
        EXPECT_EQ(units[i].data, expected[i].data) << i;
        EXPECT_EQ(units[i].key, expected[i].key) << i;
    }
    const auto hevc = cliptest::readFile(cliptest::fixture("testsrc2_320x240.h265"));
    // true makes the splitter parse the stream as H.265.
    EXPECT_EQ(devemu::FrameSource::splitAccessUnits(hevc, true).size(), 25u);
}

}  // namespace
