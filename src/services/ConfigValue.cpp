/*
 * Reads one integer of section CONFIG in the program settings file, with negatives replaced by the
 * default.
 */
#include "services/ConfigValue.h"

#include "foundation/settings/IniFile.h"

namespace qyn {

int ReadConfig(const wchar_t* key, int def) {
    const int value = GetAppIni().GetInt(key, def, L"CONFIG");
    return value < 0 ? def : value;
}

}  // namespace qyn
