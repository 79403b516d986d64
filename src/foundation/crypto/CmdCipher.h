// The cipher of the binary protocol's command data: AES-128 in ECB mode with
// zero padding, keyed by a hexadecimal key text that the protocol client forms
// from the device's greeting.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

class CCmdCipher {
public:
    // Enciphers data. A length that is a multiple of 16 is enciphered in place:
    // out views data and the result is false. Otherwise newBuffer receives a
    // copy zero-padded to the next multiple of 16, enciphered; out views it and
    // the result is true. Should the cipher library fail, out is empty and no
    // plain text is left in it.
    bool EncryptCmdData(std::span<uint8_t> data, std::string_view keyText,
                        std::unique_ptr<uint8_t[]>& newBuffer, std::span<uint8_t>& out) const;

    // Deciphers with the same buffer rule. The plain text keeps the zero bytes
    // that padded it; it carries no check, so a wrong key gives wrong text.
    bool DecryptCmdData(std::span<uint8_t> data, std::string_view keyText,
                        std::unique_ptr<uint8_t[]>& newBuffer, std::span<uint8_t>& out) const;

    // Deciphers a copy of data and returns the text up to its first zero byte,
    // never beyond the deciphered length.
    std::string DecryptCmdText(std::span<const uint8_t> data, std::string_view keyText) const;
};

// The process-wide cipher.
CCmdCipher& GetCmdCipher();

// Two capital hexadecimal digits per byte and a terminating zero into out;
// returns the number of bytes written out, or -1 (nothing written) when out
// cannot hold them.
[[nodiscard]] int BytesToHexText(std::span<const uint8_t> bytes, std::span<char> out);
