/*
 * Checks the API tunnel codec against tunnel.vec: GET request layout, name-length limits,
 * set-request checks, status-line parsing and the decimal key text. A last test enciphers a built
 * request with the command cipher under the key text and compares the result with the nonce-mode
 * vector. It then deciphers a captured answer and reads its status.
 */
#include "device/protocol/ApiTunnel.h"

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "foundation/crypto/CmdCipher.h"
#include "support/VectorFile.h"

namespace {

// Copies a string's characters as bytes, so text can be compared with vectors and fed to the
// parser.
std::vector<std::uint8_t> Bytes(const std::string& s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

// A GET request is a 64-byte name field followed by 13 bytes, with any body appended. For
// "GetStreamCaps" with no body that makes 77 bytes.
TEST(ApiTunnel, GetRequestLayouts) {
    const auto v = qyn::test::LoadVectors("tunnel.vec");
    auto plain = qyn::tunnel::BuildGetRequest("GetStreamCaps", {});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->size(), 64u + 13u);
    EXPECT_EQ(*plain, qyn::test::FindVector(v, "tunnel_get_plain"));

    std::vector<std::uint8_t> body;
    // The body is 100 bytes cycling through 'A' to 'Z'.
    for (int i = 0; i < 100; ++i) body.push_back(static_cast<std::uint8_t>(0x41 + i % 26));
    auto withBody = qyn::tunnel::BuildGetRequest("GetStreamCaps", body);
    ASSERT_TRUE(withBody);
    EXPECT_EQ(withBody->size(), 64u + 13u + 100u);
    EXPECT_EQ(*withBody, qyn::test::FindVector(v, "tunnel_get_body_plain"));
    // The last 13 bytes are zero even when a body is present.
    for (std::size_t i = withBody->size() - 13; i < withBody->size(); ++i) {
        EXPECT_EQ((*withBody)[i], 0) << i;
    }
}

// Names from 1 to 63 bytes are accepted. An empty name, or one of 64 bytes or more that would
// leave no room for a terminator in the field, is refused.
TEST(ApiTunnel, NameLengths) {
    struct Case {
        std::size_t length;
        bool accepted;
    } cases[] = {{0, false}, {1, true}, {63, true}, {64, false}, {200, false}};
    for (const auto& c : cases) {
        const std::string name(c.length, 'N');
        EXPECT_EQ(qyn::tunnel::BuildGetRequest(name, {}).has_value(), c.accepted) << c.length;
    }
    // A name with an embedded NUL is refused even though its length fits.
    EXPECT_FALSE(qyn::tunnel::BuildGetRequest(std::string("Get\0X", 5), {}).has_value());
}

// A set request needs at least 64 bytes, and a non-empty name whose terminating zero lies within
// them. Exactly 64 bytes with no parameters is accepted.
TEST(ApiTunnel, SetRequestChecks) {
    std::vector<std::uint8_t> ok(64 + 10, 0);
    ok[0] = 'S';
    EXPECT_TRUE(qyn::tunnel::SetRequestValid(ok));
    std::vector<std::uint8_t> full(64 + 10, 'S');  // no terminator inside the field
    EXPECT_FALSE(qyn::tunnel::SetRequestValid(full));
    std::vector<std::uint8_t> noName(64 + 10, 0);
    EXPECT_FALSE(qyn::tunnel::SetRequestValid(noName));
    std::vector<std::uint8_t> shortOne(63, 0);
    shortOne[0] = 'S';
    EXPECT_FALSE(qyn::tunnel::SetRequestValid(shortOne));
    std::vector<std::uint8_t> exact(64, 0);
    exact[0] = 'S';
    EXPECT_TRUE(qyn::tunnel::SetRequestValid(exact));
}

// Only an exact "HTTP/1.1 " prefix followed by three digits counts. The digits must end the text
// or be followed by a space or CR. Anything else, including a fourth digit, a double space or a
// lower-case prefix, gives -1.
TEST(ApiTunnel, StatusLine) {
    struct Case {
        std::string text;
        int status;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\n", 200},
        {"HTTP/1.1 401 Unauthorized", 401},
        {"HTTP/1.1 200", 200},
        {"HTTP/1.1 200\r\n", 200},
        {"HTTP/1.1 2000 OK", -1},
        {"HTTP/1.1  200 OK", -1},
        {"HTTP/1.0 200 OK", -1},
        {"http/1.1 200 OK", -1},
        {" HTTP/1.1 200 OK", -1},
        {"HTTP/1.1 OK", -1},
        {"HTTP/1.1 ", -1},
        {"", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qyn::tunnel::ParseStatus(Bytes(c.text)), c.status) << c.text;
    }
}

// The key text is the nonce written in decimal, zero-padded to 16 digits. For example, 0xFFFFFF
// gives "0000000016777215".
TEST(ApiTunnel, KeyText) {
    const auto v = qyn::test::LoadVectors("tunnel.vec");
    const std::string text = qyn::tunnel::NonceKeyText(0x0A1B2C);
    EXPECT_EQ(Bytes(text), qyn::test::FindVector(v, "tunnel_key_text"));
    EXPECT_EQ(qyn::tunnel::NonceKeyText(0), "0000000000000000");
    EXPECT_EQ(qyn::tunnel::NonceKeyText(0xFFFFFF), "0000000016777215");
}

}  // namespace

namespace {

// The nonce mode enciphers the whole request with AES-128-ECB under the key
// that the key text gives.
TEST(ApiTunnel, NonceModeGoldenVector) {
    const auto v = qyn::test::LoadVectors("tunnel.vec");
    auto request = qyn::tunnel::BuildGetRequest("GetStreamCaps", {});
    ASSERT_TRUE(request);
    const std::string key = qyn::tunnel::NonceKeyText(0x0A1B2C);
    std::unique_ptr<std::uint8_t[]> fresh;
    std::span<std::uint8_t> out;
    // The enciphered bytes are read through out, and the comparison with the vector runs while
    // fresh is still in scope.
    EXPECT_TRUE(GetCmdCipher().EncryptCmdData(*request, key, fresh, out));
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.end()),
              qyn::test::FindVector(v, "tunnel_get_nonce"));

    const auto& answer = qyn::test::FindVector(v, "tunnel_answer_401_nonce");
    // The captured 401 answer must decipher under the same key to text that the status parser
    // reads as 401.
    const std::string text = GetCmdCipher().DecryptCmdText(answer, key);
    EXPECT_EQ(qyn::tunnel::ParseStatus(std::span<const std::uint8_t>(
                  reinterpret_cast<const std::uint8_t*>(text.data()), text.size())),
              401);
}

}  // namespace
