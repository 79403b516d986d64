// RSA with PKCS#1 v1.5 padding over byte strings of any length, in blocks of
// the key size, with keys given as PEM text by the caller. The main window
// keeps the stored device password in this form.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/memory/CHandle.h"

using RsaKey = qyn::CHandle<EVP_PKEY, EVP_PKEY_free>;

// Enciphers plain with the public key of publicPem (SubjectPublicKeyInfo) in
// chunks of key size - 12 bytes, each giving one block of the key size. True
// with the cipher text in out; false, out unchanged, for a text without an RSA
// public key, an empty plain text or a failing block.
[[nodiscard]] bool RsaPublicEncrypt(const std::string& publicPem, const std::string& plain,
                                    std::string& out);

// Deciphers the whole blocks of cipher with the private key of privatePem;
// bytes after the last whole block are ignored. True with the joined plain
// texts in out; false, out unchanged, for a text without an RSA private key,
// fewer bytes than one block, or a block that does not decipher.
[[nodiscard]] bool RsaPrivateDecrypt(const std::string& privatePem, const std::string& cipher,
                                     std::string& out);
[[nodiscard]] bool RsaPrivateDecrypt(const std::string& privatePem, std::span<const uint8_t> cipher,
                                     std::string& out);

// Results of RsaPublicRecover.
enum RsaRecoverResult {
    RSA_RECOVER_OK = 0,
    RSA_RECOVER_NO_KEY = -1,
    RSA_RECOVER_BAD_BLOCK = 4,
    RSA_RECOVER_NO_KEY_OBJECT = 5,
    RSA_RECOVER_MISSING_ARGUMENT = 8,
};

// Recovers data that the private key enciphered (PKCS#1 v1.5 type 1), block by
// block of the key size, with the public key of publicPem.
[[nodiscard]] int RsaPublicRecover(std::string_view publicPem, std::span<const uint8_t> cipher,
                                   std::vector<uint8_t>& out);

// A new RSA key of the given size with the public exponent 65537; null on
// failure.
RsaKey RsaGenerateKey(int bits);

// The eight numbers n, e, d, p, q, dmp1, dmq1 and iqmp as capital hexadecimal
// texts, each followed by ";". Empty when the key lacks private parts.
std::string RsaKeyToText(const EVP_PKEY* key);
// The inverse: up to eight numbers, each ended by ";"; null when n and e are
// not both there or the numbers make no key.
RsaKey RsaKeyFromText(std::string_view text);

// The RSA private key of a PEM text (PKCS#1 or PKCS#8, not protected by a
// pass phrase); null when there is none.
RsaKey RsaReadPrivateKey(std::string_view pem);
// The RSA public key of a PEM text (SubjectPublicKeyInfo); null when there is
// none.
RsaKey RsaReadPublicKey(std::string_view pem);

// The cipher library's text for an error code, at most 511 characters.
std::string RsaErrorText(unsigned long code);
