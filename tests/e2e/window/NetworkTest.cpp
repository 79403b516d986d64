// The network change road through the window's network tab: a fixed range
// and DHCP over checked cameras, each change going out through the search
// manager to emulated devices, the rows judged by their announcements and by
// the confirmation timer.
//
// The range lies in 192.0.2.0/24: the panel and the search manager refuse
// loopback addresses. The change only moves the emulated device's state and
// what it announces; its sockets stay on loopback, and nothing in this road
// connects to a changed address (the search traffic goes to the loopback
// group and to the device's own source address).
#include <unistd.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QMessageBox>
#include <QTabBar>

#include <map>

#include "WindowSuite.h"
#include "support/KnownLogLines.h"
#include "widgets/AddrPartLineEdit.h"
#include "widgets/IpAddrEdit.h"
#include "widgets/QYNButton.h"
#include "widgets/QYNLabel.h"
#include "widgets/QYNRadioButton.h"

namespace windowsuite {
namespace {

const char kPassword[] = "907318";

class Network : public WindowSuite {
protected:
    QWidget* panel() const { return m_window->settingsPanel(1); }

    void chooseNetworkTab() {
        QTabBar* bar = m_window->settingsTabs()->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
        ASSERT_EQ(m_window->settingsTabs()->currentIndex(), 1);
        ASSERT_TRUE(panel()->isVisible());
    }
    void choose(bool dhcp) {
        const auto radios = panel()->findChildren<QYNRadioButton*>();
        ASSERT_EQ(radios.size(), 2);
        // On the round mark, which takes the click.
        QYNRadioButton* radio = radios[dhcp ? 0 : 1];
        QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(10, radio->height() / 2));
        ASSERT_TRUE(radio->isChecked());
        ASSERT_EQ(m_window->settingsPanel(1)
                      ->findChild<IpAddrEdit*>(QStringLiteral("begin"))
                      ->isEnabled(),
                  !dhcp);
    }
    // Types the begin address part by part, each into its own box (no
    // window manager gives the window the keyboard under xvfb); the panel
    // fills end, mask and gateway from it.
    void typeBegin(const char* address) {
        auto* begin = panel()->findChild<IpAddrEdit*>(QStringLiteral("begin"));
        ASSERT_NE(begin, nullptr);
        const QStringList parts = QString::fromLatin1(address).split('.');
        ASSERT_EQ(parts.size(), 4);
        for (int i = 0; i < 4; ++i) {
            QTest::mouseClick(begin->part(i), Qt::LeftButton);
            QTest::keyClicks(begin->part(i), parts[i]);
        }
        ASSERT_EQ(begin->text(), QLatin1String(address));
    }
    QString editor(const char* name) const {
        auto* e = panel()->findChild<IpAddrEdit*>(QLatin1String(name));
        return e ? e->text() : QStringLiteral("<none>");
    }
    void typePassword(const QString& password) {
        QLineEdit* edit = nullptr;
        for (QLineEdit* e : panel()->findChildren<QLineEdit*>()) {
            if (e->echoMode() == QLineEdit::Password) edit = e;
        }
        typeInto(edit, password);
    }
    void pressSet() {
        auto* set = panel()->findChild<QAbstractButton*>(QStringLiteral("set"));
        ASSERT_NE(set, nullptr);
        QTest::mouseClick(set, Qt::LeftButton);
    }
    // The checked rows' MACs, top to bottom: the order of the batch's jobs.
    std::vector<std::string> checkedInTreeOrder() const {
        std::vector<std::string> out;
        VistaTreeWidget* tree = m_window->deviceTree();
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* r = tree->topLevelItem(i);
            if (r->checkState(COL_CHECK) == Qt::Checked) {
                out.push_back(r->data(COL_CHECK, Qt::UserRole).toString().toStdString());
            }
        }
        return out;
    }
    std::vector<devemu::TranscriptEntry> setCfgs(const std::string& mac) {
        std::vector<devemu::TranscriptEntry> out;
        for (const auto& e : fleet().transcript().entriesFor(mac)) {
            if (e.road == "dsp1" && e.request == "SETCFG") out.push_back(e);
        }
        return out;
    }
    bool rightLogin(const std::string& mac) {
        for (const auto& e : fleet().transcript().entriesFor(mac)) {
            if (e.road == "binary" && e.request == "login" && e.credentials == "right") return true;
        }
        return false;
    }
    size_t binaryEntries(const std::string& mac) {
        size_t n = 0;
        for (const auto& e : fleet().transcript().entriesFor(mac)) n += e.road == "binary";
        return n;
    }
};

