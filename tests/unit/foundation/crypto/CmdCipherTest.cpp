#include "foundation/crypto/CmdCipher.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes FromHex(const std::string& hex) {
    Bytes b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return b;
}

// AES-128-ECB of one zero-padded block with explicit key bytes, straight
// from the library, to see which key a key text gave.
Bytes ReferenceBlock(const Bytes& key, const Bytes& plain) {
    Bytes out(16 + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EXPECT_EQ(EVP_EncryptInit_ex2(ctx, EVP_aes_128_ecb(), key.data(), nullptr, nullptr), 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), 16), 1);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(16);
    return out;
}

TEST(CmdCipher, Fips197Vector) {
    Bytes data = FromHex("00112233445566778899aabbccddeeff");
    std::unique_ptr<uint8_t[]> owned;
    std::span<uint8_t> out;
    EXPECT_FALSE(
        GetCmdCipher().EncryptCmdData(data, "000102030405060708090a0b0c0d0e0f", owned, out));
    EXPECT_EQ(owned, nullptr);
    EXPECT_EQ(out.data(), data.data());
    EXPECT_EQ(data, FromHex("69c4e0d86a7b0430d8cdb78070b4c55a"));

    EXPECT_FALSE(
        GetCmdCipher().DecryptCmdData(data, "000102030405060708090A0B0C0D0E0F", owned, out));
    EXPECT_EQ(data, FromHex("00112233445566778899aabbccddeeff"));
}

TEST(CmdCipher, KeyTextTable) {
    struct Case {
        std::string keyText;
        std::string keyHex;
    };
    const Case cases[] = {
        {"1234567890123456", "12345678901234560000000000000000"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "000102030405060708090a0b0c0d0e0f"},
        {"AbCdEf", "abcdef00000000000000000000000000"},
        {"abc", "ab000000000000000000000000000000"},
        {"0g112233", "00000000000000000000000000000000"},
        {"zz112233", "00000000000000000000000000000000"},
        {"0011-2233", "00110000000000000000000000000000"},
        {"00112g33", "00110000000000000000000000000000"},
        {"", "00000000000000000000000000000000"},
        {std::string("1122\0"
                     "3344",
                     9),
         "11220000000000000000000000000000"},
    };
    const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyText);
        Bytes data = plain;
        std::unique_ptr<uint8_t[]> owned;
        std::span<uint8_t> out;
        GetCmdCipher().EncryptCmdData(data, c.keyText, owned, out);
        EXPECT_EQ(data, ReferenceBlock(FromHex(c.keyHex), plain));
    }
}

TEST(CmdCipher, PaddingAndBuffers) {
    const std::string key = "1234567890123456";
    for (size_t n : {0u, 1u, 15u, 16u, 17u, 32u, 33u, 100u}) {
        SCOPED_TRACE(n);
        Bytes data(n);
        for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>('A' + i % 26);
        const Bytes plain = data;
        const size_t padded = (n + 15) / 16 * 16;

        std::unique_ptr<uint8_t[]> owned;
        std::span<uint8_t> out;
        const bool fresh = GetCmdCipher().EncryptCmdData(data, key, owned, out);
        EXPECT_EQ(fresh, padded != n);
        EXPECT_EQ(out.size(), padded);
        EXPECT_EQ(out.data() == data.data(), !fresh || n == 0);
        EXPECT_EQ(owned != nullptr, fresh);
        if (fresh) {
            EXPECT_EQ(data, plain);  // the caller's bytes are not touched
        }
        Bytes paddedPlain = plain;
        paddedPlain.resize(padded, 0);
        if (padded > 0) {
            EXPECT_NE(Bytes(out.begin(), out.end()), paddedPlain);
        }

        Bytes cipher(out.begin(), out.end());
        std::unique_ptr<uint8_t[]> owned2;
        std::span<uint8_t> back;
        EXPECT_FALSE(GetCmdCipher().DecryptCmdData(cipher, key, owned2, back));
        EXPECT_EQ(Bytes(back.begin(), back.end()), paddedPlain);
    }
}

TEST(CmdCipher, DecipheringUnalignedTextPadsIt) {
    Bytes data(20, 0x5A);
    std::unique_ptr<uint8_t[]> owned;
    std::span<uint8_t> out;
    EXPECT_TRUE(GetCmdCipher().DecryptCmdData(data, "00", owned, out));
    EXPECT_EQ(out.size(), 32u);
    EXPECT_EQ(out.data(), owned.get());
}

TEST(CmdCipher, DecryptCmdTextIsBoundedByTheLength) {
    const std::string key = "8877665544332211";
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"<xml/>", "<xml/>"},
        {std::string(16, 'x'), std::string(16, 'x')},  // no zero byte at all
        {std::string(40, 'y'), std::string(40, 'y')},
        {std::string("ab\0cd", 5), "ab"},
        {"", ""},
    };
    for (const Case& c : cases) {
        Bytes data(c.text.begin(), c.text.end());
        std::unique_ptr<uint8_t[]> owned;
        std::span<uint8_t> out;
        GetCmdCipher().EncryptCmdData(data, key, owned, out);
        EXPECT_EQ(GetCmdCipher().DecryptCmdText(Bytes(out.begin(), out.end()), key), c.expected);
    }
}

TEST(CmdCipher, HexText) {
    const uint8_t bytes[] = {0x00, 0x1A, 0xFF};
    std::array<char, 7> out{};
    EXPECT_EQ(BytesToHexText(bytes, out), 3);
    EXPECT_STREQ(out.data(), "001AFF");
    std::array<char, 6> small{};
    EXPECT_EQ(BytesToHexText(bytes, small), -1);
}

}  // namespace
