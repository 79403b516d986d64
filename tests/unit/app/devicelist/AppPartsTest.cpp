// Tables for the device list's pure parts: the record's version rules and
// type names, the row comparator, the row filter and the running time.
#include <QDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "app/devicelist/DeviceColumns.h"
#include "app/devicelist/DeviceOnliveInfo.h"
#include "app/devicelist/DeviceRowFilter.h"
#include "app/devicelist/OnlineDeviceList.h"
#include "app/devicelist/RunningTime.h"
#include "app/devicelist/VistaTreeWidgetItem.h"
#include "device/search/DeviceSInfo.h"
#include "foundation/settings/IniFile.h"
#include "foundation/settings/Translator.h"
#include "support/LanguageKeys.h"
#include "support/TestEnv.h"

namespace {

// Base fixture for the suites whose expectations hold translated texts. Once per suite it loads a
// language in which each text key is shown as itself, so a title or unit reads as its key, as in
// "IDCS_DEVICE_IP" or "59IDCS_MINUTE".
class KeyLanguage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // FreshDir empties and recreates the folder under the process's temporary root, so a
        // language left by an earlier suite is not reused.
        ASSERT_TRUE(qyntest::loadKeyIdentityLanguage(qyntest::FreshDir("parts-lang")));
    }
};

// One row of the version table: the device's version text, its build number (-1 adds none in the
// rows below), its mask2 text and the version the list shows.
struct VersionCase {
    const char* version;
    int build;
    const char* mask2;
    const char* expected;
};

