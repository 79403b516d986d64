/*
 * Computes MD5 in its own code, SHA-1 through the cipher library's one-shot digest, and CRC-32
 * with a table built at compile time. An MD5 context goes through Md5Init, any number of Md5Update
 * calls and then one Md5Final, in that order. The one-shot helpers run that sequence and wipe the
 * context and the digest afterwards. Each pointer-and-length form treats a null pointer as no
 * bytes.
 */
#include "foundation/crypto/Digests.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr uint32_t kInitialState[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

// Per-round shift amounts and sine-derived constants of MD5.
constexpr uint32_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Callers pass only shift amounts from 4 to 23, so the right shift by 32 - n never reaches 32.
constexpr uint32_t Rotl(uint32_t x, uint32_t n) {
    return (x << n) | (x >> (32 - n));
}

void Md5Block(uint32_t state[4], const uint8_t block[64]) {
    uint32_t m[16];
    // Message words are read little-endian: the bytes 01 02 03 04 form the word 0x04030201.
    for (int i = 0; i < 16; ++i) {
        m[i] = uint32_t(block[i * 4]) | uint32_t(block[i * 4 + 1]) << 8 |
               uint32_t(block[i * 4 + 2]) << 16 | uint32_t(block[i * 4 + 3]) << 24;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    // Four rounds of 16 steps, each with its own mixing function and word order. For example, step
    // 17 of the second round uses word (5*17+1)%16 = 6.
    for (uint32_t i = 0; i < 64; ++i) {
        uint32_t f;
        uint32_t g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // Rotates the four words: the old d becomes the new a, and only b takes the mixed value.
        const uint32_t next = d;
        d = c;
        c = b;
        b = b + Rotl(a + f + kSine[i] + m[g], kShift[i]);
        a = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    OPENSSL_cleanse(m, sizeof m);
}

void ToHex(const uint8_t* bytes, size_t n, bool lower, char* out) {
    const char* digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
}

constexpr std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        // Each entry is its byte run through eight steps of reflected division by the polynomial.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

// Built at compile time, so that no thread ever fills it.
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

std::span<const uint8_t> AsBytes(const void* data, size_t len) {
    // A null pointer gives an empty span whatever the length, so callers may pass (nullptr, n).
    return {static_cast<const uint8_t*>(data), data == nullptr ? 0 : len};
}

}  // namespace

void Md5Init(Md5Context& ctx) {
    ctx.count[0] = 0;
    ctx.count[1] = 0;
    std::memcpy(ctx.state, kInitialState, sizeof ctx.state);
}

void Md5Update(Md5Context& ctx, std::span<const uint8_t> data) {
    if (data.empty()) return;
    // Bytes already waiting in the buffer, which is the byte count modulo 64, read from the low
    // bit word. For example, 80 bits so far gives 10.
    size_t used = (ctx.count[0] >> 3) & 0x3F;
    // MD5 counts the message length modulo 2^64 bits, so this sum may wrap.
    const uint64_t bits = (uint64_t(ctx.count[1]) << 32 | ctx.count[0]) + uint64_t(data.size()) * 8;
    ctx.count[0] = static_cast<uint32_t>(bits);
    ctx.count[1] = static_cast<uint32_t>(bits >> 32);

    size_t i = 0;
    if (used > 0) {
        const size_t take = std::min(data.size(), 64 - used);
        std::memcpy(ctx.buffer + used, data.data(), take);
        i = take;
        used += take;
        // Still short of a block: the bytes wait in the buffer for the next call.
        if (used < 64) return;
        Md5Block(ctx.state, ctx.buffer);
    }
    for (; i + 64 <= data.size(); i += 64) Md5Block(ctx.state, data.data() + i);
    // The tail of fewer than 64 bytes starts the next block in the buffer.
    if (i < data.size()) std::memcpy(ctx.buffer, data.data() + i, data.size() - i);
}

void Md5Update(Md5Context& ctx, const void* data, size_t len) {
    Md5Update(ctx, AsBytes(data, len));
}

void Md5Final(Md5Context& ctx) {
    // The length is captured before padding, since the two Md5Update calls below add to the count.
    uint8_t length[8];
    for (int i = 0; i < 4; ++i) {
        length[i] = static_cast<uint8_t>(ctx.count[0] >> (8 * i));
        length[4 + i] = static_cast<uint8_t>(ctx.count[1] >> (8 * i));
    }
    // 0x80, zeros up to 56 bytes into a block, then the bit count.
    static constexpr uint8_t kPadding[64] = {0x80};
    const size_t used = (ctx.count[0] >> 3) & 0x3F;
    // Brings the length to 56 modulo 64 so that the 8 count bytes end a block. For example, 50
    // bytes used need 6 bytes of padding, and 60 used need 60.
    const size_t padLen = used < 56 ? 56 - used : 120 - used;
    Md5Update(ctx, std::span(kPadding, padLen));
    Md5Update(ctx, std::span<const uint8_t>(length, 8));
    // The state words are written out little-endian, like the message words.
    for (int i = 0; i < 4; ++i) {
        for (int k = 0; k < 4; ++k) {
            ctx.digest[4 * i + k] = static_cast<uint8_t>(ctx.state[i] >> (8 * k));
        }
    }
}

bool Md5Digest(std::span<const uint8_t> data, std::span<uint8_t, 16> digest) {
    Md5Context ctx;
    Md5Init(ctx);
    Md5Update(ctx, data);
    Md5Final(ctx);
    std::memcpy(digest.data(), ctx.digest, 16);
    // The context held the message's last partial block, so it is wiped.
    OPENSSL_cleanse(&ctx, sizeof ctx);
    return true;
}

std::string& Md5DigestToHex(std::string& out, std::span<const uint8_t, 16> digest, bool lower) {
    // Sized to 32 before ToHex writes into it, since ToHex adds no terminator.
    out.assign(32, '0');
    ToHex(digest.data(), 16, lower, out.data());
    return out;
}

std::string& GetMd5Hex(std::string& out, std::span<const uint8_t> data, bool lower) {
    uint8_t digest[16];
    Md5Digest(data, digest);
    Md5DigestToHex(out, digest, lower);
    OPENSSL_cleanse(digest, sizeof digest);
    return out;
}

std::string& GetMd5Hex(std::string& out, const void* data, size_t len, bool lower) {
    return GetMd5Hex(out, AsBytes(data, len), lower);
}

bool CalcMd5Hex(std::span<const uint8_t> data, std::span<char> out, bool upper) {
    if (out.size() < 33) return false;
    uint8_t digest[16];
    Md5Digest(data, digest);
    // The flag is inverted here because ToHex takes a lower-case flag.
    ToHex(digest, 16, !upper, out.data());
    out[32] = '\0';
    OPENSSL_cleanse(digest, sizeof digest);
    return true;
}

bool CalcMd5Hex(const void* data, size_t len, std::span<char> out, bool upper) {
    return CalcMd5Hex(AsBytes(data, len), out, upper);
}

void Sha1Digest(std::span<const uint8_t> data, std::span<uint8_t, 20> digest) {
    unsigned int n = 0;
    // With the built-in SHA-1 this fails only when memory runs out; the
    // digest is then all zeros rather than stale bytes.
    if (EVP_Digest(data.data(), data.size(), digest.data(), &n, EVP_sha1(), nullptr) != 1 ||
        n != 20) {
        std::memset(digest.data(), 0, 20);
        ERR_clear_error();
    }
}

void Sha1Digest(const void* data, size_t len, std::span<uint8_t, 20> digest) {
    Sha1Digest(AsBytes(data, len), digest);
}

uint32_t Crc32(uint32_t start, std::span<const uint8_t> data) {
    // Inverting on entry and exit lets a result serve as the next start: Crc32(Crc32(0, a), b)
    // equals the CRC of a followed by b.
    uint32_t c = ~start;
    for (const uint8_t b : data) c = kCrcTable[(c ^ b) & 0xFF] ^ (c >> 8);
    return ~c;
}

uint32_t Crc32(uint32_t start, const void* data, size_t len) {
    return Crc32(start, AsBytes(data, len));
}
