// String helpers over narrow (8-bit, UTF-8) and wide (UTF-32) strings. Each
// operation has a narrow and a wide form with the same rules; the wide form
// counts code points where the narrow one counts bytes.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Code pages accepted by the conversions. Linux has no ANSI code page: every
// code page is UTF-8 here, through the project's own codec.
inline constexpr unsigned CP_ACP = 0;
inline constexpr unsigned CP_UTF8 = 65001;

// Case mapping: only the ASCII letters change.
std::string& ToLower(std::string& s);
std::wstring& ToLower(std::wstring& s);
std::string& ToUpper(std::string& s);
std::wstring& ToUpper(std::wstring& s);
std::string ToLowerCopy(std::string_view s);
std::wstring ToLowerCopy(std::wstring_view s);
std::string ToUpperCopy(std::string_view s);
std::wstring ToUpperCopy(std::wstring_view s);

// Trimming removes the space and the codes 0 to 29 (30 and 31 are kept).
std::string& TrimLeft(std::string& s);
std::wstring& TrimLeft(std::wstring& s);
std::string& TrimRight(std::string& s);
std::wstring& TrimRight(std::wstring& s);
std::string& Trim(std::string& s);
std::wstring& Trim(std::wstring& s);
// Copy forms of zero-terminated texts; a null text gives an empty string.
std::string TrimLeftCopy(const char* s);
std::wstring TrimLeftCopy(const wchar_t* s);
std::string TrimRightCopy(const char* s);
std::wstring TrimRightCopy(const wchar_t* s);
std::string TrimCopy(const char* s);
std::wstring TrimCopy(const wchar_t* s);

// printf-style formatting. A formatting error appends nothing; so does a
// text longer than 33,554,431 bytes (narrow) or 1,048,575 characters (wide).
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::wstring FormatString(const wchar_t* format, ...);
std::string& Format(std::string& target, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
std::wstring& Format(std::wstring& target, const wchar_t* format, ...);
std::string& FormatV(std::string& target, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));
std::wstring& FormatV(std::wstring& target, const wchar_t* format, va_list args);
void AppendFormat(std::string& target, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void AppendFormat(std::wstring& target, const wchar_t* format, ...);
void AppendFormatV(std::string& target, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));
void AppendFormatV(std::wstring& target, const wchar_t* format, va_list args);

// Tokens between any of the delimiter characters; runs of delimiters give no
// empty token.
std::list<std::string> SplitTokens(const char* text, const char* delimiters);
std::list<std::wstring> SplitTokens(const wchar_t* text, const wchar_t* delimiters);
size_t SplitToList(std::string_view text, std::string_view separators, std::list<std::string>& out);
size_t SplitToList(std::wstring_view text, std::wstring_view separators,
                   std::list<std::wstring>& out);
size_t SplitToVector(std::string_view text, std::string_view separators,
                     std::vector<std::string>& out);
size_t SplitToVector(std::wstring_view text, std::wstring_view separators,
                     std::vector<std::wstring>& out);

// Replaces every occurrence, left to right, without overlap; returns the count.
size_t ReplaceAll(std::string_view find, std::string_view replacement, std::string& target);
size_t ReplaceAll(std::wstring_view find, std::wstring_view replacement, std::wstring& target);

// Two lower-case hexadecimal digits per byte, high half first.
void HexEncode(std::span<const uint8_t> bytes, std::string& out);
std::string HexEncode(std::span<const uint8_t> bytes);
std::string HexEncode(std::string_view bytes);
// Decodes pairs up to the first pair that is not hexadecimal (an odd last
// digit is ignored); returns the number of bytes.
size_t HexDecode(std::string_view hex, std::string& out);
std::string HexDecode(std::string_view hex);
// 0 to 15, or 0xFF for a character that is not a hexadecimal digit.
uint8_t HexDigitValue(char c);

// Prefix and suffix tests; ignoreCase folds ASCII letters only.
bool StartsWith(std::string_view text, std::string_view prefix, bool ignoreCase = false);
bool StartsWith(std::wstring_view text, std::wstring_view prefix, bool ignoreCase = false);
bool EndsWith(std::string_view text, std::string_view suffix, bool ignoreCase = false);
bool EndsWith(std::wstring_view text, std::wstring_view suffix, bool ignoreCase = false);

// Conversions. The zero-terminated forms fail only for a null text; the
// string forms convert exactly the given length (embedded zeros included).
[[nodiscard]] bool MultiByteToWide(const char* text, std::wstring& out, unsigned codePage = CP_ACP);
[[nodiscard]] bool MultiByteToWide(const std::string& text, std::wstring& out,
                                   unsigned codePage = CP_ACP);
[[nodiscard]] bool WideToMultiByte(const wchar_t* text, std::string& out,
                                   unsigned codePage = CP_ACP);
[[nodiscard]] bool WideToMultiByte(const std::wstring& text, std::string& out,
                                   unsigned codePage = CP_ACP);

// Bounded copy into a fixed-size array: from the character numbered start
// (counting from 1; 0 or 1 is the first), at most maxCount characters when
// maxCount > 0, always terminated. Returns the count copied, -1 for a null
// pointer or a zero size.
int SafeCopyString(char* dest, size_t destSize, const char* src, int start = 0, int maxCount = -1);
int SafeCopyString(wchar_t* dest, size_t destSize, const wchar_t* src, int start = 0,
                   int maxCount = -1);
template <size_t N>
int SafeCopyString(char (&dest)[N], const char* src, int start = 0, int maxCount = -1) {
    return SafeCopyString(dest, N, src, start, maxCount);
}
template <size_t N>
int SafeCopyString(wchar_t (&dest)[N], const wchar_t* src, int start = 0, int maxCount = -1) {
    return SafeCopyString(dest, N, src, start, maxCount);
}