TEST_F(Network, RangeOverCheckedCamerasWithAWrongPasswordAnIgnoredChangeAndAnUnactivatedOne) {
    const qyntest::LogToFolder log(
        QDir::tempPath().toStdString() + "/qyn-network-log-" + std::to_string(::getpid()), true);
    devemu::DeviceConfig cam;
    cam.password = kPassword;
    devemu::DeviceConfig locked = cam;  // the log-in is refused
    locked.password = "Other12345";
    devemu::DeviceConfig fresh = cam;  // the activation rule refuses it
    fresh.softwareVer = "5.1.0";
    fresh.activated = false;
    auto& fl = startDevices({device(0, cam), device(1, locked), device(2, cam), device(3, fresh),
                             device(4, cam), device(5, cam), device(6, cam)});
    const auto devices = fl.devices();
    // One answers every SETCFG with success and changes nothing, one drops
    // it without a word.
    devices[2]->faults().always(devemu::Road::Dsp1, {devemu::FaultKind::Refuse, 0});
    devices[6]->faults().always(devemu::Road::Dsp1, {devemu::FaultKind::IgnoreSetCfg});
    const std::string good0 = devices[0]->mac(), lockedMac = devices[1]->mac(),
                      ignoring = devices[2]->mac(), freshMac = devices[3]->mac(),
                      good4 = devices[4]->mac(), bystander = devices[5]->mac(),
                      silent = devices[6]->mac();
    open();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 7; }));
    ASSERT_EQ(text(freshMac, COL_ACTIVATED), QStringLiteral("IDCS_DEV_NOT_ACTIVATED"));
    for (int i : {0, 1, 2, 3, 4, 6}) clickCheck(devices[i]->mac(), Qt::Checked);
    EXPECT_EQ(m_window->checkedCountLabel()->text(), QStringLiteral("6"));

    chooseNetworkTab();
    choose(false);
    typeBegin("192.0.2.10");
    EXPECT_EQ(editor("end"), QStringLiteral("192.0.2.254"));
    EXPECT_EQ(editor("mask"), QStringLiteral("255.255.255.0"));
    EXPECT_EQ(editor("gateway"), QStringLiteral("192.0.2.1"));
    typePassword(QString::fromLatin1(kPassword));

    // Addresses go out in job order, one to each camera that passed its
    // password check: the refused ones use up none.
    std::map<std::string, std::string> assigned;
    int next = 10;
    for (const std::string& mac : checkedInTreeOrder()) {
        if (mac == lockedMac || mac == freshMac) continue;
        assigned[mac] = "192.0.2." + std::to_string(next++);
    }
    ASSERT_EQ(assigned.size(), 4u);
    pressSet();

    // The timer starts once the last change went out; the rows' closures came
    // before it, and the ignored changes are open until it fires.
    ASSERT_TRUE(waitUntil([&] { return m_window->netConfigTimerActive(); }));
    EXPECT_EQ(text(lockedMac, COL_EXPLAIN), QStringLiteral("IDCS_USERPWD_ERROR"));
    EXPECT_EQ(icon(lockedMac), kFail);
    EXPECT_EQ(text(freshMac, COL_EXPLAIN), QStringLiteral("IDCS_DEVICE_NOT_ACTIVATED"));
    EXPECT_EQ(icon(freshMac), kFail);
    EXPECT_EQ(text(ignoring, COL_EXPLAIN), QStringLiteral("IDCS_SETTING"));
    EXPECT_EQ(text(silent, COL_EXPLAIN), QStringLiteral("IDCS_SETTING"));
    EXPECT_EQ(m_window->pendingNetChanges().size(), 4u);

    ASSERT_TRUE(waitUntil([&] {
        return !m_window->netConfigTimerActive() &&
               text(ignoring, COL_EXPLAIN) == QStringLiteral("IDCS_CONFIG_SET_FAIL") &&
               text(silent, COL_EXPLAIN) == QStringLiteral("IDCS_CONFIG_SET_FAIL");
    }));
    EXPECT_EQ(icon(ignoring), kFail);
    EXPECT_EQ(icon(silent), kFail);
    EXPECT_TRUE(m_window->pendingNetChanges().empty());
    EXPECT_TRUE(m_window->allButton()->isEnabled());
    for (const std::string& mac : {good0, good4}) {
        const devemu::DeviceState s = fl.find(mac)->state();
        EXPECT_EQ(s.ip, assigned[mac]) << mac;
        EXPECT_EQ(s.mask, "255.255.255.0");
        EXPECT_EQ(s.gateway, "192.0.2.1");
        EXPECT_EQ(icon(mac), kSuccess) << mac;
        EXPECT_EQ(text(mac, COL_EXPLAIN), QStringLiteral("IDCS_SUCCESS_SET")) << mac;
        // The row shows what the device announced.
        EXPECT_EQ(text(mac, COL_IP).toStdString(), assigned[mac]);
        EXPECT_EQ(text(mac, COL_MASK), QStringLiteral("255.255.255.0"));
        EXPECT_EQ(text(mac, COL_GATEWAY), QStringLiteral("192.0.2.1"));
        const auto sent = setCfgs(mac);
        ASSERT_EQ(sent.size(), 1u) << mac;
        EXPECT_EQ(sent[0].credentials, "right");
        EXPECT_EQ(sent[0].result, 0);
    }
    // Each success is logged under the window's source and the check's name.
    const std::vector<std::string> lines = qyntest::LogToFolder::lines();
    for (const std::string& mac : {good0, good4}) {
        for (const std::string what : {"current", "previous"}) {
            const std::string text = "device " + what + " configuration, mac: " + mac + ", *";
            EXPECT_EQ(qyntest::knownLogLines(lines, 1, "gui\\Velmora_Tool",
                                             "Velmora_Tool::checkNetInfoConfigSucceed", text)
                          .size(),
                      1u)
                << text;
        }
    }
    // The refusals say what happened and to which camera: the locked one's
    // log-in on the network check is named by its MAC, and HTTP reads
    // answered 401 (the locked camera's, the unactivated one's) are refused
    // log-ins, never successes.
    EXPECT_FALSE(qyntest::knownLogLines(lines, 2, "device/link/NetDVSDeviceLogin",
                                        "CNetDVSDevice::TakeLoginAnswer",
                                        "login failed 2, mac: " + lockedMac)
                     .empty());
    std::vector<std::string> refusedReads;
    ASSERT_TRUE(waitUntil([&] {
        refusedReads.clear();
        bool locked = false;
        for (const std::string& l : qyntest::LogToFolder::lines()) {
            if (l.find("httpStatus: 401") == std::string::npos) continue;
            refusedReads.push_back(l);
            locked = locked || l.find(", mac: " + lockedMac) != std::string::npos;
        }
        return locked;
    }));
    for (const std::string& l : refusedReads) {
        EXPECT_NE(l.find(" L2 device/http/DeviceApi:"), std::string::npos) << l;
        EXPECT_NE(l.find(" refused, log-in refused, api: "), std::string::npos) << l;
        EXPECT_TRUE(l.find(", mac: " + lockedMac) != std::string::npos ||
                    l.find(", mac: " + freshMac) != std::string::npos)
            << l;
    }
    for (const std::string& l : qyntest::LogToFolder::lines()) {
        EXPECT_FALSE(l.size() >= 5 && l.compare(l.size() - 5, 5, "mac: ") == 0)
            << "a line that names no device: " << l;
    }
    // The ignoring cameras were sent their change and kept their settings.
    EXPECT_EQ(setCfgs(ignoring).size(), 1u);
    EXPECT_EQ(fl.transcript().count(silent, "SETCFG ignored"), 1u);
    for (int i : {2, 6}) {
        EXPECT_EQ(devices[i]->state().ip, devices[i]->config().ip) << i;
        EXPECT_EQ(text(devices[i]->mac(), COL_IP).toStdString(), devices[i]->config().ip);
    }
    // The refused ones were sent nothing; the unactivated one got no
    // connection at all.
    EXPECT_TRUE(setCfgs(lockedMac).empty());
    EXPECT_FALSE(rightLogin(lockedMac));
    EXPECT_GE(binaryEntries(lockedMac), 1u);
    for (const std::string& mac : {good0, ignoring, good4, silent}) {
        EXPECT_TRUE(rightLogin(mac)) << mac;
    }
    EXPECT_TRUE(setCfgs(freshMac).empty());
    EXPECT_EQ(binaryEntries(freshMac), 0u);
    for (int i : {1, 3, 5}) {
        EXPECT_EQ(devices[i]->state().ip, devices[i]->config().ip) << i;
        EXPECT_EQ(devices[i]->state().mask, devices[i]->config().mask) << i;
    }
    EXPECT_TRUE(setCfgs(bystander).empty());
    EXPECT_TRUE(text(bystander, COL_EXPLAIN).isEmpty());
    // Wide enough for the address and the result columns side by side.
    m_window->setGeometry(0, m_window->y(), 1600, m_window->height());
    ASSERT_TRUE(waitUntil([&] { return m_window->width() == 1600 && m_window->x() == 0; }));
    m_window->deviceTree()->scrollToItem(row(good0));
    shoot(m_window.get(), QStringLiteral("network_result"));

    // Again with only the refused two: nothing passed, so the last failure
    // shows in the "Message" box and no timer starts.
    for (const std::string& mac : checkedInTreeOrder()) {
        if (mac != lockedMac && mac != freshMac) clickCheck(mac, Qt::Unchecked);
    }
    ASSERT_EQ(m_window->checkedCountLabel()->text(), QStringLiteral("2"));
    qyntest::ModalDriver driver;
    QString title, message;
    driver.next([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr) << modal->metaObject()->className();
        title = box->windowTitle();
        message = box->text();
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        shoot(modal, QStringLiteral("network_message_box"));
        EXPECT_TRUE(qyntest::ModalDriver::pressMessageBoxButton(modal, QMessageBox::Ok));
    });
    pressSet();
    ASSERT_TRUE(driver.waitHandled(30000));
    EXPECT_EQ(title, QStringLiteral("Message"));
    EXPECT_EQ(message, QStringLiteral("IDCS_USERPWD_ERROR"));
    // The box is the batch's last closure, sent in place of the timer's start.
    EXPECT_FALSE(m_window->netConfigTimerActive());
    EXPECT_TRUE(m_window->pendingNetChanges().empty());
    EXPECT_EQ(text(lockedMac, COL_EXPLAIN), QStringLiteral("IDCS_USERPWD_ERROR"));
    EXPECT_EQ(text(freshMac, COL_EXPLAIN), QStringLiteral("IDCS_DEVICE_NOT_ACTIVATED"));
    EXPECT_TRUE(text(good0, COL_EXPLAIN).isEmpty()) << "a new batch clears the old results";
    EXPECT_TRUE(setCfgs(lockedMac).empty());
    EXPECT_TRUE(setCfgs(freshMac).empty());
    EXPECT_TRUE(m_window->deviceTree()->isEnabled());
    EXPECT_TRUE(m_window->allButton()->isEnabled());
}

