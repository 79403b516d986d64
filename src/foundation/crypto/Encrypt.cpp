#include "foundation/crypto/Encrypt.h"

#include <map>

#include "foundation/crypto/EncryptXOR.h"
#include "log/Log.h"

namespace {

using Creator = std::unique_ptr<CEncrypt> (*)();

template <class T>
std::unique_ptr<CEncrypt> Make() {
    return std::make_unique<T>();
}

// Filled here rather than by self-registering statics, which a static library
// would leave out of the program; read-only once built.
const std::map<int32_t, Creator>& Registry() {
    static const std::map<int32_t, Creator> registry = {
        {CEncryptXOR::kType, &Make<CEncryptXOR>},
    };
    return registry;
}

}  // namespace

bool CEncrypt::Encrypt(std::vector<uint8_t>& /*data*/, const std::vector<uint8_t>& /*key*/) {
    QYN_LOG(3, "CEncrypt");
    return false;
}

void CEncrypt::Decrypt(std::vector<uint8_t>& /*data*/, const std::vector<uint8_t>& /*key*/) {}

std::unique_ptr<CEncrypt> CEncrypt::Create(int32_t type) {
    const auto& registry = Registry();
    const auto it = registry.find(type);
    if (it == registry.end()) return std::make_unique<CEncrypt>();
    return it->second();
}

bool EncryptData(std::vector<uint8_t>& data, const std::vector<uint8_t>& key, int32_t type) {
    return CEncrypt::Create(type)->Encrypt(data, key);
}
