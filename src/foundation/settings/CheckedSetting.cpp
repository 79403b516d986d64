/*
 * Checks settings text a user may have edited: the parsers trim blanks and accept only strict
 * forms, and the readers fetch the text through CIniFile, give the default for missing or empty
 * text, and write the default back when the text does not parse.
 */
#include "foundation/settings/CheckedSetting.h"

#include <cwctype>
#include <string>

#include "foundation/settings/IniFile.h"

namespace qyn {

namespace {

std::wstring_view trimmed(std::wstring_view text) {
    while (!text.empty() && std::iswspace(text.front())) text.remove_prefix(1);
    while (!text.empty() && std::iswspace(text.back())) text.remove_suffix(1);
    return text;
}

bool equalsIgnoringCase(std::wstring_view text, std::wstring_view word) {
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only the text is lowered, so word must be given in lower case; "TRUE" matches L"true".
        if (static_cast<wchar_t>(std::towlower(text[i])) != word[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<bool> parseSettingBool(std::wstring_view text) {
    text = trimmed(text);
    if (text == L"1" || equalsIgnoringCase(text, L"true")) return true;
    if (text == L"0" || equalsIgnoringCase(text, L"false")) return false;
    return std::nullopt;
}

std::optional<int> parsePositiveSetting(std::wstring_view text, int max) {
    text = trimmed(text);
    // Nine digits at most keep the sum from overflowing: 999999999 fits in an int of 32 bits.
    if (text.empty() || text.size() > 9) return std::nullopt;
    int value = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9') return std::nullopt;
        value = value * 10 + (c - L'0');
    }
    // Zeros such as "000" give 0 and are refused, as is "51" when max is 50.
    if (value < 1 || value > max) return std::nullopt;
    return value;
}

bool readBoolSetting(CIniFile& ini, std::wstring_view key, bool def, std::wstring_view section) {
    const std::wstring text = ini.GetString(key, L"", section);
    // A missing key and an empty value look alike here, since the default passed to GetString is
    // empty.
    if (text.empty()) return def;
    if (const auto value = parseSettingBool(text)) return *value;
    // Best effort: a file that cannot be written keeps the bad text; the default holds.
    (void)ini.SetBool(key, def, section);
    return def;
}

int readPositiveSetting(CIniFile& ini, std::wstring_view key, int def, int max,
                        std::wstring_view section) {
    const std::wstring text = ini.GetString(key, L"", section);
    if (text.empty()) return def;
    if (const auto value = parsePositiveSetting(text, max)) return *value;
    // Best effort: a file that cannot be written keeps the bad text; the default holds.
    (void)ini.SetInt(key, def, section);
    return def;
}

}  // namespace qyn
