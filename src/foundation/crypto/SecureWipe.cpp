#include "foundation/crypto/SecureWipe.h"

#include <openssl/crypto.h>

namespace qyn {

void secureWipe(void* data, std::size_t size) noexcept {
    if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

void secureWipe(std::string& text) noexcept {
    // capacity() excludes the terminator, which holds no secret.
    secureWipe(text.data(), text.capacity());
    text.clear();
}

}  // namespace qyn
