// A Base64 decoder that tolerates foreign characters, an in-place encoder and
// a UTF-8 to character-reference converter.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

class CBase64Coder {
public:
    CBase64Coder() = default;
    virtual ~CBase64Coder() = default;

    // Decodes text, skipping characters outside the alphabet and ending at the
    // first "="; a last group of 2 or 3 characters gives its whole bytes.
    // Writes the bytes and a terminating zero; returns their number, or -1
    // (nothing written) when out cannot hold them and the terminator.
    [[nodiscard]] int Decode(std::string_view text, std::span<uint8_t> out) const;

    // Replaces the zero-terminated text in buffer with its Base64 form; false
    // (buffer unchanged) when the buffer holds no terminator or is too small.
    [[nodiscard]] bool Encode(std::span<char> buffer) const;

    // Appends utf8 to the zero-terminated text in out: ASCII as it is, every
    // other character as prefix, its code point in decimal, and suffix. The
    // text ends at its end or at a zero byte, also inside a sequence. Returns
    // out's start, or nullptr (out unchanged) when the result does not fit.
    char* Utf8ToReferences(std::span<char> out, std::string_view utf8, std::string_view prefix,
                           std::string_view suffix) const;
};
