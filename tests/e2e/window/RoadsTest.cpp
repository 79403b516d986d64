// The roads a user takes through the tool's window, each driven by clicks,
// keys and menus, each checked in the window and on the emulated devices.
#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>

#include <arpa/inet.h>
#include <algorithm>

#include "WindowSuite.h"
#include "app/devicelist/DeviceTreeHeaderView.h"
#include "app/devicelist/DeviceTypeFilterMenu.h"
#include "app/window/StoredPassword.h"
#include "devemu/FleetFile.h"
#include "panels/WaitDlg.h"
#include "support/TestPaths.h"
#include "widgets/AddrPartLineEdit.h"
#include "widgets/HeaderButton.h"
#include "widgets/MacAddrEdit.h"
#include "widgets/PreviewWidget.h"
#include "widgets/QYNButton.h"
#include "widgets/QYNLabel.h"
#include "widgets/QYNLineEdit.h"

namespace windowsuite {
namespace {

// Rows whose config sets this password are the ones the tests expect the window to log into;
// configs left without it are the "another password" cases whose log-ins are refused.
const char kDefaultPassword[] = "907318";  // the tool's default device password

// Builds the XML answer a device gives to GetDeviceInfo, with the name inside a CDATA section so
// quotes or ampersands in it need no escaping; a name containing "]]>" would end that section
// early.
std::string infoDocument(const std::string& name) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><config version=\"1.0\"><deviceInfo>"
           "<deviceName><![CDATA[" +
           name + "]]></deviceName></deviceInfo></config>";
}

uint32_t ipValue(const QString& ip) {
    in_addr a{};
    inet_pton(AF_INET, ip.toLatin1().constData(), &a);
    return ntohl(a.s_addr);
}

// Adds nothing to WindowSuite; each TEST_F below gets its own fixture, so fleets and windows do
// not carry over between tests.
class Roads : public WindowSuite {};

TEST_F(Roads, SearchAndListThirtyDevicesOfMixedSeries) {
    std::vector<devemu::DeviceConfig> configs;
    for (int i = 0; i < 30; ++i) {
        devemu::DeviceConfig c;
        c.name = "Search" + std::to_string(i);
        c.password = kDefaultPassword;
        // Of the 30 indices, 3, 8, 13, 18, 23 and 28 become NVR and 9, 19 and 29 become DVR; none
        // of the DVR indices is 3 mod 5, so no row is overwritten, giving the 6 and 3 asserted
        // below.
        if (i % 5 == 3) c.series = "QYN_NVR";
        if (i % 10 == 9) c.series = "QYN_DVR";
        if (i == 0) c.documents["GetDeviceInfo"] = infoDocument("Lobby");
        if (i == 1) c.password = "Other12345";  // the name read gets 401
        if (i == 5) c.notifyWhenBack = false;   // back only when the test lets it answer
        // The expected type text comes from the series with its first four characters cut off, so
        // "QYN_NVR" must show as "NVR".
        configs.push_back(device(i, c));
    }
    auto& fl = startDevices(configs);
    const auto devices = fl.devices();
    // Every HTTP answer from device 2 is malformed XML, so its name read fails and the search's
    // name must stay in its row.
    devices[2]->faults().always(devemu::Road::Http, {devemu::FaultKind::MalformedXml});
    open();
    // All rows must be present before any column is read; reading earlier could find fewer rows
    // and fail the per-device checks below.
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 30; }));
    EXPECT_EQ(m_window->totalCountLabel()->text(), QStringLiteral("30"));
    EXPECT_EQ(m_window->deviceTree()->topLevelItemCount(), 30);
    int nvr = 0, dvr = 0;
    for (devemu::EmulatedDevice* d : devices) {
        const auto& c = d->config();
        const QString type = text(d->mac(), COL_TYPE);
        EXPECT_EQ(type.toStdString(), c.series.substr(4)) << d->mac();
        // The comparisons yield bools, which add as 0 or 1, so these count the NVR and DVR rows as
        // shown in the window.
        nvr += type == QLatin1String("NVR");
        dvr += type == QLatin1String("DVR");
        EXPECT_EQ(text(d->mac(), COL_IP).toStdString(), c.ip);
        EXPECT_EQ(text(d->mac(), COL_MAC).toStdString(), d->mac());
    }
    ASSERT_EQ(nvr, 6);
    ASSERT_EQ(dvr, 3);

    // The device's own name wins; a refused or broken read keeps the search's.
    ASSERT_TRUE(waitUntil([&] { return text(devices[0]->mac(), COL_NAME) == "Lobby"; }));
    // Device 1 has a password the tool does not use, so its name read is answered 401; waiting for
    // that entry proves the read happened, not merely that the name stayed unchanged.
    ASSERT_TRUE(waitUntil([&] {
        return transcriptHas(devices[1]->mac(), "http", [](auto& e) { return e.result == 401; });
    }));
    ASSERT_TRUE(waitUntil([&] {
        return transcriptHas(devices[2]->mac(), "http", [](auto& e) {
            return e.request.find("GetDeviceInfo") != std::string::npos;
        });
    }));
    // A later pass is the sentinel: the reads' answers were handled before it.
    const size_t probes = fl.transcript().count(devices[0]->mac(), "PROBE");
    ASSERT_TRUE(
        waitUntil([&] { return fl.transcript().count(devices[0]->mac(), "PROBE") >= probes + 2; }));
    // Delivers any queued events from that pass, so the name checks below see every update the
    // window has already received.
    QCoreApplication::processEvents();
    EXPECT_EQ(text(devices[1]->mac(), COL_NAME).toStdString(), devices[1]->config().name);
    EXPECT_EQ(text(devices[2]->mac(), COL_NAME).toStdString(), devices[2]->config().name);
    EXPECT_EQ(text(devices[0]->mac(), COL_NAME), QStringLiteral("Lobby"));
    shoot(m_window.get(), QStringLiteral("fleet"));

    // The type menu offers each series once; choosing one shows only its rows.
    ASSERT_TRUE(withFilterMenu(COL_TYPE, m_window->typeFilterMenu(), [&](QMenu* menu) {
        QStringList texts;
        for (QAction* a : menu->actions()) texts << a->text();
        EXPECT_EQ(texts.size(), 4) << texts.join(',').toStdString();
        for (const char* t : {"IDCS_ALL_DEVICE", "IPC", "NVR", "DVR"}) {
            EXPECT_TRUE(texts.contains(QLatin1String(t))) << t;
        }
        shoot(menu, QStringLiteral("type_filter_menu"));
        shoot(m_window.get(), QStringLiteral("header_with_filter_menu"));
        clickAction(menu, QStringLiteral("NVR"));
    }));
    // Six rows remain after choosing NVR, the count set up by the index pattern above.
    ASSERT_TRUE(waitUntil([&] { return column(COL_TYPE).size() == 6; }));
    EXPECT_EQ(column(COL_TYPE), QStringList(6, QStringLiteral("NVR")));
    // Choosing the all-devices entry lifts the filter, and all 30 rows come back.
    ASSERT_TRUE(withFilterMenu(COL_TYPE, m_window->typeFilterMenu(), [&](QMenu* menu) {
        clickAction(menu, QStringLiteral("IDCS_ALL_DEVICE"));
    }));
    ASSERT_TRUE(waitUntil([&] { return column(COL_TYPE).size() == 30; }));

    // A press on the address column sorts it descending, a second ascending.
    clickHeader(COL_IP);
    QStringList ips = column(COL_IP);
    ASSERT_EQ(ips.size(), 30);
    // A comparator of greater-than makes is_sorted accept only non-increasing numeric order; equal
    // addresses would still pass.
    EXPECT_TRUE(std::is_sorted(ips.begin(), ips.end(), [](const QString& a, const QString& b) {
        return ipValue(a) > ipValue(b);
    })) << ips.join(' ').toStdString();
    clickHeader(COL_IP);
    ips = column(COL_IP);
    EXPECT_TRUE(std::is_sorted(ips.begin(), ips.end(), [](const QString& a, const QString& b) {
        return ipValue(a) < ipValue(b);
    })) << ips.join(' ').toStdString();

    // The column menu hides a column and shows it again.
    DeviceTreeHeaderView* header = m_window->treeHeader();
    // The first lambda opens the popup and the second receives it. The context event is sent to
    // the viewport at (40, 10), with the same point mapped to global coordinates, as a real right
    // press on the header would give.
    ASSERT_TRUE(withPopup(
        [&] {
            QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(40, 10),
                                header->mapToGlobal(QPoint(40, 10)));
            QApplication::sendEvent(header->viewport(), &e);
        },
        [&](QMenu* menu) {
            // The popup must be the header's own column menu, not some other menu that happened to
            // open.
            EXPECT_EQ(menu, header->columnMenu());
            shoot(menu, QStringLiteral("column_menu"));
            QAction* model = header->columnAction(COL_MODEL);
            ASSERT_NE(model, nullptr);
            // Clicking the centre of the model action's geometry drives the menu as a mouse would,
            // turning that column off.
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(model).center());
        }));
    EXPECT_TRUE(m_window->deviceTree()->isColumnHidden(COL_MODEL));
    // The default of true means a column missing from the map counts as shown, so this passes only
    // when the window stored false for the model column.
    EXPECT_FALSE(m_window->columnVisible().value(COL_MODEL, true));

    // BYE takes the row away; the device's return brings it back. It answers
    // no probe until its row was seen gone, so a quick return cannot hide it.
    const std::string leaving = devices[5]->mac();
    // Silencing Dsp1 keeps the device from answering probes once it is back, so the window must
    // first drop its row after the BYE; a fast answer could otherwise keep the row listed and the
    // removal would go unseen.
    devices[5]->faults().always(devemu::Road::Dsp1, {devemu::FaultKind::Silence});
    devices[5]->reboot(false);
    ASSERT_TRUE(waitUntil([&] { return row(leaving) == nullptr; }));
    EXPECT_EQ(m_window->totalRows(), 29);
    EXPECT_EQ(m_window->totalCountLabel()->text(), QStringLiteral("29"));
    // With the fault cleared the device answers probes again, and the window must re-add its row.
    devices[5]->faults().clear();
    ASSERT_TRUE(waitUntil([&] { return row(leaving) != nullptr; }));
    EXPECT_EQ(m_window->totalRows(), 30);
    // Exactly one reboot shows the row came back from the same device returning, not from a second
    // restart.
    EXPECT_EQ(devices[5]->state().reboots, 1);
}

