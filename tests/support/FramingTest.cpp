// The test peers' packing against the golden vectors: a peer that frames a
// byte wrong would make every client test that talks to it wrong.
#include "support/Framing.h"

#include <gtest/gtest.h>

#include <string>

#include "support/Dsp1Identity.h"
#include "support/VectorFile.h"

namespace qyn::test {
namespace {

// Loads "wire.vec" once, on the first call, into a function-local static, so the returned
// reference stays valid for the rest of the run; each later call only looks up the name.
const Bytes& Wire(const std::string& name) {
    static const auto all = LoadVectors("wire.vec");
    return FindVector(all, name);
}
// Same as Wire, for the DSP1 vectors in "dsp1.vec".
const Bytes& Dsp1(const std::string& name) {
    static const auto all = LoadVectors("dsp1.vec");
    return FindVector(all, name);
}
// Copies b from index `from` to its end; `from` must not exceed b.size(). For example, Tail(frame,
// kFrameHeaderSize) leaves the frame's body.
Bytes Tail(const Bytes& b, std::size_t from) {
    return Bytes(b.begin() + static_cast<long>(from), b.end());
}

// Checks the frame header both ways: built for lengths 0, 140 and kFragmentedLength, and parsed
// back to 140 and 0.
TEST(WireFraming, FrameHeadersAreBuiltAndReadAsTheVectors) {
    EXPECT_EQ(FrameHeader(0), Wire("keepalive"));
    EXPECT_EQ(FrameHeader(140), Wire("frame_header_140"));
    EXPECT_EQ(FrameHeader(kFragmentedLength), Wire("fragment_frame_header"));
    EXPECT_EQ(ParseFrameHeader(Wire("frame_header_140")), 140u);
    EXPECT_EQ(ParseFrameHeader(Wire("keepalive")), 0u);
    // A keepalive header with a single byte changed must be refused rather than read as some other
    // length.
    Bytes bad = Wire("keepalive");
    bad[3] = '2';
    EXPECT_FALSE(ParseFrameHeader(bad));
    EXPECT_FALSE(ParseFrameHeader(Bytes{'1', '1', '1', '1', 0}));
}

// One framed-message case. The payload comes from the vector named by payloadVector, or from the
// literal `payload` when that name is null.
struct MessageCase {
    const char* vector;
    std::uint32_t command;
    const char* payloadVector;  // nullptr: the payload is literal
    Bytes payload;
};

class WireMessages : public ::testing::TestWithParam<MessageCase> {};

// Builds the frame with status 0 and compares it with the vector. It then reads the frame back:
// the header's length must equal the body's size, and the body must parse to the same command,
// status and payload.
TEST_P(WireMessages, FramedMessageMatchesAndParsesBack) {
    const auto& c = GetParam();
    const Bytes payload = c.payloadVector ? Wire(c.payloadVector) : c.payload;
    const Bytes& frame = Wire(c.vector);
    EXPECT_EQ(FrameMessage({c.command, 0, payload}), frame);
    // The length check is an ASSERT, so a wrong header stops the case before the body is parsed at
    // the wrong offset.
    ASSERT_EQ(ParseFrameHeader(frame), frame.size() - kFrameHeaderSize);
    const auto m = ParseMessage(Tail(frame, kFrameHeaderSize));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->command, c.command);
    EXPECT_EQ(m->status, 0u);
    EXPECT_EQ(m->payload, payload);
}

// The last argument names each instance after its frame vector, so a failure reports, for example,
// "login_plain_frame".
INSTANTIATE_TEST_SUITE_P(
    Vectors, WireMessages,
    ::testing::Values(MessageCase{"login_plain_frame", kCmdLogin, "login_plain", {}},
                      MessageCase{"login_answer_frame", kCmdLoginOk, "login_answer", {}},
                      MessageCase{"login_failure_frame", kCmdLoginFailed, nullptr, {3, 0, 0, 0}},
                      MessageCase{"dvr_login_ok_frame", kCmdDvrLoginOk, nullptr, {}},
                      MessageCase{"open_stream_frame", 0x201, nullptr, {0, 1, 0, 0}}),
    [](const auto& info) { return std::string(info.param.vector); });

// Only the first kMessageHeaderSize bytes of the encoded message are compared. The 100-byte zero
// payload just sets the length that the header carries.
TEST(WireFraming, MessageHeaderAndLengthCheck) {
    const Bytes body = EncodeMessage({kCmdLoginOk, 0, Bytes(100, 0)});
    EXPECT_EQ(Bytes(body.begin(), body.begin() + kMessageHeaderSize), Wire("message_header"));
    Bytes cut = Wire("fragmented_message");
    cut.pop_back();
    // Dropping the last byte makes the body one byte shorter than the length its header declares,
    // so the parse must fail.
    EXPECT_FALSE(ParseMessage(cut)) << "payload length disagrees with the frame";
    EXPECT_FALSE(ParseMessage(Bytes(15, 0))) << "shorter than the message header";
}

// The fields given to EncodeFragmentHeader come back through ParseFragmentHeader as id 7, index 2
// and slot 1.
TEST(WireFraming, FragmentsCarryTheMessageInOrder) {
    EXPECT_EQ(EncodeFragmentHeader({7, 3, 40, 2, 16, 1}), Wire("fragment_header"));
    const auto h = ParseFragmentHeader(Wire("fragment_header"));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->id, 7u);
    EXPECT_EQ(h->index, 2u);
    EXPECT_EQ(h->slot, 1u);
    Bytes joined;
    // Each fragment's frame header carries kFragmentedLength instead of a real length. Each
    // fragment header has id 9 and total 36, and the data after both headers must be exactly
    // fh->length bytes. Joined in order, the pieces must equal the whole message.
    for (const char* name : {"fragment_1_of_3", "fragment_2_of_3", "fragment_3_of_3"}) {
        const Bytes& f = Wire(name);
        ASSERT_EQ(ParseFrameHeader(f), kFragmentedLength);
        const auto fh = ParseFragmentHeader(Tail(f, kFrameHeaderSize));
        ASSERT_TRUE(fh);
        EXPECT_EQ(fh->id, 9u);
        EXPECT_EQ(fh->total, 36u);
        const Bytes data = Tail(f, kFrameHeaderSize + kFragmentHeaderSize);
        EXPECT_EQ(data.size(), fh->length);
        joined.insert(joined.end(), data.begin(), data.end());
    }
    EXPECT_EQ(joined, Wire("fragmented_message"));
}

