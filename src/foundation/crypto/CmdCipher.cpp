/*
 * Enciphers and deciphers command data with AES-128-ECB through the cipher library, adding no
 * padding of its own. Run rounds the length up to whole 16-byte blocks and copies into a
 * zero-filled buffer only when it must. Aes128Ecb turns the hexadecimal key text into a 16-byte
 * key and runs the blocks in place. DecryptCmdText takes the same path over a string copy and
 * trims the result at its first zero byte.
 */
#include "foundation/crypto/CmdCipher.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "foundation/crypto/SecureWipe.h"
#include "foundation/memory/CHandle.h"
#include "foundation/text/StringUtil.h"
#include "log/Log.h"

namespace {

constexpr size_t kBlock = 16;

// Pairs of hexadecimal digits from the start of the text; reading ends after
// 16 bytes, at the end, at a lone last digit or at the first bad pair, and
// the bytes not read stay zero.
void KeyFromText(std::string_view text, uint8_t key[kBlock]) {
    std::memset(key, 0, kBlock);
    // Reading also stops at an embedded zero byte. Example: "A1B" gives end 3, so key[0] becomes
    // 0xA1, the lone B is ignored and the other 15 bytes stay zero.
    const size_t end = std::min(text.find('\0'), text.size());
    for (size_t i = 0; i < kBlock && 2 * i + 1 < end; ++i) {
        const uint8_t hi = HexDigitValue(text[2 * i]);
        const uint8_t lo = HexDigitValue(text[2 * i + 1]);
        if (hi == 0xFF || lo == 0xFF) break;
        key[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
}

// AES-128-ECB over whole blocks, in place.
bool Aes128Ecb(std::span<uint8_t> blocks, std::string_view keyText, bool encrypt) {
    if (blocks.empty()) return true;
    uint8_t key[kBlock];
    KeyFromText(keyText, key);
    qyn::CHandle<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free> ctx(EVP_CIPHER_CTX_new());
    bool ok = ctx != nullptr &&
              EVP_CipherInit_ex2(ctx.get(), EVP_aes_128_ecb(), key, nullptr, encrypt ? 1 : 0,
                                 nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1;
    // The key is wiped right after setup, whether or not setup succeeded, so the raw key does not
    // outlive this step.
    qyn::secureWipe(key, sizeof key);
    size_t done = 0;
    while (ok && done < blocks.size()) {
        // EVP_CipherUpdate takes an int length, so long inputs go in as pieces of whole blocks
        // below INT_MAX (2147483632 bytes). ECB without padding must give back exactly as many
        // bytes as it was given.
        const size_t piece = std::min(blocks.size() - done, size_t{INT_MAX} / kBlock * kBlock);
        int n = 0;
        ok = EVP_CipherUpdate(ctx.get(), blocks.data() + done, &n, blocks.data() + done,
                              static_cast<int>(piece)) == 1 &&
             static_cast<size_t>(n) == piece;
        done += piece;
    }
    if (!ok) {
        // Empties this thread's error queue so that a later caller does not see these errors.
        ERR_clear_error();
        QYN_LOG(3, "AES-128 %s failed", encrypt ? "enciphering" : "deciphering");
    }
    return ok;
}

bool Run(std::span<uint8_t> data, std::string_view keyText, bool encrypt,
         std::unique_ptr<uint8_t[]>& newBuffer, std::span<uint8_t>& out) {
    // Rounds up to whole blocks: 20 bytes give 32, 32 stay 32, and 0 stays 0 and goes in place.
    const size_t padded = (data.size() + kBlock - 1) / kBlock * kBlock;
    bool fresh = false;
    if (padded == data.size()) {
        out = data;
    } else {
        newBuffer = std::make_unique<uint8_t[]>(padded);  // zeroed
        std::memcpy(newBuffer.get(), data.data(), data.size());
        out = std::span(newBuffer.get(), padded);
        fresh = true;
    }
    // When out views data, a failure here also wipes the caller's own bytes.
    if (!Aes128Ecb(out, keyText, encrypt)) {
        // Leave nothing that could go out as if it were enciphered.
        qyn::secureWipe(out);
        newBuffer.reset();
        out = {};
        return false;
    }
    // True only when the result lives in newBuffer, which the caller must keep alive for as long
    // as it uses out.
    return fresh;
}

}  // namespace

bool CCmdCipher::EncryptCmdData(std::span<uint8_t> data, std::string_view keyText,
                                std::unique_ptr<uint8_t[]>& newBuffer,
                                std::span<uint8_t>& out) const {
    return Run(data, keyText, true, newBuffer, out);
}

bool CCmdCipher::DecryptCmdData(std::span<uint8_t> data, std::string_view keyText,
                                std::unique_ptr<uint8_t[]>& newBuffer,
                                std::span<uint8_t>& out) const {
    return Run(data, keyText, false, newBuffer, out);
}

std::string CCmdCipher::DecryptCmdText(std::span<const uint8_t> data,
                                       std::string_view keyText) const {
    const size_t padded = (data.size() + kBlock - 1) / kBlock * kBlock;
    // The string is made of whole blocks that are zero past the copied bytes, so the trim below
    // also drops the padding.
    std::string text(padded, '\0');
    if (!data.empty()) std::memcpy(text.data(), data.data(), data.size());
    auto bytes = std::span(reinterpret_cast<uint8_t*>(text.data()), text.size());
    // Empty data deciphers nothing and yields an empty string, as does a failure of the cipher.
    if (!Aes128Ecb(bytes, keyText, false)) return {};
    text.resize(std::min(text.find('\0'), text.size()));
    return text;
}

CCmdCipher& GetCmdCipher() {
    // Built on first use; a function-local static is initialized only once, even when threads race
    // to reach it.
    static CCmdCipher cipher;
    return cipher;
}

int BytesToHexText(std::span<const uint8_t> bytes, std::span<char> out) {
    // Needs 2n+1 characters, and the INT_MAX/2 limit keeps the byte count representable as the int
    // result. Empty bytes still write the zero, so out needs at least one character.
    if (bytes.size() > INT_MAX / 2 || out.size() < 2 * bytes.size() + 1) return -1;
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    out[2 * bytes.size()] = '\0';
    return static_cast<int>(bytes.size());
}
