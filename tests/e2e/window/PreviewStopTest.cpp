// The video area shows a picture only while a preview plays. An upgrade, a
// failed start and a stream that ends by itself (the camera's link or RTSP
// connection drops) stop the preview; the area then shows what it shows with
// nothing played (with the failure's text where there is one), while the
// upgrade runs and after it ended, for the upgraded camera and for another
// one, on either road. What the screen shows is read, not what the widget
// would paint now: a picture left on the screen is the fault looked for.
#include <QLineEdit>

#include <string>

#include "UpgradeWindow.h"
#include "panels/WaitDlg.h"
#include "services/DeviceManager.h"
#include "support/CfgMessageSink.h"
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
    // Opens the window on `rows` listed devices and plays the camera of mac
    // from a click on its row; `blank` gets the video area before the click.
    void openAndPlay(const std::string& mac, int rows, const char* what, QImage* blank = nullptr) {
        openWindow();
        ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == rows; }));
        if (blank) *blank = blankArea();
        clickRow(mac);
        ASSERT_TRUE(waitUntil([&] { return m_window->previewedMac().toStdString() == mac; }, 60000))
            << text(mac, COL_EXPLAIN).toStdString();
        ASSERT_TRUE(waitUntil([&] { return !m_window->waitIndicator()->isVisible(); }));
        expectAreaPlays(what);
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
// A case's name is the one its row gives.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}
INSTANTIATE_TEST_SUITE_P(BinaryRoad, PreviewThroughUpgrade, ::testing::ValuesIn(kBinaryRoad),
                         caseName<ThroughUpgrade>);
INSTANTIATE_TEST_SUITE_P(RtspRoad, PreviewThroughUpgrade, ::testing::ValuesIn(kRtspRoad),
                         caseName<ThroughUpgrade>);

// A camera plays; the next one chosen refuses the log-in. The video area
// tells the failure over no picture: the first camera's is not left there.
TEST_F(PreviewStop, AFailedStartShowsItsTextOverNoPicture) {
    devemu::DeviceConfig locked = camera();
    locked.password = "Other12345";
    auto& fl = startUpgradeFleet({device(0, camera()), device(1, locked)});
    const std::string playingMac = fl.devices()[0]->mac();
    const std::string lockedMac = fl.devices()[1]->mac();
    ASSERT_NO_FATAL_FAILURE(openAndPlay(playingMac, 2, "the first camera"));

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

// The cameras of the cases below stream without end, as a live camera
// does: a picture that stays after the stream ended is the last one it sent.
devemu::DeviceConfig liveCamera(devemu::DeviceConfig c) {
    c.streamFrames = 0;
    return c;
}

struct EndedStream {
    const char* name;
    bool rtsp;  // the camera plays over RTSP (the camera's RTSP connection closes)
};

void PrintTo(const EndedStream& c, std::ostream* os) {
    *os << c.name;
}

class PreviewStreamEnds : public PreviewStop, public ::testing::WithParamInterface<EndedStream> {
protected:
    // Whether the screen's video area is the fresh window's, save inside the
    // box of the text over it: no picture, only the text.
    bool onlyTheText(const QImage& shown, const QImage& blank, std::string* why) const {
        if (shown.size() != blank.size()) {
            *why = differenceText(shown, blank);
            return false;
        }
        const QWidget* area = m_window->previewWidget();
        const QWidget* label = m_window->previewMessageLabel();
        const QRect box(
            label->mapTo(m_window.get(), QPoint(0, 0)) - area->mapTo(m_window.get(), QPoint(0, 0)),
            label->size());
        int outside = 0;
        QPoint first(-1, -1);
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                if (shown.pixel(x, y) == blank.pixel(x, y) || box.contains(x, y)) continue;
                if (outside++ == 0) first = QPoint(x, y);
            }
        }
        *why = std::to_string(outside) + " pixels outside the text differ from a fresh window's, " +
               "the first at " + std::to_string(first.x()) + "," + std::to_string(first.y());
        return outside == 0;
    }
};

