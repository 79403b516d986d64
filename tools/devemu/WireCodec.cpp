/*
 * Converts between the emulated device's protocol structures and their little-endian byte layouts.
 * A message (16-byte header with command, status and payload length at offset 12) is wrapped in a
 * frame whose 8-byte header holds a marker and the body length. A long message is instead split
 * into fragment frames, whose length field holds kFragmentLength and whose real sizes sit in a
 * 24-byte fragment header. Log-in requests and answers, stream frame headers and tunnel requests
 * have fixed offsets here as well. The expected credential fields rebuild what a client would send
 * for a given greeting, so the device only needs a byte comparison.
 */
#include "devemu/WireCodec.h"

#include "devemu/EmuCrypto.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace devemu::wire {
namespace {

// Little-endian: v = 0x11223344 is written as 44 33 22 11.
void put(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
uint32_t get(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Copies at most N bytes and zero-fills the rest, so text of N bytes or more fills the field with
// no terminator.
template <size_t N>
std::array<uint8_t, N> textField(std::string_view text) {
    std::array<uint8_t, N> f{};
    std::memcpy(f.data(), text.data(), std::min(text.size(), N));
    return f;
}

// XORs only the first n bytes, with the key repeating every four bytes.
std::array<uint8_t, 32> xorField(std::array<uint8_t, 32> f, size_t n,
                                 const std::array<uint8_t, 4>& key) {
    for (size_t i = 0; i < n; ++i) f[i] ^= key[i % 4];
    return f;
}

bool xorScrambled(const Greeting& g) {
    return g.encryptType == kXorScrambler;
}

}  // namespace

// Grows the buffer with zero bytes when the offset lies past its end, so a header can be written
// into an empty vector.
void putU32(Bytes& out, size_t offset, uint32_t v) {
    if (out.size() < offset + 4) out.resize(offset + 4);
    put(out.data() + offset, v);
}
// A read past the end yields 0 instead of failing.
uint32_t getU32(std::span<const uint8_t> in, size_t offset) {
    return in.size() >= offset + 4 ? get(in.data() + offset) : 0;
}

// Bytes 20 to 23, 32 to 51 apart from the three nonce bytes, and 53 to 63 stay zero; only the
// nonce's low 24 bits go out.
std::array<uint8_t, kGreetingSize> encodeGreeting(const Greeting& g) {
    std::array<uint8_t, kGreetingSize> b{};
    put(&b[0], g.headFlag);
    put(&b[4], g.deviceType);
    put(&b[8], g.productType);
    put(&b[12], g.protocolVersion);
    put(&b[16], g.deviceValue);
    put(&b[24], g.encryptType);
    std::copy(g.encryptKey.begin(), g.encryptKey.end(), b.begin() + 28);
    b[44] = g.loginEncrypt;
    b[45] = static_cast<uint8_t>(g.loginNonce);
    b[46] = static_cast<uint8_t>(g.loginNonce >> 8);
    b[47] = static_cast<uint8_t>(g.loginNonce >> 16);
    b[52] = g.secureMode;
    return b;
}

Greeting decodeGreeting(std::span<const uint8_t, kGreetingSize> b) {
    Greeting g;
    g.headFlag = get(&b[0]);
    g.deviceType = get(&b[4]);
    g.productType = get(&b[8]);
    g.protocolVersion = get(&b[12]);
    g.deviceValue = get(&b[16]);
    g.encryptType = get(&b[24]);
    std::copy(b.begin() + 28, b.begin() + 32, g.encryptKey.begin());
    g.loginEncrypt = b[44];
    // The nonce comes back from three bytes, so a decoded value never exceeds 0xFFFFFF.
    g.loginNonce = b[45] | b[46] << 8 | b[47] << 16;
    g.secureMode = b[52];
    return g;
}

// Bytes 8 to 11 of the header stay zero.
Bytes encodeMessage(uint32_t command, uint32_t status, std::span<const uint8_t> payload) {
    Bytes m(kMessageHeaderSize + payload.size());
    put(&m[0], command);
    put(&m[4], status);
    put(&m[12], static_cast<uint32_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), m.begin() + kMessageHeaderSize);
    return m;
}

std::optional<Message> decodeMessage(std::span<const uint8_t> body) {
    if (body.size() < kMessageHeaderSize) return std::nullopt;
    uint32_t len = get(&body[12]);
    // Extra trailing bytes and a truncated payload are both rejected: a 20-byte body is accepted
    // only with a length field of 4.
    if (len != body.size() - kMessageHeaderSize) return std::nullopt;
    Message m;
    m.command = get(&body[0]);
    m.status = get(&body[4]);
    m.payload.assign(body.begin() + kMessageHeaderSize, body.end());
    return m;
}

// The frame header is the four-byte marker followed by the body length; an empty body gives the
// 8-byte keep-alive.
Bytes frame(std::span<const uint8_t> body) {
    Bytes f(kFrameHeaderSize + body.size());
    std::memcpy(f.data(), "1111", 4);
    put(&f[4], static_cast<uint32_t>(body.size()));
    std::copy(body.begin(), body.end(), f.begin() + kFrameHeaderSize);
    return f;
}

Bytes keepaliveFrame() {
    return frame({});
}

Bytes fragmentFrame(const Fragment& fr, std::span<const uint8_t> data) {
    Bytes f(kFrameHeaderSize + kFragmentHeaderSize + data.size());
    std::memcpy(f.data(), "1111", 4);
    // The frame length field carries kFragmentLength as a tag, and the real data size goes into
    // the fragment header at +16.
    put(&f[4], kFragmentLength);
    uint8_t* h = f.data() + kFrameHeaderSize;
    put(h + 0, fr.messageId);
    put(h + 4, fr.count);
    put(h + 8, fr.total);
    put(h + 12, fr.index);
    put(h + 16, static_cast<uint32_t>(data.size()));
    put(h + 20, fr.slot);
    std::copy(data.begin(), data.end(), f.begin() + kFrameHeaderSize + kFragmentHeaderSize);
    return f;
}

std::vector<Bytes> fragmentMessage(uint32_t messageId, uint32_t slot,
                                   std::span<const uint8_t> message, size_t chunk) {
    std::vector<Bytes> out;
    // A chunk of 0 would divide by zero below, so it is raised to 1.
    if (chunk == 0) chunk = 1;
    // Rounds up: a 10-byte message with chunk 4 gives count 3, with fragments of 4, 4 and 2 bytes
    // indexed 1 to 3, each carrying total 10. An empty message gives no fragments at all.
    const uint32_t count = static_cast<uint32_t>((message.size() + chunk - 1) / chunk);
    for (uint32_t i = 0; i < count; ++i) {
        size_t off = i * chunk;
        size_t n = std::min(chunk, message.size() - off);
        Fragment f{messageId, count, static_cast<uint32_t>(message.size()), i + 1, slot};
        out.push_back(fragmentFrame(f, message.subspan(off, n)));
    }
    return out;
}

std::optional<LoginRequest> decodeLogin(std::span<const uint8_t> p) {
    // Only an exact 116-byte payload is read: user at 4, password at 36, random at 68, MAC at 104
    // and the flag in bit 0 of byte 111. Every other byte is ignored.
    if (p.size() != kLoginSize) return std::nullopt;
    LoginRequest r;
    std::copy(p.begin() + 4, p.begin() + 36, r.user.begin());
    std::copy(p.begin() + 36, p.begin() + 68, r.password.begin());
    r.random = get(&p[68]);
    std::copy(p.begin() + 104, p.begin() + 110, r.mac.begin());
    r.upgradeFlag = (p[111] & 1) != 0;
    return r;
}

Bytes encodeLogin(const LoginRequest& r) {
    // Mirrors decodeLogin's offsets and leaves all other bytes zero.
    Bytes p(kLoginSize, 0);
    std::copy(r.user.begin(), r.user.end(), p.begin() + 4);
    std::copy(r.password.begin(), r.password.end(), p.begin() + 36);
    put(&p[68], r.random);
    std::copy(r.mac.begin(), r.mac.end(), p.begin() + 104);
    p[111] = r.upgradeFlag ? 1 : 0;
    return p;
}

std::optional<DvrLoginRequest> decodeDvrLogin(std::span<const uint8_t> p) {
    // Needs exactly 120 bytes: 36-byte user at 8, password at 44, MAC at 108.
    if (p.size() != kDvrLoginSize) return std::nullopt;
    DvrLoginRequest r;
    std::copy(p.begin() + 8, p.begin() + 44, r.user.begin());
    std::copy(p.begin() + 44, p.begin() + 80, r.password.begin());
    std::copy(p.begin() + 108, p.begin() + 114, r.mac.begin());
    return r;
}

Bytes encodeLoginAnswer(const LoginAnswerInfo& a) {
    // 100 bytes, with channels at 0x00, the audio bytes at 0x22 and 0x23, the audio value at 0x24,
    // the version word at 0x2C and the MAC at 0x34.
    Bytes p(kLoginAnswerSize, 0);
    put(&p[0x00], a.channels);
    p[0x22] = a.audioByte22;
    p[0x23] = a.audioByte23;
    put(&p[0x24], a.audioValue);
    put(&p[0x2C], a.softwareVersion);
    std::copy(a.mac.begin(), a.mac.end(), p.begin() + 0x34);
    return p;
}

std::array<uint8_t, 32> expectedUserField(const Greeting& g, std::string_view user) {
    auto f = textField<32>(user);
    // With any nonzero encrypt type, only the scrambler type alters the field; other types leave
    // plain text. The XOR covers the text plus its terminator, up to 32 bytes, so for "admin" six
    // bytes change.
    if (g.encryptType != 0) {
        if (xorScrambled(g)) f = xorField(f, std::min<size_t>(user.size() + 1, 32), g.encryptKey);
        return f;
    }
    // Mode 2 XORs only the nonzero bytes with the nonce's decimal digits in turn; nonce 1234 uses
    // "1234", so byte 5 meets '2'.
    if (g.secureMode == 2) {
        char nonce[16];
        int n = std::snprintf(nonce, sizeof nonce, "%u", g.loginNonce);
        for (size_t i = 0; i < f.size(); ++i)
            if (f[i] != 0) f[i] ^= static_cast<uint8_t>(nonce[i % static_cast<size_t>(n)]);
    }
    return f;
}

std::array<uint8_t, 32> expectedPasswordField(const Greeting& g, std::string_view password) {
    auto f = textField<32>(password);
    // Unlike the user field, the scrambled password XORs all 32 bytes, padding included.
    if (g.encryptType != 0) return xorScrambled(g) ? xorField(f, 32, g.encryptKey) : f;
    if (g.secureMode != 0) {
        // The password is cut at its first zero byte and at 32 characters; find returns npos when
        // there is none, so min picks 32.
        auto pw = password.substr(0, std::min<size_t>(password.find('\0'), 32));
        // The digest mode takes the upper-case hex MD5 of the password, appends the nonce as eight
        // zero-padded digits (42 gives "00000042") and hashes that with SHA-1. The 20 digest bytes
        // fill the field, and the last 12 bytes stay zero.
        std::string text =
            crypto::hexUpper(crypto::md5({reinterpret_cast<const uint8_t*>(pw.data()), pw.size()}));
        char nonce[16];
        std::snprintf(nonce, sizeof nonce, "%08d", static_cast<int>(g.loginNonce));
        text += nonce;
        auto d = crypto::sha1({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
        f.fill(0);
        std::copy(d.begin(), d.end(), f.begin());
    }
    return f;
}

std::array<uint8_t, 36> expectedDvrField(const Greeting& g, std::string_view text, bool isUser) {
    std::array<uint8_t, 36> f{};
    std::memcpy(f.data(), text.data(), std::min<size_t>(text.size(), 36));
    // Scrambling applies only up to protocol version 3 and only for the scrambler type. The user
    // covers its text plus terminator (36 bytes at most), and the password covers all 36 bytes.
    if (g.protocolVersion > 3 || !xorScrambled(g)) return f;
    size_t n = isUser ? std::min<size_t>(text.size() + 1, 36) : 36;
    for (size_t i = 0; i < n; ++i) f[i] ^= g.encryptKey[i % 4];
    return f;
}

bool passwordMatches(const Greeting& g, const std::array<uint8_t, 32>& field,
                     std::string_view password) {
    auto want = expectedPasswordField(g, password);
    // In the digest mode only the 20 SHA-1 bytes are defined, so the zero tail is not compared.
    size_t n = (g.encryptType == 0 && g.secureMode != 0) ? 20 : 32;
    return std::equal(want.begin(), want.begin() + static_cast<long>(n), field.begin());
}

std::string nonceKeyText(uint32_t nonce) {
    char buf[32];
    // Nonce 42 gives "0000000000000042", 16 characters.
    std::snprintf(buf, sizeof buf, "%016d", static_cast<int>(nonce));
    return buf;
}

// Both directions derive the AES-ECB key from the same text, so decrypting with the same key text
// undoes cmdEncrypt.
Bytes cmdEncrypt(std::span<const uint8_t> data, std::string_view keyText) {
    return crypto::aesEcb(true, data, crypto::cmdKeyFromText(keyText));
}
Bytes cmdDecrypt(std::span<const uint8_t> data, std::string_view keyText) {
    return crypto::aesEcb(false, data, crypto::cmdKeyFromText(keyText));
}

Bytes encodeStreamHeader(const StreamHeader& h) {
    // Bytes 4 to 7 and 36 to 39 stay zero; the 64-bit timestamp is split into a low word at 16 and
    // a high word at 20.
    Bytes b(kStreamHeaderSize, 0);
    b[0] = h.kind;
    b[1] = h.codec;
    b[2] = h.streamValue;
    b[3] = h.keyFrame;
    put(&b[8], h.width);
    put(&b[12], h.height);
    put(&b[16], static_cast<uint32_t>(h.timestampUs));
    put(&b[20], static_cast<uint32_t>(h.timestampUs >> 32));
    put(&b[24], h.valueA);
    put(&b[28], h.valueB);
    put(&b[32], h.dataLength);
    return b;
}

std::optional<StreamHeader> decodeStreamHeader(std::span<const uint8_t> b) {
    // Longer input is accepted, and only its first 40 bytes are read.
    if (b.size() < kStreamHeaderSize) return std::nullopt;
    StreamHeader h;
    h.kind = b[0];
    h.codec = b[1];
    h.streamValue = b[2];
    h.keyFrame = b[3];
    h.width = get(&b[8]);
    h.height = get(&b[12]);
    h.timestampUs = uint64_t{get(&b[16])} | uint64_t{get(&b[20])} << 32;
    h.valueA = get(&b[24]);
    h.valueB = get(&b[28]);
    h.dataLength = get(&b[32]);
    return h;
}

std::string tunnelAnswerText(int status, std::string_view body) {
    // Any status other than the four listed gets the reason "Error".
    const char* reason = status == 200   ? "OK"
                         : status == 400 ? "Bad Request"
                         : status == 401 ? "Unauthorized"
                         : status == 404 ? "Not Found"
                                         : "Error";
    std::string s = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    // Content-Length counts body bytes, so status 404 with an empty body ends in "Content-Length:
    // 0" and the blank line.
    s += "Content-Type: application/xml\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n";
    s += body;
    return s;
}

std::optional<TunnelRequest> decodeTunnelRequest(std::span<const uint8_t> p) {
    if (p.size() < 64) return std::nullopt;
    TunnelRequest r;
    // The API name ends at the first zero byte within the first 64 bytes, or takes all 64 when
    // there is none; an empty name fails.
    auto nameEnd = std::find(p.begin(), p.begin() + 64, uint8_t{0});
    r.api.assign(p.begin(), nameEnd);
    if (r.api.empty()) return std::nullopt;
    // The body runs from byte 64 to the first zero byte, or to the end of the input.
    auto bodyEnd = std::find(p.begin() + 64, p.end(), uint8_t{0});
    r.body.assign(p.begin() + 64, bodyEnd);
    return r;
}

uint32_t versionWord(std::string_view text) {
    uint32_t parts[4] = {0, 0, 0, 0};
    size_t i = 0;
    for (char c : text) {
        if (c == '.') {
            if (++i == 4) break;
        } else if (c >= '0' && c <= '9') {
            parts[i] = std::min<uint32_t>(parts[i] * 10 + static_cast<uint32_t>(c - '0'), 255);
        }
    }
    return parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3];
}

}  // namespace devemu::wire
