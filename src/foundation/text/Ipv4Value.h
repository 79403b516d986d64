// The one strict reader of IPv4 address text: four decimal parts of one to
// three digits, each at most 255, joined by '.', nothing before or after.
// Leading zeros are decimal ("010" is 10), unlike inet_aton and QHostAddress,
// which read them as octal and also take short forms such as "10.1".
#pragma once

#include <QStringView>

#include <cstdint>
#include <optional>
#include <string_view>

namespace qyn {

// The address in host byte order ("1.2.3.4" is 0x01020304); empty for any
// other text.
[[nodiscard]] std::optional<std::uint32_t> ipv4Value(std::string_view text);
[[nodiscard]] std::optional<std::uint32_t> ipv4Value(QStringView text);

}  // namespace qyn