// A camera plays; its power is cut (its link, or its RTSP connection, drops
// with no word) and comes back. The video area drops the picture at once and
// says why, the row too; a click on the row plays the camera again.
TEST_P(PreviewStreamEnds, TheAreaDropsThePictureAndSaysWhyAndAClickPlaysAgain) {
    const EndedStream& c = GetParam();
    if (c.rtsp && qEnvironmentVariableIsEmpty("QYN_TEST_OWN_NETNS")) {
        GTEST_SKIP() << "port 554 needs a network namespace of its own: e2e_window_rtsp";
    }
    auto& fl = startUpgradeFleet({device(0, liveCamera(c.rtsp ? rtspCamera() : camera()))});
    devemu::EmulatedDevice& cam = *fl.devices()[0];
    const std::string mac = cam.mac();
    QImage blank;
    ASSERT_NO_FATAL_FAILURE(openAndPlay(mac, 1, "before the stream ended", &blank));

    cam.powerCycle();
    ASSERT_TRUE(waitUntil(
        [&] { return text(mac, COL_EXPLAIN) == QStringLiteral("IDCS_CONNECT_FAIL"); }, 60000))
        << text(mac, COL_EXPLAIN).toStdString();
    EXPECT_EQ(icon(mac), kFail);
    EXPECT_TRUE(m_window->previewedMac().isEmpty());
    EXPECT_TRUE(m_window->previewMessageLabel()->isVisible());
    EXPECT_EQ(m_window->previewMessageLabel()->text(), QStringLiteral("IDCS_CONNECT_FAIL"));
    EXPECT_TRUE(m_window->previewWidget()->target()->latest().isNull());
    std::string why;
    ASSERT_TRUE(areaShownAsPainted(&why)) << why;
    // Two looks a second apart: no picture in either, neither a frozen one
    // nor one still coming.
    const QImage first = shownPreviewArea();
    QTest::qWait(1000);
    const QImage second = shownPreviewArea();
    EXPECT_TRUE(onlyTheText(first, blank, &why)) << "at once: " << why;
    EXPECT_TRUE(onlyTheText(second, blank, &why)) << "a second later: " << why;
    EXPECT_EQ(first, second);
    shootArea(QStringLiteral("preview_area_stream_ended_") + c.name);
    shoot(m_window.get(), QStringLiteral("preview_stream_ended_") + c.name);

    // The camera is back; the row is still the current one, and a click on
    // it plays the camera again.
    ASSERT_TRUE(waitUntil([&] { return cam.isUp(); }, 60000));
    ASSERT_EQ(m_window->deviceTree()->currentItem(), row(mac));
    clickRow(mac);
    ASSERT_TRUE(waitUntil([&] { return m_window->previewedMac().toStdString() == mac; }, 60000))
        << text(mac, COL_EXPLAIN).toStdString();
    EXPECT_EQ(text(mac, COL_EXPLAIN), QStringLiteral("IDCS_SUCCESS_START"));
    EXPECT_TRUE(m_window->previewMessageLabel()->isHidden());
    expectAreaPlays("after the camera came back, at a click");
}

const EndedStream kEndedBinary[] = {{"link_lost", false}};
// These need port 554: run by e2e_window_rtsp in a namespace of their own.
const EndedStream kEndedRtsp[] = {{"rtsp_connection_closed", true}};
INSTANTIATE_TEST_SUITE_P(BinaryRoad, PreviewStreamEnds, ::testing::ValuesIn(kEndedBinary),
                         caseName<EndedStream>);
INSTANTIATE_TEST_SUITE_P(RtspRoad, PreviewStreamEnds, ::testing::ValuesIn(kEndedRtsp),
                         caseName<EndedStream>);

// A camera plays and its link drops; the manager has stopped its preview
// and said so, but the window has not yet heard it when the user chooses
// another camera. The word of the first camera's end then changes nothing:
// the second camera plays, its row says so, the first row stays quiet.
TEST_F(PreviewStop, AStreamEndHeardAfterAnotherRowWasChosenLeavesThatRowPlaying) {
    auto& fl =
        startUpgradeFleet({device(0, liveCamera(camera())), device(1, liveCamera(camera()))});
    devemu::EmulatedDevice& first = *fl.devices()[0];
    const std::string firstMac = first.mac();
    const std::string chosenMac = fl.devices()[1]->mac();
    ASSERT_NO_FATAL_FAILURE(openAndPlay(firstMac, 2, "the first camera"));

    // Hears the manager as the window does, but off the GUI thread, which
    // runs no event while the test waits here.
    qyntest::CfgMessageSink manager;
    CDeviceManager::GetInstance().Attach(&manager);
    first.powerCycle();
    const bool told = qyntest::Eventually(
        [&] {
            for (const auto& r : manager.received()) {
                if (r.message.type == CFG_TYPE_PREVIEW_LOST) return true;
            }
            return false;
        },
        std::chrono::seconds(60));
    CDeviceManager::GetInstance().Detach(&manager);
    ASSERT_TRUE(told) << "the manager never told that the first camera's stream ended";
    // The user's choice comes before the window ran the notice.
    clickRow(chosenMac);

    ASSERT_TRUE(
        waitUntil([&] { return m_window->previewedMac().toStdString() == chosenMac; }, 60000))
        << text(chosenMac, COL_EXPLAIN).toStdString();
    ASSERT_TRUE(waitUntil([&] { return !m_window->waitIndicator()->isVisible(); }));
    EXPECT_EQ(text(chosenMac, COL_EXPLAIN), QStringLiteral("IDCS_SUCCESS_START"));
    EXPECT_EQ(icon(chosenMac), kSuccess);
    EXPECT_EQ(text(firstMac, COL_EXPLAIN).toStdString(), "");
    EXPECT_TRUE(m_window->previewMessageLabel()->isHidden());
    expectAreaPlays("the camera chosen after");
    shoot(m_window.get(), QStringLiteral("preview_stream_ended_after_another_choice"));
}

}  // namespace
}  // namespace windowsuite
