// The QR-code text that registers a device with the maker's cloud service.
#pragma once

#include <string>

namespace qyn {

// Prefix + the model's code ("012" onwards in table order) + the first 12
// upper-case hexadecimal digits of the MD5 of the MAC text; empty for a
// model outside the table (compared without regard to letter case).
std::string makeQrCode(const std::string& mac, const std::string& model);

}  // namespace qyn
