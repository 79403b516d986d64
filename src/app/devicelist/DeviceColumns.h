// The 18 columns of the device list: numbers, titles, default widths and
// visibility, and their keeping in the per-user settings file.
#pragma once

#include <QMap>
#include <QString>

enum DeviceColumn : int {
    COL_CHECK = 0,
    COL_NAME = 1,
    COL_TYPE = 2,
    COL_MODEL = 3,
    COL_IP = 4,
    COL_HTTP_PORT = 5,
    COL_DATA_PORT = 6,
    COL_MASK = 7,
    COL_GATEWAY = 8,
    COL_SOFTWARE_VER = 9,
    COL_BUILD_DATE = 10,
    COL_MAC = 11,
    COL_KERNEL_VER = 12,
    COL_DEVICE_TIME = 13,
    COL_RUNNING_TIME = 14,
    COL_ACTIVATED = 15,
    COL_STATUS = 16,
    COL_EXPLAIN = 17,
    COL_COUNT = 18,
};

using ColumnWidthMap = QMap<int, int>;
using ColumnVisibleMap = QMap<int, bool>;

// The translated title; empty for column 0 and any number outside 1 to 17.
QString columnTitle(int column);
int defaultColumnWidth(int column);
bool defaultColumnVisible(int column);

// Defaults, then what the settings file holds ("LIST_COLUMN_%02d").
bool loadColumnSettings(ColumnWidthMap& widths, ColumnVisibleMap& visible);
// False without writing for a width of 0 or less.
[[nodiscard]] bool saveColumnWidth(int column, int width);
[[nodiscard]] bool saveColumnVisible(int column, bool visible);
// Writes every column the tables hold; false when a value did not reach the
// file (the others are written all the same).
[[nodiscard]] bool saveColumnSettings(const ColumnWidthMap& widths,
                                      const ColumnVisibleMap& visible);
