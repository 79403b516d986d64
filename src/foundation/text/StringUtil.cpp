/*
 * Offers narrow and wide string helpers, each pair sharing one template: ASCII case changes,
 * trimming, printf-style formatting, splitting, replacing, hex coding, prefix tests and bounded
 * C-string copies. The exported overloads only pick the char or wchar_t instantiation. Conversions
 * between the two go through the UTF-8 routines of Utf8.h, so the code page arguments play no
 * part.
 */
#include "foundation/text/StringUtil.h"

#include <cstdio>
#include <cwchar>

#include "foundation/text/Utf8.h"

namespace {

// Narrow texts may grow to 32 MiB; wide ones (4 bytes a character) to 4 MiB.
constexpr size_t kNarrowFormatCap = 0x2000000;
constexpr size_t kWideFormatCap = 0x100000;
// Formatting first tries a buffer of this many characters; for narrow text it lives on the stack.
constexpr size_t kFirstFormatSize = 1024;

// Counts space and every code from 0 to 29 as blank. The unsigned cast keeps signed chars above
// 127 from passing as small values.
template <class C>
bool IsSpace(C c) {
    const auto u = static_cast<std::make_unsigned_t<C>>(c);
    return u == 32 || u <= 29;
}

// Only ASCII letters change; every other value, wide ones included, is kept as it is.
template <class C>
C LowerAscii(C c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<C>(c + 32) : c;
}

template <class C>
C UpperAscii(C c) {
    return (c >= 'a' && c <= 'z') ? static_cast<C>(c - 32) : c;
}

template <class S>
S& LowerInPlace(S& s) {
    for (auto& c : s) c = LowerAscii(c);
    return s;
}

template <class S>
S& UpperInPlace(S& s) {
    for (auto& c : s) c = UpperAscii(c);
    return s;
}

template <class S>
S& TrimLeftT(S& s) {
    size_t i = 0;
    while (i < s.size() && IsSpace(s[i])) ++i;
    s.erase(0, i);
    return s;
}

template <class S>
S& TrimRightT(S& s) {
    size_t n = s.size();
    while (n > 0 && IsSpace(s[n - 1])) --n;
    s.resize(n);
    return s;
}

// Finds both ends first, then moves the kept range to the front once, so the string is rewritten
// in a single pass.
template <class S>
S& TrimT(S& s) {
    size_t b = 0, e = s.size();
    while (b < e && IsSpace(s[b])) ++b;
    while (e > b && IsSpace(s[e - 1])) --e;
    if (b > 0)
        std::copy(s.begin() + static_cast<std::ptrdiff_t>(b),
                  s.begin() + static_cast<std::ptrdiff_t>(e), s.begin());
    s.resize(e - b);
    return s;
}

// Runs of separators count as one, and empty tokens never appear: "a,,b," split on "," gives "a"
// and "b", count 2. Empty separators give a non-empty text back as one token.
template <class V, class Add>
size_t SplitT(V text, V separators, Add add) {
    size_t count = 0;
    size_t p = 0;
    while (true) {
        const size_t start = text.find_first_not_of(separators, p);
        if (start == V::npos) break;
        const size_t sep = text.find_first_of(separators, start);
        add(text.substr(start, sep == V::npos ? V::npos : sep - start));
        ++count;
        if (sep == V::npos) break;
        p = sep + 1;
    }
    return count;
}

// Builds the result in a separate string, so inserted text is never searched again and hits cannot
// overlap. For example, "aaa" with find "aa" gives one hit: the replacement followed by "a". With
// no hit, target is left untouched.
template <class S, class V>
size_t ReplaceAllT(V find, V replacement, S& target) {
    if (find.empty() || target.empty()) return 0;
    S out;
    size_t count = 0;
    size_t from = 0;
    for (size_t hit = target.find(find.data(), 0, find.size()); hit != S::npos;
         hit = target.find(find.data(), from, find.size())) {
        // Reserving only on the first hit spares an allocation when nothing matches.
        if (count == 0) out.reserve(target.size());
        out.append(target, from, hit - from);
        out.append(replacement);
        from = hit + find.size();
        ++count;
    }
    if (count == 0) return 0;
    out.append(target, from, S::npos);
    target.swap(out);
    return count;
}

// Only a's length is checked; callers pass a b at least as long.
template <class V>
bool EqualChars(V a, V b, bool ignoreCase) {
    for (size_t i = 0; i < a.size(); ++i) {
        auto x = a[i], y = b[i];
        if (ignoreCase) {
            x = UpperAscii(x);
            y = UpperAscii(y);
        }
        if (x != y) return false;
    }
    return true;
}

// start is the 1-based position of the first character taken, and maxCount caps the count when
// above zero; dest is always terminated. For "hello" with start 2, maxCount 3 and destSize 10, the
// copy is "ell" and 3 is returned; with destSize 3 it is "el" and 2.
template <class C>
int SafeCopyT(C* dest, size_t destSize, const C* src, int start, int maxCount) {
    if (!dest || !src || destSize == 0) return -1;
    size_t i = 0;
    const size_t last = destSize - 1;
    int number = 1;
    for (const C* p = src; *p; ++p, ++number) {
        if (number < start) continue;
        if (maxCount > 0 && i >= static_cast<size_t>(maxCount)) break;
        if (i >= last) break;  // leaves room for the terminator
        dest[i++] = *p;
    }
    dest[i] = C(0);
    return static_cast<int>(i);
}

}  // namespace

