/*
 * Runs RSA with PKCS#1 v1.5 padding through the cipher library's key interface. Keys are read from
 * PEM text, generated, or carried as hexadecimal numbers separated by semicolons. Long messages
 * are split into chunks, and each chunk is enciphered to exactly the key's byte size. Deciphering
 * and recovering read the input back in whole key-size blocks. Failures after library calls go
 * through Fail, and buffers that held private data are wiped before they are released.
 */
#include "foundation/crypto/RsaCrypt.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "foundation/crypto/SecureWipe.h"

namespace {

using PkeyCtx = qyn::CHandle<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using Bio = qyn::CHandle<BIO, BIO_free_all>;
using Bn = qyn::CHandle<BIGNUM, BN_clear_free>;
using ParamBld = qyn::CHandle<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using Params = qyn::CHandle<OSSL_PARAM, OSSL_PARAM_free>;

// Every failure leaves the library's error queue empty for the next caller
// on this thread.
template <class T>
T Fail(T result) {
    ERR_clear_error();
    return result;
}

// A pass-phrase callback that refuses, so that a protected key fails instead
// of prompting on the terminal.
int NoPassphrase(char*, int, int, void*) {
    return -1;
}

Bio MemBio(std::string_view text) {
    // BIO_new_mem_buf takes an int length, so text over INT_MAX is refused rather than truncated.
    if (text.size() > INT_MAX) return nullptr;
    return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

bool IsRsa(const EVP_PKEY* key) {
    return key != nullptr && EVP_PKEY_is_a(key, "RSA") == 1;
}

PkeyCtx CipherContext(EVP_PKEY* key, bool encrypt) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!ctx) return nullptr;
    const int init = encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get());
    if (init != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
        return nullptr;
    }
    if (!encrypt) {
        // Newer libraries answer a bad block with random bytes instead of an
        // error; a wrong key must fail here. Older ones ignore the parameter.
        unsigned int implicit = 0;
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_uint("implicit-rejection", &implicit),
                                     OSSL_PARAM_END};
        // The result is not checked, and any error this queues is cleared, so a library without
        // the parameter still gives a usable context.
        EVP_PKEY_CTX_set_params(ctx.get(), params);
        ERR_clear_error();
    }
    return ctx;
}

}  // namespace

RsaKey RsaReadPublicKey(std::string_view pem) {
    Bio bio = MemBio(pem);
    if (!bio) return Fail(RsaKey{});
    RsaKey key(PEM_read_bio_PUBKEY(bio.get(), nullptr, NoPassphrase, nullptr));
    if (!IsRsa(key.get())) return Fail(RsaKey{});
    return key;
}

RsaKey RsaReadPrivateKey(std::string_view pem) {
    Bio bio = MemBio(pem);
    if (!bio) return Fail(RsaKey{});
    RsaKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr));
    if (!IsRsa(key.get())) return Fail(RsaKey{});
    return key;
}

bool RsaPublicEncrypt(const std::string& publicPem, const std::string& plain, std::string& out) {
    RsaKey key = RsaReadPublicKey(publicPem);
    // Empty plain text fails before any cipher call, with no error left queued.
    if (!key || plain.empty()) return false;
    const int size = EVP_PKEY_get_size(key.get());
    // A key of 12 bytes or fewer leaves no room for a chunk.
    if (size <= 12) return Fail(false);
    const auto k = static_cast<size_t>(size);
    // Twelve bytes short of the key size, one more than the padding needs:
    // the stored texts are made that way.
    const size_t chunk = k - 12;
    PkeyCtx ctx = CipherContext(key.get(), true);
    if (!ctx) return Fail(false);

    // Example: a 2048-bit key gives k = 256 and chunk = 244, so 500 bytes become chunks of 244,
    // 244 and 12 and give 768 bytes of cipher text.
    const size_t blocks = (plain.size() + chunk - 1) / chunk;
    std::string cipher(blocks * k, '\0');
    for (size_t b = 0; b < blocks; ++b) {
        const size_t start = b * chunk;
        const size_t len = std::min(chunk, plain.size() - start);
        size_t outLen = k;
        if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(cipher.data() + b * k),
                             &outLen, reinterpret_cast<const unsigned char*>(plain.data() + start),
                             len) != 1 ||
            outLen != k) {
            return Fail(false);
        }
    }
    // out is replaced only on success; a failure leaves it as it was.
    out = std::move(cipher);
    return true;
}

