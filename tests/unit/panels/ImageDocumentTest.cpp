// The image tab's documents: what it learns from a camera's answer and the
// request it writes from its controls.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSlider>
#include <QTimeEdit>

#include <gtest/gtest.h>

#include "PanelTestUtil.h"
#include "device/http/CMarkupSTL.h"
#include "panels/DevicePicParamDlg.h"

namespace {

using paneltest::built;
using paneltest::contains;
using paneltest::find;
using paneltest::golden;
using paneltest::readFixture;

// Runs buildImageXml into a buffer and length pair, and `built` turns that into a string. Every
// test here compares this string, so a change to how the panel writes its request shows up through
// this one call.
std::string document(const DevicePicParamDlg& panel) {
    return built([&](std::unique_ptr<char[]>& b, int& n) { panel.buildImageXml(b, n); });
}

// Fixtures are read from the "image/" directory. The result of parseImageConfig is returned
// unchanged so that callers can ASSERT on it before checking anything that depends on a successful
// parse.
bool parse(DevicePicParamDlg& panel, const std::string& fixture) {
    return panel.parseImageConfig(readFixture("image/" + fixture));
}

// The language is chosen once, before any test in the suite, so every panel built here is created
// under the same language as the golden files.
class ImageDocument : public ::testing::Test {
protected:
    static void SetUpTestSuite() { paneltest::useKeyIdentityLanguage(); }
};

// A panel that never parsed an answer must match the fresh golden.
// AnswerWithoutConfigChangesNothing reuses this golden to prove that a failed parse leaves exactly
// this state.
TEST_F(ImageDocument, FreshPanelWritesEveryElementButBacklightCompensation) {
    DevicePicParamDlg panel;
    EXPECT_EQ(document(panel), golden("image/golden_fresh.xml"));
}

// The fixture's BLCMode enum fills the mode combo in the answer's order, including a non-ASCII
// entry. It also takes the panel out of WDR mode and clears the WDR flag. Index 0 is selected
// after the parse.
TEST_F(ImageDocument, BlcCameraGetsBacklightCompensationAndNoWdr) {
    DevicePicParamDlg panel;
    ASSERT_TRUE(parse(panel, "blc_camera.xml"));
    EXPECT_FALSE(panel.wdrMode());
    EXPECT_FALSE(panel.availableParams().wdr);
    auto* modes = find<QComboBox>(panel, "comboBlcMode");
    QStringList items;
    for (int i = 0; i < modes->count(); ++i) items << modes->itemText(i);
    EXPECT_EQ(items, (QStringList{"OFF", "HWDR", "HLC", "BLC", QString::fromUtf8("Élő")}));
    EXPECT_EQ(modes->currentIndex(), 0);
    EXPECT_EQ(document(panel), golden("image/golden_blc_camera.xml"));

    // The chosen mode's text goes back exactly as the camera sent it.
    modes->setCurrentIndex(4);
    // Selecting index 4 changes only the element's text. The default attribute stays "OFF"
    // whatever is chosen.
    EXPECT_TRUE(contains(document(panel),
                         "<mode type=\"BLCMode\" default=\"OFF\">\xC3\x89l\xC5\x91</mode>"));
}

// The lower-case fixture still counts as a BLC answer: it leaves WDR mode, and its two enum
// entries give a combo of two items.
TEST_F(ImageDocument, LowerCaseBlcModeCountsToo) {
    DevicePicParamDlg panel;
    ASSERT_TRUE(parse(panel, "blc_lower_case.xml"));
    EXPECT_FALSE(panel.wdrMode());
    EXPECT_EQ(find<QComboBox>(panel, "comboBlcMode")->count(), 2);
}

// The combo is filled only once. After the five-entry answer, the two-entry answer neither
// replaces the list (which would give 2 items) nor appends to it (which would give 7), so the
// count stays 5.
TEST_F(ImageDocument, TheFirstListOfModesStaysForTheRun) {
    DevicePicParamDlg panel;
    ASSERT_TRUE(parse(panel, "blc_camera.xml"));
    ASSERT_TRUE(parse(panel, "blc_lower_case.xml"));
    EXPECT_EQ(find<QComboBox>(panel, "comboBlcMode")->count(), 5);
}

// An answer without a types block leaves the mode as earlier parses set it. After a BLC answer the
// panel stays out of WDR mode and writes backlightCompensation. A fresh panel stays in WDR mode
// and writes WDR.
TEST_F(ImageDocument, AnswerWithoutTypesKeepsTheMode) {
    DevicePicParamDlg blc;
    ASSERT_TRUE(parse(blc, "blc_camera.xml"));
    ASSERT_TRUE(parse(blc, "no_types.xml"));
    EXPECT_FALSE(blc.wdrMode());
    EXPECT_TRUE(contains(document(blc), "<backlightCompensation>"));
    EXPECT_FALSE(contains(document(blc), "<WDR>"));

    DevicePicParamDlg wdr;
    ASSERT_TRUE(parse(wdr, "no_types.xml"));
    EXPECT_TRUE(wdr.wdrMode());
    EXPECT_TRUE(contains(document(wdr), "<WDR>"));
}

// Here the panel is still in WDR mode, but the answer has no WDR element. The WDR block therefore
// needs both the mode and the element's flag, and backlightCompensation needs BLC mode, so neither
// block is written.
TEST_F(ImageDocument, WdrCameraWithoutWdrWritesNeitherBlock) {
    DevicePicParamDlg panel;
    ASSERT_TRUE(parse(panel, "no_wdr.xml"));
    EXPECT_TRUE(panel.wdrMode());
    const std::string doc = document(panel);
    EXPECT_FALSE(contains(doc, "<WDR>"));
    EXPECT_FALSE(contains(doc, "<backlightCompensation>"));
    // Elements the answer lacks leave the document.
    EXPECT_FALSE(contains(doc, "<denoise>"));
    EXPECT_FALSE(contains(doc, "<whiteBalance>"));
    EXPECT_FALSE(contains(doc, "<mirrorSwitch"));
    EXPECT_FALSE(contains(doc, "<imageRotao"));
    EXPECT_TRUE(contains(doc, "<sharpen>"));
}

// The fixture's min, max and default land in the attributes. The element text equals the default
// because this first parse applies the defaults to the sliders.
TEST_F(ImageDocument, WdrCameraRangesReachTheDocument) {
    DevicePicParamDlg panel;
    ASSERT_TRUE(parse(panel, "wdr_camera.xml"));
    const std::string doc = document(panel);
    // The four levels are found in any order.
    EXPECT_TRUE(
        contains(doc, "<bright type=\"uint8\" min=\"10\" max=\"90\" default=\"60\">60</bright>"));
    EXPECT_TRUE(contains(
        doc, "<contrast type=\"uint8\" min=\"2\" max=\"80\" default=\"40\">40</contrast>"));
    EXPECT_TRUE(contains(doc, "<hue type=\"uint8\" min=\"1\" max=\"60\" default=\"30\">30</hue>"));
    EXPECT_TRUE(contains(
        doc, "<saturation type=\"uint8\" min=\"5\" max=\"95\" default=\"55\">55</saturation>"));
    EXPECT_TRUE(contains(doc, "<value type=\"uint8\" default=\"20\">20</value></WDR>"));
    EXPECT_TRUE(contains(doc, "<red type=\"uint8\" min=\"0\" max=\"99\" default=\"45\">45</red>"));
    EXPECT_TRUE(
        contains(doc, "<blue type=\"uint8\" min=\"0\" max=\"98\" default=\"46\">46</blue>"));
    EXPECT_TRUE(contains(doc, "<value type=\"uint8\" default=\"12\">12</value></denoise>"));
    EXPECT_TRUE(contains(doc, "<value type=\"uint8\" default=\"70\">70</value></sharpen>"));
    // Switches are the panel's, not the answer's.
    EXPECT_TRUE(contains(doc, "<WDR><switch type=\"boolean\" default=\"false\">false</switch>"));
    // The first answer that carries defaults sets this marker.
    // ASecondParseKeepsTheSlidersWithinTheNewRange shows that it stops later answers from moving
    // the sliders.
    EXPECT_TRUE(panel.defaultsApplied());
}

// With the defaults already applied, a second answer only reshapes the ranges. Bright, set to 85,
// meets a new max of 70 and drops to 70, and its label follows. Hue at 59 fits in 0..100 and
// stays. The document carries the new default 20 as an attribute, while the text keeps the
// slider's 70.
TEST_F(ImageDocument, ASecondParseKeepsTheSlidersWithinTheNewRange) {
    DevicePicParamDlg panel;
    ASSERT_TRUE(parse(panel, "wdr_camera.xml"));
    auto* bright = find<QSlider>(panel, "sliderBright");
    auto* hue = find<QSlider>(panel, "sliderHue");
    EXPECT_EQ(bright->value(), 60);
    bright->setValue(85);
    hue->setValue(59);
    const std::string second =
        "<config><image><bright default=\"20\" min=\"0\" max=\"70\"/>"
        "<hue default=\"5\" min=\"0\" max=\"100\"/></image></config>";
    ASSERT_TRUE(panel.parseImageConfig(second));
    EXPECT_EQ(bright->value(), 70);  // clamped into the new range
    EXPECT_EQ(find<QLabel>(panel, "valueBright")->text(), QStringLiteral("70"));
    EXPECT_EQ(hue->value(), 59);  // the user's value stays
    EXPECT_TRUE(contains(document(panel), "min=\"0\" max=\"70\" default=\"20\">70</bright>"));

    // Once the window resets it, the next answer moves the sliders again.
    panel.resetDefaultsApplied();
    // After the reset, the same answer applies its defaults again, so hue jumps from 59 to the
    // answer's default 5.
    ASSERT_TRUE(panel.parseImageConfig(second));
    EXPECT_EQ(hue->value(), 5);
}

// The answer is read forward only. An element that stands before one the reader has already passed
// is never found: flip before mirrorSwitch, sharpen before denoise. Bright is expected to be
// missing as well.
TEST_F(ImageDocument, ForwardReadingLosesTheElementThatComesFirst) {
    DevicePicParamDlg panel;
    ASSERT_TRUE(parse(panel, "order_lost.xml"));
    const ImageParamFlags& f = panel.availableParams();
    EXPECT_TRUE(f.mirror);
    EXPECT_FALSE(f.flip);  // stands before mirrorSwitch
    EXPECT_TRUE(f.denoise);
    EXPECT_FALSE(f.sharpen);  // stands before denoise
    EXPECT_TRUE(f.irCutSensitivity);
    EXPECT_FALSE(f.bright);
}

// The day/night combo is moved off index 0 before the parse. The sensitivity the answer offers is
// then dropped, and with it the sensitivity and both switch times. IRCutMode writes "day" for
// index 1 against the default "auto".
TEST_F(ImageDocument, SensitivityFoundOffAutoLeavesItsElementsOut) {
    DevicePicParamDlg panel;
    find<QComboBox>(panel, "comboDayNight")->setCurrentIndex(1);
    ASSERT_TRUE(parse(panel, "wdr_camera.xml"));
    EXPECT_FALSE(panel.availableParams().irCutSensitivity);
    const std::string doc = document(panel);
    EXPECT_FALSE(contains(doc, "IRCutConvSen"));
    EXPECT_FALSE(contains(doc, "IRCutDayTime"));
    EXPECT_FALSE(contains(doc, "IRCutNightTime"));
    EXPECT_TRUE(contains(doc, "<IRCutMode type=\"IRCutMode\" default=\"auto\">day</IRCutMode>"));
}

TEST_F(ImageDocument, NumbersReadAsTheDevicesWriteThem) {
    DevicePicParamDlg panel;
    // The element text is always the slider's value, not the default. For hue, the clamped default
    // of 2147483647 stays in the attribute, while the text shows the slider pinned at its max of
    // 100.
    ASSERT_TRUE(parse(panel, "max_zero.xml"));
    const std::string doc = document(panel);
    // max 0 becomes 255; blanks and a sign are read.
    EXPECT_TRUE(
        contains(doc, "<bright type=\"uint8\" min=\"3\" max=\"255\" default=\"200\">200</bright>"));
    // Unreadable gives 0; a missing max becomes 255; digits stop at a letter.
    EXPECT_TRUE(contains(
        doc, "<contrast type=\"uint8\" min=\"-7\" max=\"255\" default=\"0\">0</contrast>"));
    // A default beyond the integer range is clamped; the slider stays in its range.
    EXPECT_TRUE(contains(doc, "min=\"0\" max=\"100\" default=\"2147483647\">100</hue>"));
}

// There are five failing inputs: an empty string, text that is not XML, a wrong root, an unclosed
// document, and ten bytes that start with a NUL, so nothing precedes the terminator. Each one must
// return false and leave the fresh state untouched.
TEST_F(ImageDocument, AnswerWithoutConfigChangesNothing) {
    for (const std::string& bad :
         {std::string(), std::string("not xml"), std::string("<other><image/></other>"),
          std::string("<config><types><BLCMode><enum>X</enum>"), std::string("\0<config/>", 10)}) {
        // A new panel for each input keeps any state left by one case out of the next.
        DevicePicParamDlg panel;
        EXPECT_FALSE(panel.parseImageConfig(bad)) << bad;
        EXPECT_TRUE(panel.wdrMode());
        EXPECT_FALSE(panel.defaultsApplied());
        EXPECT_EQ(document(panel), golden("image/golden_fresh.xml"));
    }
}

TEST_F(ImageDocument, NothingAfterTheTerminatingZeroIsRead) {
    DevicePicParamDlg panel;
    // The answer is cut at its first NUL. The unclosed tag after it is never read, so the parse
    // succeeds and the BLC types still take the panel out of WDR mode.
    const std::string answer = readFixture("image/blc_lower_case.xml") + '\0' + "<garbage";
    EXPECT_TRUE(panel.parseImageConfig(answer));
    EXPECT_FALSE(panel.wdrMode());
}

// Times are written as fixed two-digit parts whatever the display format. The HLC times use hours
// and minutes only, so 19:45:30 becomes 19:45. The IR-cut switch times carry seconds, so 7:30
// becomes 07:30:00.
TEST_F(ImageDocument, TimesAsTwoDigitParts) {
    DevicePicParamDlg panel;
    ASSERT_TRUE(parse(panel, "blc_camera.xml"));
    auto* start = find<QTimeEdit>(panel, "editHlcStart");
    auto* end = find<QTimeEdit>(panel, "editHlcEnd");
    EXPECT_EQ(start->displayFormat(), QStringLiteral("HH:mm:ss"));
    // A display without leading zeros still gives two digits each.
    start->setDisplayFormat(QStringLiteral("H:mm"));
    start->setTime(QTime(7, 5));
    end->setTime(QTime(19, 45, 30));
    find<QTimeEdit>(panel, "editNtoD")->setTime(QTime(7, 30));
    find<QTimeEdit>(panel, "editDtoN")->setTime(QTime(19, 45));
    const std::string doc = document(panel);
    EXPECT_TRUE(
        contains(doc, "<HLCStartTime type=\"string\" default=\"00:00\">07:05</HLCStartTime>"));
    EXPECT_TRUE(contains(doc, "<HLCEndTime type=\"string\" default=\"23:59\">19:45</HLCEndTime>"));
    EXPECT_TRUE(contains(doc, "<IRCutDayTime>07:30:00</IRCutDayTime>"));
    EXPECT_TRUE(contains(doc, "<IRCutNightTime>19:45:00</IRCutNightTime>"));
}

// Each combo index maps to a fixed word. White balance 3 gives indoor, day/night 3 gives time,
// sensitivity 2 and level 2 give high, infrared 1 gives off, and rotate 3 gives 270. The area
// combo writes its index itself, here 5.
TEST_F(ImageDocument, ComboIndexesBecomeTheirWords) {
    DevicePicParamDlg panel;
    ASSERT_TRUE(parse(panel, "blc_camera.xml"));
    find<QComboBox>(panel, "comboWhiteBalance")->setCurrentIndex(3);
    find<QComboBox>(panel, "comboDayNight")->setCurrentIndex(3);
    find<QComboBox>(panel, "comboSensitive")->setCurrentIndex(2);
    find<QComboBox>(panel, "comboInfrared")->setCurrentIndex(1);
    find<QComboBox>(panel, "comboLevel")->setCurrentIndex(2);
    find<QComboBox>(panel, "comboBlc")->setCurrentIndex(5);
    find<QComboBox>(panel, "comboRotate")->setCurrentIndex(3);
    const std::string doc = document(panel);
    EXPECT_TRUE(contains(doc, ">indoor</mode>"));
    EXPECT_TRUE(contains(doc, ">time</IRCutMode>"));
    EXPECT_TRUE(contains(doc, "<IRCutConvSen>high</IRCutConvSen>"));
    EXPECT_TRUE(contains(doc, ">off</InfraredMode>"));
    EXPECT_TRUE(contains(doc, ">high</HWDRLevel>"));
    EXPECT_TRUE(contains(doc, "<BLCvalue type=\"uint16\">5</BLCvalue>"));
    EXPECT_TRUE(contains(doc, ">270</imageRotao>"));
}

// readSwitchCaps is called directly on hand-built XML. A found element sets the flag, copies max
// and default into the range, and leaves the cursor on the WDR element. The box is checked only
// for an exact "true", so "TRUE" unchecks it.
TEST_F(ImageDocument, SwitchReadingFollowsTheAnswersSwitch) {
    DevicePicParamDlg panel;
    auto* slider = find<QSlider>(panel, "sliderDynamic");
    auto* box = panel.findChild<QCheckBox*>(QStringLiteral("checkDynamic"));
    ASSERT_TRUE(box);
    for (const auto& [text, checked] :
         {std::pair{"true", true}, std::pair{"false", false}, std::pair{"TRUE", false}}) {
        qyn::CMarkupSTL xml;
        ASSERT_TRUE(xml.SetDoc(std::string("<image><WDR><value default=\"9\" min=\"0\" max=\"50\"/>"
                                           "<switch>") +
                               text + "</switch></WDR></image>"));
        ASSERT_TRUE(xml.FindElem("image"));
        xml.IntoElem();
        bool flag = false;
        ImageParamRange range;
        // The box starts opposite to the expected state, so each case proves that readSwitchCaps
        // wrote it.
        box->setChecked(!checked);
        panel.readSwitchCaps(xml, "WDR", slider, flag, box, range);
        EXPECT_TRUE(flag);
        EXPECT_EQ(box->isChecked(), checked) << text;
        EXPECT_EQ(range.max, 50);
        EXPECT_EQ(range.def, 9);
        EXPECT_EQ(xml.GetTagName(), "WDR");
    }
    qyn::CMarkupSTL none;
    ASSERT_TRUE(none.SetDoc("<image/>"));
    ASSERT_TRUE(none.FindElem("image"));
    none.IntoElem();
    // The flag starts true, so the missing element is what must clear it.
    bool flag = true;
    ImageParamRange range;
    panel.readSwitchCaps(none, "WDR", slider, flag, box, range);
    EXPECT_FALSE(flag);
}

}  // namespace