// Four devices: one streaming quadrants with the right password, one whose log-in is refused, one
// refusing the binary stream, and one delaying its binary answer so the wait indicator can be
// seen.
TEST_F(Roads, PreviewOverTheBinaryStream) {
    devemu::DeviceConfig cam = quadrantsCamera();
    cam.password = kDefaultPassword;
    devemu::DeviceConfig locked;  // another password: the log-in is refused
    devemu::DeviceConfig refusing;
    refusing.password = kDefaultPassword;
    devemu::DeviceConfig slow;  // greets late: the wait indicator stays up meanwhile
    slow.password = kDefaultPassword;
    auto& fl =
        startDevices({device(0, cam), device(1, locked), device(2, refusing), device(3, slow)});
    const auto devices = fl.devices();
    // Every binary connection to device 2 is refused, so its preview can never start.
    devices[2]->faults().always(devemu::Road::Binary, {devemu::FaultKind::Refuse});
    devices[3]->faults().always(devemu::Road::Binary, {devemu::FaultKind::Delay, 1500});
    open();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 4; }));
    const std::string camMac = devices[0]->mac();
    const std::string lockedMac = devices[1]->mac();
    const std::string refusingMac = devices[2]->mac();

    // A single click on a row starts its preview; previewedMac is set only once playback has
    // begun, so waiting on it waits for the stream.
    clickRow(camMac);
    ASSERT_TRUE(waitUntil([&] { return m_window->previewedMac().toStdString() == camMac; }));
    EXPECT_EQ(text(camMac, COL_EXPLAIN), QStringLiteral("IDCS_SUCCESS_START"));
    expectPreviewShowsQuadrants();
    // The binary log-in used the right credentials, so playback did not start on some other path.
    EXPECT_TRUE(transcriptHas(camMac, "binary", [](auto& e) { return e.credentials == "right"; }));
    shoot(m_window.get(), QStringLiteral("preview_playing"));

    // The refused log-in must mark the row failed, echo the error in the preview label, and leave
    // no device previewed.
    clickRow(lockedMac);
    ASSERT_TRUE(waitUntil([&] { return text(lockedMac, COL_EXPLAIN) == "IDCS_USERPWD_ERROR"; }));
    EXPECT_EQ(m_window->previewMessageLabel()->text(), QStringLiteral("IDCS_USERPWD_ERROR"));
    EXPECT_EQ(row(lockedMac)->data(COL_STATUS, Qt::UserRole).toString(),
              QStringLiteral(":/skin/fail.png"));
    EXPECT_TRUE(m_window->previewedMac().isEmpty());
    EXPECT_TRUE(
        transcriptHas(lockedMac, "binary", [](auto& e) { return e.credentials == "wrong"; }));

    // A refusal carries no fixed error key, so the test waits on the fail icon and then checks
    // only that the explanation is not success and matches the preview label.
    clickRow(refusingMac);
    ASSERT_TRUE(waitUntil([&] {
        return row(refusingMac)->data(COL_STATUS, Qt::UserRole).toString() == ":/skin/fail.png";
    }));
    EXPECT_NE(text(refusingMac, COL_EXPLAIN), QStringLiteral("IDCS_SUCCESS_START"));
    EXPECT_EQ(m_window->previewMessageLabel()->text(), text(refusingMac, COL_EXPLAIN));
    EXPECT_TRUE(m_window->previewedMac().isEmpty());
    EXPECT_TRUE(transcriptHas(refusingMac, "binary", [](auto& e) {
        return e.request.find("fault") != std::string::npos;
    }));
    // The list is enabled again after the failures, so a failed preview does not leave it locked.
    EXPECT_TRUE(m_window->deviceTree()->isEnabled());

    // The first camera again: the road is usable after the refusals.
    clickRow(camMac);
    ASSERT_TRUE(waitUntil([&] { return m_window->previewedMac().toStdString() == camMac; }));

    // A camera that greets late: the wait indicator covers the preview until
    // its answer, then goes.
    const std::string slowMac = devices[3]->mac();
    clickRow(slowMac);
    // The indicator must be seen while the delayed answer is pending; checking only after playback
    // could not tell whether it ever appeared.
    ASSERT_TRUE(waitUntil([&] { return m_window->waitIndicator()->isVisible(); }));
    shoot(m_window->waitIndicator(), QStringLiteral("wait_indicator"));
    ASSERT_TRUE(waitUntil([&] { return m_window->previewedMac().toStdString() == slowMac; }));
    EXPECT_FALSE(m_window->waitIndicator()->isVisible());
    EXPECT_EQ(text(slowMac, COL_EXPLAIN), QStringLiteral("IDCS_SUCCESS_START"));
}

