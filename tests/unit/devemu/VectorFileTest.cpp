// The emulator's codecs against the golden byte vectors shared with the
// client: every framed message and datagram in them must decode and encode
// back to the same bytes.
#include "devemu/Dsp1Codec.h"
#include "devemu/EmuCrypto.h"
#include "devemu/WireCodec.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

namespace {

using Bytes = std::vector<uint8_t>;

// Parses a text file of "name = hex" lines into a map from name to bytes. Empty lines, lines
// starting with '#' and lines without '=' are skipped. A file that cannot be opened reads as an
// empty map, and each test below turns that into a skip.
std::map<std::string, Bytes> readVectors(const std::string& path) {
    std::map<std::string, Bytes> out;
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        // The name is everything before '=' with trailing blanks and tabs cut off. For example, in
        // "abc  = 01 02" '=' is at index 5, the last non-blank before it is at index 2, and the
        // name is "abc". Leading blanks are kept.
        std::string name = line.substr(0, line.find_last_not_of(" \t", eq - 1) + 1);
        std::string hex;
        // Only hex digits after '=' are kept, so spaces, colons or other separators between bytes
        // make no difference.
        for (char c : line.substr(eq + 1))
            if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
        Bytes b;
        // Digits are taken in pairs, and i + 1 < size drops an odd final digit: "abc" gives one
        // byte, 0xab.
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        // A name that appears twice keeps only its last value.
        out[name] = b;
    }
    return out;
}

// Round-trips every vector that looks like a framed message: a header of 8 bytes, four magic
// bytes, then a 32-bit length. Such a vector is decoded from byte 8 on, re-encoded, re-framed and
// must match byte for byte.
TEST(VectorFile, FramedMessagesRoundTrip) {
    auto v = readVectors(qyn::test::SourcePath("/tests/vectors/wire.vec"));
    if (v.empty()) GTEST_SKIP() << "no wire vectors";
    int checked = 0;
    for (auto& [name, b] : v) {
        // The vector must be at least 24 bytes long, which is the 8-byte header plus 16, and must
        // start with the magic text. Any other vector is not treated as a frame.
        if (b.size() < 8 + 16 || std::string(b.begin(), b.begin() + 4) != "1111") continue;
        uint32_t len = devemu::wire::getU32(b, 4);
        // The length field must count exactly the bytes after the header: a 40-byte vector must
        // carry 32. A length of all ones is excluded.
        if (len == 0xFFFFFFFFu || len + 8 != b.size()) continue;
        auto m = devemu::wire::decodeMessage(std::span<const uint8_t>(b).subspan(8));
        ASSERT_TRUE(m) << name;
        EXPECT_EQ(
            devemu::wire::frame(devemu::wire::encodeMessage(m->command, m->status, m->payload)), b)
            << name;
        ++checked;
    }
    // Guards against the filter above skipping every vector and the test passing with nothing
    // checked.
    EXPECT_GT(checked, 0);
}

