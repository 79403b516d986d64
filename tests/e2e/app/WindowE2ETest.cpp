// The main window against an emulated fleet: the real search manager on
// loopback, the real device manager's HTTP reads, the window offscreen.
#include <QAction>
#include <QDir>
#include <QTest>
#include <QTreeWidgetItem>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>

#include "../../unit/app/window/WindowTestSupport.h"
#include "LoopbackWindowHooks.h"
#include "app/devicelist/DeviceTypeFilterMenu.h"
#include "app/window/Velmora_Tool.h"
#include "devemu/DevEmuFixture.h"
#include "device/search/FindraManage.h"
#include "findra/FindraSearchEngine.h"
#include "widgets/PreviewWidget.h"
#include "widgets/QYNLabel.h"
#include "widgets/VistaTreeWidget.h"

namespace {

using namespace std::chrono_literals;
using apptest::waitUntil;

// GetDeviceInfo document served by an emulated device; its deviceName is the "Lobby" that the
// first test expects to replace the name the search reported.
const char kLobbyInfo[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><config version=\"1.0\"><deviceInfo>"
    "<deviceName><![CDATA[Lobby]]></deviceName></deviceInfo></config>";

// Each test gets a fresh search manager from SetUp and a window from open(). The openUrl hook and
// the upgradeHasTask hook share m_urls and m_upgradeTasks with the test body, so both are read and
// written only under m_lock.
class WindowE2E : public devemu::DevEmuFixture {
protected:
    static void SetUpTestSuite() { apptest::loadWindowLanguage(); }

    void SetUp() override {
        // Every test starts from the same stored user settings, whatever an earlier test changed.
        apptest::resetUserSettings();
        FindraManageHooks mh;
        mh.readInterval = [] { return 1; };
        // Interval writes are dropped, so nothing a test does is stored for the next one.
        mh.writeInterval = [](int) {};
        // Records the address instead of opening a browser and reports success; WebPageUrls reads
        // m_urls to see what the window asked for.
        mh.openUrl = [this](const std::string& url) {
            std::lock_guard<std::mutex> g(m_lock);
            m_urls.push_back(url);
            return true;
        };
        m_manager = std::make_unique<CFindraManage>(mh);
    }
    // The hooks capture the raw manager pointer, so the window goes first. Pending events are then
    // handled while the manager still exists. The manager is destroyed before the fleet it
    // searched.
    void TearDown() override {
        m_window.reset();
        QCoreApplication::processEvents();
        m_manager.reset();
        devemu::DevEmuFixture::TearDown();
    }

    // Loopback search with a 500 ms collect. OpenBrowser goes through the real manager, so its
    // result reaches the openUrl hook above. Upgrades are idle except for the task check.
    qyn::WindowHooks hooks() {
        CFindraManage* m = m_manager.get();
        qyn::WindowHooks h = apptest::loopbackSearchHooks(m, fleet().groupPort(), 500ms);
        h.openBrowser = [m](const std::string& ip, const std::string& ip2, int dataPort,
                            int httpPort, int httpType) {
            return m->OpenBrowser(ip.c_str(), ip2.c_str(), dataPort, httpPort, httpType);
        };
        // Must come before the override below, because idleUpgradeHooks sets upgradeHasTask to
        // always answer false.
        apptest::idleUpgradeHooks(h);
        // A row counts as upgrading only while the test has put its MAC into m_upgradeTasks.
        h.upgradeHasTask = [this](const std::string& mac) {
            std::lock_guard<std::mutex> g(m_lock);
            return m_upgradeTasks.count(mac) > 0;
        };
        return h;
    }

    // Replaces any earlier window and waits until it is exposed; a failed wait is reported but the
    // test goes on.
    Velmora_Tool& open() {
        m_window = std::make_unique<Velmora_Tool>(hooks());
        m_window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        return *m_window;
    }
    // Null when no row holds the MAC; the BYE test relies on that.
    QTreeWidgetItem* row(const std::string& mac) {
        return m_window->findDeviceRow(QString::fromStdString(mac));
    }
    // Counts only successful reads: an HTTP entry for the MAC whose request names GetDeviceInfo
    // and whose result is 200. A refused read (401) adds nothing.
    size_t goodNameReads(const std::string& mac) {
        size_t n = 0;
        for (const auto& e : fleet().transcript().entriesFor(mac)) {
            if (e.road == "http" && e.request.find("GetDeviceInfo") != std::string::npos &&
                e.result == 200) {
                ++n;
            }
        }
        return n;
    }

    // Guards m_urls and m_upgradeTasks.
    std::mutex m_lock;
    std::vector<std::string> m_urls;
    std::set<std::string> m_upgradeTasks;
    std::unique_ptr<CFindraManage> m_manager;
    std::unique_ptr<Velmora_Tool> m_window;
};

TEST_F(WindowE2E, FleetFillsTheListAndTheDevicesNamesWin) {
    devemu::DeviceConfig lobby;
    lobby.name = "IPCamera";
    lobby.password = "907318";  // the window's default device password
    lobby.documents["GetDeviceInfo"] = kLobbyInfo;
    // No password is set, so it keeps the emulator's own.
    devemu::DeviceConfig refusing;  // its password differs: the read gets 401
    refusing.name = "Yard";
    refusing.documents["GetDeviceInfo"] = kLobbyInfo;
    devemu::DeviceConfig nvr;
    // The series alone decides the type column, which must read NVR.
    nvr.series = "QYN_NVR";
    nvr.name = "Recorder";
    nvr.password = "907318";
    auto& fl = startFleet({device(0, lobby), device(1, refusing), device(2, nvr)});
    const auto devices = fl.devices();
    open();
    // The rows come from the search alone; no field is checked before all three are listed.
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 3; }));
    for (devemu::EmulatedDevice* d : devices) {
        const devemu::DeviceConfig& c = d->config();
        QTreeWidgetItem* item = row(d->mac());
        ASSERT_NE(item, nullptr) << d->mac();
        EXPECT_EQ(item->text(COL_IP).toStdString(), c.ip);
        EXPECT_EQ(item->text(COL_MODEL).toStdString(), c.model);
        EXPECT_EQ(item->text(COL_HTTP_PORT).toInt(), d->httpPort());
        EXPECT_EQ(item->text(COL_MASK).toStdString(), c.mask);
        EXPECT_EQ(item->text(COL_GATEWAY).toStdString(), c.gateway);
        // Version and build are joined as version(build), so "1.2" with build 7 must show
        // "1.2(7)".
        EXPECT_EQ(item->text(COL_SOFTWARE_VER).toStdString(),
                  c.softwareVer + "(" + std::to_string(c.build) + ")");
        EXPECT_EQ(item->text(COL_BUILD_DATE).toStdString(), c.buildDate);
        EXPECT_EQ(item->text(COL_MAC).toStdString(), d->mac());
        EXPECT_EQ(item->text(COL_KERNEL_VER).toStdString(), c.kernelVer);
        // Only checked for being filled, since the config gives no value to compare with.
        EXPECT_FALSE(item->text(COL_DATA_PORT).isEmpty());
        EXPECT_EQ(item->text(COL_ACTIVATED), QStringLiteral("IDCS_DEV_YES_ACTIVATED"));
    }
    EXPECT_EQ(row(devices[2]->mac())->text(COL_TYPE), QStringLiteral("NVR"));
    // The device's own name beats the search's and stays through later passes.
    ASSERT_TRUE(waitUntil([&] { return row(devices[0]->mac())->text(COL_NAME) == "Lobby"; }));
    // The recorder's one read succeeds, yet its row keeps its configured name, as checked at the
    // end.
    ASSERT_TRUE(waitUntil([&] { return goodNameReads(devices[2]->mac()) == 1; }));
    const std::string refusingMac = devices[1]->mac();
    // The device with another password must have refused a read with 401 before its name is
    // checked.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& e : fleet().transcript().entriesFor(refusingMac)) {
            if (e.road == "http" && e.result == 401) return true;
        }
        return false;
    }));
    // Later passes announce the devices again; their rows are refilled in place.
    const size_t probes = fleet().transcript().count(devices[0]->mac(), "PROBE");
    ASSERT_TRUE(waitUntil(
        [&] { return fleet().transcript().count(devices[0]->mac(), "PROBE") >= probes + 2; }));
    // Delivers updates still queued for the GUI before the rows are counted.
    QCoreApplication::processEvents();
    // Both counts stay 3: repeated announcements refill the existing rows instead of adding new
    // ones.
    EXPECT_EQ(m_window->totalRows(), 3);
    EXPECT_EQ(m_window->deviceTree()->topLevelItemCount(), 3);
    EXPECT_EQ(row(devices[0]->mac())->text(COL_NAME), QStringLiteral("Lobby"));
    EXPECT_EQ(row(refusingMac)->text(COL_NAME).toStdString(), devices[1]->config().name);
    EXPECT_EQ(row(devices[2]->mac())->text(COL_NAME).toStdString(), devices[2]->config().name);
    // Still one successful name read for the lobby camera after the extra passes.
    EXPECT_EQ(goodNameReads(devices[0]->mac()), 1u) << "one read per row";
}