// Device 0 has a second address and its first data port down, so its web page must open on ip2;
// device 1 opens on its only address.
TEST_F(Roads, WebPageOpensOnTheAddressThatAnswers) {
    devemu::DeviceConfig firstDown;
    firstDown.ip2 = "127.2.0.1";
    firstDown.firstDataPortDown = true;
    devemu::DeviceConfig plain;
    auto& fl = startDevices({device(0, firstDown), device(1, plain)});
    const auto devices = fl.devices();
    open();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 2; }));
    // A row's first click starts its preview, which holds the list until it
    // has an answer; the double-click comes after.
    clickRow(devices[1]->mac());
    // The first click starts a preview that disables the list until answered, so the double-click
    // waits for the list to be enabled again or it could be lost.
    ASSERT_TRUE(waitUntil([&] { return m_window->deviceTree()->isEnabled(); }));
    doubleClickRow(devices[1]->mac());
    // UrlRecorder is expected to list each URL the window opens, in order, so device 1's address
    // comes first.
    ASSERT_TRUE(waitUntil([] { return UrlRecorder::instance().urls().size() == 1; }));
    clickRow(devices[0]->mac());
    ASSERT_TRUE(waitUntil([&] { return m_window->deviceTree()->isEnabled(); }));
    doubleClickRow(devices[0]->mac());
    ASSERT_TRUE(waitUntil([] { return UrlRecorder::instance().urls().size() == 2; }));
    const QStringList urls = UrlRecorder::instance().urls();
    EXPECT_EQ(urls[0].toStdString(),
              "http://" + devices[1]->config().ip + ":" + std::to_string(devices[1]->httpPort()));
    // The first address of device 0 is not expected here: the page opens on the second address,
    // the one that answers.
    EXPECT_EQ(urls[1].toStdString(),
              "http://" + devices[0]->config().ip2 + ":" + std::to_string(devices[0]->httpPort()));
}

