// Writes the panels of this folder in Hungarian to build/screens/ and checks
// that their captions fit and no two visible children overlap.
#include <QAbstractButton>
#include <QFile>
#include <QLabel>

#include <gtest/gtest.h>

#include "PanelTestUtil.h"
#include "panels/DeviceActivateDlg.h"
#include "panels/DeviceCodeConfigDlg.h"
#include "panels/DeviceNetConfigDlg.h"
#include "panels/DevicePwdConfigDlg.h"
#include "panels/SecurityQuestionDlg.h"
#include "widgets/IpAddrEdit.h"

namespace {

std::string fixture(const char* name) {
    QFile f(QStringLiteral(QYN_SOURCE_DIR "/tests/fixtures/panels/encoding/") +
            QLatin1String(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll().toStdString();
}

class PanelScreens : public ::testing::Test {
protected:
    static void SetUpTestSuite() { qyntest::loadProgramLanguage(0x040e); }

    // Every visible direct child: captions within their widget, and no two
    // rectangles overlapping.
    static void checkLayout(QWidget& panel) {
        std::vector<QWidget*> shown;
        for (QObject* o : panel.children()) {
            auto* w = qobject_cast<QWidget*>(o);
            if (!w || w->isHidden()) continue;
            shown.push_back(w);
            // The part of a widget inside the panel is what shows.
            const QRect inside = w->geometry().intersected(panel.rect());
            EXPECT_EQ(inside.topLeft(), w->geometry().topLeft()) << w->metaObject()->className();
            if (auto* label = qobject_cast<QLabel*>(w)) {
                EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), inside.width())
                    << label->text().toStdString();
            } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
                EXPECT_LE(button->sizeHint().width(), button->width())
                    << button->text().toStdString();
            }
        }
        for (std::size_t i = 0; i < shown.size(); ++i) {
            for (std::size_t j = i + 1; j < shown.size(); ++j) {
                EXPECT_FALSE(shown[i]->geometry().intersects(shown[j]->geometry()))
                    << shown[i]->metaObject()->className() << " and "
                    << shown[j]->metaObject()->className();
            }
        }
    }
    static void shoot(QWidget& panel, const char* file) {
        ASSERT_TRUE(paneltest::showActive(&panel));
        checkLayout(panel);
        EXPECT_TRUE(paneltest::saveScreen(&panel, QLatin1String(file)));
    }
};

TEST_F(PanelScreens, Network) {
    DeviceNetConfigDlg panel;
    panel.findChild<IpAddrEdit*>("begin")->setText("192.168.1.20");
    shoot(panel, "panel_network.png");
}

TEST_F(PanelScreens, EncodingFourStreams) {
    DeviceCodeConfigDlg panel;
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
    dlg.addQuestions({{1, QString::fromUtf8("Mi a kedvenc színe?")},
                      {2, QString::fromUtf8("Mi volt az első iskolája neve?")},
                      {3, QString::fromUtf8("Melyik városban született?")}},
                     3);
    ASSERT_TRUE(paneltest::showActive(&dlg));
    EXPECT_TRUE(paneltest::saveScreen(&dlg, QStringLiteral("security_questions.png")));
}

}  // namespace