TEST(Dsp1Framing, DatagramsAreBuiltAsTheVectors) {
    const std::array<std::uint8_t, 6> mac = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    // The same probe with and without a MAC gives different vectors, so the MAC field is part of
    // the packing.
    EXPECT_EQ(Dsp1Datagram({.type = kDsp1Probe, .requestId = 1}), Dsp1("probe_all"));
    EXPECT_EQ(Dsp1Datagram({.type = kDsp1Probe, .requestId = 0x12345678, .mac = mac}),
              Dsp1("probe_unicast"));
    EXPECT_EQ(Dsp1Datagram({.type = kDsp1Restore, .requestId = 7, .mac = mac}), Dsp1("restore"));

    // What a device sends is signed by its identity.
    const Dsp1Identity identity(Dsp1("key_identity_private"));
    // The public key derived from the private key must match the vector.
    EXPECT_EQ(Bytes(identity.publicKey().begin(), identity.publicKey().end()),
              Dsp1("key_identity_public"));
    // T6: boot number 3 in the vectors, the sequences as listed there.
    EXPECT_EQ(identity.Sign({.type = kDsp1Bye, .mac = mac}, {}, 3, 3), Dsp1("bye"));
    EXPECT_EQ(identity.Sign({.type = kDsp1Ack, .requestId = 7, .mac = mac}, {}), Dsp1("ack_ok"));
    EXPECT_EQ(identity.Sign({.type = kDsp1Ack, .requestId = 8, .mac = mac, .result = -5}, {}),
              Dsp1("ack_refused"));
    // An ACK proved with its request's key: T4, T7, T5.
    Dsp1Identity::Raw ackKey{};
    // Fills the fixed-size Raw that SignAck takes from the vector's bytes.
    std::copy(Dsp1("ack_key").begin(), Dsp1("ack_key").end(), ackKey.begin());
    EXPECT_EQ(identity.SignAck({.type = kDsp1Ack, .requestId = 7, .mac = mac}, {}, ackKey),
              Dsp1("ack_proved"));
    EXPECT_EQ(identity.SignAck({.type = kDsp1Ack, .requestId = 0xabce, .mac = mac, .result = -5},
                               {}, ackKey),
              Dsp1("ack_proved_refused"));
    // The answer puts the XML TLV first and the key TLV second; the notify below uses the opposite
    // order. Each vector fixes its own order, so swapping them changes the signed bytes.
    const Bytes& doc = Dsp1("doc_answer");
    Bytes body;
    AppendTlv(body, kTlvXml, doc);
    AppendTlv(body, kTlvKey, Dsp1("key_device_public"));
    EXPECT_EQ(identity.Sign({.type = kDsp1Answer, .requestId = 0x12345678, .mac = mac}, body, 3, 1),
              Dsp1("answer"));
    Bytes notify;
    AppendTlv(notify, kTlvKey, Dsp1("key_device_public"));
    AppendTlv(notify, kTlvXml, doc);
    EXPECT_EQ(identity.Sign({.type = kDsp1Notify, .mac = mac}, notify, 3, 2), Dsp1("notify"));

    // Without a given pair: the identity's own boot number (1, then one
    // more per restart) and one more sequence per signed datagram.
    Dsp1Identity device(Dsp1("key_identity_private"));
    // The copy shares its counters with the original: the results below only hold if both advance
    // one boot number and sequence.
    const Dsp1Identity sameDevice = device;
    // Splits the TLVs after the DSP1 header. It returns the boot number and sequence from the
    // first 8-byte freshness TLV, as two u32 at offsets 0 and 4, and (0, 0) when there is none.
    const auto pairOf = [](const Bytes& d) {
        const auto tlvs = SplitTlvs(std::span(d).subspan(kDsp1HeaderSize));
        for (const auto& t : *tlvs) {
            if (t.type == kTlvFreshness && t.value.size() == 8) {
                return std::pair<std::uint32_t, std::uint32_t>(GetU32(t.value, 0),
                                                               GetU32(t.value, 4));
            }
        }
        return std::pair<std::uint32_t, std::uint32_t>(0, 0);
    };
    using Pair = std::pair<std::uint32_t, std::uint32_t>;
    // The first datagram signed gives boot 1 and sequence 1.
    EXPECT_EQ(pairOf(device.Sign({.type = kDsp1Notify, .mac = mac}, notify)), Pair(1, 1));
    EXPECT_EQ(pairOf(sameDevice.Sign({.type = kDsp1Ack, .mac = mac}, {})), Pair(0, 0));
    // The ACK in between used up sequence 2 without carrying it, so the bye from the copy gets 3.
    EXPECT_EQ(pairOf(sameDevice.Sign({.type = kDsp1Bye, .mac = mac}, {})), Pair(1, 3));
    device.Reboot();
    // A Reboot on the original is seen by the copy: the boot number becomes 2 and the sequence
    // starts again at 1.
    EXPECT_EQ(pairOf(sameDevice.Sign({.type = kDsp1Answer, .mac = mac}, body)), Pair(2, 1));
}

