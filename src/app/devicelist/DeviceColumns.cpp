/*
 * Keeps a fixed table of each column's translation key, default width and default visibility,
 * where a row's position is its column number. It also reads and writes each column's width and
 * visible flag in the per-user settings file, in one section per column. Loading fills both maps
 * for every column and falls back to the table's values. Saving writes one value, or whatever the
 * maps hold.
 */
#include "app/devicelist/DeviceColumns.h"

#include <array>
#include <string>

#include "foundation/settings/CheckedSetting.h"
#include "foundation/settings/IniFile.h"
#include "foundation/settings/Translator.h"

namespace {

struct ColumnDef {
    const char* key;
    int width;
    bool visible;
};

// Row 0 is the check column. It has no key, so columnTitle skips it.
constexpr std::array<ColumnDef, COL_COUNT> kColumns{{
    {nullptr, 40, true},
    {"IDCS_DEVICE_NAME", 120, true},
    {"IDCS_DEVICE_TYPE", 100, true},
    {"IDCS_PRODUCT_MODE", 120, true},
    {"IDCS_DEVICE_IP", 140, true},
    {"IDCS_HTTP_PORT", 120, false},
    {"IDCS_DATA_PORT", 120, false},
    {"IDCS_MASK", 120, false},
    {"IDCS_GETWAY", 120, false},
    {"IDCS_SOFTWARE_VISION", 160, true},
    {"IDCS_SOFTWARE_CREATE", 190, false},
    {"IDCS_MAC", 160, false},
    {"IDCS_KEIL", 120, false},
    {"IDCS_START_TIME", 200, false},
    {"IDCS_START_LENGTH", 120, false},
    {"IDCS_SATUS_ACTIVATED", 60, true},
    {"IDCS_SATUS", 150, true},
    {"IDCS_EXPLAIN", 150, true},
}};

// The number is padded to two digits: column 5 gives "LIST_COLUMN_05".
std::wstring sectionName(int column) {
    wchar_t name[32] = {};
    swprintf(name, 32, L"LIST_COLUMN_%02d", column);
    return name;
}

// No screen is wider; a stored width beyond it is a garbled value.
constexpr int kMaxWidth = 100000;

// Valid column numbers run from 0 to COL_COUNT - 1.
bool inRange(int column) {
    return column >= 0 && column < COL_COUNT;
}

}  // namespace

QString columnTitle(int column) {
    // Column 0 has a null key, so it gets an empty title, as do out-of-range numbers.
    if (column < 1 || column >= COL_COUNT) return {};
    return CTranslator::Instance().Translate(kColumns[static_cast<size_t>(column)].key);
}

int defaultColumnWidth(int column) {
    // An out-of-range column gets width 0 and is hidden.
    return inRange(column) ? kColumns[static_cast<size_t>(column)].width : 0;
}

bool defaultColumnVisible(int column) {
    return inRange(column) && kColumns[static_cast<size_t>(column)].visible;
}

bool loadColumnSettings(ColumnWidthMap& widths, ColumnVisibleMap& visible) {
    CIniFile& ini = GetUserIni();
    // Every column gets both values, so both maps end up with COL_COUNT entries.
    for (int c = 0; c < COL_COUNT; ++c) {
        const std::wstring section = sectionName(c);
        // Hand-edited values that do not parse take the defaults and are
        // written back good: a garbled visible= must not hide a column for good.
        widths[c] =
            qyn::readPositiveSetting(ini, L"width", defaultColumnWidth(c), kMaxWidth, section);
        visible[c] = qyn::readBoolSetting(ini, L"visible", defaultColumnVisible(c), section);
    }
    // Always true; a bad value falls back to its default and never fails the load.
    return true;
}

bool saveColumnWidth(int column, int width) {
    // A width of 0 or less is refused before the file is touched.
    if (width <= 0) return false;
    return GetUserIni().SetInt(L"width", width, sectionName(column));
}

bool saveColumnVisible(int column, bool visible) {
    return GetUserIni().SetBool(L"visible", visible, sectionName(column));
}

bool saveColumnSettings(const ColumnWidthMap& widths, const ColumnVisibleMap& visible) {
    // Every value is tried, so one that cannot be written does not keep the
    // others from the file.
    bool written = true;
    for (int c = 0; c < COL_COUNT; ++c) {
        // Only columns present in a map are written; the others keep what the file holds.
        if (widths.contains(c)) {
            // The write comes before "&& written", so it still runs after an earlier failure. With
            // the operands swapped, short-circuiting would skip it.
            written = GetUserIni().SetInt(L"width", widths.value(c), sectionName(c)) && written;
        }
        if (visible.contains(c)) {
            written = GetUserIni().SetBool(L"visible", visible.value(c), sectionName(c)) && written;
        }
    }
    return written;
}