TEST_F(Roads, FactoryResetFromATypedLowerCaseMac) {
    devemu::DeviceConfig cam;
    // The MAC is stored upper-case, while the edit below is typed lower-case, so the restore must
    // match the device regardless of letter case.
    cam.mac = "02:AB:CD:EF:00:11";
    auto& fl = startDevices({cam, device(1)});
    const auto devices = fl.devices();
    devemu::EmulatedDevice& target = *devices[0];
    // Dsp1 refuses with result 5, so the first restore attempt fails and the device is left as it
    // was.
    target.faults().always(devemu::Road::Dsp1, {devemu::FaultKind::Refuse, 5});
    open();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 2; }));

    MacAddrEdit* edit = m_window->restoreMacEdit();
    // Each of the six parts is selected before typing, so existing text is replaced; part i gets
    // characters 2i and 2i+1, e.g. part 0 "02", part 1 "ab", part 5 "11".
    auto typeMac = [&] {
        QTest::mouseClick(edit->part(0), Qt::LeftButton);
        for (int i = 0; i < 6; ++i) {
            edit->part(i)->selectAll();
            QTest::keyClicks(edit->part(i), QString::fromLatin1("02abcdef0011").mid(i * 2, 2));
        }
    };
    typeMac();
    ASSERT_EQ(edit->text(), QStringLiteral("02:ab:cd:ef:00:11"));

    // The device refuses: an error box, the device untouched.
    qyntest::ModalDriver driver;
    driver.next([](QWidget* modal) {
        const qyntest::MessageView v = qyntest::ModalDriver::readMessage(modal);
        EXPECT_EQ(v.title, QStringLiteral("IDCS_ERROR"));
        EXPECT_EQ(v.lines, QStringList{QStringLiteral("IDCS_RESTORE_ERROR")});
        shoot(modal, QStringLiteral("error_box"));
        EXPECT_TRUE(qyntest::ModalDriver::pressButton(modal, QStringLiteral("ok")));
    });
    QTest::mouseClick(m_window->restoreButton(), Qt::LeftButton);
    ASSERT_TRUE(driver.waitHandled());
    EXPECT_TRUE(transcriptHas(target.mac(), "dsp1",
                              [](auto& e) { return e.request == "RESTORE" && e.result == 5; }));
    // No factory reset was counted, so the refused RESTORE changed nothing on the device.
    EXPECT_EQ(target.state().factoryResets, 0);
    EXPECT_EQ(edit->text(), QStringLiteral("02:ab:cd:ef:00:11")) << "kept for another try";

    // Accepted: the device says BYE, comes back in its factory state.
    target.faults().clear();
    driver.next([](QWidget* modal) {
        const qyntest::MessageView v = qyntest::ModalDriver::readMessage(modal);
        EXPECT_EQ(v.title, QStringLiteral("IDCS_TIPS"));
        EXPECT_EQ(v.lines, QStringList{QStringLiteral("IDCS_RESTORE_SUCCESS")});
        EXPECT_TRUE(qyntest::ModalDriver::pressButton(modal, QStringLiteral("ok")));
    });
    QTest::mouseClick(m_window->restoreButton(), Qt::LeftButton);
    ASSERT_TRUE(driver.waitHandled());
    // A successful restore empties the MAC edit, whereas the failure above kept the text.
    EXPECT_TRUE(edit->text().isEmpty());
    EXPECT_TRUE(transcriptHas(target.mac(), "dsp1",
                              [](auto& e) { return e.request == "RESTORE" && e.result == 0; }));
    // The reset counter and the device being up are checked together, so the test waits for the
    // device to be back after its reset, not merely for the reset to have begun.
    ASSERT_TRUE(waitUntil([&] { return target.state().factoryResets == 1 && target.isUp(); }));
    EXPECT_FALSE(target.state().activated);
    EXPECT_TRUE(
        transcriptHas(target.mac(), "dsp1", [](auto& e) { return e.request == "send BYE"; }));
    // The row may be gone for a while after BYE, so both its return and its not-activated state
    // are awaited.
    ASSERT_TRUE(waitUntil([&] {
        return row(target.mac()) != nullptr &&
               text(target.mac(), COL_ACTIVATED) == QStringLiteral("IDCS_DEV_NOT_ACTIVATED");
    }));
    // The second device is never reset, so the restore reached only the typed MAC.
    EXPECT_EQ(devices[1]->state().factoryResets, 0);
}

