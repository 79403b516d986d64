// Rows that leave the list while the user works: the previewed camera goes
// (BYE, power cut, its factory restore) or the list is refreshed, and a
// listed device stops passing the address filter. The preview follows only
// the user's choice: no other row is made current, no other preview starts,
// and the other rows keep their results.
#include <arpa/inet.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTabBar>

#include <algorithm>
#include <map>

#include "WindowSuite.h"
#include "app/devicelist/IPFilterMenu.h"
#include "panels/WaitDlg.h"
#include "support/KnownLogLines.h"
#include "widgets/AddrPartLineEdit.h"
#include "widgets/HeaderButton.h"
#include "widgets/IpAddrEdit.h"
#include "widgets/MacAddrEdit.h"
#include "widgets/QYNButton.h"
#include "widgets/QYNCheckBox.h"
#include "widgets/QYNLabel.h"
#include "widgets/QYNPushButton.h"
#include "widgets/QYNRadioButton.h"
#include "widgets/ToolButton.h"

namespace windowsuite {
namespace {

const char kPassword[] = "907318";  // the tool's stored default, the fleet's here

// What the window tells once the previewed device's row went.
const QString kGone = QStringLiteral("IDCS_DEVICE_NOT_EXIST");

uint32_t ipValue(const QString& ip) {
    in_addr a{};
    inet_pton(AF_INET, ip.toLatin1().constData(), &a);
    return ntohl(a.s_addr);
}

class RowsLeave : public WindowSuite {
protected:
    size_t streamsOpened(const std::string& mac) {
        size_t n = 0;
        for (const auto& e : fleet().transcript().entriesFor(mac)) {
            n += e.road == "binary" && e.request.rfind("open stream", 0) == 0;
        }
        return n;
    }
    // The time zone batch on the checked rows, each ending "set".
    void zoneBatch(const std::vector<std::string>& macs) {
        QWidget* panel = chooseTab(5);
        auto* zone = panel->findChild<QComboBox*>(QStringLiteral("comboZone"));
        ASSERT_NE(zone, nullptr);
        QTest::keyClick(zone, Qt::Key_End);
        typeInto(panel->findChild<QLineEdit*>(QStringLiteral("editPassword")),
                 QString::fromLatin1(kPassword));
        QTest::mouseClick(panel->findChild<QAbstractButton*>(QStringLiteral("btnSet")),
                          Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] {
            for (const auto& mac : macs) {
                if (text(mac, COL_EXPLAIN) != QStringLiteral("IDCS_SUCCESS_SET")) return false;
            }
            return m_window->allButton()->isEnabled();
        }));
    }
    // Nothing is current or selected, and nothing starts.
    void expectNoChoice() {
        VistaTreeWidget* tree = m_window->deviceTree();
        EXPECT_EQ(tree->currentItem(), nullptr);
        EXPECT_TRUE(tree->selectedItems().isEmpty());
        EXPECT_TRUE(tree->isEnabled());
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            const std::string state = tree->topLevelItem(i)->text(COL_EXPLAIN).toStdString();
            EXPECT_NE(state, "IDCS_STARTTING") << i;
            EXPECT_NE(state, "IDCS_SUCCESS_START") << i;
        }
        EXPECT_TRUE(m_window->previewedMac().isEmpty());
        EXPECT_FALSE(m_window->waitIndicator()->isVisible());
    }
    // The video area after its device's row went: no picture, the text,
    // and no MAC beside it.
    void expectPreviewGone(const QString& message) {
        expectNoChoice();
        EXPECT_TRUE(m_window->previewWidget()->target()->latest().isNull());
        EXPECT_EQ(m_window->previewMessageLabel()->text().toStdString(), message.toStdString());
        EXPECT_EQ(m_window->previewMessageLabel()->isVisible(), !message.isEmpty());
        EXPECT_TRUE(m_window->currentMacEdit()->text().isEmpty())
            << m_window->currentMacEdit()->text().toStdString();
        // The screen too: the last picture is not left there. Last, since
        // the wait lets a device come back meanwhile.
        std::string why;
        EXPECT_TRUE(areaShownAsPainted(&why)) << why;
    }
    static void typeAddress(IpAddrEdit* edit, const QString& address) {
        const QStringList parts = address.split('.');
        ASSERT_EQ(parts.size(), 4);
        for (int i = 0; i < 4; ++i) {
            QTest::mouseClick(edit->part(i), Qt::LeftButton);
            edit->part(i)->selectAll();
            QTest::keyClicks(edit->part(i), parts[i]);
        }
        ASSERT_EQ(edit->text(), address);
    }
};

