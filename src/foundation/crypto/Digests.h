// MD5 (with an incremental context), SHA-1 and CRC-32 of byte buffers, and MD5
// as hexadecimal text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

struct Md5Context {
    uint32_t count[2];  // bits so far, low word first
    uint32_t state[4];
    uint8_t buffer[64];  // the started block
    uint8_t digest[16];  // written by Md5Final
};

void Md5Init(Md5Context& ctx);
void Md5Update(Md5Context& ctx, std::span<const uint8_t> data);
void Md5Update(Md5Context& ctx, const void* data, size_t len);
// Pads the message and leaves the digest in ctx.digest.
void Md5Final(Md5Context& ctx);

// Always true.
bool Md5Digest(std::span<const uint8_t> data, std::span<uint8_t, 16> digest);

// Two digits per byte; lower case when lower is true, capitals otherwise.
// Replaces and returns out.
std::string& Md5DigestToHex(std::string& out, std::span<const uint8_t, 16> digest, bool lower);

// MD5 text of the bytes: lower case when lower is true, capitals otherwise.
std::string& GetMd5Hex(std::string& out, std::span<const uint8_t> data, bool lower);
std::string& GetMd5Hex(std::string& out, const void* data, size_t len, bool lower);

// Writes the 32 digits and a terminating zero into out (at least 33
// characters); note the flag's sense: capitals when upper is true. False, with
// nothing written, when out is too small.
[[nodiscard]] bool CalcMd5Hex(std::span<const uint8_t> data, std::span<char> out, bool upper);
[[nodiscard]] bool CalcMd5Hex(const void* data, size_t len, std::span<char> out, bool upper);

void Sha1Digest(std::span<const uint8_t> data, std::span<uint8_t, 20> digest);
void Sha1Digest(const void* data, size_t len, std::span<uint8_t, 20> digest);

// CRC-32 (reflected, polynomial 0xEDB88320); a start value of 0 gives the
// standard CRC of the bytes, and a previous result continues it.
uint32_t Crc32(uint32_t start, std::span<const uint8_t> data);
uint32_t Crc32(uint32_t start, const void* data, size_t len);
