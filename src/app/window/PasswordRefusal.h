// What the user is told when a password fails the strong rule of the
// activation and of the export password: too long or too weak, then the rule
// itself, so that the next try can meet it.
#pragma once

#include <QString>

namespace qyn {

// Empty when the password meets the rule (8 to 16 bytes in the local code
// page, an upper-case and a lower-case letter, a digit and a special
// character); otherwise the translated refusal followed by the rule.
[[nodiscard]] QString strongPasswordRefusal(const QString& password);

}  // namespace qyn
