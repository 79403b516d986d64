// Bytes of the device-search protocol as a device reads and writes them:
// the 32-byte header, the TLV body and the sealed document.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace devemu::dsp1 {

using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;

constexpr size_t kHeaderSize = 32;
constexpr size_t kMaxBody = 60 * 1024;
constexpr uint16_t kFlagSealed = 1;

enum Type : uint8_t {
    kProbe = 1,
    kAnswer = 2,
    kNotify = 3,
    kBye = 4,
    kSetCfg = 5,
    kRestore = 6,
    kActivate = 7,
    kAck = 8,
};
enum Tlv : uint16_t {
    kTlvXml = 1,
    kTlvPublicKey = 2,
    kTlvSealed = 3,
    kTlvIdentity = 4,   // Ed25519 public key of the device's identity
    kTlvSignature = 5,  // last: signs the header and every TLV before it
    kTlvFreshness = 6,  // u32 boot number, u32 sequence: in ANSWER, NOTIFY and BYE
    kTlvAckProof = 7,   // an ACK's HMAC-SHA256 under its request's ACK key
};

// A request's sealed plaintext starts with its challenge.
constexpr size_t kChallengeSize = 16;
using AckKey = std::array<uint8_t, 32>;

struct Header {
    uint8_t version = 1;
    uint8_t type = 0;
    uint16_t flags = 0;
    uint32_t requestId = 0;
    Mac mac{};
    uint32_t bodyLength = 0;
    int32_t result = 0;
};

struct Datagram {
    Header header;
    Bytes body;
};

std::array<uint8_t, kHeaderSize> encodeHeader(const Header& h);
Bytes encodeDatagram(Header h, std::span<const uint8_t> body);
// Checks magic, version, and the declared body length against the bytes.
std::optional<Datagram> decodeDatagram(std::span<const uint8_t> bytes);

// What a device sends (ANSWER, NOTIFY, BYE, ACK): body, then T4 with the
// identity's public key, for an ACK to a request it opened T7 (HMAC-SHA256
// under the request's ACK key over the header, with the final body length,
// and every byte before T7), and last T5, the Ed25519 signature over the
// header and every byte of the body before T5.
std::optional<Bytes> encodeSigned(Header h, std::span<const uint8_t> body,
                                  const std::array<uint8_t, 32>& identityPrivate,
                                  const std::array<uint8_t, 32>& identityPublic,
                                  const AckKey* ackKey = nullptr);
// Whether an ACK carries a T7 that holds under the key (the sender's side).
bool verifyAckProof(std::span<const uint8_t> datagram, const AckKey& ackKey);
// The T4 key of a datagram whose last TLV is a T5 that verifies under it;
// none for a key of small order or not canonically encoded, or an S not
// below the group order.
std::optional<std::array<uint8_t, 32>> verifySigned(std::span<const uint8_t> datagram);

// T6: which start of the device (its boot number) and which of the datagrams
// it signed since (1 for the first).
Bytes encodeFreshness(uint32_t boot, uint32_t sequence);

struct TlvItem {
    uint16_t type = 0;
    Bytes value;
};
Bytes encodeTlv(uint16_t type, std::span<const uint8_t> value);
std::optional<std::vector<TlvItem>> decodeTlvs(std::span<const uint8_t> body);

// Sealed document: ephemeral key (32), nonce (12), ciphertext with tag (16).
// The associated data is the datagram's header with the final body length.
std::optional<Bytes> seal(std::span<const uint8_t> plain, std::span<const uint8_t, 32> devicePublic,
                          std::span<const uint8_t, kHeaderSize> header);
std::optional<Bytes> unseal(std::span<const uint8_t> sealed,
                            const std::array<uint8_t, 32>& devicePrivate,
                            const std::array<uint8_t, 32>& devicePublic,
                            std::span<const uint8_t, kHeaderSize> header);
// The key a request's ACK is proved with: HKDF-SHA256 over the seal's X25519
// secret, salt = the request's challenge, info "dsp1-ack".
std::optional<AckKey> ackKeyOf(std::span<const uint8_t, 32> sharedSecret,
                               std::span<const uint8_t> challenge);
// A sealed request (SETCFG, RESTORE, ACTIVATE) opened: its plaintext is the
// challenge, then the document (none for a RESTORE).
struct OpenedRequest {
    std::array<uint8_t, kChallengeSize> challenge{};
    std::string document;
    AckKey ackKey{};
};
std::optional<OpenedRequest> openRequest(std::span<const uint8_t> sealed,
                                         const std::array<uint8_t, 32>& devicePrivate,
                                         const std::array<uint8_t, 32>& devicePublic,
                                         std::span<const uint8_t, kHeaderSize> header);
// Seals with a given ephemeral private key and nonce (for fixed vectors).
std::optional<Bytes> sealWith(std::span<const uint8_t> plain,
                              std::span<const uint8_t, 32> devicePublic,
                              std::span<const uint8_t, kHeaderSize> header,
                              const std::array<uint8_t, 32>& ephemeralPrivate,
                              std::span<const uint8_t, 12> nonce);

std::string macText(const Mac& mac);
std::optional<Mac> parseMac(std::string_view text);

}  // namespace devemu::dsp1
