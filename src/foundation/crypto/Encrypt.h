// Scramblers for the log-in credentials, chosen by the type id that a device's
// greeting names.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class CEncrypt {
public:
    CEncrypt() = default;
    virtual ~CEncrypt() = default;

    // The base form has no scrambler: it logs the failure and leaves the data
    // as it is, returning false so that nothing goes out unscrambled.
    [[nodiscard]] virtual bool Encrypt(std::vector<uint8_t>& data, const std::vector<uint8_t>& key);
    virtual void Decrypt(std::vector<uint8_t>& data, const std::vector<uint8_t>& key);

    // The registered scrambler of the type, or a plain CEncrypt for any other.
    [[nodiscard]] static std::unique_ptr<CEncrypt> Create(int32_t type);
};

// Scrambles data in place with the scrambler of the type; false when the
// type has none (data unchanged).
[[nodiscard]] bool EncryptData(std::vector<uint8_t>& data, const std::vector<uint8_t>& key,
                               int32_t type);