TEST(Dsp1Framing, ValidDatagramsParseIntoTheirParts) {
    const std::string doc(Dsp1("doc_answer").begin(), Dsp1("doc_answer").end());
    // "answer_unknown_tlv" must give the same XML and key as "answer", so a TLV type the parser
    // does not know is skipped rather than refused.
    for (const char* name : {"answer", "notify", "answer_unknown_tlv"}) {
        SCOPED_TRACE(name);
        const auto m = ParseDsp1Message(Dsp1(name));
        ASSERT_TRUE(m);
        EXPECT_EQ(m->xml, doc);
        EXPECT_EQ(m->key, Dsp1("key_device_public"));
        EXPECT_FALSE(m->sealed);
    }
    const auto ack = ParseDsp1Message(Dsp1("ack_refused"));
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->header.type, kDsp1Ack);
    EXPECT_EQ(ack->header.requestId, 8u);
    EXPECT_EQ(ack->header.result, -5);
    EXPECT_EQ(ack->header.mac[5], 0x5e);
    // A sealed datagram has its sealed flag set and no XML. Its sealed part begins with the
    // ephemeral public key, and rawHeader keeps the datagram's first kDsp1HeaderSize bytes
    // unchanged.
    for (const char* name : {"setcfg_sealed", "activate_sealed", "restore_sealed"}) {
        SCOPED_TRACE(name);
        const Bytes& d = Dsp1(name);
        const auto m = ParseDsp1Message(d);
        ASSERT_TRUE(m);
        EXPECT_TRUE(m->header.flags & kDsp1FlagSealed);
        EXPECT_FALSE(m->xml);
        ASSERT_TRUE(m->sealed);
        EXPECT_EQ(m->rawHeader, Bytes(d.begin(), d.begin() + kDsp1HeaderSize));
        EXPECT_EQ(Bytes(m->sealed->begin(), m->sealed->begin() + kDsp1KeySize),
                  Dsp1("key_ephemeral_public"));
    }
}