// Changes s in place and returns it for chaining.
std::string& ToLower(std::string& s) {
    return LowerInPlace(s);
}
std::wstring& ToLower(std::wstring& s) {
    return LowerInPlace(s);
}
std::string& ToUpper(std::string& s) {
    return UpperInPlace(s);
}
std::wstring& ToUpper(std::wstring& s) {
    return UpperInPlace(s);
}
std::string ToLowerCopy(std::string_view s) {
    std::string r(s);
    return LowerInPlace(r);
}
std::wstring ToLowerCopy(std::wstring_view s) {
    std::wstring r(s);
    return LowerInPlace(r);
}
std::string ToUpperCopy(std::string_view s) {
    std::string r(s);
    return UpperInPlace(r);
}
std::wstring ToUpperCopy(std::wstring_view s) {
    std::wstring r(s);
    return UpperInPlace(r);
}

std::string& TrimLeft(std::string& s) {
    return TrimLeftT(s);
}
std::wstring& TrimLeft(std::wstring& s) {
    return TrimLeftT(s);
}
std::string& TrimRight(std::string& s) {
    return TrimRightT(s);
}
std::wstring& TrimRight(std::wstring& s) {
    return TrimRightT(s);
}
std::string& Trim(std::string& s) {
    return TrimT(s);
}
std::wstring& Trim(std::wstring& s) {
    return TrimT(s);
}

// A null pointer is read as an empty string.
std::string TrimLeftCopy(const char* s) {
    std::string r(s ? s : "");
    return TrimLeftT(r);
}
std::wstring TrimLeftCopy(const wchar_t* s) {
    std::wstring r(s ? s : L"");
    return TrimLeftT(r);
}
std::string TrimRightCopy(const char* s) {
    std::string r(s ? s : "");
    return TrimRightT(r);
}
std::wstring TrimRightCopy(const wchar_t* s) {
    std::wstring r(s ? s : L"");
    return TrimRightT(r);
}
std::string TrimCopy(const char* s) {
    std::string r(s ? s : "");
    return TrimT(r);
}
std::wstring TrimCopy(const wchar_t* s) {
    std::wstring r(s ? s : L"");
    return TrimT(r);
}