// How the previewed camera's row leaves the list.
enum class Leaving { Bye, PowerCut, Restore, Refresh };

class PreviewedRowLeaves : public RowsLeave, public ::testing::WithParamInterface<Leaving> {};

// Camera A plays, the rows of B and C carry a batch's results; then A's row
// goes. Qt would make a neighbour current: the window takes that as no
// choice. A coming back (or, after a refresh, the whole fleet) is listed
// again without being chosen, and the video area no longer says it is gone.
TEST_P(PreviewedRowLeaves, NoOtherRowIsChosenAndTheOthersKeepTheirResults) {
    const Leaving way = GetParam();
    // A device whose power is cut says nothing: the search tells it gone
    // after its own wait.
    const ProgramSettingsKept kept;
    if (way == Leaving::PowerCut) {
        ASSERT_TRUE(GetAppIni().SetInt(L"GoneTimeoutSec", 2, L"Search"));
    }
    devemu::DeviceConfig cam = quadrantsCamera();
    cam.password = kPassword;
    // A restart long enough that the row is seen gone before it is back.
    devemu::FleetOptions options;
    options.timings = testTimings();
    options.timings.rebootDownMs = 4000;
    auto& fl = startDevices({device(0, cam), device(1, cam), device(2, cam)}, options);
    const auto devices = fl.devices();
    devemu::EmulatedDevice& a = *devices[1];  // the middle row: a neighbour on each side
    const std::string aMac = a.mac(), bMac = devices[0]->mac(), cMac = devices[2]->mac();
    open();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 3; }));
    ASSERT_TRUE(m_window->deviceBarButton()->isChecked());
    clickCheck(bMac);
    clickCheck(cMac);
    clickRow(aMac);
    ASSERT_TRUE(waitUntil([&] { return m_window->previewedMac().toStdString() == aMac; }, 60000));
    expectPreviewShowsQuadrants();
    EXPECT_EQ(m_window->currentMacEdit()->text().toStdString(), aMac);
    zoneBatch({bMac, cMac});
    ASSERT_EQ(m_window->deviceTree()->currentItem(), row(aMac));
    std::map<std::string, size_t> opened;
    for (auto* d : devices) opened[d->mac()] = streamsOpened(d->mac());

    qyntest::ModalDriver driver;
    switch (way) {
        case Leaving::Bye:
            a.reboot(false);
            break;
        case Leaving::PowerCut:
            a.powerOff();
            break;
        case Leaving::Restore: {
            MacAddrEdit* edit = m_window->restoreMacEdit();
            const QStringList parts = QString::fromStdString(aMac).split(':');
            for (int i = 0; i < 6; ++i) {
                QTest::mouseClick(edit->part(i), Qt::LeftButton);
                edit->part(i)->selectAll();
                QTest::keyClicks(edit->part(i), parts[i]);
            }
            driver.next([](QWidget* modal) {
                const qyntest::MessageView v = qyntest::ModalDriver::readMessage(modal);
                EXPECT_EQ(v.lines, QStringList{QStringLiteral("IDCS_RESTORE_SUCCESS")});
                EXPECT_TRUE(qyntest::ModalDriver::pressButton(modal, QStringLiteral("ok")));
            });
            QTest::mouseClick(m_window->restoreButton(), Qt::LeftButton);
            ASSERT_TRUE(driver.waitHandled());
            break;
        }
        case Leaving::Refresh: {
            ToolButton* refresh = m_window->refreshButton();
            QTest::mouseClick(refresh, Qt::LeftButton, {}, QPoint(8, refresh->height() / 2));
            EXPECT_EQ(m_window->deviceTree()->topLevelItemCount(), 0);
            break;
        }
    }
    ASSERT_TRUE(waitUntil([&] { return row(aMac) == nullptr; }, 60000));
    expectPreviewGone(kGone);
    if (way != Leaving::Refresh) {
        EXPECT_EQ(m_window->totalRows(), 2);
        EXPECT_EQ(m_window->checkedCountLabel()->text(), QStringLiteral("2"));
        for (const std::string& mac : {bMac, cMac}) {
            EXPECT_EQ(text(mac, COL_EXPLAIN).toStdString(), "IDCS_SUCCESS_SET") << mac;
            EXPECT_EQ(icon(mac), kSuccess) << mac;
        }
    }
    // The list scrolled to its right end, where the rows' states are.
    QScrollBar* across = m_window->deviceTree()->horizontalScrollBar();
    across->setValue(across->maximum());
    static const char* const kNames[] = {"bye", "power_cut", "restore", "refresh"};
    shoot(m_window.get(), QStringLiteral("previewed_row_left_") + kNames[int(way)]);

    // Back in the list, chosen by nobody: the fleet's streams opened only
    // for the user's one choice, and the text that A does not exist went.
    if (way != Leaving::PowerCut) {
        ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 3; }, 60000));
        expectPreviewGone(QString());
    }
    for (auto* d : devices) {
        EXPECT_EQ(streamsOpened(d->mac()), opened[d->mac()]) << d->mac();
    }
    if (way == Leaving::Restore) {
        EXPECT_EQ(a.state().factoryResets, 1);
    }

    // The user's next choice plays as ever.
    clickRow(bMac);
    ASSERT_TRUE(waitUntil([&] { return m_window->previewedMac().toStdString() == bMac; }, 60000));
    EXPECT_TRUE(m_window->previewMessageLabel()->isHidden());
    EXPECT_EQ(m_window->currentMacEdit()->text().toStdString(), bMac);
    expectPreviewShowsQuadrants();
}

