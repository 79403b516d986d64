// Base64 into a caller's buffer, with optional CR LF line breaks (HTTP Basic
// credentials and the password texts of the configuration requests).
#pragma once

#include <cstdint>
#include <span>

class CBase64Encoder {
public:
    CBase64Encoder() = default;
    ~CBase64Encoder() = default;

    // Writes the Base64 text of in and a terminating zero into out; returns the
    // number of characters without the terminator, or -1 (nothing written) when
    // out cannot hold them.
    [[nodiscard]] int Encode(std::span<const uint8_t> in, std::span<char> out) const;

    // Characters per line before a CR LF; the default never breaks.
    void SetLineLength(int length) { m_lineLength = length; }

private:
    int m_lineLength = 0x7FFFFFFF;
};
