/*
 * Repeating-key XOR in place: the same pass enciphers and deciphers, and an empty key changes
 * nothing.
 */
#include "foundation/crypto/EncryptXOR.h"

bool CEncryptXOR::Encrypt(std::vector<uint8_t>& data, const std::vector<uint8_t>& key) {
    if (key.empty()) return true;
    for (size_t i = 0; i < data.size(); ++i) data[i] ^= key[i % key.size()];
    return true;
}

void CEncryptXOR::Decrypt(std::vector<uint8_t>& data, const std::vector<uint8_t>& key) {
    // XOR undoes itself and cannot fail.
    (void)Encrypt(data, key);
}
