// The video area shows a picture only while a preview plays. An upgrade and
// a failed start stop the preview; the area then shows what it shows with
// nothing played (with the failure's text where there is one), while the
// upgrade runs and after it ended, for the upgraded camera and for another
// one, on either road. What the screen shows is read, not what the widget
// would paint now: a picture left on the screen is the fault looked for.
#include <QLineEdit>

#include <string>

#include "UpgradeWindow.h"
#include "panels/WaitDlg.h"
#include "widgets/PreviewWidget.h"
#include "widgets/QYNLabel.h"

namespace windowsuite {
namespace {

const char kPassword[] = "907318";  // the tool's stored default, the fleet's here
constexpr int kRtspPort = 554;      // the device services' RTSP port

class PreviewStop : public UpgradeWindow {
protected:
    // A camera that takes an upgrade and streams the four-colour clip. Its
    // stream stalls after a few frames, so that the last picture is on the
    // screen when the preview stops, with no newer one on its way to paint
    // over it: as when a stop comes between two frames, as most stops do.
    static devemu::DeviceConfig camera() {
        devemu::DeviceConfig c = quadrantsCamera(upgradetest::Camera());
        c.password = kPassword;
        c.upgradeVersion = "5.2.1.0";
        c.streamFrames = 5;
        return c;
    }
    // The same camera previewed over RTSP.
    static devemu::DeviceConfig rtspCamera() {
        devemu::DeviceConfig c = camera();
        c.manufacturer = "DI_RURU";
        c.rtspPort = kRtspPort;
        c.rtspAuth = "digest";
        return c;
    }
    // The video area with nothing played, as the window opened: one dark
    // colour all over.
    QImage blankArea() {
        const QImage blank = shownPreviewArea();
        EXPECT_FALSE(blank.isNull());
        if (blank.isNull()) return blank;
        const QRgb c = blank.pixel(0, 0);
        bool uniform = true;
        for (int y = 0; y < blank.height() && uniform; ++y) {
            for (int x = 0; x < blank.width() && uniform; ++x) uniform = blank.pixel(x, y) == c;
        }
        EXPECT_TRUE(uniform) << "the video area of a fresh window is not one colour";
        EXPECT_LT(qGray(c), 48) << std::hex << c;
        return blank;
    }
    // Waits until the screen shows the clip in the video area.
    void expectAreaPlays(const char* when) {
        std::string seen;
        EXPECT_TRUE(waitUntil([&] { return showsQuadrants(shownPreviewArea(), &seen); }))
            << when << ": the screen never showed the clip; last seen:" << seen;
    }
};

struct ThroughUpgrade {
    const char* name;
    bool rtsp;      // the previewed camera plays over RTSP
    bool upgraded;  // the previewed camera is the one upgraded
};

void PrintTo(const ThroughUpgrade& c, std::ostream* os) {
    *os << c.name;
}

class PreviewThroughUpgrade : public PreviewStop,
                              public ::testing::WithParamInterface<ThroughUpgrade> {};

// A camera plays; an upgrade starts (of that camera or of the other) and is
// held at its first attempt, so it surely runs while the screen is read;
// then it ends. Both times the video area is the one of a fresh window,
// not the last picture. A click on the row plays the camera again.
TEST_P(PreviewThroughUpgrade, TheAreaShowsNoPictureWhileAndAfterTheUpgradeRuns) {
    const ThroughUpgrade& c = GetParam();
    if (c.rtsp && qEnvironmentVariableIsEmpty("QYN_TEST_OWN_NETNS")) {
        GTEST_SKIP() << "port 554 needs a network namespace of its own: e2e_window_rtsp";
    }
    auto& fl =
        startUpgradeFleet({device(0, c.rtsp ? rtspCamera() : camera()), device(1, camera())});
    const std::string shownMac = fl.devices()[0]->mac();
    const std::string upgradedMac = fl.devices()[c.upgraded ? 0 : 1]->mac();
    writePackage(QStringLiteral("stop-firmware.bin"), upgradetest::Payload(3000, 13));
    openWindow();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 2; }));
    const QImage blank = blankArea();

    // The box of the camera to be upgraded; its row's click starts its
    // preview, so the previewed camera is chosen after it.
    clickCheck(upgradedMac);
    clickRow(shownMac);
    ASSERT_TRUE(
        waitUntil([&] { return m_window->previewedMac().toStdString() == shownMac; }, 60000))
        << text(shownMac, COL_EXPLAIN).toStdString();
    ASSERT_TRUE(waitUntil([&] { return !m_window->waitIndicator()->isVisible(); }));
    expectAreaPlays("before the upgrade");
    // The camera sent its last frame: from here on no picture comes to
    // paint over the one on the screen, as between two frames of a stream.
    ASSERT_TRUE(waitUntil([&] { return fl.transcript().count(shownMac, "stream stalled") > 0; }));

    QWidget* panel = chooseTab(0);
    choosePackage(panel, QStringLiteral("stop-firmware.bin"));
    typeInto(panel->findChild<QLineEdit*>(QStringLiteral("editPassword")),
             QString::fromLatin1(kPassword));
    AttemptGate gate(*m_upgrade, upgradedMac);
    // A user's click comes to an idle window: what was posted before it (the
    // last picture's paint) has run.
    QCoreApplication::processEvents();
    QTest::mouseClick(button(panel, "btnUpdate"), Qt::LeftButton);
    ASSERT_TRUE(m_window->operationsLocked());
    ASSERT_TRUE(waitUntil([&] { return gate.arrived(); }, 60000));
    std::string why;
    EXPECT_TRUE(areaShows(blank, &why)) << "while the upgrade runs: " << why;
    EXPECT_TRUE(m_window->previewWidget()->target()->latest().isNull());
    // An upgrade's stop has no text of its own.
    EXPECT_TRUE(m_window->previewMessageLabel()->isHidden());
    EXPECT_TRUE(m_window->previewedMac().isEmpty());
    shootArea(QStringLiteral("preview_area_while_upgrading_") + c.name);
    shoot(m_window.get(), QStringLiteral("preview_stopped_upgrading_") + c.name);

    gate.release();
    ASSERT_TRUE(waitUntil(
        [&] { return icon(upgradedMac) == kSuccess || icon(upgradedMac) == kFail; }, 120000))
        << text(upgradedMac, COL_EXPLAIN).toStdString();
    EXPECT_EQ(text(upgradedMac, COL_EXPLAIN), QStringLiteral("IDCS_SUCCESS_UPDATE"));
    ASSERT_TRUE(waitUntil([&] { return !m_window->operationsLocked(); }));
    EXPECT_TRUE(areaShows(blank, &why)) << "after the upgrade ended: " << why;
    EXPECT_TRUE(m_window->previewMessageLabel()->isHidden());
    ASSERT_EQ(m_window->deviceTree()->currentItem(), row(shownMac));
    shootArea(QStringLiteral("preview_area_after_upgrade_") + c.name);

    clickRow(shownMac);
    ASSERT_TRUE(
        waitUntil([&] { return m_window->previewedMac().toStdString() == shownMac; }, 60000))
        << text(shownMac, COL_EXPLAIN).toStdString();
    expectAreaPlays("after the upgrade, at a click");
}