// The peers' own signature check: the device datagrams verify; changed
// bytes, another key, keys of small order or non-canonical encoding and an
// S not below the group order do not.
TEST(Dsp1Framing, PeersCheckSignaturesAsTheVectorsSay) {
    for (const char* name : {"answer", "notify", "bye", "ack_ok", "answer_unknown_tlv"}) {
        // Verify returns the signer's public key, which must be the identity's key for each
        // datagram the device signs.
        const auto signer = Dsp1Identity::Verify(Dsp1(name));
        ASSERT_TRUE(signer) << name;
        EXPECT_EQ(Bytes(signer->begin(), signer->end()), Dsp1("key_identity_public")) << name;
    }
    for (const char* name :
         {"verify_bad_signature", "verify_bad_header", "verify_bad_document",
          "verify_other_identity", "verify_small_order_identity", "verify_small_order_two",
          "verify_small_order_four", "verify_small_order_eight", "verify_noncanonical_identity",
          "verify_noncanonical_zero_sign", "verify_noncanonical_four",
          "verify_noncanonical_two_sign", "verify_s_not_reduced"}) {
        // Each of these vectors must fail verification.
        EXPECT_FALSE(Dsp1Identity::Verify(Dsp1(name))) << name;
    }
}

class Dsp1Refused : public ::testing::TestWithParam<const char*> {};

// Each named vector must be refused by ParseDsp1Message.
TEST_P(Dsp1Refused, ByTheStructureChecks) {
    EXPECT_FALSE(ParseDsp1Message(Dsp1(GetParam())));
}

// Each instance is named after its vector, as in the WireMessages suite.
INSTANTIATE_TEST_SUITE_P(Vectors, Dsp1Refused,
                         ::testing::Values("bad_short_header", "bad_magic", "bad_version",
                                           "bad_type_zero", "bad_type_nine", "bad_length_long",
                                           "bad_length_short", "bad_length_huge", "bad_tlv_overrun",
                                           "bad_tlv_truncated_head", "bad_key_length",
                                           "bad_duplicate_t1", "bad_xml_empty", "bad_xml_nul",
                                           "bad_sealed_flag_without_t3", "bad_t3_without_flag",
                                           "bad_t3_too_short", "bad_t3_with_t1",
                                           "bad_t3_without_challenge"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace qyn::test
