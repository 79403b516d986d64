/*
 * Checks the UTF-8 codec in qyn and the global string helpers: trimming, ASCII case mapping,
 * printf-style formatting, splitting, replacing, hex coding, prefix tests, code-page conversion
 * and bounded copying. Most helpers come in narrow and wide forms, and the tests pair them on the
 * same inputs. Tests that pass output parameters prefill them with stale content to show it is
 * replaced, not appended to.
 */
#include "foundation/text/StringUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/text/Utf8.h"

namespace {

TEST(Utf8Codec, RoundTripsEveryPlane) {
    // One character of each UTF-8 length, then a NUL, shows conversion is driven by length, not by
    // a terminator.
    std::u32string text = U"A\u00e9\u4e2d\U0001F600";
    text.push_back(0);
    text.push_back(U'z');
    const std::string utf8 = qyn::Utf32ToUtf8(text);
    // 1+2+3+4 bytes, then the NUL and "z", make 12.
    EXPECT_EQ(utf8, std::string("A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\0z", 12));
    EXPECT_EQ(qyn::Utf8ToUtf32(utf8), text);
    EXPECT_EQ(qyn::Utf8ToWide("\xE4\xB8\xAD"), L"\u4e2d");
}

TEST(Utf8Codec, InvalidInputBecomesReplacementCharacters) {
    struct Case {
        std::string in;
        std::u32string out;
    };
    // Overlong forms, surrogates and values above U+10FFFF give one replacement per byte, while a
    // sequence cut short gives one replacement in all.
    const Case cases[] = {
        {"\x80", U"\uFFFD"},                                // stray continuation byte
        {"a\xC3", U"a\uFFFD"},                              // cut sequence at the end
        {"\xC3(", U"\uFFFD("},                              // cut sequence before ASCII
        {"\xC0\xAF", U"\uFFFD\uFFFD"},                      // overlong "/"
        {"\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"},            // overlong, three bytes
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},            // a surrogate
        {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xF0\x9F\x98", U"\uFFFD"},                        // cut four-byte sequence
        {"\xFF\xFEx", U"\uFFFD\uFFFDx"},
    };
    for (const auto& c : cases) EXPECT_EQ(qyn::Utf8ToUtf32(c.in), c.out) << c.in;
    // Encoding a lone surrogate or a value above 0x10FFFF gives the three-byte replacement
    // character instead.
    EXPECT_EQ(qyn::Utf32ToUtf8(U"\xD800"), "\xEF\xBF\xBD");
    EXPECT_EQ(qyn::Utf32ToUtf8(std::u32string(1, char32_t(0x110000))), "\xEF\xBF\xBD");
}

TEST(Utf8Codec, BoundaryNeverCutsACharacter) {
    const std::string s = "ab\xE4\xB8\xAD";  // a, b, one three-byte character
    // Utf8Boundary returns the largest position not past n that does not split a character: 3 and
    // 4 fall inside the three-byte character starting at 2, so both give 2.
    EXPECT_EQ(qyn::Utf8Boundary(s, 2), 2u);
    EXPECT_EQ(qyn::Utf8Boundary(s, 3), 2u);
    EXPECT_EQ(qyn::Utf8Boundary(s, 4), 2u);
    EXPECT_EQ(qyn::Utf8Boundary(s, 5), 5u);
}

TEST(StringUtil, TrimKeepsCodes30And31) {
    std::wstring a = L" \x1E ";
    // Trim strips ASCII controls such as 0x01 and 0x1D but keeps 0x1E and 0x1F, changes the string
    // in place and returns it.
    EXPECT_EQ(Trim(a), L"\x1E");
    std::wstring b = L"\x1F";
    EXPECT_EQ(Trim(b), L"\x1F");
    std::wstring c = L" \t\r\n \t";
    EXPECT_EQ(Trim(c), L"");
    std::string d = "\x01 x y \x1D";
    EXPECT_EQ(Trim(d), "x y");
    std::string e = "\xA0x\xA0";  // bytes above 127 are never white space
    EXPECT_EQ(Trim(e), "\xA0x\xA0");
    EXPECT_EQ(TrimLeftCopy("  a "), "a ");
    EXPECT_EQ(TrimRightCopy(L"  a "), L"  a");
    // A null C string trims to an empty string.
    EXPECT_EQ(TrimCopy(static_cast<const char*>(nullptr)), "");
}

TEST(StringUtil, CaseMappingChangesAsciiOnly) {
    std::string s = "AbZ\xC3\x89z@[`{";
    // Only A-Z and a-z change; the neighbouring @ [ ` { and all multibyte text stay as they are.
    EXPECT_EQ(ToLower(s), "abz\xC3\x89z@[`{");
    EXPECT_EQ(ToUpperCopy(std::string_view("abz\xC3\xA9")), "ABZ\xC3\xA9");
    std::wstring w = L"\u00e9Ab";
    EXPECT_EQ(ToUpper(w), L"\u00e9AB");
}

TEST(StringUtil, AppendFormatGrowsAndCaps) {
    // Lengths around 1024 and above 65535 cover growth of the format buffer; an empty argument
    // leaves just "x".
    for (size_t len : {0u, 1023u, 1024u, 5000u, 70000u}) {
        std::string s = "x";
        AppendFormat(s, "%s", std::string(len, 'a').c_str());
        EXPECT_EQ(s.size(), len + 1) << len;
        std::wstring w = L"x";
        AppendFormat(w, L"%ls", std::wstring(len, L'b').c_str());
        EXPECT_EQ(w.size(), len + 1) << len;
        EXPECT_EQ(w.back(), len ? L'b' : L'x');
    }
    EXPECT_EQ(FormatString("%d-%s", 7, "z"), "7-z");
    EXPECT_EQ(FormatString(L"%d-%ls", 7, L"\u4e2d"), L"7-\u4e2d");
    std::string t = "old";
    // Format replaces the target's content.
    EXPECT_EQ(Format(t, "%03d", 5), "005");
}

TEST(StringUtil, WideFormatterStopsAtItsCap) {
    // Four MiB of wide characters is the most the formatter builds.
    const std::wstring big(2 * 1024 * 1024, L'q');
    std::wstring w = L"keep";
    AppendFormat(w, L"%ls", big.c_str());
    // When the formatted text is too large, nothing is appended and the target keeps its content.
    EXPECT_EQ(w, L"keep");
}

TEST(StringUtil, SplitTable) {
    struct Case {
        std::string text, seps;
        std::vector<std::string> tokens;
    };
    // Any character in seps separates, empty tokens are dropped, and the returned count equals the
    // tokens kept.
    const Case cases[] = {
        {"a,,b,", ",", {"a", "b"}},          {",,,", ",", {}},      {"", ",", {}},
        {" a; b ;c", "; ", {"a", "b", "c"}}, {"abc", ",", {"abc"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> v{"stale"};
        EXPECT_EQ(SplitToVector(c.text, c.seps, v), c.tokens.size()) << c.text;
        EXPECT_EQ(v, c.tokens) << c.text;
        std::list<std::string> l{"stale"};
        EXPECT_EQ(SplitToList(c.text, c.seps, l), c.tokens.size());
        EXPECT_EQ(std::vector<std::string>(l.begin(), l.end()), c.tokens);
        const auto t = SplitTokens(c.text.c_str(), c.seps.c_str());
        EXPECT_EQ(std::vector<std::string>(t.begin(), t.end()), c.tokens);
    }
    std::vector<std::wstring> w;
    EXPECT_EQ(SplitToVector(L"\u4e2d,x", L",", w), 2u);
    EXPECT_EQ(w[0], L"\u4e2d");
}

TEST(StringUtil, ReplaceAllTable) {
    struct Case {
        std::string find, repl, target, result;
        size_t count;
    };
    // Matches are replaced left to right without overlap ("aaa" gives "ba"), replaced text is not
    // searched again ("b" to "bb" stops at 2), and an empty pattern does nothing.
    const Case cases[] = {
        {"ab", "xyz", "abab", "xyzxyz", 2}, {"ab", "", "abab", "", 2}, {"aa", "b", "aaa", "ba", 1},
        {"", "x", "abc", "abc", 0},         {"a", "x", "", "", 0},     {"q", "x", "abc", "abc", 0},
        {"b", "bb", "abcb", "abbcbb", 2},
    };
    for (auto c : cases) {
        EXPECT_EQ(ReplaceAll(c.find, c.repl, c.target), c.count) << c.find;
        EXPECT_EQ(c.target, c.result) << c.find;
    }
    std::wstring w = L"\u4e2d-\u4e2d";
    EXPECT_EQ(ReplaceAll(L"\u4e2d", L"ab", w), 2u);
    EXPECT_EQ(w, L"ab-ab");
}

TEST(StringUtil, HexCoding) {
    // HexEncode writes lower-case digits.
    EXPECT_EQ(HexEncode(std::string_view("\x00\xff\x1a", 3)), "00ff1a");
    // HexDecode stops at the first pair that is not hex and drops an odd last digit.
    EXPECT_EQ(HexDecode("0aZZ"), "\x0a");
    EXPECT_EQ(HexDecode("abc"), "\xab");
    EXPECT_EQ(HexDecode("AbCd"), "\xab\xcd");
    std::string out = "junk";
    // The output is cleared when nothing decodes, and the return is the byte count.
    EXPECT_EQ(HexDecode("zz", out), 0u);
    EXPECT_EQ(out, "");
    EXPECT_EQ(HexDigitValue('F'), 15);
    // A non-hex digit maps to 0xFF.
    EXPECT_EQ(HexDigitValue('g'), 0xFF);
}

TEST(StringUtil, PrefixAndSuffix) {
    // The third argument turns on case-insensitive comparison.
    EXPECT_FALSE(StartsWith("0X1F", "0x", false));
    EXPECT_TRUE(StartsWith("0X1F", "0x", true));
    EXPECT_TRUE(StartsWith(L"abc", L"", false));
    EXPECT_FALSE(StartsWith(L"a", L"ab", true));
    EXPECT_TRUE(EndsWith("file.INI", ".ini", true));
    EXPECT_FALSE(EndsWith("file.INI", ".ini", false));
    EXPECT_FALSE(EndsWith(L"i", L".ini", true));
    // Only ASCII letters fold: a code point whose low byte is "A" is not "a".
    EXPECT_FALSE(StartsWith(L"\u0141", L"a", true));
}

TEST(StringUtil, Conversions) {
    std::wstring w;
    // An invalid byte becomes U+FFFD without failing; null input fails and clears the output.
    EXPECT_TRUE(MultiByteToWide("\xE4\xB8\xAD\xFF", w, CP_UTF8));
    EXPECT_EQ(w, L"\u4e2d\uFFFD");
    EXPECT_FALSE(MultiByteToWide(static_cast<const char*>(nullptr), w, CP_ACP));
    EXPECT_TRUE(w.empty());
    std::string n;
    // The embedded NUL is kept, so conversion follows the string length.
    EXPECT_TRUE(WideToMultiByte(std::wstring(L"a\0b", 3), n, CP_ACP));
    EXPECT_EQ(n, std::string("a\0b", 3));
    EXPECT_TRUE(WideToMultiByte(L"", n, CP_ACP));
    EXPECT_EQ(n, "");
}

TEST(StringUtil, SafeCopyStringTable) {
    const char* src20 = "abcdefghijklmnopqrst";
    struct Case {
        const char* src;
        int start, max;
        int ret;
        const char* result;
    };
    // With size 16 at most 15 characters fit before the terminator; start 0 and 1 both begin at
    // "a" and 3 at "c"; a max of 0 or -1 sets no limit; a start past the end copies nothing and
    // returns 0.
    const Case cases[] = {
        {src20, 0, -1, 15, "abcdefghijklmno"},
        {src20, 1, 0, 15, "abcdefghijklmno"},
        {src20, 3, -1, 15, "cdefghijklmnopq"},
        {src20, 0, 4, 4, "abcd"},
        {"xy", 0, -1, 2, "xy"},
        {"xy", 5, -1, 0, ""},
    };
    for (const auto& c : cases) {
        char dest[17];
        std::memset(dest, '#', sizeof dest);
        EXPECT_EQ(SafeCopyString(dest, 16, c.src, c.start, c.max), c.ret);
        EXPECT_STREQ(dest, c.result);
        EXPECT_EQ(dest[16], '#');  // nothing written past the size
    }
    char d[4];
    // A null source or zero size returns -1.
    EXPECT_EQ(SafeCopyString(d, 4, nullptr), -1);
    EXPECT_EQ(SafeCopyString(d, 0, "x"), -1);
    wchar_t wd[3];
    // The array overload takes the size from the array: 3 slots hold two characters and the
    // terminator.
    EXPECT_EQ(SafeCopyString(wd, L"\u4e2dabc"), 2);
    EXPECT_EQ(std::wstring(wd), L"\u4e2da");
}

}  // namespace
