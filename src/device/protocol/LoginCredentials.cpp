/*
 * Builds the log-in and DVR log-in requests by treating the credentials as the device's greeting
 * asks, then hands the prepared fields to the wire encoders. Texts are cut at their first zero and
 * copied into zero-filled fields. A scrambler type in the greeting takes precedence; otherwise a
 * non-zero secureMode replaces the password by a nonce digest; otherwise the fields go out plain.
 * Local password buffers are wiped on every path, and the output array is written only when the
 * build succeeds.
 */
#include "device/protocol/LoginCredentials.h"

#include "foundation/crypto/Digests.h"
#include "foundation/crypto/Encrypt.h"
#include "foundation/crypto/SecureWipe.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace qyn::login {

namespace {

// Keeps the text before the first zero byte; with no zero, find returns npos and substr keeps the
// whole text.
std::string_view UpToZero(std::string_view text) {
    return text.substr(0, text.find('\0'));
}

// The text in a zero-filled field of N bytes; false when it does not fit.
template <std::size_t N>
bool Fill(std::string_view text, std::array<std::uint8_t, N>& field) {
    // The field is cleared before the length check, so a refused text leaves it all zero. A text
    // of exactly N bytes is accepted and then has no terminating zero.
    field.fill(0);
    if (text.size() > N) return false;
    std::copy(text.begin(), text.end(), field.begin());
    return true;
}

// Scrambles the name with its terminating zero (at most the field) into the
// cleared field, then the whole password field in place.
template <std::size_t N>
bool Scramble(std::string_view user, std::array<std::uint8_t, N>& userField,
              std::array<std::uint8_t, N>& passwordField, const NET_CONNECT_INFO& greeting) {
    const std::vector<std::uint8_t> key(greeting.encryptKey.begin(), greeting.encryptKey.end());
    const auto type = static_cast<std::int32_t>(greeting.encryptType);

    std::vector<std::uint8_t> name(user.begin(), user.end());
    // The terminating zero is added only when it still fits: a 32-byte name for a 32-byte field is
    // scrambled without one.
    if (name.size() < N) name.push_back(0);
    if (!EncryptData(name, key, type)) return false;
    userField.fill(0);
    // Copying at most N bytes keeps the field bounded whatever length EncryptData leaves in name.
    std::copy_n(name.begin(), std::min(name.size(), N), userField.begin());

    // The whole N-byte field, padding included, is scrambled, not just the password text. On
    // failure the field keeps its plain bytes and the caller refuses the build.
    std::vector<std::uint8_t> pass(passwordField.begin(), passwordField.end());
    const bool ok = EncryptData(pass, key, type);
    if (ok) std::copy_n(pass.begin(), N, passwordField.begin());
    qyn::secureWipe(pass);
    return ok;
}

// The password becomes SHA-1 over the MD5 hex text of the password followed by the nonce's low 24
// bits as eight decimal digits. The 20-byte digest fills the start of the field and its last 12
// bytes stay zero. Example: nonce 0x123 appends "00000291".
void NonceDigest(std::string_view password, std::uint32_t nonce,
                 std::array<std::uint8_t, wire::kLoginFieldSize>& field) {
    std::string text;
    GetMd5Hex(text, password.data(), password.size(), false);
    char digits[16];
    // 24 bits are at most 16777215, eight digits, so the 16-byte buffer always holds them with the
    // zero.
    std::snprintf(digits, sizeof digits, "%08d", static_cast<int>(nonce & 0xFFFFFF));
    text += digits;
    std::array<std::uint8_t, 20> digest{};
    Sha1Digest(text.data(), text.size(), digest);
    field.fill(0);
    std::copy(digest.begin(), digest.end(), field.begin());
    qyn::secureWipe(text);
    qyn::secureWipe(std::span(digest));
}

// XORs each non-zero byte with the nonce's full 32-bit decimal digits, repeated. Nonce 291 gives
// mask "291", so byte 4 uses '9' (4 % 3 = 1). Zero padding stays zero, and len is at least 1
// because %u always writes a digit.
void MaskUser(std::uint32_t nonce, std::array<std::uint8_t, wire::kLoginFieldSize>& field) {
    char mask[16];
    const int len = std::snprintf(mask, sizeof mask, "%u", static_cast<unsigned>(nonce));
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != 0)
            field[i] ^= static_cast<std::uint8_t>(mask[i % static_cast<std::size_t>(len)]);
    }
}

}  // namespace

int BuildLoginRequest(std::string_view user, std::string_view password,
                      const NET_CONNECT_INFO& greeting, std::uint32_t random,
                      std::span<const std::uint8_t, wire::kMacSize> localMac, bool upgrade,
                      std::array<std::uint8_t, wire::kLoginRequestSize>& out) {
    user = UpToZero(user);
    password = UpToZero(password);
    std::array<std::uint8_t, wire::kLoginFieldSize> userField{};
    std::array<std::uint8_t, wire::kLoginFieldSize> passwordField{};
    std::uint32_t randomField = 0;
    int rc = kBuilt;
    if (!Fill(user, userField) || !Fill(password, passwordField)) {
        rc = kRefused;
    } else if (greeting.encryptType != 0) {
        if (!Scramble(user, userField, passwordField, greeting)) rc = kRefused;
    } else if (greeting.secureMode != 0) {
        NonceDigest(password, greeting.loginNonce, passwordField);
        randomField = random;
        // In nonce mode the user name stays plain unless secureMode is 2.
        if (greeting.secureMode == 2) MaskUser(greeting.loginNonce, userField);
    }
    if (rc == kBuilt) {
        out = wire::EncodeLoginRequest(userField, passwordField, randomField, localMac, upgrade);
    }
    // Wiped on every path, refusal included.
    qyn::secureWipe(std::span(passwordField));
    return rc;
}

int BuildDvrLoginRequest(std::string_view user, std::string_view password,
                         const NET_CONNECT_INFO& greeting,
                         std::span<const std::uint8_t, wire::kMacSize> localMac,
                         std::array<std::uint8_t, wire::kDvrLoginRequestSize>& out) {
    user = UpToZero(user);
    password = UpToZero(password);
    std::array<std::uint8_t, wire::kDvrLoginFieldSize> userField{};
    std::array<std::uint8_t, wire::kDvrLoginFieldSize> passwordField{};
    int rc = kBuilt;
    if (!Fill(user, userField) || !Fill(password, passwordField)) {
        rc = kRefused;
    } else if (greeting.encryptType != 0 && !Scramble(user, userField, passwordField, greeting)) {
        rc = kRefused;
    }
    if (rc == kBuilt) out = wire::EncodeDvrLoginRequest(userField, passwordField, localMac);
    qyn::secureWipe(std::span(passwordField));
    return rc;
}

bool MakeLoginRandom(std::uint32_t& value) {
    std::uint8_t bytes[4];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
    const std::uint32_t r =
        static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
        (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    // r % 0xFFFF00 gives 0 to 0xFFFEFF, and the +1 shifts this to 1..0xFFFF00, so the value is
    // never 0. Example: r = 0xFFFF00 gives 1.
    value = r % 0xFFFF00u + 1;
    return true;
}

}  // namespace qyn::login