TEST_F(Roads, TimeZoneBatchReachesEachCheckedCameraRowByRow) {
    devemu::DeviceConfig cam;
    cam.password = kDefaultPassword;
    devemu::DeviceConfig locked;  // another password: its log-in is refused
    // Devices 0, 1 and 3 share the tool's password; device 2 has another, so the batch must fail
    // on it alone.
    auto& fl = startDevices({device(0, cam), device(1, cam), device(2, locked), device(3, cam)});
    const auto devices = fl.devices();
    open();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 4; }));
    // Only the first three rows are checked; device 3 stays unchecked and must not be touched by
    // the batch.
    for (int i : {0, 1, 2}) clickCheck(devices[i]->mac());
    EXPECT_EQ(m_window->checkedCountLabel()->text(), QStringLiteral("3"));

    chooseTab(5);
    QWidget* panel = m_window->settingsPanel(5);
    auto* zone = panel->findChild<QComboBox*>(QStringLiteral("comboZone"));
    ASSERT_NE(zone, nullptr);
    // End selects the last zone; its item data, not its shown text, is the value expected in the
    // device's stored document.
    QTest::keyClick(zone, Qt::Key_End);
    ASSERT_EQ(zone->currentIndex(), zone->count() - 1);
    const std::string chosen = zone->currentData().toString().toStdString();
    typeInto(panel->findChild<QLineEdit*>(QStringLiteral("editPassword")),
             QString::fromLatin1(kDefaultPassword));
    shoot(m_window.get(), QStringLiteral("time_zone_tab"));
    QTest::mouseClick(panel->findChild<QAbstractButton*>(QStringLiteral("btnSet")), Qt::LeftButton);

    // All three results are awaited together, because the batch goes row by row and the order of
    // completion is not fixed; on timeout both sample explanations are printed.
    ASSERT_TRUE(waitUntil([&] {
        return text(devices[0]->mac(), COL_EXPLAIN) == "IDCS_SUCCESS_SET" &&
               text(devices[1]->mac(), COL_EXPLAIN) == "IDCS_SUCCESS_SET" &&
               text(devices[2]->mac(), COL_EXPLAIN) == "IDCS_USERPWD_ERROR";
    })) << text(devices[0]->mac(), COL_EXPLAIN).toStdString()
        << " " << text(devices[2]->mac(), COL_EXPLAIN).toStdString();
    // The all button is disabled while the batch runs, so it being enabled again marks the batch
    // as finished.
    ASSERT_TRUE(waitUntil([&] { return m_window->allButton()->isEnabled(); }));
    shoot(m_window.get(), QStringLiteral("batch_results"));
    for (int i : {0, 1}) {
        EXPECT_EQ(row(devices[i]->mac())->data(COL_STATUS, Qt::UserRole).toString(),
                  QStringLiteral(":/skin/success.png"));
        const std::string stored = devices[i]->state().documents["GetDateAndTime"];
        // The chosen zone must appear in a CDATA section directly followed by the closing timeZone
        // tag, so it is the zone value that changed and not some other field.
        EXPECT_NE(stored.find("<![CDATA[" + chosen + "]]></timeZone>"), std::string::npos)
            << stored;
    }
    EXPECT_EQ(row(devices[2]->mac())->data(COL_STATUS, Qt::UserRole).toString(),
              QStringLiteral(":/skin/fail.png"));
    // The last zone must not already be in device 2's or device 3's stored document, or these two
    // checks would fail although the batch left them alone.
    EXPECT_EQ(devices[2]->state().documents["GetDateAndTime"].find(chosen), std::string::npos);
    // The unchecked camera was left alone.
    EXPECT_TRUE(text(devices[3]->mac(), COL_EXPLAIN).isEmpty());
    EXPECT_EQ(devices[3]->state().documents["GetDateAndTime"].find(chosen), std::string::npos);
}

