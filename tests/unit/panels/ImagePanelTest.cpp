// The image tab as the user sees it: which rows show, what is enabled, how
// values are shown and where the columns lie.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTimeEdit>

#include <gtest/gtest.h>

#include "PanelTestUtil.h"
#include "foundation/settings/Translator.h"
#include "panels/DevicePicParamDlg.h"

namespace {

// Records a failure naming the widget when it is missing, then still returns null. The default
// type QWidget suits checks that need only visibility, enablement, font or position.
template <typename T = QWidget>
T* find(QWidget& panel, const char* name) {
    T* w = panel.findChild<T*>(QLatin1String(name));
    EXPECT_TRUE(w) << name;
    return w;
}

// isHidden reads each widget's own hidden flag, so a row can be checked before its window is
// visible. A row that is half shown fails the expectation, naming its first widget, and is
// reported as not shown.
bool shown(QWidget& panel, std::initializer_list<const char*> names) {
    bool all = true;
    bool none = true;
    for (const char* n : names) {
        const bool s = !find(panel, n)->isHidden();
        all = all && s;
        none = none && !s;
    }
    EXPECT_TRUE(all || none) << "a row half shown: " << *names.begin();
    return all;
}

// Each macro expands to a brace list that binds to shown()'s initializer_list. The first name in
// each list is the one reported when a row is half shown.
#define ROW_WDR \
    { "labelDynamic", "checkDynamic", "sliderDynamic", "valueDynamic" }
#define ROW_BLC_MODE \
    { "labelBlcMode", "comboBlcMode" }
#define ROW_LEVEL \
    { "labelLevel", "comboLevel" }
#define ROW_AREA \
    { "labelBlc", "comboBlc" }
#define ROW_HLC \
    { "labelHlcStart", "editHlcStart", "labelHlcEnd", "editHlcEnd" }
#define ROW_SENS \
    { "labelSensitive", "comboSensitive" }
#define ROW_TIMES \
    { "labelNtoD", "editNtoD", "labelDtoN", "editDtoN" }
#define ROW_HUE \
    { "labelHue", "sliderHue", "valueHue" }
#define ROW_WB \
    { "labelWhiteBalance", "comboWhiteBalance" }
#define ROW_RED \
    { "labelRed", "sliderRed", "valueRed" }
#define ROW_DAYNIGHT \
    { "labelDayNight", "comboDayNight" }

class ImagePanel : public ::testing::Test {
protected:
    static void SetUpTestSuite() { paneltest::useKeyIdentityLanguage(); }
};

// An answer: BLC modes or WDR, with or without hue, white balance and the
// IR-cut mode.
std::string answer(bool blc, bool hue, bool whiteBalance, bool irCutMode) {
    std::string s = "<config>";
    // Five modes give combo indexes 0 to 4. Index 4 ("X") lets the table check a choice past the
    // area index.
    if (blc)
        s += "<types><BLCMode><enum>OFF</enum><enum>HWDR</enum><enum>HLC</enum><enum>BLC</"
             "enum><enum>X</enum></BLCMode></types>";
    // The levels carry only a max, so the default the panel already holds is kept.
    s += "<image><bright max=\"100\"/><contrast max=\"100\"/><saturation max=\"100\"/>";
    if (hue) s += "<hue max=\"100\"/>";
    s += "<mirrorSwitch/><flipSwitch/><WDR><value max=\"100\"/></WDR>";
    if (whiteBalance) s += "<whiteBalance><red max=\"100\"/><blue max=\"100\"/></whiteBalance>";
    s += "<denoise><value max=\"100\"/></denoise><sharpen><value max=\"100\"/></sharpen>";
    // Leaving IRCutMode out is what hides the day/night row in the noIrCut case.
    if (irCutMode) s += "<IRCutMode/>";
    s += "<IRCutConvSen/><InfraredMode/><imageRotao/></image></config>";
    return s;
}

// One table row: the answer to parse, the choices to make, and which of the ten rows should show
// afterwards.
struct VisibilityCase {
    const char* name;
    bool parse;  // else the fresh panel
    bool blc, hue, whiteBalance, irCutMode;
    int blcIndex;      // -1: leave
    int dayNight;      // the day/night combo's index
    bool resizeAfter;  // a layout pass after the choices
    // Expected: WDR, BLC mode, level, area, HLC, sensitivity, times, hue, white balance, day/night
    bool wdr, blcMode, level, area, hlc, sens, times, hueRow, wb, dayNightRow;
};

// Inheriting ImagePanel gives the parameterized cases the same suite-wide language setup.
class Visibility : public ImagePanel, public ::testing::WithParamInterface<VisibilityCase> {};

// From the table: in WDR mode the WDR row shows and the mode rows hide. A BLC answer swaps them.
// Mode 1 adds the level row, mode 2 the HLC row, and modes 3 and 4 the area row. A layout pass
// hides the HLC row again but keeps the level row. Day/night 1 and 2 hide sensitivity, and 3 shows
// the times instead.
TEST_P(Visibility, RowsFollowModeChoicesAndFlags) {
    const VisibilityCase c = GetParam();
    DevicePicParamDlg panel;
    panel.show();  // lays out, then applies both row rules
    if (c.parse) {
        ASSERT_TRUE(panel.parseImageConfig(answer(c.blc, c.hue, c.whiteBalance, c.irCutMode)));
    }
    if (c.blcIndex >= 0) {
        // Through 3 first, so that an index past 3 shows it changes nothing.
        find<QComboBox>(panel, "comboBlcMode")->setCurrentIndex(3);
        find<QComboBox>(panel, "comboBlcMode")->setCurrentIndex(c.blcIndex);
    }
    // Day/night is set after the mode, so the order of the two rules matches the table.
    find<QComboBox>(panel, "comboDayNight")->setCurrentIndex(c.dayNight);
    // Resizing forces a layout pass, which reapplies the row rules after the choices.
    if (c.resizeAfter) panel.resize(1000, 220);
    EXPECT_EQ(shown(panel, ROW_WDR), c.wdr);
    EXPECT_EQ(shown(panel, ROW_BLC_MODE), c.blcMode);
    EXPECT_EQ(shown(panel, ROW_LEVEL), c.level);
    EXPECT_EQ(shown(panel, ROW_AREA), c.area);
    EXPECT_EQ(shown(panel, ROW_HLC), c.hlc);
    EXPECT_EQ(shown(panel, ROW_SENS), c.sens);
    EXPECT_EQ(shown(panel, ROW_TIMES), c.times);
    EXPECT_EQ(shown(panel, ROW_HUE), c.hueRow);
    EXPECT_EQ(shown(panel, ROW_WB), c.wb);
    EXPECT_EQ(shown(panel, ROW_RED), c.wb);
    EXPECT_EQ(shown(panel, ROW_DAYNIGHT), c.dayNightRow);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, Visibility, ::testing::Values(
    //               parse  blc    hue   wb    ircut blcIx dn resize  wdr    mode   level  area   hlc    sens   times  hue    wb     dn
    VisibilityCase{"fresh", false, false, true, true, true, -1, 0, false, true,  false, false, false, false, true,  false, true,  true,  true},
    VisibilityCase{"wdrCam", true, false, true, true, true, -1, 0, false, true,  false, false, false, false, true,  false, true,  true,  true},
    VisibilityCase{"blcOff", true, true,  true, true, true,  0, 0, false, false, true,  false, false, false, true,  false, true,  true,  true},
    VisibilityCase{"blcHwdr", true, true, true, true, true,  1, 0, false, false, true,  true,  false, false, true,  false, true,  true,  true},
    VisibilityCase{"blcHlc", true, true,  true, true, true,  2, 0, false, false, true,  false, false, true,  true,  false, true,  true,  true},
    VisibilityCase{"blcArea", true, true, true, true, true,  3, 0, false, false, true,  false, true,  false, true,  false, true,  true,  true},
    VisibilityCase{"blcFifth", true, true, true, true, true, 4, 0, false, false, true,  false, true,  false, true,  false, true,  true,  true},
    VisibilityCase{"hlcResized", true, true, true, true, true, 2, 0, true, false, true,  false, false, false, true,  false, true,  true,  true},
    VisibilityCase{"hwdrResized", true, true, true, true, true, 1, 0, true, false, true, true,  false, false, true,  false, true,  true,  true},
    VisibilityCase{"day", false, false, true, true, true,   -1, 1, false, true,  false, false, false, false, false, false, true,  true,  true},
    VisibilityCase{"night", false, false, true, true, true, -1, 2, false, true,  false, false, false, false, false, false, true,  true,  true},
    VisibilityCase{"timed", false, false, true, true, true, -1, 3, false, true,  false, false, false, false, false, true,  true,  true,  true},
    // The last rule applied wins: a layout pass shows the available sensitivity row again.
    VisibilityCase{"timedResized", false, false, true, true, true, -1, 3, true, true, false, false, false, false, true, true, true, true, true},
    VisibilityCase{"noHue", true, false, false, true, true, -1, 0, false, true,  false, false, false, false, true,  false, false, true,  true},
    VisibilityCase{"noWb", true, false, true, false, true,  -1, 0, false, true,  false, false, false, false, true,  false, true,  false, true},
    VisibilityCase{"noIrCut", true, false, true, true, false, -1, 0, false, true, false, false, false, false, true,  false, true,  true,  false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(ImagePanel, FreshPanel) {
    // Checks the starting state of a panel that has parsed nothing: its size, WDR mode, an empty
    // mode combo, an enabled set button, HH:mm:ss editors and an HLC end of 23:59:59.
    DevicePicParamDlg panel;
    EXPECT_EQ(panel.size(), QSize(1000, 207));
    EXPECT_TRUE(panel.wdrMode());
    EXPECT_FALSE(panel.defaultsApplied());
    EXPECT_EQ(find<QComboBox>(panel, "comboBlcMode")->count(), 0);
    EXPECT_TRUE(find<QPushButton>(panel, "btnSet")->isEnabled());
    panel.setSetButtonEnabled(false);
    EXPECT_FALSE(find<QPushButton>(panel, "btnSet")->isEnabled());
    for (const char* name : {"editHlcStart", "editHlcEnd", "editNtoD", "editDtoN"}) {
        EXPECT_EQ(find<QTimeEdit>(panel, name)->displayFormat(), QStringLiteral("HH:mm:ss"));
    }
    EXPECT_EQ(find<QTimeEdit>(panel, "editHlcEnd")->time(), QTime(23, 59, 59));
    QString user, password;
    // The starting user is "admin" with an empty password, and this pair is accepted.
    EXPECT_TRUE(panel.getUserPassword(user, password));
    EXPECT_EQ(user, QStringLiteral("admin"));
    auto* pwd = find<QLineEdit>(panel, "editPassword");
    EXPECT_EQ(pwd->maxLength(), 19);
    EXPECT_EQ(find<QLineEdit>(panel, "editUser")->maxLength(), 19);
    // With "admin" and the password "p", the call returns false. With the user cleared and the
    // same password, it returns true.
    pwd->setText(QStringLiteral("p"));
    EXPECT_FALSE(panel.getUserPassword(user, password));
    panel.setUserName(QString());
    EXPECT_TRUE(panel.getUserPassword(user, password));
    QSignalSpy spy(&panel, &DevicePicParamDlg::sig_picParam);
    // The button is re-enabled first, because Qt's click() does nothing on a disabled button and
    // the spy would count 0.
    panel.setSetButtonEnabled(true);
    find<QPushButton>(panel, "btnSet")->click();
    EXPECT_EQ(spy.count(), 1);
}

// The slider, its value label, and the value both should show before any change.
struct SliderRow {
    const char* slider;
    const char* value;
    int initial;
};

// Level sliders start at 50 and switch sliders at 128. Both a key press by the user and a setValue
// call by the program must update the label and the tooltip.
TEST_F(ImagePanel, ValueLabelAndToolTipFollowEverySlider) {
    DevicePicParamDlg panel;
    panel.show();
    for (const SliderRow& r :
         {SliderRow{"sliderBright", "valueBright", 50},
          SliderRow{"sliderContrast", "valueContrast", 50}, SliderRow{"sliderHue", "valueHue", 50},
          SliderRow{"sliderSaturation", "valueSaturation", 50},
          SliderRow{"sliderRed", "valueRed", 50}, SliderRow{"sliderBlue", "valueBlue", 50},
          SliderRow{"sliderDynamic", "valueDynamic", 128},
          SliderRow{"sliderSharpen", "valueSharpen", 128},
          SliderRow{"sliderDenoise", "valueDenoise", 128}}) {
        auto* s = find<QSlider>(panel, r.slider);
        auto* v = find<QLabel>(panel, r.value);
        EXPECT_EQ(s->value(), r.initial) << r.slider;
        EXPECT_EQ(v->text(), QString::number(r.initial)) << r.slider;
        EXPECT_EQ(s->toolTip(), QString::number(r.initial)) << r.slider;
        // Switch sliders start disabled (see SwitchBoxEnablesItsSliderAndKeepsTheValue), and a
        // disabled slider ignores keys.
        s->setEnabled(true);
        s->setFocus();
        QTest::keyClick(s, Qt::Key_Right);  // as the user moves it
        EXPECT_EQ(v->text(), QString::number(r.initial + 1)) << r.slider;
        EXPECT_EQ(s->toolTip(), QString::number(r.initial + 1)) << r.slider;
        s->setValue(7);  // as the program sets it
        EXPECT_EQ(v->text(), QStringLiteral("7")) << r.slider;
        EXPECT_EQ(s->toolTip(), QStringLiteral("7")) << r.slider;
    }
    // A narrower range from an answer moves the value, and the label with it.
    ASSERT_TRUE(panel.parseImageConfig(
        "<config><image><bright default=\"3\" min=\"10\" max=\"20\"/></image></config>"));
    // The fresh panel applies the default 3, which lies below the new min of 10, so the slider
    // ends at 10 and its label and tooltip follow.
    EXPECT_EQ(find<QSlider>(panel, "sliderBright")->value(), 10);
    EXPECT_EQ(find<QLabel>(panel, "valueBright")->text(), QStringLiteral("10"));
    EXPECT_EQ(find<QSlider>(panel, "sliderBright")->toolTip(), QStringLiteral("10"));
}

// Red and blue are enabled only at white balance index 1 and are never hidden. The sequence goes
// back down through 1 and 0, so leaving manual mode must disable them again.
TEST_F(ImagePanel, RedAndBlueOnlyForManualWhiteBalance) {
    DevicePicParamDlg panel;
    panel.show();
    auto* wb = find<QComboBox>(panel, "comboWhiteBalance");
    for (int index : {0, 1, 2, 3, 1, 0}) {
        wb->setCurrentIndex(index);
        for (const char* name :
             {"labelRed", "sliderRed", "valueRed", "labelBlue", "sliderBlue", "valueBlue"}) {
            EXPECT_EQ(find(panel, name)->isEnabled(), index == 1) << name << " at " << index;
            EXPECT_FALSE(find(panel, name)->isHidden()) << name;
        }
    }
}

// The box enables or disables its slider and value label together. Unchecking it keeps the
// slider's value, here 99.
TEST_F(ImagePanel, SwitchBoxEnablesItsSliderAndKeepsTheValue) {
    DevicePicParamDlg panel;
    for (const auto& [box, s, v] : {std::tuple{"checkDynamic", "sliderDynamic", "valueDynamic"},
                                    std::tuple{"checkSharpen", "sliderSharpen", "valueSharpen"},
                                    std::tuple{"checkDenoise", "sliderDenoise", "valueDenoise"}}) {
        auto* check = find<QCheckBox>(panel, box);
        EXPECT_FALSE(check->isChecked());
        EXPECT_FALSE(find(panel, s)->isEnabled());
        EXPECT_FALSE(find(panel, v)->isEnabled());
        check->click();
        EXPECT_TRUE(find(panel, s)->isEnabled());
        EXPECT_TRUE(find(panel, v)->isEnabled());
        find<QSlider>(panel, s)->setValue(99);
        check->click();
        EXPECT_FALSE(find(panel, s)->isEnabled());
        EXPECT_EQ(find<QSlider>(panel, s)->value(), 99);
    }
}

// All caption labels that the font tests check, from every column.
const char* const kCaptions[] = {
    "labelBright",  "labelContrast",     "labelHue",       "labelSaturation", "labelRed",
    "labelBlue",    "labelWhiteBalance", "labelDynamic",   "labelBlcMode",    "labelLevel",
    "labelBlc",     "labelHlcStart",     "labelHlcEnd",    "labelSharpen",    "labelDenoise",
    "labelRotate",  "labelInfrared",     "labelSensitive", "labelNtoD",       "labelDtoN",
    "labelDayNight"};

// The assertion checks the language the fonts depend on. Captions and the mirror and flip boxes
// are bold at 12 px, while labelUser stays at 15 px and checkDynamic is not bold.
TEST_F(ImagePanel, CaptionsBoldTwelvePixelsUnderUsEnglish) {
    ASSERT_EQ(CTranslator::Instance().LanguageId(), 1033);
    DevicePicParamDlg panel;
    panel.show();
    for (const char* name : kCaptions) {
        QWidget* w = find(panel, name);
        EXPECT_EQ(w->font().pixelSize(), 12) << name;
        EXPECT_TRUE(w->font().bold()) << name;
    }
    for (const char* name : {"checkMirror", "checkFlip"}) {
        EXPECT_EQ(find(panel, name)->font().pixelSize(), 12) << name;
        EXPECT_TRUE(find(panel, name)->font().bold()) << name;
    }
    // The credential captions and the switch boxes keep their own look.
    EXPECT_EQ(find(panel, "labelUser")->font().pixelSize(), 15);
    EXPECT_FALSE(find(panel, "checkDynamic")->font().bold());
}

TEST_F(ImagePanel, OtherLanguagesKeepTheStyleSheetFonts) {
    // The suite's language is restored at the end, so later tests see the same language as before.
    qyntest::loadProgramLanguage(0x040e);
    DevicePicParamDlg panel;
    panel.show();
    for (const char* name : kCaptions) EXPECT_FALSE(find(panel, name)->font().bold()) << name;
    EXPECT_FALSE(find(panel, "checkMirror")->font().bold());
    paneltest::useKeyIdentityLanguage();
}

// Each caption column is as wide as its widest caption. Lengthening one caption shifts every
// column to its right by the same amount, and columns to its left stay where they are.
TEST_F(ImagePanel, ALongCaptionMovesTheColumnsRightOfIt) {
    DevicePicParamDlg panel;
    panel.show();
    auto x = [&](const char* name) { return find(panel, name)->x(); };
    const int slider = x("sliderBright");
    const int col2 = x("labelDynamic");
    const int col3 = x("checkMirror");
    const int col4 = x("labelWhiteBalance");
    const int col5 = x("labelInfrared");
    EXPECT_GE(find(panel, "labelBright")->width(), 65);
    EXPECT_GE(find(panel, "checkMirror")->width(), 80);
    EXPECT_LT(slider, col2);
    EXPECT_LT(col2, col3);
    EXPECT_LT(col3, col4);
    EXPECT_LT(col4, col5);

    find<QLabel>(panel, "labelHue")->setText(QStringLiteral("A much longer caption for the hue"));
    // The height changes from 207 to 208 so that the resize really happens and runs a new layout
    // pass. The later resize back to 207 does the same.
    panel.resize(1000, 208);
    const int grown = x("sliderBright") - slider;
    EXPECT_GT(grown, 0);
    EXPECT_EQ(x("labelDynamic") - col2, grown);
    EXPECT_EQ(x("checkMirror") - col3, grown);
    EXPECT_EQ(x("labelWhiteBalance") - col4, grown);
    EXPECT_EQ(x("labelInfrared") - col5, grown);
    // The caption is wide enough for its text.
    auto* hue = find<QLabel>(panel, "labelHue");
    EXPECT_GE(hue->width(), hue->fontMetrics().horizontalAdvance(hue->text()));

    // A caption of column 4 moves column 5 only.
    find<QLabel>(panel, "labelRotate")->setText(QStringLiteral("A much longer rotation caption"));
    const int before4 = x("labelWhiteBalance");
    const int before5 = x("labelInfrared");
    // The rotation caption sits in column 4. Column 4 keeps its x position, and only column 5
    // moves right.
    panel.resize(1000, 207);
    EXPECT_EQ(x("labelWhiteBalance"), before4);
    EXPECT_GT(x("labelInfrared"), before5);
}

}  // namespace
