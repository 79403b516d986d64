// The image tab reads the image answer of an emulated camera, fetched over
// the binary protocol as the window's configuration read fetches it.
#include <QComboBox>

#include <gtest/gtest.h>

#include "PanelTestUtil.h"
#include "devemu/DevEmuFixture.h"
#include "panels/DevicePicParamDlg.h"
#include "services/DeviceManager.h"
#include "support/CfgMessageSink.h"

namespace {

class ImageAnswer : public devemu::DevEmuFixture {
protected:
    static void SetUpTestSuite() { paneltest::useKeyIdentityLanguage(); }
};

// The third text of a configuration answer block: [3][length][text] x 3.
std::string thirdAnswer(const VELMORA::CFG_BLOCK_DATA& m) {
    std::int32_t code = 0;
    if (!m.readI32(0, code) || code != 3) return {};
    std::size_t at = 4;
    for (int i = 0; i < 3; ++i) {
        std::int32_t n = 0;
        if (!m.readI32(at, n) || n < 0 || m.data->size() - at - 4 < static_cast<std::size_t>(n)) {
            return {};
        }
        if (i == 2) {
            return std::string(m.data->begin() + static_cast<long>(at + 4),
                               m.data->begin() + static_cast<long>(at + 4 + n));
        }
        at += 4 + static_cast<std::size_t>(n);
    }
    return {};
}

TEST_F(ImageAnswer, EmulatedCameraAnswerFillsThePanel) {
    auto& d = *startFleet({device(0)}).devices()[0];
    CDeviceManager manager;
    qyntest::CfgMessageSink sink;
    manager.Attach(&sink);
    DEVICE_TASK_INFO task;
    qyn::setField(task.mac, d.mac());
    qyn::setField(task.ip, d.config().ip);
    qyn::setField(task.ip2, d.config().ip2);
    task.dataPort = d.dataPort();
    task.httpPort = d.httpPort();
    qyn::setField(task.user, d.config().user);
    qyn::setField(task.password, d.config().password);
    manager.GetDeviceConfig(std::move(task));
    ASSERT_TRUE(sink.waitFor(1));
    manager.Detach(&sink);
    const std::string answer = thirdAnswer(sink.last().message);
    ASSERT_FALSE(answer.empty());

    DevicePicParamDlg panel;
    ASSERT_TRUE(panel.parseImageConfig(answer));
    // The emulated camera offers backlight compensation and every row; it
    // lists sharpen and denoise before mirrorSwitch, where the forward-only
    // reading no longer looks for them.
    EXPECT_FALSE(panel.wdrMode());
    auto* modes = panel.findChild<QComboBox*>(QStringLiteral("comboBlcMode"));
    ASSERT_TRUE(modes);
    ASSERT_EQ(modes->count(), 3);
    EXPECT_EQ(modes->itemText(2), QStringLiteral("HWDR"));
    const ImageParamFlags& f = panel.availableParams();
    EXPECT_TRUE(f.bright && f.contrast && f.hue && f.saturation && f.mirror && f.flip &&
                f.whiteBalance && f.red && f.blue && f.irCutMode && f.irCutSensitivity &&
                f.infrared && f.rotation);
    EXPECT_FALSE(f.wdr);
    EXPECT_FALSE(f.sharpen);
    EXPECT_FALSE(f.denoise);
    const std::string doc =
        paneltest::built([&](std::unique_ptr<char[]>& b, int& n) { panel.buildImageXml(b, n); });
    EXPECT_NE(doc.find("<backlightCompensation><mode type=\"BLCMode\" default=\"OFF\">OFF</mode>"),
              std::string::npos)
        << doc;
    EXPECT_EQ(doc.find("<sharpen>"), std::string::npos) << doc;
    EXPECT_NE(doc.find("<bright type=\"uint8\" min=\"0\" max=\"100\" default=\"50\">50</bright>"),
              std::string::npos)
        << doc;
}

}  // namespace