bool RsaPrivateDecrypt(const std::string& privatePem, std::span<const uint8_t> cipher,
                       std::string& out) {
    RsaKey key = RsaReadPrivateKey(privatePem);
    if (!key || cipher.size() < 8) return false;
    const int size = EVP_PKEY_get_size(key.get());
    if (size <= 0 || cipher.size() < static_cast<size_t>(size)) return Fail(false);
    const auto k = static_cast<size_t>(size);
    PkeyCtx ctx = CipherContext(key.get(), false);
    if (!ctx) return Fail(false);

    std::string plain;
    // Room for every block up front: a growing string would leave copies of
    // the plain text behind in freed memory.
    plain.reserve(cipher.size() / k * k);
    std::vector<unsigned char> block(k);
    // Only whole key-size blocks are read: with k = 256, 600 bytes decipher two blocks and the
    // last 88 bytes are not read.
    for (size_t b = 0; b < cipher.size() / k; ++b) {
        size_t len = block.size();
        if (EVP_PKEY_decrypt(ctx.get(), block.data(), &len, cipher.data() + b * k, k) != 1) {
            // The blocks before this one were plain text too.
            qyn::secureWipe(plain);
            qyn::secureWipe(block);
            return Fail(false);
        }
        // Each block deciphers to fewer than k bytes, so the appends stay inside the room reserved
        // above.
        plain.append(reinterpret_cast<const char*>(block.data()), len);
    }
    qyn::secureWipe(block);
    out = std::move(plain);
    return true;
}

bool RsaPrivateDecrypt(const std::string& privatePem, const std::string& cipher, std::string& out) {
    return RsaPrivateDecrypt(
        privatePem, std::span(reinterpret_cast<const uint8_t*>(cipher.data()), cipher.size()), out);
}

int RsaPublicRecover(std::string_view publicPem, std::span<const uint8_t> cipher,
                     std::vector<uint8_t>& out) {
    if (publicPem.empty() || cipher.empty()) return RSA_RECOVER_MISSING_ARGUMENT;
    RsaKey key = RsaReadPublicKey(publicPem);
    if (!key) return RSA_RECOVER_NO_KEY;
    // Recovery runs the public-key operation and returns the data that the private key wrapped in
    // each block.
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
        return Fail<int>(RSA_RECOVER_NO_KEY_OBJECT);
    }
    const auto k = static_cast<size_t>(EVP_PKEY_get_size(key.get()));
    // A size that is zero, or that after the cast is larger than the input, fails as a bad block.
    // As in deciphering, bytes past the last whole block are not read.
    if (k == 0 || cipher.size() < k) return Fail<int>(RSA_RECOVER_BAD_BLOCK);
    std::vector<uint8_t> data;
    std::vector<uint8_t> block(k);
    for (size_t b = 0; b < cipher.size() / k; ++b) {
        size_t len = block.size();
        if (EVP_PKEY_verify_recover(ctx.get(), block.data(), &len, cipher.data() + b * k, k) != 1) {
            return Fail<int>(RSA_RECOVER_BAD_BLOCK);
        }
        data.insert(data.end(), block.begin(), block.begin() + static_cast<ptrdiff_t>(len));
    }
    out = std::move(data);
    return RSA_RECOVER_OK;
}

