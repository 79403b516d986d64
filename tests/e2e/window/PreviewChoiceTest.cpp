// The list's newest choice owns the video area: a preview start that a stop
// or a newer choice overtook while it was still connecting shows nothing,
// neither in its row nor over the video.
#include "WindowSuite.h"
#include "panels/WaitDlg.h"
#include "widgets/QYNLabel.h"

namespace windowsuite {
namespace {

const char kPassword[] = "907318";  // the tool's stored default, the fleet's here

class PreviewChoice : public WindowSuite {};

// A camera that keeps its greeting back is still connecting when the user
// moves on: to a recorder (refused, with its own text), then to a camera
// that plays. The overtaken start's result comes meanwhile and leaves no
// trace; the list is given back once no start is under way.
TEST_F(PreviewChoice, OvertakenStartShowsNothing) {
    devemu::DeviceConfig slow;
    slow.password = kPassword;
    devemu::DeviceConfig recorder;
    recorder.series = "QYN_NVR";
    recorder.password = kPassword;
    devemu::DeviceConfig cam;
    cam.password = kPassword;
    auto& fl =
        startDevices({device(0, slow), device(1, recorder), device(2, quadrantsCamera(cam))});
    const auto devices = fl.devices();
    const std::string slowMac = devices[0]->mac();
    const std::string recorderMac = devices[1]->mac();
    const std::string camMac = devices[2]->mac();
    open();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 3; }));
    devices[0]->faults().always(devemu::Road::Binary, devemu::Fault{devemu::FaultKind::Silence});

    clickRow(slowMac);
    EXPECT_EQ(text(slowMac, COL_EXPLAIN), QStringLiteral("IDCS_STARTTING"));
    ASSERT_TRUE(waitUntil([&] { return m_window->waitIndicator()->isVisible(); }));
    // The list is held while the start connects; the current row moves as
    // the keyboard moves it.
    m_window->deviceTree()->setCurrentItem(row(recorderMac));
    QYNLabel* message = m_window->previewMessageLabel();
    EXPECT_EQ(message->text(), QStringLiteral("IDCS_UNSUPPORTED_DEVICETYPE"));
    EXPECT_FALSE(m_window->waitIndicator()->isVisible());
    // The overtaken start's result gives the list back.
    ASSERT_TRUE(waitUntil([&] { return m_window->deviceTree()->isEnabled(); }, 60000));
    QCoreApplication::processEvents();
    EXPECT_EQ(message->text(), QStringLiteral("IDCS_UNSUPPORTED_DEVICETYPE"));
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(text(slowMac, COL_EXPLAIN), QString());
    EXPECT_EQ(icon(slowMac), QString());
    EXPECT_TRUE(m_window->previewedMac().isEmpty());
    EXPECT_FALSE(m_window->waitIndicator()->isVisible());
    shoot(m_window.get(), QStringLiteral("preview_overtaken_start"));

    // The slow camera again, overtaken this time by a camera that plays.
    clickRow(slowMac);
    EXPECT_TRUE(message->isHidden());
    ASSERT_TRUE(waitUntil([&] { return m_window->waitIndicator()->isVisible(); }));
    m_window->deviceTree()->setCurrentItem(row(camMac));
    ASSERT_TRUE(waitUntil([&] { return m_window->previewedMac().toStdString() == camMac; }, 60000));
    EXPECT_EQ(text(camMac, COL_EXPLAIN), QStringLiteral("IDCS_SUCCESS_START"));
    EXPECT_EQ(icon(camMac), kSuccess);
    EXPECT_EQ(text(slowMac, COL_EXPLAIN), QString());
    EXPECT_EQ(icon(slowMac), QString());
    EXPECT_TRUE(message->isHidden());
    EXPECT_TRUE(m_window->deviceTree()->isEnabled());
    expectPreviewShowsQuadrants();
}

// A fresh window as a new user meets it: the first click on a camera's row
// starts its preview, and once the list is back each Down, sent as the
// keyboard sends it, makes the next row current: one row a press.
TEST_F(PreviewChoice, AfterTheFirstRowClickDownMovesTheCurrentRow) {
    devemu::DeviceConfig cam;
    cam.password = kPassword;
    startDevices({device(0, cam), device(1, cam), device(2, cam), device(3, cam), device(4, cam)});
    open();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 5; }));
    VistaTreeWidget* tree = m_window->deviceTree();
    QTreeWidgetItem* first = tree->topLevelItem(0);
    clickRow(first->data(COL_CHECK, Qt::UserRole).toString().toStdString());
    ASSERT_EQ(tree->currentItem(), first);
    QTreeWidgetItem* current = first;
    for (int press = 1; press <= 3; ++press) {
        // The preview the row started has answered: the list is back.
        ASSERT_TRUE(waitUntil([&] { return tree->isEnabled(); }, 60000)) << press;
        QTreeWidgetItem* below = tree->itemBelow(current);
        ASSERT_NE(below, nullptr);
        QTest::keyClick(m_window->windowHandle(), Qt::Key_Down);
        EXPECT_EQ(tree->currentItem(), below)
            << "press " << press << ", keys went to "
            << (m_window->focusWidget() ? m_window->focusWidget()->metaObject()->className()
                                        : "nothing");
        current = tree->currentItem();
    }
    ASSERT_TRUE(waitUntil([&] { return tree->isEnabled(); }, 60000));
    shoot(m_window.get(), QStringLiteral("keys_after_first_click"));
}

}  // namespace
}  // namespace windowsuite
