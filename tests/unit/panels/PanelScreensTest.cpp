// Writes the network, encoding, password and activation panels and the
// security questions in Hungarian to build/screens/, checking the panels'
// layout.
#include <QFile>

#include <gtest/gtest.h>

#include "PanelTestUtil.h"
#include "panels/DeviceActivateDlg.h"
#include "panels/DeviceCodeConfigDlg.h"
#include "panels/DeviceNetConfigDlg.h"
#include "panels/DevicePwdConfigDlg.h"
#include "panels/SecurityQuestionDlg.h"
#include "support/TestPaths.h"
#include "widgets/IpAddrEdit.h"

namespace {

// Reads an encoding fixture. If the file cannot be opened the test fails, and the empty readAll
// result is passed on to the parser.
std::string fixture(const char* name) {
    QFile f(qyn::test::SourceQPath("/tests/fixtures/panels/encoding/") + QLatin1String(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll().toStdString();
}

class PanelScreens : public ::testing::Test {
protected:
    // One language is loaded for the whole suite, before any panel is built.
    static void SetUpTestSuite() { qyntest::loadProgramLanguage(0x040e); }

    // showActive parks the cursor off-screen at (-100,-100) so no hover state is captured, then
    // waits for activation. The ASSERT returns only from shoot, not from the calling test.
    static void shoot(QWidget& panel, const char* file) {
        ASSERT_TRUE(paneltest::showActive(&panel));
        paneltest::shootAndCheck(panel, QLatin1String(file));
    }
};

TEST_F(PanelScreens, Network) {
    DeviceNetConfigDlg panel;
    // setText must accept the dotted address; otherwise the test stops before the shot.
    ASSERT_TRUE(panel.findChild<IpAddrEdit*>("begin")->setText("192.168.1.20"));
    shoot(panel, "panel_network.png");
}

TEST_F(PanelScreens, EncodingFourStreams) {
    DeviceCodeConfigDlg panel;
    // Capabilities are parsed before the stream configuration, and both must succeed for the
    // four-stream shot.
    ASSERT_TRUE(panel.parseStreamCaps(fixture("caps4.xml")));
    ASSERT_TRUE(panel.parseStreamConfig(fixture("config3.xml")));
    shoot(panel, "panel_encoding.png");
}

TEST_F(PanelScreens, Password) {
    DevicePwdConfigDlg panel;
    shoot(panel, "panel_password.png");
}

TEST_F(PanelScreens, Activation) {
    CDeviceActivateDlg panel;
    shoot(panel, "panel_activation.png");
}

TEST_F(PanelScreens, SecurityQuestions) {
    SecurityQuestionDlg dlg;
    // Three questions fill three rows. This dialog is saved without the layout check.
    dlg.addQuestions({{1, QString::fromUtf8("Mi a kedvenc színe?")},
                      {2, QString::fromUtf8("Mi volt az első iskolája neve?")},
                      {3, QString::fromUtf8("Melyik városban született?")}},
                     3);
    ASSERT_TRUE(paneltest::showActive(&dlg));
    EXPECT_TRUE(paneltest::saveScreen(&dlg, QStringLiteral("security_questions.png")));
}

}  // namespace
