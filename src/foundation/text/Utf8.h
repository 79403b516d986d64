// The project's own UTF-8 <-> UTF-32 codec. Wide strings hold UTF-32 code
// points here (wchar_t is 32 bits on Linux); every file, path and setting is
// UTF-8. Invalid input never fails: each bad sequence becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace qyn {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes UTF-8; each maximal invalid subsequence (overlong forms, surrogates,
// values above U+10FFFF, cut sequences, stray bytes) gives one U+FFFD.
std::wstring Utf8ToWide(std::string_view utf8);
std::u32string Utf8ToUtf32(std::string_view utf8);

// Encodes code points; surrogates and values above U+10FFFF give U+FFFD.
std::string WideToUtf8(std::wstring_view wide);
std::string Utf32ToUtf8(std::u32string_view text);

// Length of the longest prefix of at most maxBytes bytes that does not end
// inside a multi-byte sequence.
size_t Utf8Boundary(std::string_view utf8, size_t maxBytes);

}  // namespace qyn
