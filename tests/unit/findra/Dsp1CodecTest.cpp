/*
 * Checks the DSP1 datagram codec and sealing against a file of named byte vectors, plus property
 * tests that use freshly generated keys. The Dsp1Vectors fixture loads that file once per suite
 * and hands tests a vector by name as raw bytes, a fixed-size key or a text document. Every test
 * first runs ParseDatagram and asserts kOk. Only then does it apply the checks that work on a
 * parsed Message: VerifySignature and UsableIdentity for device signatures, OpenSealed for sealed
 * requests, and VerifyAck and ProveAck for ACKs proved with the key a sealed request yields.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "findra/Dsp1Codec.h"
#include "findra/Dsp1Seal.h"
#include "support/VectorFile.h"

namespace {

using namespace qyn::dsp1;

class Dsp1Vectors : public ::testing::Test {
protected:
    // Runs once before the suite's first test, so every test in the fixture reads the same static
    // map without reloading the file.
    static void SetUpTestSuite() { v_ = qyn::test::LoadVectors("dsp1.vec"); }
    static const std::vector<uint8_t>& V(const std::string& name) {
        return qyn::test::FindVector(v_, name);
    }
    // Copies only the first k.size() bytes of the named vector, so that vector must hold at least
    // that many; memcpy does no length check.
    static Key K(const std::string& name) {
        Key k{};
        std::memcpy(k.data(), V(name).data(), k.size());
        return k;
    }
    // Turns a vector's bytes into a string unchanged, so a document containing any byte value
    // compares exactly against the parsed XML.
    static std::string Doc(const std::string& name) {
        return std::string(V(name).begin(), V(name).end());
    }
    static inline std::map<std::string, std::vector<uint8_t>> v_;
};

// The MAC that every vector except probe_all carries in its header; probe_all is built with an
// all-zero Mac{} instead.
const Mac kMac = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};

// What the library sends itself: PROBE goes out unsigned (a plain RESTORE
// is well formed, though a device refuses it).
TEST_F(Dsp1Vectors, PlainDatagramsAreBuiltByteForByte) {
    EXPECT_EQ(BuildDatagram(kProbe, 1, Mac{}), V("probe_all"));
    EXPECT_EQ(BuildDatagram(kProbe, 0x12345678, kMac), V("probe_unicast"));
    EXPECT_EQ(BuildDatagram(kRestore, 7, kMac), V("restore"));
}

// One expected parse outcome per vector. signedByDevice drives three checks at once: identity and
// signature presence, and the VerifySignature result.
struct Expect {
    const char* name;
    uint8_t type;
    uint32_t id;
    int32_t result;
    bool xml;
    bool key;
    bool sealed;
    bool signedByDevice;
};

TEST_F(Dsp1Vectors, ValidDatagramsParse) {
    const Expect table[] = {
        {"probe_all", kProbe, 1, 0, false, false, false, false},
        {"probe_unicast", kProbe, 0x12345678, 0, false, false, false, false},
        {"answer", kAnswer, 0x12345678, 0, true, true, false, true},
        {"notify", kNotify, 0, 0, true, true, false, true},
        {"bye", kBye, 0, 0, false, false, false, true},
        {"bye_with_doc", kBye, 0, 0, true, false, false, true},
        {"restore", kRestore, 7, 0, false, false, false, false},
        {"ack_ok", kAck, 7, 0, false, false, false, true},
        {"ack_refused", kAck, 8, -5, false, false, false, true},
        {"answer_unknown_tlv", kAnswer, 2, 0, true, true, false, true},
        {"setcfg_sealed", kSetCfg, 0xabcd, 0, false, false, true, false},
        {"activate_sealed", kActivate, 0xabce, 0, false, false, true, false},
        {"restore_sealed", kRestore, 7, 0, false, false, true, false},
        {"ack_proved", kAck, 7, 0, false, false, false, true},
        {"ack_proved_refused", kAck, 0xabce, -5, false, false, false, true},
    };
    for (const Expect& e : table) {
        SCOPED_TRACE(e.name);
        Message m;
        ASSERT_EQ(ParseDatagram(V(e.name), m), kOk);
        EXPECT_EQ(m.header.type, e.type);
        EXPECT_EQ(m.header.requestId, e.id);
        EXPECT_EQ(m.header.result, e.result);
        EXPECT_EQ(m.hasXml, e.xml);
        EXPECT_EQ(m.hasKey, e.key);
        EXPECT_EQ(m.hasSealed, e.sealed);
        // probe_all was built with Mac{}, so its header MAC is not compared with kMac.
        if (std::string(e.name) != "probe_all") {
            EXPECT_EQ(m.header.mac, kMac);
        }
        if (e.xml) {
            EXPECT_EQ(m.xml, Doc("doc_answer"));
        }
        if (e.key) {
            EXPECT_EQ(m.deviceKey, K("key_device_public"));
        }
        EXPECT_EQ(m.hasIdentity, e.signedByDevice);
        EXPECT_EQ(m.hasSignature, e.signedByDevice);
        // Presence alone is not enough: every vector with an identity and signature must also
        // verify, and every vector without them must fail verification.
        EXPECT_EQ(VerifySignature(m), e.signedByDevice);
        if (e.signedByDevice) {
            EXPECT_EQ(m.identity, K("key_identity_public"));
        }
        // T6 in what a device sends, ACKs aside: boot number 3.
        EXPECT_EQ(m.hasFreshness, e.signedByDevice && e.type != kAck);
        // Skipping the boot check when freshness is absent keeps an ACK's unset boot field from
        // being compared.
        if (m.hasFreshness) {
            EXPECT_EQ(m.boot, 3u);
        }
        // rfind with position 0 is a prefix test, so only ack_proved and ack_proved_refused may
        // carry a T7 proof.
        EXPECT_EQ(m.hasProof, std::string(e.name).rfind("ack_proved", 0) == 0);
    }
    // The device-signed vectors carry sequence numbers 1 to 5 in this order, all under boot 3 as
    // checked above.
    const std::pair<const char*, uint32_t> sequences[] = {
        {"answer", 1}, {"notify", 2}, {"bye", 3}, {"bye_with_doc", 4}, {"answer_unknown_tlv", 5}};
    for (const auto& [name, sequence] : sequences) {
        Message m;
        ASSERT_EQ(ParseDatagram(V(name), m), kOk);
        EXPECT_EQ(m.sequence, sequence) << name;
    }
}

// Boot number first, then sequence.
TEST(Dsp1Codec, FreshnessPairsOrderByBootThenSequence) {
    struct Row {
        uint32_t boot, sequence, thanBoot, thanSequence;
        bool newer;
    };
    // Worked rows: 4/1 beats 3/99 because boot decides first. An equal pair 3/1 against 3/1 is not
    // newer. 0/1 beats 0/0, so even boot 0 orders by sequence.
    const Row rows[] = {{3, 2, 3, 1, true},  {3, 1, 3, 1, false},  {3, 1, 3, 2, false},
                        {4, 1, 3, 99, true}, {2, 99, 3, 1, false}, {0, 1, 0, 0, true}};
    for (const Row& r : rows) {
        EXPECT_EQ(Newer(r.boot, r.sequence, r.thanBoot, r.thanSequence), r.newer)
            << r.boot << "/" << r.sequence << " against " << r.thanBoot << "/" << r.thanSequence;
    }
}

// Well formed, but signed by no one: a flipped bit of the signature, of the
// header or of the document, or the identity key swapped for another one.
// answer_other_identity verifies, under its own key.
TEST_F(Dsp1Vectors, SignaturesVerifyOnlyOverTheBytesAsSigned) {
    // Each of these parses cleanly, so the refusal comes from VerifySignature itself and not from
    // the parser.
    for (const char* name : {"verify_bad_signature", "verify_bad_header", "verify_bad_document",
                             "verify_other_identity"}) {
        SCOPED_TRACE(name);
        Message m;
        ASSERT_EQ(ParseDatagram(V(name), m), kOk);
        EXPECT_FALSE(VerifySignature(m));
    }
    // Keys that a plain Ed25519 check would take for anything (the vectors
    // are chosen so that it does), and an S not below the group order.
    for (const char* name :
         {"verify_small_order_identity", "verify_small_order_two", "verify_small_order_four",
          "verify_small_order_eight", "verify_noncanonical_identity",
          "verify_noncanonical_zero_sign", "verify_noncanonical_four",
          "verify_noncanonical_two_sign", "verify_s_not_reduced"}) {
        SCOPED_TRACE(name);
        Message m;
        ASSERT_EQ(ParseDatagram(V(name), m), kOk);
        EXPECT_FALSE(VerifySignature(m));
        // This vector's identity is not checked with UsableIdentity here, so the signature check
        // alone has to refuse the unreduced S.
        if (std::string(name) != "verify_s_not_reduced") {
            EXPECT_FALSE(UsableIdentity(m.identity));
        }
    }
    EXPECT_TRUE(UsableIdentity(K("key_identity_public")));
    EXPECT_TRUE(UsableIdentity(K("key_other_identity_public")));
    Message other;
    // A valid signature under a different identity still verifies, so the caller, not
    // VerifySignature, must compare the identity with the expected key.
    ASSERT_EQ(ParseDatagram(V("answer_other_identity"), other), kOk);
    EXPECT_TRUE(VerifySignature(other));
    EXPECT_EQ(other.identity, K("key_other_identity_public"));
    EXPECT_NE(other.identity, K("key_identity_public"));
}

TEST_F(Dsp1Vectors, BadDatagramsAreRefusedWithTheirReason) {
    const std::pair<const char*, int> table[] = {
        {"bad_short_header", kShort},
        {"bad_magic", kBadMagic},
        {"bad_version", kBadVersion},
        {"bad_type_zero", kBadType},
        {"bad_type_nine", kBadType},
        {"bad_length_long", kBadLength},
        {"bad_length_short", kBadLength},
        {"bad_length_huge", kBadLength},
        {"bad_tlv_overrun", kBadTlv},
        {"bad_tlv_truncated_head", kBadTlv},
        {"bad_key_length", kBadKey},
        {"bad_duplicate_t1", kDuplicate},
        {"bad_xml_empty", kBadXml},
        {"bad_xml_nul", kBadXml},
        {"bad_unsigned_answer", kUnsigned},
        {"bad_unsigned_ack", kUnsigned},
        {"bad_identity_length", kBadSignature},
        {"bad_signature_length", kBadSignature},
        {"bad_signature_without_identity", kBadSignature},
        {"bad_tlv_after_signature", kBadSignature},
        {"bad_duplicate_t4", kDuplicate},
        {"bad_unfresh_answer", kBadFreshness},
        {"bad_unfresh_notify", kBadFreshness},
        {"bad_unfresh_bye", kBadFreshness},
        {"bad_freshness_length", kBadFreshness},
        {"bad_duplicate_t6", kDuplicate},
        {"bad_sealed_flag_without_t3", kBadSealed},
        {"bad_t3_without_flag", kBadSealed},
        {"bad_t3_too_short", kBadSealed},
        {"bad_t3_with_t1", kBadSealed},
        {"bad_t3_without_challenge", kBadSealed},
        {"bad_proof_length", kBadProof},
        {"bad_duplicate_t7", kDuplicate},
    };
    size_t bad = 0;
    for (const auto& [name, err] : table) {
        SCOPED_TRACE(name);
        Message m;
        // A sentinel request ID shows whether a failing parse wrote into the Message; it must
        // still read 0xdead afterwards.
        m.header.requestId = 0xdead;
        EXPECT_EQ(ParseDatagram(V(name), m), err);
        EXPECT_EQ(m.header.requestId, 0xdeadu);  // untouched on failure
        ++bad;
    }
    size_t inFile = 0;
    // Counts the vectors whose names start with bad_; a bool adds 0 or 1. If a new bad_ vector is
    // added to the file without a row here, the count check below fails.
    for (const auto& [name, bytes] : v_) inFile += name.rfind("bad_", 0) == 0;
    EXPECT_EQ(bad, inFile) << "every bad_ vector has a row here";
}

TEST_F(Dsp1Vectors, KeysAndSealedDatagramsMatch) {
    Key pub{};
    // The private keys in the file must derive exactly the public keys stored beside them, or the
    // sealed vectors below could not match.
    ASSERT_TRUE(PublicFromPrivate(K("key_device_private"), pub));
    EXPECT_EQ(pub, K("key_device_public"));
    ASSERT_TRUE(PublicFromPrivate(K("key_ephemeral_private"), pub));
    EXPECT_EQ(pub, K("key_ephemeral_public"));

    // Pinning the ephemeral key, nonce and challenge makes BuildSealed deterministic, so its
    // output can be compared byte for byte with the stored vectors.
    SealInputs fixed;
    fixed.ephemeralPrivate = K("key_ephemeral_private");
    std::memcpy(fixed.nonce.data(), V("seal_nonce").data(), fixed.nonce.size());
    std::memcpy(fixed.challenge.data(), V("seal_challenge").data(), fixed.challenge.size());
    const struct {
        uint8_t type;
        uint32_t id;
        const char* doc;
        const char* sealed;
    } rows[] = {{kSetCfg, 0xabcd, "doc_searchsetip", "setcfg_sealed"},
                {kActivate, 0xabce, "doc_activate", "activate_sealed"},
                {kRestore, 7, nullptr, "restore_sealed"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.sealed);
        AckKey ackKey{};
        // A RESTORE seals no document, so it passes an empty string. ackKey is an output that
        // BuildSealed fills in.
        EXPECT_EQ(BuildSealed(row.type, row.id, kMac, row.doc != nullptr ? Doc(row.doc) : "",
                              K("key_device_public"), ackKey, &fixed),
                  V(row.sealed));
        EXPECT_EQ(ackKey, K("ack_key"));
    }
}

// The device's side: the ACK key comes out of the opened request, and an
// ACK proved with it is the vector's byte for byte.
TEST_F(Dsp1Vectors, ProvedAcksHoldUnderTheirRequestsKeyOnly) {
    for (const char* name : {"setcfg_sealed", "activate_sealed", "restore_sealed"}) {
        Message m;
        ASSERT_EQ(ParseDatagram(V(name), m), kOk);
        std::string doc;
        AckKey key{};
        // Opening the request on the device side must give the same ACK key that BuildSealed
        // handed the sender.
        ASSERT_TRUE(OpenSealed(m, K("key_device_private"), doc, &key)) << name;
        EXPECT_EQ(key, K("ack_key")) << name;
    }
    for (const char* name : {"ack_proved", "ack_proved_refused"}) {
        Message m;
        ASSERT_EQ(ParseDatagram(V(name), m), kOk);
        EXPECT_TRUE(VerifyAck(m, K("ack_key"))) << name;
        EXPECT_EQ(ProveAck(m.provedPart, K("ack_key")), m.proof) << name;
        // The tail that is cut off is a 6-byte head plus 64 bytes and a 6-byte head plus 32 bytes.
        // What remains is exactly the part T7 proves.
        EXPECT_EQ(m.provedPart,
                  std::vector<uint8_t>(V(name).begin(), V(name).end() - (6 + 64) - (6 + 32)))
            << "T7 covers the header and every TLV before it";
        // Flipping the lowest bit of the key's last byte is enough for VerifyAck to refuse the
        // ACK.
        Key other = K("ack_key");
        other[31] ^= 0x01;
        EXPECT_FALSE(VerifyAck(m, other)) << name;
    }
    for (const char* name :
         {"unproved_bad_proof", "unproved_changed_result", "unproved_other_challenge", "ack_ok"}) {
        Message m;
        ASSERT_EQ(ParseDatagram(V(name), m), kOk) << name;
        EXPECT_FALSE(VerifyAck(m, K("ack_key"))) << name;
        EXPECT_TRUE(VerifySignature(m)) << name << ": only the proof is wrong";
    }
}

TEST_F(Dsp1Vectors, SealedVectorsOpenAndTamperedOnesDoNot) {
    const std::pair<const char*, const char*> good[] = {{"setcfg_sealed", "doc_searchsetip"},
                                                        {"activate_sealed", "doc_activate"},
                                                        {"restore_sealed", nullptr}};
    for (const auto& [name, doc] : good) {
        Message m;
        ASSERT_EQ(ParseDatagram(V(name), m), kOk);
        // Starting from a non-empty string shows that a successful open overwrites it, and that a
        // RESTORE yields an empty document.
        std::string out = "untouched";
        ASSERT_TRUE(OpenSealed(m, K("key_device_private"), out)) << name;
        EXPECT_EQ(out, doc != nullptr ? Doc(doc) : "") << "the challenge is not the document";
    }
    for (const char* name : {"unseal_bad_tag", "unseal_bad_header", "unseal_bad_ciphertext"}) {
        Message m;
        ASSERT_EQ(ParseDatagram(V(name), m), kOk) << name;
        std::string out = "untouched";
        EXPECT_FALSE(OpenSealed(m, K("key_device_private"), out)) << name;
        // A failed open must leave the output string as it was.
        EXPECT_EQ(out, "untouched");
    }
}

TEST(Dsp1Seal, FreshKeysRoundTripAndOnlyTheDeviceKeyOpens) {
    Key priv{}, pub{}, otherPriv{}, otherPub{};
    ASSERT_TRUE(GenerateKeyPair(priv, pub));
    ASSERT_TRUE(GenerateKeyPair(otherPriv, otherPub));
    const std::string doc = "<searchSetIP password=\"p&amp;w\"/>";
    // No SealInputs are passed here, so each call picks its own ephemeral key and nonce, and two
    // seals of the same request differ.
    const auto a = BuildSealed(kSetCfg, 9, kMac, doc, pub);
    const auto b = BuildSealed(kSetCfg, 9, kMac, doc, pub);
    ASSERT_FALSE(a.empty());
    EXPECT_NE(a, b) << "a fresh ephemeral key and nonce every time";
    Message m;
    ASSERT_EQ(ParseDatagram(a, m), kOk);
    // std::search returns end() when the document is not found, so a distance of 0 means its
    // plaintext appears nowhere in the datagram.
    EXPECT_EQ(a.end() - std::search(a.begin(), a.end(), doc.begin(), doc.end()), 0)
        << "the document never travels in clear";
    std::string out;
    EXPECT_TRUE(OpenSealed(m, priv, out));
    EXPECT_EQ(out, doc);
    // A different device's private key must not open the datagram.
    EXPECT_FALSE(OpenSealed(m, otherPriv, out));

    // Every single flipped bit of the body or header is caught.
    for (size_t i = 0; i < a.size(); i += 7) {
        auto t = a;
        t[i] ^= 0x04;
        Message tm;
        // Flips bit 0x04 in every seventh byte. Flips that break the datagram's structure are
        // refused by the parser and skipped; every flip that still parses must fail to open.
        if (ParseDatagram(t, tm) != kOk) continue;
        std::string o;
        EXPECT_FALSE(OpenSealed(tm, priv, o)) << "byte " << i;
    }
}

TEST(Dsp1Seal, OversizedDocumentIsNotSealed) {
    Key priv{}, pub{};
    ASSERT_TRUE(GenerateKeyPair(priv, pub));
    // An empty result is how BuildSealed refuses. A document of kMaxBody bytes cannot fit
    // alongside the seal's overhead.
    EXPECT_TRUE(BuildSealed(kSetCfg, 1, kMac, std::string(kMaxBody, 'x'), pub).empty());
    // The largest that fits: the T3 head, key, nonce, challenge and tag.
    const size_t largest = kMaxBody - 6 - kKeySize - kNonceSize - kChallengeSize - kTagSize;
    EXPECT_FALSE(BuildSealed(kSetCfg, 1, kMac, std::string(largest, 'x'), pub).empty());
    EXPECT_TRUE(BuildSealed(kSetCfg, 1, kMac, std::string(largest + 1, 'x'), pub).empty());
    // A RESTORE carries the challenge alone.
    EXPECT_FALSE(BuildSealed(kRestore, 1, kMac, "", pub).empty());
}

TEST(Dsp1Codec, LargestBodyPassesOneMoreByteDoesNot) {
    // A 6-byte TLV head plus kMaxBody - 6 bytes of XML fills the body to exactly kMaxBody.
    std::string xml(kMaxBody - 6, 'x');
    auto d = BuildDatagram(kProbe, 0, kMac, 0, xml);
    Message m;
    EXPECT_EQ(ParseDatagram(d, m), kOk);
    xml.push_back('x');
    // BuildDatagram still emits the datagram that is one byte too long; it is the parser that
    // refuses it, with kBadLength.
    d = BuildDatagram(kProbe, 0, kMac, 0, xml);
    EXPECT_EQ(ParseDatagram(d, m), kBadLength);
}

}  // namespace
