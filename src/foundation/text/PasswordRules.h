// Password-strength rules: each is a regular expression over the whole
// password with a length range that the caller gives.
#pragma once

#include <string>

// An upper-case and a lower-case letter, a digit and a special character.
bool IsStrongPassword(const std::string& password, int minLength, int maxLength);
// A letter or special character, and a digit.
bool IsMediumPassword(const std::string& password, int minLength, int maxLength);
// A letter, digit or special character.
bool IsWeakPassword(const std::string& password, int minLength, int maxLength);