// Formats once into a local 1024-character buffer. vsnprintf reports the full length even when it
// cuts the text, so a longer text is formatted again into a buffer of exactly that size. Each pass
// uses its own va_copy because a va_list cannot be walked twice.
void AppendFormatV(std::string& target, const char* format, va_list args) {
    if (!format) return;
    char local[kFirstFormatSize];
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(local, sizeof local, format, copy);
    va_end(copy);
    if (n < 0) return;
    const auto len = static_cast<size_t>(n);
    if (len < sizeof local) {
        target.append(local, len);
        return;
    }
    // Texts of 32 MiB or more append nothing, and so does a second pass that gives another length.
    if (len + 1 > kNarrowFormatCap) return;
    // The extra character holds vsnprintf's terminating zero; only len characters are appended.
    std::string big(len + 1, '\0');
    va_copy(copy, args);
    const int m = std::vsnprintf(big.data(), big.size(), format, copy);
    va_end(copy);
    if (m < 0 || static_cast<size_t>(m) != len) return;
    target.append(big.data(), len);
}

void AppendFormatV(std::wstring& target, const wchar_t* format, va_list args) {
    if (!format) return;
    // vswprintf only says -1 when the text does not fit, so the buffer grows
    // by doubling, up to the cap.
    std::wstring buffer(kFirstFormatSize, L'\0');
    while (true) {
        va_list copy;
        va_copy(copy, args);
        const int n = std::vswprintf(buffer.data(), buffer.size(), format, copy);
        va_end(copy);
        if (n >= 0) {
            target.append(buffer.data(), static_cast<size_t>(n));
            return;
        }
        // Buffer sizes go 1024, 2048 and so on up to 0x100000 characters; a text that still does
        // not fit appends nothing.
        const size_t next = buffer.size() * 2;
        if (next > kWideFormatCap) return;
        buffer.assign(next, L'\0');
    }
}

void AppendFormat(std::string& target, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    AppendFormatV(target, format, ap);
    va_end(ap);
}

void AppendFormat(std::wstring& target, const wchar_t* format, ...) {
    va_list ap;
    va_start(ap, format);
    AppendFormatV(target, format, ap);
    va_end(ap);
}

// Clears first, so a format failure leaves target empty.
std::string& FormatV(std::string& target, const char* format, va_list args) {
    target.clear();
    AppendFormatV(target, format, args);
    return target;
}

std::wstring& FormatV(std::wstring& target, const wchar_t* format, va_list args) {
    target.clear();
    AppendFormatV(target, format, args);
    return target;
}

std::string& Format(std::string& target, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    FormatV(target, format, ap);
    va_end(ap);
    return target;
}

std::wstring& Format(std::wstring& target, const wchar_t* format, ...) {
    va_list ap;
    va_start(ap, format);
    FormatV(target, format, ap);
    va_end(ap);
    return target;
}

std::string FormatString(const char* format, ...) {
    std::string r;
    va_list ap;
    va_start(ap, format);
    AppendFormatV(r, format, ap);
    va_end(ap);
    return r;
}

std::wstring FormatString(const wchar_t* format, ...) {
    std::wstring r;
    va_list ap;
    va_start(ap, format);
    AppendFormatV(r, format, ap);
    va_end(ap);
    return r;
}

// A null text gives no tokens. Null delimiters act as none, giving the whole text as one token.
std::list<std::string> SplitTokens(const char* text, const char* delimiters) {
    std::list<std::string> out;
    if (!text) return out;
    SplitToList(text, delimiters ? delimiters : "", out);
    return out;
}

std::list<std::wstring> SplitTokens(const wchar_t* text, const wchar_t* delimiters) {
    std::list<std::wstring> out;
    if (!text) return out;
    SplitToList(text, delimiters ? delimiters : L"", out);
    return out;
}

size_t SplitToList(std::string_view text, std::string_view separators,
                   std::list<std::string>& out) {
    out.clear();
    return SplitT(text, separators, [&](std::string_view t) { out.emplace_back(t); });
}

size_t SplitToList(std::wstring_view text, std::wstring_view separators,
                   std::list<std::wstring>& out) {
    out.clear();
    return SplitT(text, separators, [&](std::wstring_view t) { out.emplace_back(t); });
}

size_t SplitToVector(std::string_view text, std::string_view separators,
                     std::vector<std::string>& out) {
    out.clear();
    return SplitT(text, separators, [&](std::string_view t) { out.emplace_back(t); });
}

