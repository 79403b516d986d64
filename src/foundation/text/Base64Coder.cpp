/*
 * Serves callers that work with fixed buffers they own: Decode filters and re-pads text before
 * handing it to the qyn:: core, Encode converts a zero-terminated buffer in place, and
 * Utf8ToReferences appends UTF-8 as numeric references. Each builds its result in a std::string
 * first and copies it into the buffer only once it is known to fit. A failure therefore leaves the
 * buffer untouched.
 */
#include "foundation/text/Base64Coder.h"

#include <cstring>
#include <string>

#include "foundation/text/Base64.h"

namespace {

bool InAlphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

}  // namespace

int CBase64Coder::Decode(std::string_view text, std::span<uint8_t> out) const {
    std::string clean;
    clean.reserve(text.size());
    for (const char c : text) {
        // Anything after the first '=' is ignored, Base64 characters included.
        if (c == '=') break;
        if (InAlphabet(c)) clean.push_back(c);
    }
    // A single character left over carries no whole byte.
    if (clean.size() % 4 == 1) clean.pop_back();
    while (clean.size() % 4 != 0) clean.push_back('=');

    // The text was re-padded to a multiple of four so that the filter accepts it: five clean
    // characters lose the fifth, and six gain two "=".
    const auto bytes = qyn::Base64Decode(clean, false);
    // The buffer needs room for the bytes plus a zero, and the count must fit the int result.
    if (!bytes || bytes->size() + 1 > out.size() || bytes->size() > 0x7FFFFFFF) return -1;
    if (!bytes->empty()) std::memcpy(out.data(), bytes->data(), bytes->size());
    out[bytes->size()] = 0;
    return static_cast<int>(bytes->size());
}

bool CBase64Coder::Encode(std::span<char> buffer) const {
    // The input ends at the first zero in the buffer; the encoded text then overwrites it from the
    // start.
    const void* end = std::memchr(buffer.data(), 0, buffer.size());
    if (end == nullptr) return false;
    const auto len = static_cast<size_t>(static_cast<const char*>(end) - buffer.data());
    const std::string text =
        qyn::Base64Encode(std::span(reinterpret_cast<const uint8_t*>(buffer.data()), len), false);
    if (text.size() + 1 > buffer.size()) return false;
    std::memcpy(buffer.data(), text.data(), text.size());
    buffer[text.size()] = '\0';
    return true;
}

// Bytes C3 A9 give (0xC3 & 0x1F) << 6 | (0xA9 & 0x3F) = 3 << 6 | 41 = 233. With prefix "&#" and
// suffix ";" that character becomes "&#233;".
char* CBase64Coder::Utf8ToReferences(std::span<char> out, std::string_view utf8,
                                     std::string_view prefix, std::string_view suffix) const {
    const void* end = std::memchr(out.data(), 0, out.size());
    if (end == nullptr) return nullptr;
    std::string result(out.data(), static_cast<size_t>(static_cast<const char*>(end) - out.data()));

    size_t i = 0;
    while (i < utf8.size() && utf8[i] != '\0') {
        const auto lead = static_cast<uint8_t>(utf8[i]);
        if (lead < 0x80) {
            result.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        if (lead < 0xC0) {  // a stray continuation byte
            ++i;
            continue;
        }
        size_t length;
        uint32_t code;
        // The lead byte fixes the sequence length and supplies the top bits of the code point;
        // each following byte adds its low six bits.
        if (lead < 0xE0) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead < 0xF0) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead < 0xF8) {
            length = 4;
            code = lead & 0x07;
        } else if (lead < 0xFC) {
            length = 5;
            code = lead & 0x03;
        } else {
            length = 6;
            code = lead & 0x01;
        }
        size_t k = 1;
        for (; k < length; ++k) {
            if (i + k >= utf8.size() || utf8[i + k] == '\0') break;
            code = (code << 6) | (static_cast<uint8_t>(utf8[i + k]) & 0x3F);
        }
        if (k < length) break;  // the text ends inside the sequence
        result.append(prefix);
        result.append(std::to_string(code));
        result.append(suffix);
        i += length;
    }

    // The whole result, including the text that was already in out, must fit with its zero.
    if (result.size() + 1 > out.size()) return nullptr;
    std::memcpy(out.data(), result.data(), result.size());
    out[result.size()] = '\0';
    return out.data();
}
