// What the user is told when a password fails the strong rule of the
// activation and of the export password: too long or too weak, then the rule
// itself, so that the next try can meet it.
#pragma once

#include <QString>

#include <cstddef>
#include <string_view>

namespace qyn {

// Empty when the password meets the rule (8 to 16 bytes in the local code
// page, an upper-case and a lower-case letter, a digit and a special
// character); otherwise the translated refusal followed by the rule.
[[nodiscard]] QString strongPasswordRefusal(const QString& password);

// The bytes of a new password's UTF-8 form that a device takes.
inline constexpr std::size_t kDevicePasswordBytes = 15;

// Whether a device refuses a new password for its UTF-8 length: the form is
// longer than the device takes. A password refused for anything else (too
// short, too few kinds of characters) learns nothing from the byte rule.
[[nodiscard]] bool breaksDeviceByteRule(std::string_view utf8);

// The row text of a password a device refused as too weak: the device's
// byte rule follows only where the length refused it.
[[nodiscard]] QString weakPasswordRowText(const QString& text, bool byteRule);

}  // namespace qyn
