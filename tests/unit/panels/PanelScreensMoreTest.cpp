// Screenshots of the five settings tabs and the busy indicator in both
// program languages, to build/screens/, checking the tabs' layout.
#include <QCheckBox>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "PanelTestUtil.h"
#include "panels/DeviceDatetimeDlg.h"
#include "panels/DeviceOsdDlg.h"
#include "panels/DevicePicParamDlg.h"
#include "panels/DeviceUpdateDlg.h"
#include "panels/DeviceZoneDlg.h"
#include "panels/WaitDlg.h"

namespace {

// name goes into the screenshot's file name; make builds the panel in the state the shot should
// show.
struct Tab {
    const char* name;
    std::function<std::unique_ptr<QWidget>()> make;
};

// Six shots come from five panel types. The image panel is shot both fresh and after parsing the
// blc_camera.xml fixture.
const Tab kTabs[] = {
    {"firmware", [] { return std::make_unique<DeviceUpdateDlg>(); }},
    {"image", [] { return std::make_unique<DevicePicParamDlg>(); }},
    {"image_blc",
     [] {
         auto p = std::make_unique<DevicePicParamDlg>();
         // An EXPECT inside the factory is recorded against the running test, so a fixture that
         // fails to parse still yields a shot.
         EXPECT_TRUE(p->parseImageConfig(paneltest::readFixture("image/blc_camera.xml")));
         return p;
     }},
    {"zone",
     [] {
         auto p = std::make_unique<DeviceZoneDlg>();
         // Ticking checkDst and unhiding the rule rows brings those rows into both the shot and
         // the layout check.
         p->findChild<QCheckBox*>(QStringLiteral("checkDst"))->click();
         p->setRuleRowsHidden(false);
         return p;
     }},
    {"osd", [] { return std::make_unique<DeviceOsdDlg>(); }},
    {"datetime", [] { return std::make_unique<DeviceDatetimeDlg>(); }},
};

struct Language {
    int id;
    const char* suffix;
};

class PanelScreens : public ::testing::TestWithParam<Language> {};

TEST_P(PanelScreens, TabsFitAndAreSaved) {
    // The language is loaded before any panel in the loop is built.
    qyntest::loadProgramLanguage(GetParam().id);
    for (const Tab& tab : kTabs) {
        std::unique_ptr<QWidget> panel = tab.make();
        panel->show();
        // Grabbing waits until the window is exposed. A failed ASSERT ends the loop and skips the
        // remaining tabs.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        paneltest::shootAndCheck(
            *panel, QStringLiteral("panel_%1_%2.png").arg(tab.name, GetParam().suffix));
    }
}

// Instances are named by suffix, which also ends each file name, for example panel_osd_hu.png.
INSTANTIATE_TEST_SUITE_P(Languages, PanelScreens,
                         ::testing::Values(Language{0x040e, "hu"}, Language{0x0409, "en"}),
                         [](const auto& info) { return std::string(info.param.suffix); });

// This is only a screenshot: the indicator gets no layout check and is shown over a shown 300 by
// 200 parent.
TEST(PanelScreens, WaitIndicator) {
    QWidget parent;
    parent.resize(300, 200);
    parent.show();
    CWaitDlg wait(&parent);
    wait.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wait));
    EXPECT_TRUE(paneltest::saveScreen(&wait, QStringLiteral("wait_indicator.png")));
}

}  // namespace