class VersionRules : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionRules, ShownVersion) {
    const VersionCase& c = GetParam();
    EXPECT_EQ(
        deviceSoftwareVersion(QString::fromUtf8(c.version), c.build, QString::fromUtf8(c.mask2)),
        QString::fromUtf8(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Table, VersionRules,
                         ::testing::Values(VersionCase{"V2.1.0beta", 15, "", "V2.1.0(15)beta"},
                                           VersionCase{"2.1.0", 15, "", "2.1.0(15)"},
                                           VersionCase{"2.1.0", -1, "", "2.1.0"},
                                           VersionCase{"1.0BETA.2beta", 7, "",
                                                       "1.0(7)beta.2(7)beta"},
                                           VersionCase{"3.4.2.5", -1, "7.0.0.0", "3.4.2.7.5"},
                                           VersionCase{"3.4.2.5", -1, "255.255.255.0", "3.4.2.5"},
                                           VersionCase{"3.4.2.5", -1, "0.0.0.0", "3.4.2.5"},
                                           VersionCase{"3.4.2.5", -1, "12", "3.4.2.12.5"},
                                           VersionCase{"3.4.2", 9, "10.0.0.0", "3.4.2.10(9)"},
                                           VersionCase{"V3.4.2", -1, "7.0.0.0", "V3.4.2"}));

using DisplayNames = KeyLanguage;

// Only the exact upper-case series names map to a type key. ONVIF is shown as itself, while lower
// case, empty and unknown series give an empty type.
TEST_F(DisplayNames, SeriesToShownType) {
    const struct {
        const char* series;
        const char* shown;
    } cases[] = {
        {"IPC", "IDCS_QYN_IPC"},
        {"DVR", "IDCS_QYN_DVR"},
        {"NVR", "IDCS_QYN_NVR"},
        {"MDVR", "IDCS_QYN_MDVR"},
        {"STORAGE", "IDCS_QYN_STORAGE"},
        {"DECODER", "IDCS_QYN_DECODER"},
        {"NETKEYBOARD", "IDCS_QYN_NETKEYBOARD"},
        {"ONVIF", "ONVIF"},
        {"ipc", ""},
        {"", ""},
        {"CAMERA", ""},
    };
    for (const auto& c : cases) {
        // Streaming the series names the failing row, since the loop runs every case in one test.
        EXPECT_EQ(deviceTypeDisplayName(QString::fromUtf8(c.series)), QString::fromUtf8(c.shown))
            << c.series;
    }
}

TEST_F(DisplayNames, RecordFromSearchRecord) {
    _device_s_info_ s;
    qyn::CopyField(s.devName, "IPCamera");
    qyn::CopyField(s.ip, "127.1.0.5");
    qyn::CopyField(s.ip2, "127.2.0.5");
    qyn::CopyField(s.mask2, "7.0.0.0");
    qyn::CopyField(s.mac, "00:11:22:33:44:55");
    qyn::CopyField(s.productSeries, "IPC");
    qyn::CopyField(s.softwareVer, "3.4.2.1");
    qyn::CopyField(s.runningTime, "3540");
    s.build = 3;
    s.dataPort = 6036;
    s.httpPort = 8080;
    s.activated = 1;
    s.dhcp = 1;
    s.passwordLevel = 2;
    const DeviceOnlivePtr r = makeDeviceOnliveInfo(s);
    EXPECT_EQ(r->name, QStringLiteral("IPCamera"));
    EXPECT_EQ(r->ip2, QStringLiteral("127.2.0.5"));
    EXPECT_EQ(r->type, QStringLiteral("IDCS_QYN_IPC"));
    EXPECT_EQ(r->softwareVer, QStringLiteral("3.4.2.7.1(3)"));
    // Model and manufacturer are never set on the search record here, and both come out as one
    // space rather than empty.
    EXPECT_EQ(r->productModel, QStringLiteral(" "));
    EXPECT_EQ(r->manufacturer, QStringLiteral(" "));
    EXPECT_EQ(r->runningTime, QStringLiteral("3540"));
    EXPECT_EQ(r->dataPort, 6036);
    EXPECT_EQ(r->httpPort, 8080);
    EXPECT_TRUE(r->activated);
    EXPECT_TRUE(r->dhcp);
    EXPECT_EQ(r->passwordLevel, 2);
    // A name that fills its field is read to the field's end, not beyond.
    std::memset(s.devName, 'A', sizeof s.devName);
    // The name is filled with 'A' to its last byte with no terminator. Its length equals the
    // field's size, so the read stops at the field's end.
    EXPECT_EQ(makeDeviceOnliveInfo(s)->name.size(), static_cast<qsizetype>(sizeof s.devName));
}

TEST(Record, DefaultsAndUtf8) {
    const _DEVICE_ONLIVE_INFO_ r;
    // A default record has data port 9008, HTTP port 80, password level 3 and is not activated.
    EXPECT_EQ(r.dataPort, 9008);
    EXPECT_EQ(r.httpPort, 80);
    EXPECT_EQ(r.passwordLevel, 3);
    EXPECT_FALSE(r.activated);
    // The local 8-bit form here is UTF-8: ő becomes the bytes C5 91 and é becomes C3 A9.
    EXPECT_EQ(toLocal8BitString(QString::fromUtf8("Előtér")), QByteArray("El\xc5\x91t\xc3\xa9r"));
}

// Two rows in a tree sorted by one column: is a < b, is b < a.
struct CompareCase {
    int column;
    const char* a;
    const char* b;
    // When aLess and bLess are both false, the two texts rank as equal in that column.
    bool aLess;
    bool bLess;
};

class Comparator : public ::testing::TestWithParam<CompareCase> {};

// A tree item compares by its tree's sort column, so the column is set through sortByColumn before
// the operators are called.
TEST_P(Comparator, ByColumnKind) {
    const CompareCase& c = GetParam();
    QTreeWidget tree;
    tree.setColumnCount(COL_COUNT);
    auto* a = new VistaTreeWidgetItem(&tree);
    auto* b = new VistaTreeWidgetItem(&tree);
    // Running time is compared by the seconds stored under Qt::UserRole, not by the shown text.
    if (c.column == COL_RUNNING_TIME) {
        // toLongLong keeps 5000000000 seconds intact, a value beyond 32 bits.
        a->setData(c.column, Qt::UserRole, QString::fromUtf8(c.a).toLongLong());
        b->setData(c.column, Qt::UserRole, QString::fromUtf8(c.b).toLongLong());
        // The shown text sorts the other way round; the seconds decide.
        a->setText(c.column, QStringLiteral("9"));
        b->setText(c.column, QStringLiteral("1"));
    } else {
        a->setText(c.column, QString::fromUtf8(c.a));
        b->setText(c.column, QString::fromUtf8(c.b));
    }
    tree.sortByColumn(c.column, Qt::AscendingOrder);
    EXPECT_EQ(*a < *b, c.aLess) << c.a << " < " << c.b;
    EXPECT_EQ(*b < *a, c.bLess) << c.b << " < " << c.a;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Comparator,
    ::testing::Values(CompareCase{COL_IP, "10.0.0.3", "10.0.0.20", true, false},
                      CompareCase{COL_IP, "9.0.0.1", "200.0.0.1", true, false},
                      // Leading zeros are decimal: 192.168.1.10, above .9.
                      CompareCase{COL_IP, "192.168.1.9", "192.168.001.010", true, false},
                      CompareCase{COL_IP, "192.168.001.010", "192.168.1.10", false, false},
                      // A short form is no address and counts 0.
                      CompareCase{COL_IP, "10.1", "0.0.0.1", true, false},
                      CompareCase{COL_IP, "", "1.2.3.4", true, false},
                      CompareCase{COL_MASK, "255.255.0.0", "255.255.255.0", true, false},
                      CompareCase{COL_GATEWAY, "10.0.0.1", "9.0.0.1", false, true},
                      CompareCase{COL_HTTP_PORT, "80", "8080", true, false},
                      CompareCase{COL_DATA_PORT, "9008", "10000", true, false},
                      CompareCase{COL_DATA_PORT, "x", "1", true, false},
                      CompareCase{COL_RUNNING_TIME, "3540", "90061", true, false},
                      CompareCase{COL_RUNNING_TIME, "5000000000", "3600", false, true},
                      CompareCase{COL_NAME, "Lobby", "lobby", true, false},
                      CompareCase{COL_NAME, "b", "a", false, true},
                      CompareCase{COL_SOFTWARE_VER, "10.0", "9.0", true, false}));

// Sets only name, type, IP and MAC, leaving every other field at its default.
_DEVICE_ONLIVE_INFO_ device(const char* name, const char* type, const char* ip, const char* mac) {
    _DEVICE_ONLIVE_INFO_ r;
    r.name = QString::fromUtf8(name);
    r.type = QString::fromUtf8(type);
    r.ip = QString::fromUtf8(ip);
    r.mac = QString::fromUtf8(mac);
    return r;
}

// out is true when the filter hides the record.
struct FilterCase {
    const char* what;
    DeviceRowFilter filter;
    _DEVICE_ONLIVE_INFO_ record;
    bool out;
};

DeviceRowFilter nameFilter(const char* n) {
    DeviceRowFilter f;
    f.name = QString::fromUtf8(n);
    return f;
}

DeviceRowFilter typeFilter(const char* t) {
    DeviceRowFilter f;
    f.type = QString::fromUtf8(t);
    return f;
}

// Each end becomes a number through filterAddressValue. The cases show that an empty end leaves
// that side of the range open.
DeviceRowFilter ipFilter(const char* from, const char* to) {
    DeviceRowFilter f;
    f.ipFrom = filterAddressValue(QString::fromUtf8(from));
    f.ipTo = filterAddressValue(QString::fromUtf8(to));
    return f;
}

// The MAC ends are read the same way through filterMacValue.
DeviceRowFilter macFilter(const char* from, const char* to) {
    DeviceRowFilter f;
    f.macFrom = filterMacValue(QString::fromUtf8(from));
    f.macTo = filterMacValue(QString::fromUtf8(to));
    return f;
}

TEST(RowFilter, Cases) {
    const char* mac = "00:11:22:33:44:55";
    DeviceRowFilter both = ipFilter("192.168.1.10", "192.168.1.20");
    both.type = QStringLiteral("NVR");
    const FilterCase cases[] = {
        {"no filter", {}, device("", "", "", ""), false},
        {"name Cam-01", nameFilter("Cam"), device("Cam-01", "IPC", "", mac), false},
        {"name FrontCam", nameFilter("Cam"), device("FrontCam", "IPC", "", mac), false},
        {"name camera", nameFilter("Cam"), device("camera", "IPC", "", mac), true},
        {"type equal", typeFilter("IPC"), device("a", "IPC", "", mac), false},
        {"type other", typeFilter("IPC"), device("a", "NVR", "", mac), true},
        {"type part", typeFilter("IPC"), device("a", "IPCX", "", mac), true},
        {"ip low end", ipFilter("192.168.1.10", "192.168.1.20"),
         device("a", "", "192.168.1.10", mac), false},
        {"ip mid", ipFilter("192.168.1.10", "192.168.1.20"), device("a", "", "192.168.1.15", mac),
         false},
        {"ip high end", ipFilter("192.168.1.10", "192.168.1.20"),
         device("a", "", "192.168.1.20", mac), false},
        {"ip below", ipFilter("192.168.1.10", "192.168.1.20"), device("a", "", "192.168.1.9", mac),
         true},
        {"ip above as text", ipFilter("192.168.1.10", "192.168.1.20"),
         device("a", "", "192.168.1.100", mac), true},
        {"ip empty", ipFilter("192.168.1.10", "192.168.1.20"), device("a", "", "", mac), true},
        {"ip octal-looking", ipFilter("192.168.1.10", "192.168.1.20"),
         device("a", "", "192.168.001.010", mac), false},
        {"ip short form", ipFilter("10.0.0.0", "10.255.255.255"), device("a", "", "10.1", mac),
         true},
        {"ip reversed", ipFilter("192.168.1.20", "192.168.1.10"), device("a", "", "1.1.1.1", mac),
         false},
        {"ip no end", ipFilter("192.168.1.10", ""), device("a", "", "1.1.1.1", mac), false},
        {"ip no start", ipFilter("", "10.0.0.5"), device("a", "", "10.0.0.5", mac), false},
        {"ip no start above", ipFilter("", "10.0.0.5"), device("a", "", "10.0.0.6", mac), true},
        {"mac prefix", macFilter("00:11:22:00:00:00", "00:11:22:FF:FF:FF"),
         device("a", "", "", mac), false},
        {"mac lower case", macFilter("00:11:22:00:00:00", "00:11:22:ff:ff:ff"),
         device("a", "", "", "00:11:22:ab:cd:ef"), false},
        {"mac other prefix", macFilter("00:11:22:00:00:00", "00:11:22:FF:FF:FF"),
         device("a", "", "", "00:11:23:00:00:00"), true},
        {"mac unreadable", macFilter("00:11:22:00:00:00", "00:11:22:FF:FF:FF"),
         device("a", "", "", "x"), true},
        {"mac no start", macFilter("", "00:11:22:FF:FF:FF"),
         device("a", "", "", "FF:FF:FF:FF:FF:FF"), false},
        {"two filters pass", both, device("a", "NVR", "192.168.1.12", mac), false},
        {"two filters type", both, device("a", "IPC", "192.168.1.12", mac), true},
        {"two filters ip", both, device("a", "NVR", "192.168.1.30", mac), true},
    };
    for (const FilterCase& c : cases) {
        // The case's label names the failing row.
        EXPECT_EQ(c.filter.filteredOut(c.record), c.out) << c.what;
    }
}

using RunningTime = KeyLanguage;

// Worked rows: seconds split into days, hours and minutes, each number followed by its unit key.
// Hours appear from 3600 up and days from 86400 up, so 90061 gives 1 day, 1 hour, 1 minute.
// Anything under a minute shows 0 minutes. 8640000000, beyond 32 bits, gives 100000 days. Zero,
// negative, empty and non-numeric texts show nothing.
TEST_F(RunningTime, Texts) {
    const struct {
        const char* seconds;
        const char* shown;
    } cases[] = {
        {"0", ""},
        {"59", "0IDCS_MINUTE"},
        {"60", "1IDCS_MINUTE"},
        {"3540", "59IDCS_MINUTE"},
        {"3600", "1IDCS_HOUR0IDCS_MINUTE"},
        {"90061", "1IDCS_DAY1IDCS_HOUR1IDCS_MINUTE"},
        {"8640000000", "100000IDCS_DAY0IDCS_HOUR0IDCS_MINUTE"},
        {"x", ""},
        {"", ""},
        {"-5", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatRunningTime(QString::fromUtf8(c.seconds)), QString::fromUtf8(c.shown))
            << c.seconds;
    }
}

using Columns = KeyLanguage;

TEST_F(Columns, TitlesAndDefaults) {
    // Column 0 has no title, and neither does any index outside the columns: -1 or 18.
    EXPECT_TRUE(columnTitle(0).isEmpty());
    EXPECT_TRUE(columnTitle(18).isEmpty());
    EXPECT_TRUE(columnTitle(-1).isEmpty());
    EXPECT_EQ(columnTitle(4), QStringLiteral("IDCS_DEVICE_IP"));
    EXPECT_EQ(columnTitle(17), QStringLiteral("IDCS_EXPLAIN"));
    // There are 18 entries, one per column, indexed by the loop below up to COL_COUNT.
    const int widths[] = {40,  120, 100, 120, 140, 120, 120, 120, 120,
                          160, 190, 160, 120, 200, 120, 60,  150, 150};
    for (int c = 0; c < COL_COUNT; ++c) {
        EXPECT_EQ(defaultColumnWidth(c), widths[c]) << c;
        // By default only columns 0 to 4, 9 and 15 onward are shown.
        const bool shown = c <= 4 || c == 9 || c >= 15;
        EXPECT_EQ(defaultColumnVisible(c), shown) << c;
    }
}

// The column settings live in the user INI, one section per column named LIST_COLUMN_ with two
// digits, read with a key, a default and a section. Under the fresh HOME, the first load gives the
// defaults: width 140 for column 4 and column 13 hidden.
TEST_F(Columns, SettingsRoundTrip) {
    ColumnWidthMap widths;
    ColumnVisibleMap visible;
    ASSERT_TRUE(loadColumnSettings(widths, visible));
    EXPECT_EQ(widths.value(4), 140);
    EXPECT_FALSE(visible.value(13));
    EXPECT_TRUE(saveColumnWidth(4, 180));
    // A width of zero or below is refused and not written, so LIST_COLUMN_05 keeps no width key
    // and the read below returns its default, "none".
    EXPECT_FALSE(saveColumnWidth(5, 0));
    EXPECT_FALSE(saveColumnWidth(5, -3));
    EXPECT_TRUE(saveColumnVisible(13, true));
    EXPECT_EQ(GetUserIni().GetInt(L"width", 0, L"LIST_COLUMN_04"), 180);
    EXPECT_EQ(GetUserIni().GetString(L"visible", L"", L"LIST_COLUMN_13"), L"true");
    EXPECT_EQ(GetUserIni().GetString(L"width", L"none", L"LIST_COLUMN_05"), L"none");
    ASSERT_TRUE(loadColumnSettings(widths, visible));
    EXPECT_EQ(widths.value(4), 180);
    EXPECT_TRUE(visible.value(13));
    widths[2] = 77;
    visible.remove(2);
    // A column with a width but no entry in the visible map gets only its width written; no
    // visible key appears for it.
    EXPECT_TRUE(saveColumnSettings(widths, visible));
    EXPECT_EQ(GetUserIni().GetInt(L"width", 0, L"LIST_COLUMN_02"), 77);
    EXPECT_EQ(GetUserIni().GetString(L"visible", L"none", L"LIST_COLUMN_02"), L"none");
    // Put the defaults back for the other tests of this process.
    EXPECT_TRUE(GetUserIni().SetBool(L"visible", false, L"LIST_COLUMN_13"));
    EXPECT_TRUE(GetUserIni().SetInt(L"width", 140, L"LIST_COLUMN_04"));
    EXPECT_TRUE(GetUserIni().SetInt(L"width", 100, L"LIST_COLUMN_02"));
}

// A settings file that cannot be written: every save says so.
TEST_F(Columns, SavesToAFileThatCannotBeWrittenAnswerFalse) {
    // The INI's path is kept so that it can be put back after the failing saves.
    const std::wstring saved = GetUserIni().Path();
    // A settings file whose folder is a regular file cannot be written by anyone.
    const auto plain = std::filesystem::path(QDir::tempPath().toStdString()) /
                       ("qyn-columns-plain-" + std::to_string(::getpid()));
    // A plain file now takes the name the settings folder would need, so no file can be made under
    // it.
    std::ofstream(plain) << "not a folder";
    GetUserIni().SetPath((plain / "user.ini").wstring());
    ColumnWidthMap widths;
    ColumnVisibleMap visible;
    widths[2] = 77;
    // Each save that has something to write reports the failed write, whether it writes widths,
    // visibility or both.
    EXPECT_FALSE(saveColumnSettings(widths, {}));
    visible[13] = true;
    EXPECT_FALSE(saveColumnSettings({}, visible));
    EXPECT_FALSE(saveColumnSettings(widths, visible));
    EXPECT_FALSE(saveColumnWidth(4, 180));
    EXPECT_FALSE(saveColumnVisible(13, true));
    // Nothing to write is no failure.
    EXPECT_TRUE(saveColumnSettings({}, {}));
    // The path is restored before the plain file is removed, so later tests write the real INI
    // again.
    GetUserIni().SetPath(saved);
    std::filesystem::remove(plain);
}

// The window's found devices: one record per MAC in any letter case, in the
// order they were last listed; a gone device leaves only by its exact MAC.
TEST(OnlineDevices, OneRecordPerMacInTheOrderLastListed) {
    auto record = [](const char* mac, const char* name) {
        auto r = std::make_shared<_DEVICE_ONLIVE_INFO_>();
        r->mac = QString::fromUtf8(mac);
        r->name = QString::fromUtf8(name);
        return r;
    };
    auto names = [](OnlineDeviceList& list) {
        QStringList out;
        // The visitor gets the record by reference. Resetting it leaves the list's own record in
        // place, as the later name checks show.
        list.ForEach([&out](DeviceOnlivePtr& r) {
            out << r->name;
            r.reset();  // the visitor's copy: the list keeps its record
            return true;
        });
        return out.join(QLatin1Char(','));
    };
    OnlineDeviceList list;
    list.Put(record("00:11:22:33:44:AA", "a"));
    list.Put(record("00:11:22:33:44:BB", "b"));
    list.Put(record("00:11:22:33:44:CC", "c"));
    // Null records and records with no MAC are ignored: the list still reads a,b,c.
    list.Put(nullptr);
    list.Put(record("", "no mac"));
    EXPECT_EQ(names(list), QStringLiteral("a,b,c"));

    const auto changed = record("00:11:22:33:44:aa", "a2");
    // The same MAC in lower case replaces a and moves it to the end, while the size stays 3.
    list.Put(changed);
    EXPECT_EQ(names(list), QStringLiteral("b,c,a2"));
    EXPECT_EQ(list.Size(), 3u);
    EXPECT_EQ(list.Find(QStringLiteral("00:11:22:33:44:AA")), changed);
    // Find ignores letter case, and an empty MAC finds nothing.
    EXPECT_EQ(list.Find(QStringLiteral("00:11:22:33:44:aA")), changed);
    EXPECT_EQ(list.Find(QString()), nullptr);
    EXPECT_EQ(list.Find(QStringLiteral("00:11:22:33:44:DD")), nullptr);

    // Remove takes the MAC only as last listed. Removing it a second time answers false.
    EXPECT_FALSE(list.Remove(QStringLiteral("00:11:22:33:44:AA")));  // listed as ...:aa
    EXPECT_TRUE(list.Remove(QStringLiteral("00:11:22:33:44:aa")));
    EXPECT_FALSE(list.Remove(QStringLiteral("00:11:22:33:44:aa")));
    EXPECT_EQ(list.Find(QStringLiteral("00:11:22:33:44:AA")), nullptr);
    EXPECT_EQ(names(list), QStringLiteral("b,c"));
    EXPECT_TRUE(
        list.Exists([](const DeviceOnlivePtr& r) { return r->name == QLatin1String("c"); }));

    // After Clear the list is empty, and a MAC it held can be put again as new.
    list.Clear();
    EXPECT_EQ(list.Size(), 0u);
    EXPECT_EQ(list.Find(QStringLiteral("00:11:22:33:44:BB")), nullptr);
    list.Put(record("00:11:22:33:44:BB", "b again"));
    EXPECT_EQ(names(list), QStringLiteral("b again"));
}

// A slice of the window's rows goes into the list in one step: its gone MACs
// out, then its records in, ending as the same Removes and Puts one by one
// would (the oracle), for random slices of MACs in either letter case; a
// reader meanwhile finds a replaced device's old record or its new one,
// never none.
TEST(OnlineDevices, ASliceInOneStepEndsAsOneByOne) {
    // Shows a record as mac=name, or as empty for null, so that two lists can be compared as text.
    auto name = [](const DeviceOnlivePtr& r) { return r ? r->mac + '=' + r->name : QString(); };
    auto contents = [&](OnlineDeviceList& list) {
        QStringList out;
        list.ForEach([&](DeviceOnlivePtr& r) {
            out << name(r);
            return true;
        });
        return out;
    };
    auto macOf = [](unsigned i, bool lower) {
        // The last MAC part is two hex digits from 00 to 0f; its letter case is chosen by lower.
        const QString mac = QStringLiteral("00:11:22:33:44:%1").arg(i, 2, 16, QLatin1Char('0'));
        return lower ? mac.toLower() : mac.toUpper();
    };
    // sliced takes each round through Apply, while oracle takes the same Removes and Puts one at a
    // time.
    OnlineDeviceList sliced, oracle;
    const auto kept = std::make_shared<_DEVICE_ONLIVE_INFO_>();
    kept->mac = QStringLiteral("00:11:22:33:55:00");
    kept->name = QStringLiteral("kept");
    sliced.Put(kept);
    oracle.Put(kept);
    std::atomic<bool> done{false};
    std::atomic<int> missed{0};
    // The kept MAC never appears among the gone MACs, so any moment it cannot be found shows an
    // in-between state inside Apply.
    std::thread reader([&] {
        while (!done) {
            if (!sliced.Find(QStringLiteral("00:11:22:33:55:00"))) ++missed;
        }
    });
    // A fixed seed makes the 300 rounds repeat identically on every run.
    std::mt19937 random(61);
    for (int round = 0; round < 300; ++round) {
        std::vector<QString> gone;
        std::vector<DeviceOnlivePtr> listed;
        // Up to 5 gone MACs per round, drawn from 16, in either letter case.
        for (int k = static_cast<int>(random() % 6); k > 0; --k) {
            gone.push_back(macOf(random() % 16, random() % 2 == 0));
        }
        // Up to 7 listed records per round. About one in ten has no MAC and about one in twelve is
        // null, which covers the Puts that are ignored.
        for (int k = static_cast<int>(random() % 8); k > 0; --k) {
            auto r = std::make_shared<_DEVICE_ONLIVE_INFO_>();
            r->mac = random() % 10 == 0 ? QString() : macOf(random() % 16, random() % 2 == 0);
            r->name = QString::number(round);
            listed.push_back(random() % 12 == 0 ? nullptr : r);
        }
        // The device the reader looks for is replaced in some slices.
        if (round % 3 == 0) {
            auto r = std::make_shared<_DEVICE_ONLIVE_INFO_>(*kept);
            r->name = QString::number(round);
            listed.push_back(r);
        }
        sliced.Apply(gone, listed);
        for (const QString& mac : gone) oracle.Remove(mac);
        for (const DeviceOnlivePtr& r : listed) oracle.Put(r);
        // ASSERT stops at the first round where the two lists differ, naming that round.
        ASSERT_EQ(contents(sliced), contents(oracle)) << "round " << round;
    }
    done = true;
    reader.join();
    // Zero misses means that during every Apply the reader found either the old kept record or its
    // replacement.
    EXPECT_EQ(missed.load(), 0);
}

}  // namespace