// Round-trips each well-formed datagram vector: the header and body re-encode to the same bytes,
// and the body splits into TLVs. Vectors named with the "bad_" prefix are left out because they
// are meant to fail. rfind(..., 0) == 0 is a prefix test.
TEST(VectorFile, DatagramsRoundTrip) {
    auto v = readVectors(qyn::test::SourcePath("/tests/vectors/dsp1.vec"));
    if (v.empty()) GTEST_SKIP() << "no search vectors";
    int checked = 0;
    for (auto& [name, b] : v) {
        if (b.size() < 32 || std::string(b.begin(), b.begin() + 4) != "DSP1" ||
            name.rfind("bad_", 0) == 0)
            continue;
        auto d = devemu::dsp1::decodeDatagram(b);
        ASSERT_TRUE(d) << name;
        EXPECT_EQ(devemu::dsp1::encodeDatagram(d->header, d->body), b) << name;
        EXPECT_TRUE(devemu::dsp1::decodeTlvs(d->body)) << name;
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

// Loads the three vector files once per suite into static maps that every test in the suite
// shares. Each test checks the map it needs for emptiness and skips if it has nothing.
struct Vectors : ::testing::Test {
    static void SetUpTestSuite() {
        wire = readVectors(qyn::test::SourcePath("/tests/vectors/wire.vec"));
        dsp1 = readVectors(qyn::test::SourcePath("/tests/vectors/dsp1.vec"));
        tunnel = readVectors(qyn::test::SourcePath("/tests/vectors/tunnel.vec"));
    }
    // A missing name records a non-fatal failure and returns empty bytes, so the test keeps
    // running. Later size checks or comparisons then fail on the empty value as well.
    static Bytes need(const std::map<std::string, Bytes>& m, const std::string& name) {
        auto it = m.find(name);
        EXPECT_NE(it, m.end()) << name;
        return it == m.end() ? Bytes{} : it->second;
    }
    static inline std::map<std::string, Bytes> wire, dsp1, tunnel;
};

// Copies at most 64 bytes into a zeroed array, so a shorter vector is zero-padded and a longer one
// is cut before decoding.
devemu::wire::Greeting greetingOf(const Bytes& b) {
    std::array<uint8_t, 64> a{};
    std::copy(b.begin(), b.begin() + std::min<size_t>(b.size(), 64), a.begin());
    return devemu::wire::decodeGreeting(a);
}

TEST_F(Vectors, GreetingsEncodeAsTheDeviceSendsThem) {
    if (wire.empty()) GTEST_SKIP() << "no wire vectors";
    // Each greeting must be exactly 64 bytes and must encode back to itself after decoding.
    for (const char* n : {"greeting_plain", "greeting_scrambled", "greeting_nonce",
                          "greeting_nonce_mask", "greeting_v2", "greeting_v4"}) {
        Bytes b = need(wire, n);
        ASSERT_EQ(b.size(), 64u) << n;
        auto g = greetingOf(b);
        auto again = devemu::wire::encodeGreeting(g);
        EXPECT_EQ(Bytes(again.begin(), again.end()), b) << n;
    }
    // Checks decoded fields on one greeting; its nonce is the same value the tunnel test derives
    // its key from.
    auto g = greetingOf(need(wire, "greeting_nonce_mask"));
    EXPECT_EQ(g.loginNonce, 662316u);
    EXPECT_EQ(g.secureMode, 2);
}

TEST_F(Vectors, EveryLogInTreatmentIsRecognised) {
    if (wire.empty()) GTEST_SKIP() << "no wire vectors";
    const std::string pw = "Velmora#2026";
    // Each log-in request is checked against the greeting it answers. The user field must be what
    // that greeting implies for "admin", and the password must match only the right text, not one
    // that differs in its last character. The upgrade flag must be set only in the upgrade
    // variant, and every request must carry the same MAC.
    for (auto [req, greet] : {std::pair{"login_plain", "greeting_plain"},
                              std::pair{"login_plain_upgrade", "greeting_plain"},
                              std::pair{"login_scrambled", "greeting_scrambled"},
                              std::pair{"login_nonce", "greeting_nonce"},
                              std::pair{"login_nonce_mask", "greeting_nonce_mask"}}) {
        auto g = greetingOf(need(wire, greet));
        auto r = devemu::wire::decodeLogin(need(wire, req));
        ASSERT_TRUE(r) << req;
        EXPECT_EQ(r->user, devemu::wire::expectedUserField(g, "admin")) << req;
        EXPECT_TRUE(devemu::wire::passwordMatches(g, r->password, pw)) << req;
        EXPECT_FALSE(devemu::wire::passwordMatches(g, r->password, "Velmora#2027")) << req;
        EXPECT_EQ(r->upgradeFlag, std::string(req) == "login_plain_upgrade");
        EXPECT_EQ(r->mac, (std::array<uint8_t, 6>{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}));
    }
    // The same plain request is checked against two different greetings, so expectedDvrField must
    // give the same bytes under both of them.
    for (auto [req, greet] : {std::pair{"dvr_login_plain", "greeting_plain"},
                              std::pair{"dvr_login_plain", "greeting_v4_scrambled"},
                              std::pair{"dvr_login_scrambled", "greeting_scrambled"}}) {
        auto g = greetingOf(need(wire, greet));
        auto r = devemu::wire::decodeDvrLogin(need(wire, req));
        ASSERT_TRUE(r) << req;
        EXPECT_EQ(r->user, devemu::wire::expectedDvrField(g, "admin", true)) << req << greet;
        EXPECT_EQ(r->password, devemu::wire::expectedDvrField(g, pw, false)) << req << greet;
    }
}

TEST_F(Vectors, FragmentsAndStreamFramesMatch) {
    if (wire.empty()) GTEST_SKIP() << "no wire vectors";
    // Splitting the message with 16 as the size argument must give exactly three fragments, each
    // equal to its vector.
    auto frags = devemu::wire::fragmentMessage(9, 0, need(wire, "fragmented_message"), 16);
    ASSERT_EQ(frags.size(), 3u);
    EXPECT_EQ(frags[0], need(wire, "fragment_1_of_3"));
    EXPECT_EQ(frags[1], need(wire, "fragment_2_of_3"));
    EXPECT_EQ(frags[2], need(wire, "fragment_3_of_3"));
    EXPECT_EQ(devemu::wire::keepaliveFrame(), need(wire, "keepalive"));
    // The stream header is filled field by field, and its encoding must equal the vector byte for
    // byte.
    devemu::wire::StreamHeader h;
    h.kind = 0;
    h.codec = 3;
    h.streamValue = 1;
    h.keyFrame = 1;
    h.width = 1920;
    h.height = 1080;
    h.timestampUs = 1700000000123456ull;
    h.valueA = 0xa0a0;
    h.valueB = 0xb0b0;
    h.dataLength = 8;
    EXPECT_EQ(devemu::wire::encodeStreamHeader(h), need(wire, "live_frame_header"));
    // Decodes a log-in, re-encodes it inside command 0x101 with status 0, frames it, and compares
    // the result with the captured full frame.
    auto a = devemu::wire::decodeLogin(need(wire, "login_plain"));
    ASSERT_TRUE(a);
    EXPECT_EQ(
        devemu::wire::frame(devemu::wire::encodeMessage(0x101, 0, devemu::wire::encodeLogin(*a))),
        need(wire, "login_plain_frame"));
    // The device's log-in answer keeps the fields the client reads where it reads them.
    Bytes ans = need(wire, "login_answer");
    // The captured answer must have the size the encoder produces, so offsets inside it mean the
    // same thing in both.
    ASSERT_EQ(ans.size(), devemu::wire::kLoginAnswerSize);
    devemu::wire::LoginAnswerInfo info;
    // The software version field is read at offset 0x2C of the captured answer and passed to the
    // encoder. The encoder must write it back at that same offset.
    info.softwareVersion = devemu::wire::getU32(ans, 0x2C);
    Bytes mine = devemu::wire::encodeLoginAnswer(info);
    EXPECT_EQ(devemu::wire::getU32(mine, 0x2C), 0x05010203u);
}

TEST_F(Vectors, TunnelCipherMatches) {
    if (tunnel.empty()) GTEST_SKIP() << "no tunnel vectors";
    // The key text is derived from the nonce, and it must equal the text stored in the vector.
    std::string key = devemu::wire::nonceKeyText(662316);
    Bytes keyText = need(tunnel, "tunnel_key_text");
    EXPECT_EQ(std::string(keyText.begin(), keyText.end()), key);
    auto k = devemu::crypto::cmdKeyFromText(key);
    EXPECT_EQ(Bytes(k.begin(), k.end()), need(tunnel, "tunnel_key"));
    Bytes plain = need(tunnel, "tunnel_get_plain");
    Bytes deciphered = devemu::wire::cmdDecrypt(need(tunnel, "tunnel_get_nonce"), key);
    // The deciphered output is cut to the plaintext's length before the comparison, so any bytes
    // past that length are not checked.
    deciphered.resize(plain.size());
    EXPECT_EQ(deciphered, plain);
    auto req = devemu::wire::decodeTunnelRequest(plain);
    ASSERT_TRUE(req);
    EXPECT_EQ(req->api, "GetStreamCaps");
    EXPECT_EQ(req->body, "GetStreamCaps");
    for (auto [p, n] : {std::pair{"tunnel_answer_ok_plain", "tunnel_answer_ok_nonce"},
                        std::pair{"tunnel_answer_401_plain", "tunnel_answer_401_nonce"}})
        EXPECT_EQ(devemu::wire::cmdEncrypt(need(tunnel, p), key), need(tunnel, n)) << p;
    // Only the first 128 bytes of the frame data are enciphered and copied over its start. The
    // rest stays plain and must still match the enciphered vector.
    Bytes frame = need(tunnel, "frame_data_plain");
    auto head = devemu::wire::cmdEncrypt(std::span<const uint8_t>(frame).first(128), key);
    std::copy(head.begin(), head.end(), frame.begin());
    EXPECT_EQ(frame, need(tunnel, "frame_data_nonce"));
}

// A device's ACK to a request it opened carries T7 before T5, as the vectors:
// byte for byte with the vectors' ACK key; the proof holds under that key
// only, and over the bytes as proved.
TEST_F(Vectors, AcksAreProvedAsTheVectors) {
    if (dsp1.empty()) GTEST_SKIP() << "no search vectors";
    std::array<uint8_t, 32> priv{}, pub{};
    devemu::dsp1::AckKey key{};
    Bytes p = need(dsp1, "key_identity_private"), q = need(dsp1, "key_identity_public"),
          k = need(dsp1, "ack_key");
    std::copy(p.begin(), p.end(), priv.begin());
    std::copy(q.begin(), q.end(), pub.begin());
    // The stored ACK key must have exactly the key type's size before it is copied in.
    ASSERT_EQ(k.size(), key.size());
    std::copy(k.begin(), k.end(), key.begin());
    // Each proved ACK is re-encoded from its header alone, with an empty body and the ACK key. It
    // must reproduce the raw bytes, carry a valid proof, and verify as signed by the identity key.
    for (const char* name : {"ack_proved", "ack_proved_refused"}) {
        const Bytes raw = need(dsp1, name);
        auto d = devemu::dsp1::decodeDatagram(raw);
        ASSERT_TRUE(d) << name;
        auto again = devemu::dsp1::encodeSigned(d->header, {}, priv, pub, &key);
        ASSERT_TRUE(again) << name;
        EXPECT_EQ(*again, raw) << name;
        EXPECT_TRUE(devemu::dsp1::verifyAckProof(raw, key)) << name;
        EXPECT_EQ(devemu::dsp1::verifySigned(raw), pub) << name;
    }
    // Flipping one bit of the key must make the proof fail, so the proof depends on the key.
    devemu::dsp1::AckKey other = key;
    other[0] ^= 0x01;
    EXPECT_FALSE(devemu::dsp1::verifyAckProof(need(dsp1, "ack_proved"), other));
    // These must all fail the proof check. This includes ack_ok, which passes the signature check
    // in the next test.
    for (const char* name :
         {"unproved_bad_proof", "unproved_changed_result", "unproved_other_challenge", "ack_ok"})
        EXPECT_FALSE(devemu::dsp1::verifyAckProof(need(dsp1, name), key)) << name;
}

// A device signs as the vectors: ANSWER, BYE and ACK byte for byte, and a
// signature checks out only over the bytes as signed.
TEST_F(Vectors, DeviceDatagramsAreSignedAsTheVectors) {
    if (dsp1.empty()) GTEST_SKIP() << "no search vectors";
    std::array<uint8_t, 32> priv{}, pub{};
    Bytes p = need(dsp1, "key_identity_private"), q = need(dsp1, "key_identity_public");
    ASSERT_EQ(p.size(), 32u);
    std::copy(p.begin(), p.end(), priv.begin());
    std::copy(q.begin(), q.end(), pub.begin());
    // Deriving the key pair from the private key must give the stored public key, tying both
    // vectors to one identity.
    auto pair = devemu::crypto::ed25519FromPrivate(priv);
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->publicKey, pub);
    struct Row {
        const char* name;
        uint32_t sequence;  // 0: an ACK, without T6
    };
    for (const Row& r : {Row{"answer", 1}, Row{"notify", 2}, Row{"bye", 3}, Row{"bye_with_doc", 4},
                         Row{"ack_ok", 0}, Row{"ack_refused", 0}, Row{"answer_unknown_tlv", 5}}) {
        const char* name = r.name;
        const Bytes raw = need(dsp1, name);
        auto d = devemu::dsp1::decodeDatagram(raw);
        ASSERT_TRUE(d) << name;
        // The body as the device hands it over: without T6, T4 and T5; T6
        // is the device's boot number (3 in the vectors) and sequence.
        const size_t fresh = r.sequence != 0 ? 6 + 8 : 0;
        // Cuts the trailing TLVs from the body; each TLV takes a 6-byte head plus its value. An
        // ANSWER loses 14 + 38 + 70 = 122 bytes, and an ACK, which has no T6, loses 108.
        Bytes body(d->body.begin(), d->body.end() - fresh - (6 + 32) - (6 + 64));
        if (r.sequence != 0) {
            // Appends T6 again, built from boot number 3 and this row's sequence, so the body to
            // be signed matches the one the vector was signed over.
            const Bytes t6 = devemu::dsp1::encodeFreshness(3, r.sequence);
            body.insert(body.end(), t6.begin(), t6.end());
        }
        // Byte-for-byte equality with the raw vector holds only because signing the same input
        // with the same key gives the same signature each time.
        auto again = devemu::dsp1::encodeSigned(d->header, body, priv, pub);
        ASSERT_TRUE(again) << name;
        EXPECT_EQ(*again, raw) << name;
        EXPECT_EQ(devemu::dsp1::verifySigned(raw), pub) << name;
    }
    // Tampered and malformed vectors must all be rejected, including identity keys of small order
    // or in non-canonical form, and a signature scalar that is not reduced.
    for (const char* name :
         {"verify_bad_signature", "verify_bad_header", "verify_bad_document",
          "verify_other_identity", "bad_unsigned_answer", "verify_small_order_identity",
          "verify_small_order_two", "verify_small_order_four", "verify_small_order_eight",
          "verify_noncanonical_identity", "verify_noncanonical_zero_sign",
          "verify_noncanonical_four", "verify_noncanonical_two_sign", "verify_s_not_reduced"})
        EXPECT_FALSE(devemu::dsp1::verifySigned(need(dsp1, name))) << name;
}

TEST_F(Vectors, SealedRequestsOpenWithTheDeviceKey) {
    if (dsp1.empty()) GTEST_SKIP() << "no search vectors";
    std::array<uint8_t, 32> priv{}, pub{}, eph{};
    Bytes p = need(dsp1, "key_device_private"), q = need(dsp1, "key_device_public"),
          e = need(dsp1, "key_ephemeral_private"), nonce = need(dsp1, "seal_nonce");
    ASSERT_EQ(p.size(), 32u);
    std::copy(p.begin(), p.end(), priv.begin());
    std::copy(q.begin(), q.end(), pub.begin());
    std::copy(e.begin(), e.end(), eph.begin());
    for (auto [dg, doc] : {std::pair<const char*, const char*>{"setcfg_sealed", "doc_searchsetip"},
                           std::pair<const char*, const char*>{"activate_sealed", "doc_activate"},
                           std::pair<const char*, const char*>{"restore_sealed", nullptr}}) {
        Bytes raw = need(dsp1, dg);
        auto d = devemu::dsp1::decodeDatagram(raw);
        ASSERT_TRUE(d) << dg;
        auto tlvs = devemu::dsp1::decodeTlvs(d->body);
        // Each sealed datagram's body must be exactly one TLV, and that TLV must be of the sealed
        // type.
        ASSERT_TRUE(tlvs && tlvs->size() == 1 && (*tlvs)[0].type == devemu::dsp1::kTlvSealed);
        std::array<uint8_t, 32> head{};
        // The first 32 bytes of the raw datagram are passed to unseal. The vector with a changed
        // header below must then fail to open.
        std::copy(raw.begin(), raw.begin() + 32, head.begin());
        auto plain = devemu::dsp1::unseal((*tlvs)[0].value, priv, pub, head);
        ASSERT_TRUE(plain) << dg;
        // The plaintext: the challenge, then the document (none in a RESTORE).
        Bytes expected = need(dsp1, "seal_challenge");
        // A RESTORE has no document, so its plaintext is the challenge alone.
        if (doc != nullptr) {
            const Bytes text = need(dsp1, doc);
            expected.insert(expected.end(), text.begin(), text.end());
        }
        EXPECT_EQ(*plain, expected) << dg;
        // openRequest splits the plaintext into the challenge, the document and an ACK key. That
        // key must equal the one the ACK proof test uses.
        auto opened = devemu::dsp1::openRequest((*tlvs)[0].value, priv, pub, head);
        ASSERT_TRUE(opened) << dg;
        EXPECT_EQ(Bytes(opened->challenge.begin(), opened->challenge.end()),
                  need(dsp1, "seal_challenge"));
        const Bytes text = doc != nullptr ? need(dsp1, doc) : Bytes{};
        EXPECT_EQ(opened->document, std::string(text.begin(), text.end())) << dg;
        EXPECT_EQ(Bytes(opened->ackKey.begin(), opened->ackKey.end()), need(dsp1, "ack_key"));
        std::array<uint8_t, 12> n{};
        std::copy(nonce.begin(), nonce.end(), n.begin());
        // Sealing again with the vectors' fixed ephemeral key and nonce must reproduce the sealed
        // value exactly.
        auto again = devemu::dsp1::sealWith(*plain, pub, head, eph, n);
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, (*tlvs)[0].value) << dg;
    }
    // A changed tag, header or ciphertext must make both unseal and openRequest fail.
    for (const char* bad : {"unseal_bad_tag", "unseal_bad_header", "unseal_bad_ciphertext"}) {
        Bytes raw = need(dsp1, bad);
        auto d = devemu::dsp1::decodeDatagram(raw);
        ASSERT_TRUE(d) << bad;
        auto tlvs = devemu::dsp1::decodeTlvs(d->body);
        ASSERT_TRUE(tlvs && !tlvs->empty()) << bad;
        std::array<uint8_t, 32> head{};
        std::copy(raw.begin(), raw.begin() + 32, head.begin());
        EXPECT_FALSE(devemu::dsp1::unseal((*tlvs)[0].value, priv, pub, head)) << bad;
        EXPECT_FALSE(devemu::dsp1::openRequest((*tlvs)[0].value, priv, pub, head)) << bad;
    }
    // A sealed body too short to hold a challenge opens no request.
    {
        // A sealed value too short to hold a challenge must not open as a request.
        Bytes raw = need(dsp1, "bad_t3_without_challenge");
        auto d = devemu::dsp1::decodeDatagram(raw);
        ASSERT_TRUE(d);
        auto tlvs = devemu::dsp1::decodeTlvs(d->body);
        ASSERT_TRUE(tlvs && !tlvs->empty());
        std::array<uint8_t, 32> head{};
        std::copy(raw.begin(), raw.begin() + 32, head.begin());
        EXPECT_FALSE(devemu::dsp1::openRequest((*tlvs)[0].value, priv, pub, head));
    }
    // Header-level faults must make decodeDatagram itself fail.
    for (const char* bad : {"bad_short_header", "bad_magic", "bad_version", "bad_length_long",
                            "bad_length_short", "bad_length_huge"})
        EXPECT_FALSE(devemu::dsp1::decodeDatagram(need(dsp1, bad))) << bad;
    // TLV faults may be caught either by decodeDatagram or by decodeTlvs. The check accepts a
    // failure at either layer.
    for (const char* bad : {"bad_tlv_overrun", "bad_tlv_truncated_head"}) {
        auto d = devemu::dsp1::decodeDatagram(need(dsp1, bad));
        EXPECT_TRUE(!d || !devemu::dsp1::decodeTlvs(d->body)) << bad;
    }
}

}  // namespace
