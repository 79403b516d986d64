/*
 * Converts between UTF-8 and UTF-32 one code point at a time. DecodeOne reads one sequence and
 * turns a bad one into U+FFFD; EncodeOne writes one code point. The Decode and Encode templates
 * run these over a whole text to build a wide, char32 or byte string. Utf8Boundary finds where a
 * byte cut may fall without splitting a character.
 */
#include "foundation/text/Utf8.h"

#include <cstdint>

namespace qyn {
namespace {

// Decodes one code point at text[pos]; advances pos past it, or past the
// maximal invalid subpart when the sequence is bad.
char32_t DecodeOne(std::string_view text, size_t& pos) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    size_t need;
    char32_t cp;
    // Only the first continuation byte gets a narrowed range; that alone rejects overlong forms,
    // surrogates and values above U+10FFFF before any value is built.
    uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        ++pos;
        return kReplacementChar;
    }
    ++pos;
    for (size_t i = 0; i < need; ++i) {
        // A sequence cut off by the end of the text gives one U+FFFD, with pos left at the end so
        // the caller's loop stops.
        if (pos >= text.size()) return kReplacementChar;
        const uint8_t b = byte(pos);
        const uint8_t min = i == 0 ? lo : 0x80;
        const uint8_t max = i == 0 ? hi : 0xBF;
        // pos is not advanced here, so the next call decodes b itself: E2 41 gives U+FFFD, then
        // 'A'.
        if (b < min || b > max) return kReplacementChar;  // b starts the next character
        cp = (cp << 6) | (b & 0x3F);
        ++pos;
    }
    return cp;
}

void EncodeOne(char32_t cp, std::string& out) {
    // Substituting here keeps the output valid UTF-8; U+FFFD then takes the three-byte branch.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacementChar;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

template <class Out>
Out Decode(std::string_view utf8) {
    Out out;
    // Each byte yields at most one code point, so the byte count is enough room.
    out.reserve(utf8.size());
    for (size_t pos = 0; pos < utf8.size();) {
        out.push_back(static_cast<typename Out::value_type>(DecodeOne(utf8, pos)));
    }
    return out;
}

template <class View>
std::string Encode(View text) {
    std::string out;
    out.reserve(text.size());
    for (auto c : text) EncodeOne(static_cast<char32_t>(c), out);
    return out;
}

}  // namespace

// The casts between wchar_t and char32_t in Decode and Encode rely on this size.
static_assert(sizeof(wchar_t) == 4, "wide strings hold UTF-32 here");

std::wstring Utf8ToWide(std::string_view utf8) {
    return Decode<std::wstring>(utf8);
}
std::u32string Utf8ToUtf32(std::string_view utf8) {
    return Decode<std::u32string>(utf8);
}
std::string WideToUtf8(std::wstring_view wide) {
    return Encode(wide);
}
std::string Utf32ToUtf8(std::u32string_view text) {
    return Encode(text);
}

size_t Utf8Boundary(std::string_view utf8, size_t maxBytes) {
    if (utf8.size() <= maxBytes) return utf8.size();
    // utf8[maxBytes] is in range because the size exceeds maxBytes. Example: "aé" (61 C3 A9) with
    // maxBytes 2 looks at A9, a continuation byte, steps back to 1 and keeps only "a".
    size_t end = maxBytes;
    // Step back over continuation bytes to the start of the cut character.
    while (end > 0 && (static_cast<uint8_t>(utf8[end]) & 0xC0) == 0x80) --end;
    return end;
}

}  // namespace qyn