TEST_F(WindowE2E, ByeRemovesTheRowAndTheLastTypeUnlessUpgrading) {
    devemu::FleetOptions options;
    options.timings = testTimings();
    // With the devices down for the rest of the test, no later pass lists them again after their
    // BYE.
    options.timings.rebootDownMs = 120000;  // gone for the rest of the test
    devemu::DeviceConfig nvr;
    nvr.series = "QYN_NVR";
    auto& fl = startFleet({device(0), device(1, nvr)}, options);
    const auto devices = fl.devices();
    open();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 2; }));
    // A type is offered only while the filter menu has an action with that exact text.
    auto hasType = [&](const QString& t) {
        for (QAction* a : m_window->typeFilterMenu()->actions()) {
            if (a->text() == t) return true;
        }
        return false;
    };
    ASSERT_TRUE(hasType(QStringLiteral("NVR")));
    // While its upgrade task lasts, the camera keeps its row.
    {
        // Under m_lock, because the upgradeHasTask hook reads the set from the window's side.
        std::lock_guard<std::mutex> g(m_lock);
        m_upgradeTasks.insert(devices[0]->mac());
    }
    // The camera goes first, so its BYE is handled before the recorder's.
    devices[0]->reboot(false);
    devices[1]->reboot(false);  // the sentinel: its BYE comes after the camera's
    // Once the recorder's row is gone, the camera's earlier BYE has been handled too, so its
    // surviving row shows the upgrade task kept it.
    ASSERT_TRUE(waitUntil([&] { return row(devices[1]->mac()) == nullptr; }));
    EXPECT_NE(row(devices[0]->mac()), nullptr);
    EXPECT_FALSE(hasType(QStringLiteral("NVR"))) << "its last device left";
    EXPECT_TRUE(hasType(QStringLiteral("IPC")));
    EXPECT_EQ(m_window->totalRows(), 1);
}

