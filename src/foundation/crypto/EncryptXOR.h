// The repeating-key XOR scrambler (type 0x10000).
#pragma once

#include "foundation/crypto/Encrypt.h"

class CEncryptXOR : public CEncrypt {
public:
    static constexpr int32_t kType = 0x10000;

    // Each byte XOR the next key byte, the key repeating; an empty key leaves
    // the data as it is.
    [[nodiscard]] bool Encrypt(std::vector<uint8_t>& data,
                               const std::vector<uint8_t>& key) override;
    // XOR undoes itself.
    void Decrypt(std::vector<uint8_t>& data, const std::vector<uint8_t>& key) override;
};