RsaKey RsaGenerateKey(int bits) {
    if (bits <= 0) return nullptr;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) != 1 ||
        EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
        // EVP_PKEY_free accepts null, so this line is harmless when keygen produced nothing.
        EVP_PKEY_free(raw);
        return Fail(RsaKey{});
    }
    // 65537 is the library's default public exponent.
    return RsaKey(raw);
}

namespace {

constexpr const char* kKeyParts[8] = {
    OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,
    OSSL_PKEY_PARAM_RSA_D,         OSSL_PKEY_PARAM_RSA_FACTOR1,
    OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
    OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1,
};

}  // namespace

std::string RsaKeyToText(const EVP_PKEY* key) {
    if (!IsRsa(key)) return {};
    std::string text;
    // Room for all eight numbers (none longer than the modulus) up front: a
    // growing string would leave copies of the private parts in freed memory.
    text.reserve(8 * (2 * static_cast<size_t>(std::max(EVP_PKEY_get_size(key), 0)) + 2));
    // Each number has at most 2k hex digits, and two more characters per number are reserved, one
    // of them the ';'. The parts are written in kKeyParts order, the order RsaKeyFromText reads.
    for (const char* part : kKeyParts) {
        BIGNUM* raw = nullptr;
        // A key with only public parts fails here at d, so a public key does not turn into this
        // text.
        if (EVP_PKEY_get_bn_param(key, part, &raw) != 1) {
            qyn::secureWipe(text);
            return Fail(std::string{});
        }
        Bn bn(raw);
        char* hex = BN_bn2hex(bn.get());
        if (hex == nullptr) {
            qyn::secureWipe(text);
            return Fail(std::string{});
        }
        text += hex;
        text += ';';
        // The library's hex copy held a private number in plain form, so it is wiped as it is
        // freed.
        OPENSSL_clear_free(hex, std::strlen(hex));
    }
    return text;
}

RsaKey RsaKeyFromText(std::string_view text) {
    ParamBld bld(OSSL_PARAM_BLD_new());
    if (!bld) return Fail(RsaKey{});
    std::vector<Bn> numbers;  // must outlive the built parameters
    size_t pos = 0;
    for (const char* part : kKeyParts) {
        // Fields are read in kKeyParts order until no ';' remains, and text after the last ';' is
        // ignored. For example, "AB;03" yields only one number.
        const size_t end = text.find(';', pos);
        if (end == std::string_view::npos) break;
        const std::string hex(text.substr(pos, end - pos));
        pos = end + 1;
        BIGNUM* raw = nullptr;
        // BN_hex2bn returns how many characters it consumed, so a field with a non-hex character
        // fails this test.
        if (hex.empty() || BN_hex2bn(&raw, hex.c_str()) != static_cast<int>(hex.size())) {
            BN_clear_free(raw);
            return Fail(RsaKey{});
        }
        numbers.emplace_back(raw);
        if (OSSL_PARAM_BLD_push_BN(bld.get(), part, raw) != 1) return Fail(RsaKey{});
    }
    // The accepted counts are 2 (n and e) as a public key, and 3 (n, e and d) or 8 (all parts) as
    // a key pair; 1 and 4 to 7 fail.
    if (numbers.size() < 2) return Fail(RsaKey{});
    // The CRT parts come only as a whole set.
    if (numbers.size() != 3 && numbers.size() != 8 && numbers.size() != 2) return Fail(RsaKey{});

    Params params(OSSL_PARAM_BLD_to_param(bld.get()));
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* raw = nullptr;
    const int selection = numbers.size() > 2 ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, selection, params.get()) != 1) {
        EVP_PKEY_free(raw);
        return Fail(RsaKey{});
    }
    return RsaKey(raw);
}

std::string RsaErrorText(unsigned long code) {
    char text[512] = {};
    // The buffer starts zeroed and the call truncates the text to fit, so the result is at most
    // 511 characters.
    ERR_error_string_n(code, text, sizeof text);
    return text;
}