// DHCP sends the device's current address, mask and gateway along, and the
// search manager checks them as it checks a fixed address: a camera listed
// at a loopback address is refused there (nothing is sent), and the timer
// judges the still open change as failed.
TEST_F(Network, DhcpForCheckedLoopbackCamerasIsRefusedBeforeAnythingIsSent) {
    devemu::DeviceConfig cam;
    cam.password = kPassword;
    auto& fl = startDevices({device(0, cam), device(1, cam), device(2, cam)});
    const auto devices = fl.devices();
    open();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 3; }));
    for (int i : {0, 1}) clickCheck(devices[i]->mac(), Qt::Checked);

    chooseNetworkTab();
    choose(true);
    typePassword(QString::fromLatin1(kPassword));
    pressSet();

    ASSERT_TRUE(waitUntil([&] { return m_window->netConfigTimerActive(); }));
    // Both passed the password check and wait for an announcement.
    for (int i : {0, 1}) {
        EXPECT_EQ(text(devices[i]->mac(), COL_EXPLAIN), QStringLiteral("IDCS_SETTING"));
        EXPECT_TRUE(rightLogin(devices[i]->mac()));
    }
    const auto pending = m_window->pendingNetChanges();
    ASSERT_EQ(pending.size(), 2u);
    for (const auto& p : pending) EXPECT_TRUE(p->dhcp);

    ASSERT_TRUE(waitUntil([&] {
        return !m_window->netConfigTimerActive() &&
               text(devices[0]->mac(), COL_EXPLAIN) == QStringLiteral("IDCS_CONFIG_SET_FAIL") &&
               text(devices[1]->mac(), COL_EXPLAIN) == QStringLiteral("IDCS_CONFIG_SET_FAIL");
    })) << text(devices[0]->mac(), COL_EXPLAIN).toStdString();
    EXPECT_TRUE(m_window->pendingNetChanges().empty());
    EXPECT_TRUE(m_window->allButton()->isEnabled());
    // Two more search passes after the judgement: a change sent before it
    // would have reached the devices ahead of their probes.
    const size_t probes = fl.transcript().count(devices[0]->mac(), "PROBE");
    ASSERT_TRUE(
        waitUntil([&] { return fl.transcript().count(devices[0]->mac(), "PROBE") >= probes + 2; }));
    for (int i : {0, 1, 2}) {
        const std::string mac = devices[i]->mac();
        EXPECT_TRUE(setCfgs(mac).empty()) << mac;
        const devemu::DeviceState s = devices[i]->state();
        EXPECT_FALSE(s.dhcp) << mac;
        EXPECT_EQ(s.ip, devices[i]->config().ip) << mac;
        EXPECT_EQ(text(mac, COL_IP).toStdString(), devices[i]->config().ip);
    }
    for (int i : {0, 1}) EXPECT_EQ(icon(devices[i]->mac()), kFail);
    EXPECT_TRUE(text(devices[2]->mac(), COL_EXPLAIN).isEmpty());
}

}  // namespace
}  // namespace windowsuite
