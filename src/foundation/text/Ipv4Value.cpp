/*
 * Parses dotted IPv4 text by hand, part by part, shifting each part into the result. The
 * QStringView form narrows ASCII text into a fixed buffer and reuses the same parser.
 */
#include "foundation/text/Ipv4Value.h"

#include <array>

namespace qyn {

std::optional<std::uint32_t> ipv4Value(std::string_view text) {
    std::uint32_t value = 0;
    std::size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.') return std::nullopt;
            ++i;
        }
        unsigned number = 0;
        int digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            // A fourth digit fails at once, so "0255" is refused and number never exceeds 999.
            if (++digits > 3) return std::nullopt;
            number = number * 10 + static_cast<unsigned>(text[i] - '0');
            ++i;
        }
        if (digits == 0 || number > 255) return std::nullopt;
        // Each part shifts the earlier ones up 8 bits: parts 10, 0, 0, 255 build 0x0A0000FF.
        value = (value << 8) | number;
    }
    if (i != text.size()) return std::nullopt;
    return value;
}

std::optional<std::uint32_t> ipv4Value(QStringView text) {
    // The longest address is 15 characters; anything else outside ASCII
    // cannot be one.
    std::array<char, 15> narrow{};
    if (text.size() > static_cast<qsizetype>(narrow.size())) return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // Any character above ASCII rejects the text before it is narrowed.
        if (c > 0x7f) return std::nullopt;
        narrow[static_cast<std::size_t>(i)] = static_cast<char>(c);
    }
    return ipv4Value(std::string_view(narrow.data(), static_cast<std::size_t>(text.size())));
}

}  // namespace qyn