const ThroughUpgrade kBinaryRoad[] = {
    {"upgraded_camera", false, true},
    {"other_camera", false, false},
};
// These need port 554: run by e2e_window_rtsp in a namespace of their own.
const ThroughUpgrade kRtspRoad[] = {
    {"rtsp_camera_beside", true, false},
    {"rtsp_camera_upgraded", true, true},
};
std::string caseName(const ::testing::TestParamInfo<ThroughUpgrade>& info) {
    return info.param.name;
}
INSTANTIATE_TEST_SUITE_P(BinaryRoad, PreviewThroughUpgrade, ::testing::ValuesIn(kBinaryRoad),
                         caseName);
INSTANTIATE_TEST_SUITE_P(RtspRoad, PreviewThroughUpgrade, ::testing::ValuesIn(kRtspRoad), caseName);

// A camera plays; the next one chosen refuses the log-in. The video area
// tells the failure over no picture: the first camera's is not left there.
TEST_F(PreviewStop, AFailedStartShowsItsTextOverNoPicture) {
    devemu::DeviceConfig locked = camera();
    locked.password = "Other12345";
    auto& fl = startUpgradeFleet({device(0, camera()), device(1, locked)});
    const std::string playingMac = fl.devices()[0]->mac();
    const std::string lockedMac = fl.devices()[1]->mac();
    openWindow();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 2; }));
    clickRow(playingMac);
    ASSERT_TRUE(
        waitUntil([&] { return m_window->previewedMac().toStdString() == playingMac; }, 60000));
    ASSERT_TRUE(waitUntil([&] { return !m_window->waitIndicator()->isVisible(); }));
    expectAreaPlays("the first camera");

    clickRow(lockedMac);
    ASSERT_TRUE(waitUntil(
        [&] { return text(lockedMac, COL_EXPLAIN) == QStringLiteral("IDCS_USERPWD_ERROR"); },
        60000))
        << text(lockedMac, COL_EXPLAIN).toStdString();
    ASSERT_TRUE(waitUntil([&] { return !m_window->waitIndicator()->isVisible(); }));
    EXPECT_EQ(m_window->previewMessageLabel()->text(), QStringLiteral("IDCS_USERPWD_ERROR"));
    EXPECT_TRUE(m_window->previewMessageLabel()->isVisible());
    EXPECT_TRUE(m_window->previewedMac().isEmpty());
    EXPECT_TRUE(m_window->previewWidget()->target()->latest().isNull());
    std::string why;
    EXPECT_TRUE(areaShownAsPainted(&why)) << why;
    EXPECT_FALSE(showsQuadrants(shownPreviewArea()));
    shootArea(QStringLiteral("preview_area_failed_start"));

    // The failed camera's row again, at a click: it fails again, as it
    // should; the first camera's row plays.
    clickRow(playingMac);
    ASSERT_TRUE(
        waitUntil([&] { return m_window->previewedMac().toStdString() == playingMac; }, 60000));
    EXPECT_TRUE(m_window->previewMessageLabel()->isHidden());
    expectAreaPlays("the first camera again");
}

}  // namespace
}  // namespace windowsuite