// The example fleet that scripts/run shows a new user, with the device
// password it writes as the tool's default: a camera's preview plays and a
// batch changes it.
TEST_F(Roads, TheExampleFleetPlaysAPreviewAndTakesABatch) {
    devemu::FleetPlan plan;
    // startExampleFleet fills the plan and returns devices in the plan's order; the size check
    // makes the index derived below valid.
    const auto devices = startExampleFleet(plan);
    ASSERT_EQ(devices.size(), plan.devices.size());
    // A generated camera: the template's password, no fault.
    const auto plain = std::find_if(plan.devices.begin(), plan.devices.end(), [&](auto& d) {
        return d.faults.empty() && d.config.activated && d.config.model != "DVR";
    });
    ASSERT_NE(plain, plan.devices.end());
    const std::string password = plain->config.password;
    // The plan entry's offset from begin() indexes the device list, which holds only because both
    // lists have the same order.
    devemu::EmulatedDevice& camera = *devices[size_t(plain - plan.devices.begin())];
    const ProgramSettingsKept kept;
    // The tool's default password is set to the plan's, so the window logs into the example camera
    // with it.
    EXPECT_TRUE(GetAppIni().SetStringA("DefaultDevicePassword", password, "CONFIG"));
    // Snapshotting before the batch lets the end of the test show that the chosen zone was absent
    // and the batch is what added it.
    const std::string before = camera.state().documents["GetDateAndTime"];
    open();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == int(plan.devices.size()); }));

    clickRow(camera.mac());
    ASSERT_TRUE(waitUntil([&] { return m_window->previewedMac().toStdString() == camera.mac(); }));
    // The fleet's own clip, as scripts/run shows it.
    ASSERT_FALSE(camera.config().streamFile.empty());
    expectPreviewShowsQuadrants();
    shoot(m_window.get(), QStringLiteral("example_fleet_preview"));
    EXPECT_EQ(text(camera.mac(), COL_EXPLAIN), QStringLiteral("IDCS_SUCCESS_START"));

    clickCheck(camera.mac());
    QWidget* panel = chooseTab(5);
    auto* zone = panel->findChild<QComboBox*>(QStringLiteral("comboZone"));
    ASSERT_NE(zone, nullptr);
    QTest::keyClick(zone, Qt::Key_End);
    const std::string chosen = zone->currentData().toString().toStdString();
    typeInto(panel->findChild<QLineEdit*>(QStringLiteral("editPassword")),
             QString::fromStdString(password));
    QTest::mouseClick(panel->findChild<QAbstractButton*>(QStringLiteral("btnSet")), Qt::LeftButton);
    // rowsDone waits for the camera's row to finish before its icon and text are read.
    ASSERT_TRUE(rowsDone({camera.mac()}));
    EXPECT_EQ(icon(camera.mac()), kSuccess);
    EXPECT_EQ(text(camera.mac(), COL_EXPLAIN), QStringLiteral("IDCS_SUCCESS_SET"));
    const std::string stored = camera.state().documents["GetDateAndTime"];
    EXPECT_NE(stored.find("<![CDATA[" + chosen + "]]></timeZone>"), std::string::npos) << stored;
    EXPECT_EQ(before.find("<![CDATA[" + chosen + "]]></timeZone>"), std::string::npos) << before;
}

TEST_F(Roads, CsvExportOfEveryRowByteForByte) {
    devemu::DeviceConfig a;
    // The name holds both a quote and a comma, so its CSV field must be quoted with the inner
    // quotes doubled.
    a.name = "Gate \"North\", 2";  // a quote and a comma: the field is quoted
    devemu::DeviceConfig b;
    b.name = "Yard";
    auto& fl = startDevices({device(0, a), device(1, b)});
    const auto devices = fl.devices();
    // The program settings hold the export password's digest.
    const std::string kept = GetAppIni().GetStringA("DefaultExportDigest", "", "CONFIG");
    // Storing the digest of "Export#1" makes the password typed below match, so the export goes
    // ahead.
    EXPECT_TRUE(GetAppIni().SetStringA(
        "DefaultExportDigest", qyn::exportPasswordDigest(QStringLiteral("Export#1")).toStdString(),
        "CONFIG"));
    open();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 2; }));
    const QString path = QDir::current().absoluteFilePath(QStringLiteral("fleet.csv"));
    // Removing any earlier file keeps a stale export from passing the byte comparison.
    QFile::remove(path);

    qyntest::ModalDriver driver;
    // Three modals follow in order: the file dialog, a question about exporting everything, and
    // the success box.
    driver.next([&](QWidget* modal) {
        // The dialog opens on the current folder; a bare name keeps the
        // completer's popup away.
        EXPECT_TRUE(qyntest::ModalDriver::acceptFileName(modal, QStringLiteral("fleet.csv")));
    });
    driver.next([](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), QStringLiteral("IDCS_EXPORT_ALL"));
        shoot(modal, QStringLiteral("export_question"));
        EXPECT_TRUE(qyntest::ModalDriver::pressMessageBoxButton(modal, QMessageBox::Yes));
    });
    driver.next([](QWidget* modal) {
        EXPECT_EQ(qobject_cast<QMessageBox*>(modal)->text(), QStringLiteral("IDCS_EXPORT_SUC"));
        EXPECT_TRUE(qyntest::ModalDriver::pressMessageBoxButton(modal, QMessageBox::Ok));
    });
    typeInto(m_window->exportPasswordEdit(), QStringLiteral("Export#1"));
    QTest::mouseClick(m_window->exportButton(), Qt::LeftButton);
    ASSERT_TRUE(driver.waitHandled());
    EXPECT_TRUE(GetAppIni().SetStringA("DefaultExportDigest", kept, "CONFIG"));

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The shown columns, a line for each row in the tree's order, each field
    // followed by a comma; a field with a comma or a quote goes in quotes.
    auto field = [](const QString& t) {
        QByteArray f = t.toUtf8();
        if (!f.contains(',') && !f.contains('"')) return f + ",";
        return "\"" + f.replace("\"", "\"\"") + "\",";
    };
    VistaTreeWidget* tree = m_window->deviceTree();
    QByteArray expected;
    // Only the columns from name through activated, as they are numbered, are exported, and hidden
    // ones are skipped, so the expected header follows the tree's current column state.
    for (int c = COL_NAME; c <= COL_ACTIVATED; ++c) {
        if (!tree->isColumnHidden(c)) expected += field(tree->headerItem()->text(c));
    }
    // Lines end in CRLF, both after the header and after each row.
    expected += "\r\n";
    for (int r = 0; r < tree->topLevelItemCount(); ++r) {
        for (int c = COL_NAME; c <= COL_ACTIVATED; ++c) {
            if (!tree->isColumnHidden(c)) expected += field(tree->topLevelItem(r)->text(c));
        }
        expected += "\r\n";
    }
    EXPECT_EQ(bytes, expected) << bytes.toStdString();
    // The field must come directly after a CRLF, so it is the first field of a row, not a match
    // inside another field.
    EXPECT_TRUE(bytes.contains("\r\n\"Gate \"\"North\"\", 2-1\",")) << bytes.toStdString();
}