std::string leavingName(const ::testing::TestParamInfo<Leaving>& info) {
    static const char* const kNames[] = {"Bye", "PowerCut", "Restore", "Refresh"};
    return kNames[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Ways, PreviewedRowLeaves,
                         ::testing::Values(Leaving::Bye, Leaving::PowerCut, Leaving::Restore,
                                           Leaving::Refresh),
                         leavingName);

// The address filter shows the fleet; one checked camera is moved out of
// its range through the network tab. Its row goes, unticked and uncounted,
// as a device outside the range never gets one; the record stays, and
// clearing the filter lists it again at its new address.
TEST_F(RowsLeave, ACheckedDeviceMovedOutOfTheAddressFilterLeavesTheList) {
    const qyntest::LogToFolder log(
        QDir::tempPath().toStdString() + "/qyn-rows-leave-log-" + std::to_string(::getpid()), true);
    devemu::DeviceConfig cam;
    cam.password = kPassword;
    auto& fl = startDevices({device(0, cam), device(1, cam), device(2, cam)});
    const auto devices = fl.devices();
    // The kept one takes the change and keeps its address, as a device that
    // ignores it does.
    const std::string moved = devices[0]->mac(), kept = devices[1]->mac(),
                      other = devices[2]->mac();
    devices[1]->faults().always(devemu::Road::Dsp1, {devemu::FaultKind::IgnoreSetCfg});
    open();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 3; }));

    // The range from the lowest address of the fleet to its highest.
    QStringList ips;
    for (auto* d : devices) ips << QString::fromStdString(d->config().ip);
    std::sort(ips.begin(), ips.end(),
              [](const QString& x, const QString& y) { return ipValue(x) < ipValue(y); });
    ASSERT_TRUE(withFilterMenu(COL_IP, m_window->ipFilterMenu(), [&](QMenu* menu) {
        auto* ipMenu = qobject_cast<IPFilterMenu*>(menu);
        ASSERT_NE(ipMenu, nullptr);
        QTest::mouseClick(ipMenu->checkBox(), Qt::LeftButton, {},
                          QPoint(8, ipMenu->checkBox()->height() / 2));
        ASSERT_TRUE(ipMenu->checkBox()->isChecked());
        typeAddress(ipMenu->startEdit(), ips.first());
        typeAddress(ipMenu->endEdit(), ips.last());
        shoot(menu, QStringLiteral("address_filter_menu"));
        QTest::mouseClick(ipMenu->okButton(), Qt::LeftButton);
    }));
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 3; }));
    for (const std::string& mac : {moved, kept}) clickCheck(mac);
    EXPECT_EQ(m_window->checkedCountLabel()->text(), QStringLiteral("2"));
    EXPECT_EQ(m_window->totalCountLabel()->text(), QStringLiteral("3"));
    // The camera to be moved is the one chosen: its preview plays.
    clickRow(moved);
    ASSERT_TRUE(waitUntil([&] { return m_window->previewedMac().toStdString() == moved; }, 60000));
    ASSERT_TRUE(waitUntil([&] { return m_window->deviceTree()->isEnabled(); }));

    // A fixed address out of the range for the checked rows.
    QWidget* panel = chooseTab(1);
    const auto radios = panel->findChildren<QYNRadioButton*>();
    ASSERT_EQ(radios.size(), 2);
    QTest::mouseClick(radios[1], Qt::LeftButton, {}, QPoint(10, radios[1]->height() / 2));
    ASSERT_TRUE(radios[1]->isChecked());
    auto* begin = panel->findChild<IpAddrEdit*>(QStringLiteral("begin"));
    ASSERT_NE(begin, nullptr);
    typeAddress(begin, QStringLiteral("192.0.2.10"));
    QLineEdit* password = nullptr;
    for (QLineEdit* e : panel->findChildren<QLineEdit*>()) {
        if (e->echoMode() == QLineEdit::Password) password = e;
    }
    typeInto(password, QString::fromLatin1(kPassword));
    QTest::mouseClick(panel->findChild<QAbstractButton*>(QStringLiteral("set")), Qt::LeftButton);

    // The moved camera announces its new address: its row goes at once.
    ASSERT_TRUE(waitUntil([&] { return row(moved) == nullptr; }));
    const devemu::DeviceState s = fl.find(moved)->state();
    ASSERT_EQ(s.ip.rfind("192.0.2.", 0), 0u) << s.ip;
    EXPECT_EQ(m_window->totalRows(), 2);
    EXPECT_EQ(m_window->totalCountLabel()->text(), QStringLiteral("2"));
    EXPECT_EQ(m_window->checkedCountLabel()->text(), QStringLiteral("1"));
    EXPECT_EQ(row(kept)->checkState(COL_CHECK), Qt::Checked);
    EXPECT_EQ(m_window->findOnlineDevice(QString::fromStdString(moved))->ip.toStdString(), s.ip);
    EXPECT_EQ(column(COL_IP).size(), 2);
    for (const QString& ip : column(COL_IP)) EXPECT_NE(ip.toStdString(), s.ip);
    // The one that kept its address stays, judged by the timer.
    ASSERT_TRUE(waitUntil([&] {
        return text(kept, COL_EXPLAIN) == QStringLiteral("IDCS_CONFIG_SET_FAIL") &&
               m_window->allButton()->isEnabled();
    }));
    // Nothing else was chosen in its place.
    expectPreviewGone(QString());
    EXPECT_EQ(m_window->checkedCountLabel()->text(), QStringLiteral("1"));
    shoot(m_window.get(), QStringLiteral("row_left_address_filter"));

    // The window's lines of the change carry its source and the method.
    const std::vector<std::string> lines = qyntest::LogToFolder::lines();
    for (const std::string& mac : {moved, kept}) {
        EXPECT_EQ(
            qyntest::knownLogLines(lines, 1, "gui\\Velmora_Tool", "Velmora_Tool::configNetWorker",
                                   "set address, mac: " + mac + ", *")
                .size(),
            1u)
            << mac;
    }
    for (const std::string& l : lines) {
        EXPECT_EQ(l.find("app/window/"), std::string::npos) << l;
    }

    // Without the filter the moved camera is listed at its new address.
    ASSERT_TRUE(withFilterMenu(COL_IP, m_window->ipFilterMenu(), [&](QMenu* menu) {
        auto* ipMenu = qobject_cast<IPFilterMenu*>(menu);
        ASSERT_NE(ipMenu, nullptr);
        QTest::mouseClick(ipMenu->checkBox(), Qt::LeftButton, {},
                          QPoint(8, ipMenu->checkBox()->height() / 2));
        ASSERT_FALSE(ipMenu->checkBox()->isChecked());
        QTest::mouseClick(ipMenu->okButton(), Qt::LeftButton);
    }));
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 3; }));
    EXPECT_EQ(text(moved, COL_IP).toStdString(), s.ip);
    EXPECT_EQ(text(other, COL_IP).toStdString(), devices[2]->config().ip);
}

}  // namespace
}  // namespace windowsuite