TEST_F(WindowE2E, WebPageUrls) {
    devemu::DeviceConfig https;
    // Makes the second device's page open with https instead of http.
    https.httpType = 1;
    auto& fl = startFleet({device(0), device(1, https)});
    const auto devices = fl.devices();
    open();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 2; }));
    for (devemu::EmulatedDevice* d : devices) {
        // One double-click per row should give exactly one URL each.
        m_window->slot_itemDoubleClicked(row(d->mac()), 1);
    }
    // While operations are disabled, the same double-click must add no URL.
    m_window->setOperationsDisabled(true);
    m_window->slot_itemDoubleClicked(row(devices[0]->mac()), 1);
    // Held to the end of the test so the vector is read under the same lock the hook writes under.
    std::lock_guard<std::mutex> g(m_lock);
    ASSERT_EQ(m_urls.size(), 2u) << "nothing while the operations are locked";
    // The first address answers on its data port, so the page is opened there.
    EXPECT_EQ(m_urls[0],
              "http://" + devices[0]->config().ip + ":" + std::to_string(devices[0]->httpPort()));
    // The https device gets the https scheme with its own host and HTTP port.
    EXPECT_EQ(m_urls[1],
              "https://" + devices[1]->config().ip + ":" + std::to_string(devices[1]->httpPort()));
}

}  // namespace