size_t SplitToVector(std::wstring_view text, std::wstring_view separators,
                     std::vector<std::wstring>& out) {
    out.clear();
    return SplitT(text, separators, [&](std::wstring_view t) { out.emplace_back(t); });
}

size_t ReplaceAll(std::string_view find, std::string_view replacement, std::string& target) {
    return ReplaceAllT(find, replacement, target);
}

size_t ReplaceAll(std::wstring_view find, std::wstring_view replacement, std::wstring& target) {
    return ReplaceAllT(find, replacement, target);
}

// Uses lower-case digits, high nibble first: byte 0x3C gives "3c".
void HexEncode(std::span<const uint8_t> bytes, std::string& out) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out.clear();
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
}

std::string HexEncode(std::span<const uint8_t> bytes) {
    std::string out;
    HexEncode(bytes, out);
    return out;
}

std::string HexEncode(std::string_view bytes) {
    return HexEncode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// 0xFF marks a character that is not a hex digit.
uint8_t HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    return 0xFF;
}

// Reads whole pairs only, so an odd last digit is dropped. Decoding stops at the first pair
// holding a non-hex digit and keeps the bytes before it: "0a1g" gives one byte, 0x0a, and returns
// 1.
size_t HexDecode(std::string_view hex, std::string& out) {
    out.assign(hex.size() / 2, '\0');
    size_t n = 0;
    for (; n < out.size(); ++n) {
        const uint8_t hi = HexDigitValue(hex[2 * n]);
        const uint8_t lo = HexDigitValue(hex[2 * n + 1]);
        if (hi == 0xFF || lo == 0xFF) break;
        out[n] = static_cast<char>((hi << 4) | lo);
    }
    out.resize(n);
    return n;
}

std::string HexDecode(std::string_view hex) {
    std::string out;
    HexDecode(hex, out);
    return out;
}

// ignoreCase folds only ASCII letters.
bool StartsWith(std::string_view text, std::string_view prefix, bool ignoreCase) {
    return text.size() >= prefix.size() &&
           EqualChars(text.substr(0, prefix.size()), prefix, ignoreCase);
}

bool StartsWith(std::wstring_view text, std::wstring_view prefix, bool ignoreCase) {
    return text.size() >= prefix.size() &&
           EqualChars(text.substr(0, prefix.size()), prefix, ignoreCase);
}

bool EndsWith(std::string_view text, std::string_view suffix, bool ignoreCase) {
    return text.size() >= suffix.size() &&
           EqualChars(text.substr(text.size() - suffix.size()), suffix, ignoreCase);
}

bool EndsWith(std::wstring_view text, std::wstring_view suffix, bool ignoreCase) {
    return text.size() >= suffix.size() &&
           EqualChars(text.substr(text.size() - suffix.size()), suffix, ignoreCase);
}

// The code page is ignored, and text is always read as UTF-8. A null text gives false and an empty
// out.
bool MultiByteToWide(const char* text, std::wstring& out, unsigned /*codePage*/) {
    out.clear();
    if (!text) return false;
    out = qyn::Utf8ToWide(text);
    return true;
}

bool MultiByteToWide(const std::string& text, std::wstring& out, unsigned /*codePage*/) {
    out = qyn::Utf8ToWide(text);
    return true;
}

// Always writes UTF-8 whatever the code page; a null text gives false and an empty out.
bool WideToMultiByte(const wchar_t* text, std::string& out, unsigned /*codePage*/) {
    out.clear();
    if (!text) return false;
    out = qyn::WideToUtf8(text);
    return true;
}

bool WideToMultiByte(const std::wstring& text, std::string& out, unsigned /*codePage*/) {
    out = qyn::WideToUtf8(text);
    return true;
}

// Returns the number of characters copied, or -1 for a null pointer or a zero size.
int SafeCopyString(char* dest, size_t destSize, const char* src, int start, int maxCount) {
    return SafeCopyT(dest, destSize, src, start, maxCount);
}

int SafeCopyString(wchar_t* dest, size_t destSize, const wchar_t* src, int start, int maxCount) {
    return SafeCopyT(dest, destSize, src, start, maxCount);
}
