// The one check of every number the user types into a settings panel.
//
// The rule the panels keep: what a Set sends is the number that was checked
// here, written out by the panel itself (QString::number), never the text as
// typed. A text whose leading digits are in range but that goes on ("30abc",
// or a password typed into the wrong field) is no number: were it read up to
// its first non-digit and then sent as typed, the device would get what
// nobody checked.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace qyn {

// The value of a field that holds nothing but the ASCII digits 0 to 9 (at
// least one; leading zeros read as decimal, "030" is 30) with a value from
// smallest to largest. Anything else gives none: an empty field, a sign,
// a blank anywhere, a letter, a digit of another script, a value out of range
// however many digits it has.
[[nodiscard]] std::optional<std::int64_t> checkedNumber(const QString& text, std::int64_t smallest,
                                                        std::int64_t largest);

}  // namespace qyn
