// Reads of settings values that a user may have edited by hand. A value that
// does not parse takes its default, and the default is written back at once,
// so that the file holds a good value again (the plain CIniFile reads turn
// such text into false or 0, which can hide a list column for good).
#pragma once

#include <optional>
#include <string_view>

class CIniFile;

namespace qyn {

// "true" or "1" and "false" or "0", in any case, blanks around allowed.
[[nodiscard]] std::optional<bool> parseSettingBool(std::wstring_view text);
// A decimal number from 1 to max, blanks around allowed.
[[nodiscard]] std::optional<int> parsePositiveSetting(std::wstring_view text, int max);

// A missing or empty value gives the default and writes nothing.
[[nodiscard]] bool readBoolSetting(CIniFile& ini, std::wstring_view key, bool def,
                                   std::wstring_view section);
[[nodiscard]] int readPositiveSetting(CIniFile& ini, std::wstring_view key, int def, int max,
                                      std::wstring_view section);

}  // namespace qyn
