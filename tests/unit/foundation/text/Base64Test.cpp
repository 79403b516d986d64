/*
 * Tests three Base64 interfaces against each other and against fixed texts. The free Base64Encode
 * and Base64Decode write into strings and take a flag that suppresses line breaks; the qyn
 * versions return values and take the opposite flag. CBase64Encoder writes into a caller buffer
 * with a set line length and CRLF breaks. CBase64Coder decodes into a buffer, encodes in place,
 * and turns UTF-8 into numeric references.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/text/Base64.h"
#include "foundation/text/Base64Coder.h"
#include "foundation/text/Base64Encoder.h"

namespace {

std::string Bytes(size_t n) {
    std::string s(n, '\0');
    // Since 37 is odd, i*37+11 mod 256 gives distinct bytes for any run of up to 256, so each
    // length up to 200 tests a spread of byte values, not repeated ones.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 37 + 11) & 0xFF);
    return s;
}

// Views the string's bytes without copying; the string must outlive the span.
std::span<const uint8_t> AsBytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(Base64, RoundTripsEveryLengthUpTo200BothForms) {
    for (const bool noNewline : {false, true}) {
        for (size_t n = 0; n <= 200; ++n) {
            SCOPED_TRACE(testing::Message() << "n=" << n << " noNewline=" << noNewline);
            const std::string in = Bytes(n);
            std::string text = "stale";
            ASSERT_TRUE(Base64Encode(in, text, noNewline));
            if (noNewline) {
                EXPECT_EQ(text.find('\n'), std::string::npos);
                // Padded length is (n+2)/3*4: n=4 gives 8 characters.
                EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
            } else if (n > 0) {
                // Lines of 64 characters, each one ended by a line feed.
                EXPECT_EQ(text.back(), '\n');
                size_t start = 0;
                for (size_t lf = text.find('\n'); lf != std::string::npos;
                     lf = text.find('\n', start)) {
                    const size_t line = lf - start;
                    // Every line is 64 characters except possibly the last.
                    EXPECT_TRUE(line == 64 || lf + 1 == text.size()) << line;
                    EXPECT_LE(line, 64u);
                    start = lf + 1;
                }
            }
            std::string back = "stale";
            // Decoding reports false for n=0, yet still leaves back empty, so it equals the input.
            EXPECT_EQ(Base64Decode(text, back, noNewline), n > 0);
            EXPECT_EQ(back, in);

            const auto core =
                qyn::Base64Decode(qyn::Base64Encode(AsBytes(in), !noNewline), !noNewline);
            ASSERT_TRUE(core.has_value());
            EXPECT_EQ(std::string(core->begin(), core->end()), in);
        }
    }
}

TEST(Base64, LineLengthRules) {
    std::string text;
    // 48 bytes make exactly 64 characters, one full line plus its line feed.
    ASSERT_TRUE(Base64Encode(Bytes(48), text, false));
    EXPECT_EQ(text.size(), 65u);
    EXPECT_EQ(text.find('\n'), 64u);

    // 49 bytes make 68 characters: 64, a line feed, 4, and a final line feed, 70 in all.
    ASSERT_TRUE(Base64Encode(Bytes(49), text, false));
    ASSERT_EQ(text.size(), 70u);
    EXPECT_EQ(text[64], '\n');
    EXPECT_EQ(text[69], '\n');
    EXPECT_EQ(text.substr(65, 4).find('\n'), std::string::npos);

    ASSERT_TRUE(Base64Encode(Bytes(48), text, true));
    EXPECT_EQ(text.size(), 64u);
    ASSERT_TRUE(Base64Encode(Bytes(49), text, true));
    EXPECT_EQ(text.size(), 68u);
    EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(Base64, KnownTextsAndEmpty) {
    std::string text = "stale";
    EXPECT_TRUE(Base64Encode("", text, true));
    EXPECT_EQ(text, "");
    EXPECT_TRUE(Base64Encode("foobar", text, true));
    EXPECT_EQ(text, "Zm9vYmFy");
    EXPECT_TRUE(Base64Encode("fooba", text, false));
    // With line breaks, even a short output ends with a line feed.
    EXPECT_EQ(text, "Zm9vYmE=\n");

    std::string out = "stale";
    // Empty input fails and clears the output.
    EXPECT_FALSE(Base64Decode("", out, true));
    EXPECT_EQ(out, "");
    EXPECT_TRUE(Base64Decode("Zm9vYg==", out, true));
    EXPECT_EQ(out, "foob");
}

TEST(Base64, DecodeOfTextWithoutBytesFails) {
    std::string out = "stale";
    // Text holding no Base64 characters, or only a line feed, yields no bytes, so decoding fails
    // and clears the output.
    EXPECT_FALSE(Base64Decode("@@@@", out, true));
    EXPECT_EQ(out, "");
    EXPECT_FALSE(Base64Decode("\n", out, false));
    EXPECT_EQ(out, "");
}

TEST(Base64Encoder, Groups) {
    CBase64Encoder enc;
    std::array<char, 16> out{};
    // Encode returns the characters written, not counting the terminator it also writes.
    EXPECT_EQ(enc.Encode(AsBytes("abc"), out), 4);
    EXPECT_STREQ(out.data(), "YWJj");
    const uint8_t zero = 0;
    EXPECT_EQ(enc.Encode({&zero, 1}, out), 4);
    EXPECT_STREQ(out.data(), "AA==");
    EXPECT_EQ(enc.Encode({}, out), 0);
    EXPECT_STREQ(out.data(), "");
}

TEST(Base64Encoder, LineBreaksAndPadding) {
    struct Case {
        int lineLength;
        std::string in;
        const char* text;
    };
    // A CRLF follows each full line, even at the very end ("abc" at 4); padding counts toward the
    // line ("a" at 3), but no CRLF follows the final padding when it closes a line ("abcd" at 4).
    const Case cases[] = {
        {4, "abc", "YWJj\r\n"},
        {4, "abcd", "YWJj\r\nZA=="},
        {4, "a", "YQ=="},
        {4, "ab", "YWI="},
        {3, "a", "YQ=\r\n="},
        {2, "abcde", "YW\r\nJj\r\nZG\r\nU="},
        {6, "abcdefghi", "YWJjZG\r\nVmZ2hp\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CBase64Encoder enc;
        enc.SetLineLength(c.lineLength);
        std::array<char, 64> out{};
        EXPECT_EQ(enc.Encode(AsBytes(c.in), out), static_cast<int>(std::strlen(c.text)));
        EXPECT_STREQ(out.data(), c.text);
    }
}

TEST(Base64Encoder, RefusesTooSmallBuffer) {
    CBase64Encoder enc;
    std::array<char, 4> out{'x', 'x', 'x', 'x'};
    // Four characters plus the terminator need five slots; on refusal the buffer is left
    // untouched.
    EXPECT_EQ(enc.Encode(AsBytes("abc"), out), -1);  // no room for the terminator
    EXPECT_EQ(std::string(out.data(), 4), "xxxx");
    std::array<char, 5> fits{};
    EXPECT_EQ(enc.Encode(AsBytes("abc"), fits), 4);
}

TEST(Base64Coder, DecodeGivesExactLengthAndTerminates) {
    struct Case {
        std::string text;
        std::string bytes;
    };
    const Case cases[] = {
        {"YWJj", "abc"},    {"YQ==", "a"},    {"YWI=", "ab"},
        {"YWJjZA", "abcd"}, {"YWJjZ", "abc"}, {"Y W\xff\r\nJj", "abc"},
        {"YQ==YWJj", "a"},  {"", ""},
    };
    CBase64Coder coder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<uint8_t> out(16, 0xAA);
        // Decode returns the byte count and writes a zero after it; characters outside the
        // alphabet are skipped, the first padding ends decoding, and a lone trailing character
        // yields no byte.
        const int n = coder.Decode(c.text, out);
        ASSERT_EQ(n, static_cast<int>(c.bytes.size()));
        EXPECT_EQ(std::string(out.begin(), out.begin() + n), c.bytes);
        EXPECT_EQ(out[n], 0);
    }
    std::vector<uint8_t> small(3, 0xAA);
    // Three bytes plus the terminator need four slots, so -1 and the buffer is unchanged.
    EXPECT_EQ(coder.Decode("YWJj", small), -1);
    EXPECT_EQ(small, std::vector<uint8_t>(3, 0xAA));
}

TEST(Base64Coder, EncodesInPlace) {
    CBase64Coder coder;
    std::array<char, 5> buf{'a', 'b', 'c', 0, 0};
    // The buffer holds the terminated input and must also hold the encoded text plus terminator: 5
    // fits "YWJj", 4 does not and keeps the input, and input without a terminator fails.
    EXPECT_TRUE(coder.Encode(buf));
    EXPECT_STREQ(buf.data(), "YWJj");

    std::array<char, 4> tight{'a', 'b', 'c', 0};
    EXPECT_FALSE(coder.Encode(tight));
    EXPECT_STREQ(tight.data(), "abc");
    std::array<char, 3> unterminated{'a', 'b', 'c'};
    EXPECT_FALSE(coder.Encode(unterminated));
}

TEST(Base64Coder, Utf8ToReferences) {
    struct Case {
        std::string utf8;
        const char* result;
    };
    // Each code point is written in decimal between the given prefix and suffix; a stray
    // continuation byte is dropped, while a NUL or a cut sequence ends the output.
    const Case cases[] = {
        {"plain", "<plain"},
        {"a\xC3\xA9z", "<a&#233;z"},
        {"\xE4\xB8\xAD", "<&#20013;"},
        {"\xF0\x9F\x98\x80!", "<&#128512;!"},
        {"x\x80y", "<xy"},                               // stray continuation byte
        {std::string("k\xE2\x82\0\xAC tail", 9), "<k"},  // ends inside a sequence
        {"k\xE2\x82", "<k"},                             // the view ends there
        {std::string("ab\0cd", 5), "<ab"},
    };
    CBase64Coder coder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        // The result is appended after the existing "<", and the return value is the buffer start.
        std::array<char, 64> out{'<', 0};
        EXPECT_EQ(coder.Utf8ToReferences(out, c.utf8, "&#", ";"), out.data());
        EXPECT_STREQ(out.data(), c.result);
    }
    std::array<char, 6> small{'<', 0};
    // "<&#233;" plus terminator needs 8 slots; with 6 the call returns nullptr and leaves "<".
    EXPECT_EQ(coder.Utf8ToReferences(small, "\xC3\xA9", "&#", ";"), nullptr);
    EXPECT_STREQ(small.data(), "<");
}

}  // namespace