TEST_F(Roads, ActivationWithSecurityQuestionsOfOneUnactivatedDevice) {
    devemu::DeviceConfig fresh;
    // Only device 0 is unactivated; device 1 is activated with the tool's password and stays
    // unchecked.
    fresh.activated = false;
    devemu::DeviceConfig done;
    done.password = kDefaultPassword;
    auto& fl = startDevices({device(0, fresh), device(1, done)});
    const auto devices = fl.devices();
    devemu::EmulatedDevice& target = *devices[0];
    open();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 2; }));
    ASSERT_EQ(text(target.mac(), COL_ACTIVATED), QStringLiteral("IDCS_DEV_NOT_ACTIVATED"));
    clickCheck(target.mac());

    chooseTab(8);
    QWidget* panel = m_window->settingsPanel(8);
    typeNewPassword(panel, QStringLiteral("Abcdef1!"));

    qyntest::ModalDriver driver;
    driver.next([](QWidget* modal) {
        // Three answer fields are expected; on mismatch the dialog's class name and text are
        // printed to show which modal appeared instead.
        const auto answers = modal->findChildren<QLineEdit*>(QStringLiteral("answer"));
        EXPECT_EQ(answers.size(), 3)
            << modal->metaObject()->className() << " "
            << qyntest::ModalDriver::readMessage(modal).lines.join(' ').toStdString();
        for (int i = 0; i < answers.size(); ++i) {
            // Answers are typed as "answer 1" to "answer 3", in field order, so the device's
            // stored answers can be checked by position.
            typeInto(answers[i], QStringLiteral("answer %1").arg(i + 1));
        }
        shoot(modal, QStringLiteral("security_questions"));
        EXPECT_TRUE(qyntest::ModalDriver::pressButton(modal, QStringLiteral("ok")));
    });
    driver.next([](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), QStringLiteral("IDCS_SECURITY_QUESTION_SET_SUCCESS"));
        EXPECT_TRUE(qyntest::ModalDriver::pressMessageBoxButton(modal, QMessageBox::Ok));
    });
    QTest::mouseClick(panel->findChild<QAbstractButton*>(QStringLiteral("activate")),
                      Qt::LeftButton);
    ASSERT_TRUE(driver.waitHandled());

    // The device was activated with the new password and the three answers, in the order typed.
    EXPECT_TRUE(target.state().activated);
    EXPECT_EQ(target.state().password, "Abcdef1!");
    const auto answers = target.state().securityAnswers;
    ASSERT_EQ(answers.size(), 3u);
    for (size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i].second, "answer " + std::to_string(i + 1));
    }
    ASSERT_TRUE(waitUntil([&] {
        return text(target.mac(), COL_ACTIVATED) == QStringLiteral("IDCS_DEV_YES_ACTIVATED");
    }));
    EXPECT_EQ(devices[1]->state().password, kDefaultPassword) << "not checked, not touched";
}