namespace {

// A camera with the matching password, one whose log-in is refused, and a recorder that cannot
// preview.
TEST_F(WindowE2E, SelectedCameraPreviewsIntoTheWidget) {
    devemu::DeviceConfig cam;
    cam.password = "907318";      // the window's default device password
    devemu::DeviceConfig locked;  // another password: the log-in is refused
    devemu::DeviceConfig nvr;
    nvr.series = "QYN_NVR";
    nvr.password = "907318";
    auto& fl = startFleet({device(0, cam), device(1, locked), device(2, nvr)});
    const auto devices = fl.devices();
    open();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 3; }));
    const std::string camMac = devices[0]->mac();
    const std::string lockedMac = devices[1]->mac();
    const std::string nvrMac = devices[2]->mac();

    // A recorder reaches no device; the camera chosen after it is the sentinel.
    m_window->deviceTree()->setCurrentItem(row(nvrMac));
    // Selecting the recorder only shows a message; it starts no preview.
    EXPECT_EQ(m_window->previewMessageLabel()->text(),
              QStringLiteral("IDCS_UNSUPPORTED_DEVICETYPE"));
    m_window->deviceTree()->setCurrentItem(row(camMac));
    // The row shows the start at once, and the tree is disabled so no other device can be selected
    // until the preview settles.
    EXPECT_EQ(row(camMac)->text(COL_EXPLAIN), QStringLiteral("IDCS_STARTTING"));
    EXPECT_FALSE(m_window->deviceTree()->isEnabled());
    // The preview has started only when the window names the camera as the device being previewed.
    ASSERT_TRUE(waitUntil([&] { return m_window->previewedMac().toStdString() == camMac; }));
    EXPECT_TRUE(m_window->deviceTree()->isEnabled());
    EXPECT_EQ(row(camMac)->text(COL_EXPLAIN), QStringLiteral("IDCS_SUCCESS_START"));
    // The status icon is kept as a resource path in the row's UserRole data.
    EXPECT_EQ(row(camMac)->data(COL_STATUS, Qt::UserRole).toString(),
              QStringLiteral(":/skin/success.png"));
    // Frames reach the widget's target and the widget keeps painting them.
    ASSERT_TRUE(waitUntil([&] { return !m_window->previewWidget()->target()->latest().isNull(); }));
    EXPECT_TRUE(m_window->previewWidget()->updatesEnabled());
    // No binary-road traffic to the recorder: choosing it never tried a device log-in.
    for (const auto& e : fleet().transcript().entriesFor(nvrMac)) {
        EXPECT_NE(e.road, "binary") << e.request;
    }

    // A wrong password shows in the row and over the video.
    m_window->deviceTree()->setCurrentItem(row(lockedMac));
    ASSERT_TRUE(waitUntil(
        [&] { return row(lockedMac)->text(COL_EXPLAIN) == QStringLiteral("IDCS_USERPWD_ERROR"); }));
    EXPECT_EQ(row(lockedMac)->data(COL_STATUS, Qt::UserRole).toString(),
              QStringLiteral(":/skin/fail.png"));
    EXPECT_EQ(m_window->previewMessageLabel()->text(), QStringLiteral("IDCS_USERPWD_ERROR"));
    // A refused log-in leaves no device previewed and gives the tree back to the user.
    EXPECT_TRUE(m_window->previewedMac().isEmpty());
    EXPECT_TRUE(m_window->deviceTree()->isEnabled());
}

}  // namespace
