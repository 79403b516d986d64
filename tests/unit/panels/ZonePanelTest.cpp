// The time-zone tab: its zones and rules, the DST controls and the document.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fstream>

#include "PanelTestUtil.h"
#include "foundation/settings/Translator.h"
#include "panels/DeviceZoneDlg.h"

namespace {

using paneltest::built;
using paneltest::golden;

// Looks up a child widget by object name and records a failure naming it when none is found. The
// caller still receives the null pointer, so a later use of it crashes that test.
template <typename T = QWidget>
T* find(QWidget& panel, const char* name) {
    T* w = panel.findChild<T*>(QLatin1String(name));
    EXPECT_TRUE(w) << name;
    return w;
}

// Passes buildZoneXml's buffer-and-length output through built and returns the result as one
// string for the text searches below.
std::string document(const DeviceZoneDlg& panel) {
    return built([&](std::unique_ptr<char[]>& b, int& n) { panel.buildZoneXml(b, n); });
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The nine combos that make up a DST rule. The Dst cases check the enabled and hidden state of
// every one of them together.
const char* const kRuleCombos[] = {"comboStartMonth", "comboStartWeek", "comboStartWeekday",
                                   "comboStartHour",  "comboEndMonth",  "comboEndWeek",
                                   "comboEndWeekday", "comboEndHour",   "comboOffset"};

class ZonePanel : public ::testing::Test {
protected:
    // The key-identity language is set once for the whole suite, so item texts can be compared
    // with fixed keys; the language test near the end must restore it.
    static void SetUpTestSuite() { paneltest::useKeyIdentityLanguage(); }
};

TEST_F(ZonePanel, FreshPanelWritesChinaStandardTimeWithoutDst) {
    DeviceZoneDlg panel;
    EXPECT_EQ(panel.size(), QSize(1000, 207));
    // The whole document of an untouched panel is compared with a stored golden file, not searched
    // piece by piece.
    EXPECT_EQ(document(panel), golden("zone/golden_fresh.xml"));
    QSignalSpy spy(&panel, &DeviceZoneDlg::sig_setZone);
    // One click on btnSet emits sig_setZone once.
    find<QPushButton>(panel, "btnSet")->click();
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(ZonePanel, CombosHoldTheirItemsInOrder) {
    DeviceZoneDlg panel;
    auto* zones = find<QComboBox>(panel, "comboZone");
    ASSERT_EQ(zones->count(), 60);
    // The default index 44 is the CST-8 entry, as the language test below shows by the translation
    // it gives that index.
    EXPECT_EQ(zones->currentIndex(), 44);
    EXPECT_EQ(zones->itemData(0).toString(), QStringLiteral("GMT+12"));
    EXPECT_EQ(zones->itemData(59).toString(), QStringLiteral("SST-13SDT,M9.5.0/3,M4.1.0/4"));
    // Under the key-identity language each zone shows its own TZ text.
    for (int i = 0; i < zones->count(); ++i)
        EXPECT_EQ(zones->itemText(i), zones->itemData(i).toString());
    auto* months = find<QComboBox>(panel, "comboStartMonth");
    ASSERT_EQ(months->count(), 12);
    // Index 4 is the fifth month; the texts are raw translation keys under this language.
    EXPECT_EQ(months->itemText(4), QStringLiteral("mayl"));
    auto* weeks = find<QComboBox>(panel, "comboEndWeek");
    ASSERT_EQ(weeks->count(), 5);
    EXPECT_EQ(weeks->itemText(1), QStringLiteral("second2"));
    EXPECT_EQ(find<QComboBox>(panel, "comboEndWeekday")->count(), 7);
    auto* hours = find<QComboBox>(panel, "comboEndHour");
    ASSERT_EQ(hours->count(), 24);
    EXPECT_EQ(hours->itemText(0), QStringLiteral("00"));
    EXPECT_EQ(hours->itemText(23), QStringLiteral("23"));
    auto* offsets = find<QComboBox>(panel, "comboOffset");
    ASSERT_EQ(offsets->count(), 4);
    // The default offset index is 3. Index 0 carries 30 and index 2 carries 90, and the Dst cases
    // show the default writing 120.
    EXPECT_EQ(offsets->currentIndex(), 3);
    // The number directly followed by the translated unit.
    EXPECT_EQ(offsets->itemText(0), QStringLiteral("30IDCS_MINUTES"));
    EXPECT_EQ(offsets->itemData(2).toString(), QStringLiteral("90"));
    auto* mode = find<QComboBox>(panel, "comboDstMode");
    EXPECT_EQ(mode->itemData(0).toString(), QStringLiteral("auto"));
    EXPECT_EQ(mode->itemData(1).toString(), QStringLiteral("manual"));
}

// One row: the box state, the mode index, whether the mode combo and rule combos are enabled,
// whether the rules are hidden, and the daylightSwitch value written.
struct DstCase {
    const char* name;
    bool box;
    int mode;
    bool enabled;  // mode combo and rule widgets
    bool rulesHidden;
    // In the table: 0 whenever the box is off, whatever the mode; 1 for auto and 2 for manual.
    int daylightSwitch;
};

class Dst : public ZonePanel, public ::testing::WithParamInterface<DstCase> {};

TEST_P(Dst, BoxAndModeDecideEnabledHiddenAndSwitch) {
    const DstCase c = GetParam();
    DeviceZoneDlg panel;
    auto* box = find<QCheckBox>(panel, "checkDst");
    auto* mode = find<QComboBox>(panel, "comboDstMode");
    // The user ticks the box first, chooses the mode, then sets the box.
    box->click();
    mode->setCurrentIndex(c.mode);
    if (!c.box) box->click();
    EXPECT_EQ(mode->isEnabled(), c.enabled);
    for (const char* name : kRuleCombos) {
        EXPECT_EQ(find(panel, name)->isEnabled(), c.enabled) << name;
        EXPECT_EQ(find(panel, name)->isHidden(), c.rulesHidden) << name;
    }
    const std::string doc = document(panel);
    EXPECT_TRUE(contains(doc, "<daylightSwitch type=\"uint32\">" +
                                  std::to_string(c.daylightSwitch) + "</daylightSwitch>"));
    // The rules go out whatever DST says.
    EXPECT_TRUE(contains(doc, "<![CDATA[M1.1.0/0]]></startTime>"));
    EXPECT_TRUE(contains(doc, ">120</offSet>"));
}

// Auto hides the rules and manual shows them. Unticking disables everything but keeps the
// visibility the mode gave. The lambda names each case after its name field.
INSTANTIATE_TEST_SUITE_P(Table, Dst,
                         ::testing::Values(DstCase{"onAuto", true, 0, true, true, 1},
                                           DstCase{"onManual", true, 1, true, false, 2},
                                           DstCase{"offAuto", false, 0, false, true, 0},
                                           // Unchecking disables but leaves the rules shown.
                                           DstCase{"offManual", false, 1, false, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Unlike offAuto, where the rules are hidden and disabled, a fresh panel hides them yet leaves
// them enabled while the mode combo is disabled.
TEST_F(ZonePanel, FreshRulesAreHiddenButEnabled) {
    DeviceZoneDlg panel;
    EXPECT_FALSE(find(panel, "comboDstMode")->isEnabled());
    for (const char* name : kRuleCombos) {
        EXPECT_TRUE(find(panel, name)->isHidden()) << name;
        EXPECT_TRUE(find(panel, name)->isEnabled()) << name;
    }
}

// Month and week write index plus 1, weekday and hour write the index. So start indices 2, 4, 6,
// 23 give M3.5.6/23, and end indices 11, 3, 1, 2 give M12.4.1/2. Offset index 0 gives 30.
TEST_F(ZonePanel, RulesFromTheCombos) {
    DeviceZoneDlg panel;
    find<QComboBox>(panel, "comboStartMonth")->setCurrentIndex(2);
    find<QComboBox>(panel, "comboStartWeek")->setCurrentIndex(4);  // "end": the last one
    find<QComboBox>(panel, "comboStartWeekday")->setCurrentIndex(6);
    find<QComboBox>(panel, "comboStartHour")->setCurrentIndex(23);
    find<QComboBox>(panel, "comboEndMonth")->setCurrentIndex(11);
    find<QComboBox>(panel, "comboEndWeek")->setCurrentIndex(3);
    find<QComboBox>(panel, "comboEndWeekday")->setCurrentIndex(1);
    find<QComboBox>(panel, "comboEndHour")->setCurrentIndex(2);
    find<QComboBox>(panel, "comboOffset")->setCurrentIndex(0);
    // Zone 57 writes its own TZ text with its own rules, whatever the rule combos hold.
    find<QComboBox>(panel, "comboZone")->setCurrentIndex(57);
    const std::string doc = document(panel);
    EXPECT_TRUE(contains(doc, "<![CDATA[M3.5.6/23]]></startTime>"));
    EXPECT_TRUE(contains(doc, "<![CDATA[M12.4.1/2]]></endTime>"));
    EXPECT_TRUE(contains(doc, ">30</offSet>"));
    EXPECT_TRUE(contains(doc, "<![CDATA[CHAST-12:45CHADT,M9.5.0/2:45,M4.1.0/3:45]]></timeZone>"));
}

// The language file names only two zone keys. Index 1 has none, so it shows empty text, yet the
// document still takes its item data, GMT+11.
TEST_F(ZonePanel, AZoneMissingFromTheLanguageShowsEmptyAndStillGoesOut) {
    const auto dir = qyntest::FreshDir("zone-language");
    std::filesystem::create_directories(dir / "language");
    std::ofstream(dir / "language" / "few.ini")
        << "[text]\nGMT+12=\"Date line\"\nCST-8=\"Beijing\"\n";
    ASSERT_TRUE(CTranslator::Instance().Load(0x0409, dir.c_str(), "few.ini"));
    DeviceZoneDlg panel;
    auto* zones = find<QComboBox>(panel, "comboZone");
    EXPECT_EQ(zones->itemText(0), QStringLiteral("Date line"));
    EXPECT_EQ(zones->itemText(44), QStringLiteral("Beijing"));
    EXPECT_EQ(zones->itemText(1), QString());
    zones->setCurrentIndex(1);
    EXPECT_TRUE(contains(document(panel), "<![CDATA[GMT+11]]></timeZone>"));
    // Puts back the key-identity language. It is set only once, in SetUpTestSuite, and the tests
    // after this one rely on it.
    paneltest::useKeyIdentityLanguage();
}

// Both credential edits cap at 19 characters. getUserPassword gives true while the password is
// empty and false once it is filled, with the typed text returned.
TEST_F(ZonePanel, Credentials) {
    DeviceZoneDlg panel;
    QString user, password;
    EXPECT_TRUE(panel.getUserPassword(user, password));
    EXPECT_EQ(user, QStringLiteral("admin"));
    auto* pwd = find<QLineEdit>(panel, "editPassword");
    EXPECT_EQ(pwd->maxLength(), 19);
    EXPECT_EQ(pwd->echoMode(), QLineEdit::Password);
    EXPECT_EQ(find<QLineEdit>(panel, "editUser")->maxLength(), 19);
    pwd->setText(QStringLiteral("x"));
    EXPECT_FALSE(panel.getUserPassword(user, password));
    EXPECT_EQ(password, QStringLiteral("x"));
}

}  // namespace