TEST_F(Roads, TabsHelpMenuAndToolDialogsAsTheyLook) {
    devemu::DeviceConfig cam;
    cam.password = kDefaultPassword;
    auto& fl = startDevices({device(0, cam), device(1, cam), device(2, cam)});
    (void)fl;
    open();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 3; }));
    QTabWidget* tabs = m_window->settingsTabs();
    // Exactly nine settings tabs; each is chosen and must make its panel visible.
    ASSERT_EQ(tabs->count(), 9);
    for (int i = 0; i < tabs->count(); ++i) {
        chooseTab(i);
        EXPECT_TRUE(m_window->settingsPanel(i)->isVisible()) << i;
        shoot(m_window.get(), QStringLiteral("tab_%1").arg(i));
    }

    QPushButton* help = nullptr;
    // The help button is found by the menu it owns; if several buttons shared that menu, the last
    // one found would be used.
    for (QPushButton* b : m_window->findChildren<QPushButton*>()) {
        if (b->menu() == m_window->helpMenu()) help = b;
    }
    ASSERT_NE(help, nullptr);
    // Each entry but the last opens its dialog; each is left unchanged.
    const struct {
        const char* entry;
        const char* shot;
        const char* leave;
    } dialogs[] = {{"IDCS_MODIFY_VIDEO_USERPWD", "credentials_dialog", "cancel"},
                   {"IDCS_MODIFY_EXPORT_USERPWD", "export_password_dialog", "cancel"},
                   {"IDCS_ABOUT_TOOL", "about_dialog", "ok"}};
    // Each dialog gets its own driver, with the handler queued before the menu click that opens
    // the modal.
    for (const auto& d : dialogs) {
        qyntest::ModalDriver driver;
        driver.next([&d](QWidget* modal) {
            shoot(modal, QLatin1String(d.shot));
            EXPECT_TRUE(qyntest::ModalDriver::pressButton(modal, QLatin1String(d.leave))) << d.shot;
        });
        ASSERT_TRUE(withPopup([help] { QTest::mouseClick(help, Qt::LeftButton); },
                              [&](QMenu* menu) {
                                  // These are pointer comparisons into the same array, equal only
                                  // on the first pass, so the help menu is shot once.
                                  if (d.shot == dialogs[0].shot) {
                                      shoot(menu, QStringLiteral("help_menu"));
                                  }
                                  clickAction(menu, QLatin1String(d.entry));
                              }));
        ASSERT_TRUE(driver.waitHandled()) << d.shot;
    }
    // The stored credentials are as they were.
    EXPECT_EQ(GetUserIni().GetStringA("Password", "", "CONFIG"), "");
}

TEST_F(Roads, CloseWithNothingFoundAndWhenIdle) {
    // No fleet answers: the window closes at once.
    devemu::DeviceConfig cam;
    // An empty fleet: nothing is listed, so closing must not wait on any work.
    startDevices({});
    open();
    EXPECT_TRUE(clickClose());
    EXPECT_TRUE(m_window->isClosing());
    EXPECT_FALSE(m_window->isVisible());
    // The window is destroyed before the fleet stops, so it does not keep talking to devices that
    // are going away.
    m_window.reset();
    fleet().stop();

    // Rows listed, nothing under way.
    auto& fl = startDevices({device(0, cam)});
    open();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 1; }));
    EXPECT_TRUE(clickClose());
    EXPECT_FALSE(m_window->isVisible());
    EXPECT_TRUE(m_window->isClosing());
    m_window.reset();
    // At least one probe reached the device before the close, so the row came from a real search.
    EXPECT_GE(fl.transcript().count(fl.devices()[0]->mac(), "PROBE"), 1u);
}

}  // namespace
}  // namespace windowsuite

namespace windowsuite {
namespace {

// The window in the program's English texts, as the README shows it.
class InEnglish : public WindowSuite {
protected:
    // Loads the English texts from the resources once for the whole suite; failing to load aborts
    // its setup.
    static void SetUpTestSuite() {
        ASSERT_TRUE(CTranslator::Instance().Load(
            0x0409, qyn::test::SourcePath("/resources").c_str(), "English (United States).ini"));
    }
    // Restores the window language once the suite is done, so later suites see the texts they
    // expect.
    static void TearDownTestSuite() { apptest::loadWindowLanguage(); }
};

TEST_F(InEnglish, AFleetListed) {
    std::vector<devemu::DeviceConfig> configs;
    // Six names; only the last device is an NVR, so the listed fleet mixes two types.
    const char* names[] = {"Lobby", "Gate North", "Car park", "Stairs", "Store room", "Recorder"};
    for (int i = 0; i < 6; ++i) {
        devemu::DeviceConfig c;
        c.name = names[i];
        c.password = kDefaultPassword;
        if (i == 5) c.series = "QYN_NVR";
        configs.push_back(device(i, c));
    }
    startDevices(configs);
    // The title is the program's name, as start-up sets it.
    const QString suiteName = QCoreApplication::applicationName();
    // The translated tool name is set before open() so the window's title takes it, and the
    // suite's own name is restored right after.
    QCoreApplication::setApplicationName(CTranslator::Instance().Translate("IDCS_TOOL_NAME"));
    open();
    QCoreApplication::setApplicationName(suiteName);
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 6; }));
    // The all button must show a translated text rather than its key, which proves the English
    // texts are in use.
    EXPECT_NE(m_window->allButton()->text(), QStringLiteral("IDCS_DEVICE_ALL"));
    shoot(m_window.get(), QStringLiteral("english_fleet"));
}

}  // namespace
}  // namespace windowsuite
