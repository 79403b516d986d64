// The network change road to DHCP that succeeds: the search manager refuses
// a change for a device listed at a loopback address, so the cameras here
// live at addresses of 198.51.100.0/24 on an adapter of a network namespace
// of the test's own (run by e2e_window_netns under in-own-netns.sh), with the
// search pinned to that adapter. The emulator takes such addresses only when
// asked and when it finds every adapter of its network to be loopback, a
// dummy or a veth pair of its own: nothing leaves the namespace.
#include <unistd.h>

#include <QAbstractButton>
#include <QLineEdit>

#include <cstdlib>
#include <string>
#include <vector>

#include "WindowSuite.h"
#include "services/CfgBlockData.h"
#include "support/KnownLogLines.h"
#include "widgets/IpAddrEdit.h"
#include "widgets/QYNButton.h"
#include "widgets/QYNLabel.h"
#include "widgets/QYNRadioButton.h"

namespace windowsuite {
namespace {

const char kPassword[] = "907318";
const char kAdapter[] = "198.51.100.1";  // the tool's side, and the devices' gateway

// The namespace's adapter with the tool's and the devices' addresses: a
// dummy, or a veth pair where this kernel has no dummies.
// Only where the network is already the namespace's own: a marker set by
// hand on the host must not lead to an adapter there.
bool makeAdapter(const std::vector<std::string>& addresses, std::string& why) {
    if (!devemu::Fleet::ownNetworkOnly(&why)) return false;
    std::string cmd =
        "{ ip link show qyn0 || ip link add qyn0 type dummy || "
        "{ ip link add qyn0 type veth peer name qyn1 && ip link set qyn1 up; }; } && "
        "ip link set qyn0 multicast on && ip link set qyn0 up";
    for (const std::string& a : addresses) {
        cmd += " && { ip -4 addr show dev qyn0 | grep -q ' " + a + "/' || ip addr add " + a +
               "/24 dev qyn0; }";
    }
    why = "cannot make the adapter qyn0";
    return std::system(("{ " + cmd + "; } >/dev/null 2>&1").c_str()) == 0;
}

// The network panel's DHCP road as the cases below drive it.
class DhcpPanel : public WindowSuite {
protected:
    QWidget* panel() const { return m_window->settingsPanel(1); }
    void chooseDhcp() {
        const auto radios = panel()->findChildren<QYNRadioButton*>();
        ASSERT_EQ(radios.size(), 2);
        QYNRadioButton* radio = radios[0];  // on the round mark, which takes the click
        QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(10, radio->height() / 2));
        ASSERT_TRUE(radio->isChecked());
        ASSERT_FALSE(panel()->findChild<IpAddrEdit*>(QStringLiteral("begin"))->isEnabled());
    }
    void typePassword(const QString& password) {
        QLineEdit* edit = nullptr;
        for (QLineEdit* e : panel()->findChildren<QLineEdit*>()) {
            if (e->echoMode() == QLineEdit::Password) edit = e;
        }
        typeInto(edit, password);
    }
    std::vector<devemu::TranscriptEntry> setCfgs(const std::string& mac) {
        std::vector<devemu::TranscriptEntry> out;
        for (const auto& e : fleet().transcript().entriesFor(mac)) {
            if (e.road == "dsp1" && e.request == "SETCFG") out.push_back(e);
        }
        return out;
    }
};

class NetworkDhcp : public DhcpPanel {
protected:
    void SetUp() override {
        // in-own-netns.sh marks the namespace it made; outside one, the
        // adapter would be the host's.
        if (qEnvironmentVariableIsEmpty("QYN_TEST_OWN_NETNS")) {
            GTEST_SKIP() << "needs a network namespace of its own: run by e2e_window_netns";
        }
        std::string why;
        ASSERT_TRUE(makeAdapter(
            {kAdapter, "198.51.100.11", "198.51.100.12", "198.51.100.13", "198.51.100.14"}, why))
            << why;
        ASSERT_TRUE(devemu::Fleet::ownNetworkOnly(&why)) << why;
        WindowSuite::SetUp();
        ASSERT_TRUE(GetAppIni().SetStringA("Adapter", kAdapter, "Search"));
        m_adapterSet = true;
    }
    void TearDown() override {
        WindowSuite::TearDown();
        // Back to the loopback adapter main wrote for the other cases.
        if (m_adapterSet) {
            EXPECT_TRUE(GetAppIni().SetStringA("Adapter", "127.0.0.1", "Search"));
        }
    }

    static devemu::DeviceConfig camera(int n, const std::string& password) {
        devemu::DeviceConfig c;
        c.password = password;
        c = device(n, c);
        c.ip = "198.51.100." + std::to_string(11 + n);
        c.ip2 = "0.0.0.0";
        c.mask = "255.255.255.0";
        c.gateway = kAdapter;
        return c;
    }
    devemu::Fleet& startOnAdapter(const std::vector<devemu::DeviceConfig>& devices) {
        devemu::FleetOptions options;
        options.offLoopbackInOwnNetwork = true;
        options.groupAdapter = kAdapter;
        return startDevices(devices, options);
    }

    bool m_adapterSet = false;
};

TEST_F(NetworkDhcp, CheckedCamerasOffLoopbackTakeDhcpAndAnnounceItWhileAWrongPasswordFails) {
    const qyntest::LogToFolder log(
        QDir::tempPath().toStdString() + "/qyn-dhcp-log-" + std::to_string(::getpid()), true);
    auto& fl = startOnAdapter({camera(0, kPassword), camera(1, "Other12345"), camera(2, kPassword),
                               camera(3, kPassword)});
    const auto devices = fl.devices();
    const std::string good0 = devices[0]->mac(), locked = devices[1]->mac(),
                      good2 = devices[2]->mac(), bystander = devices[3]->mac();
    open();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 4; }));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(text(devices[i]->mac(), COL_IP).toStdString(), devices[i]->config().ip);
    }
    for (const std::string& mac : {good0, locked, good2}) clickCheck(mac);
    EXPECT_EQ(m_window->checkedCountLabel()->text(), QStringLiteral("3"));

    chooseTab(1);
    ASSERT_TRUE(panel()->isVisible());
    chooseDhcp();
    typePassword(QString::fromLatin1(kPassword));
    auto* set = panel()->findChild<QAbstractButton*>(QStringLiteral("set"));
    ASSERT_NE(set, nullptr);
    QTest::mouseClick(set, Qt::LeftButton);

    // The refused one closes before the timer starts; the two that took the
    // change announce DHCP on, and their rows succeed on that announcement,
    // before the timer judges anything.
    ASSERT_TRUE(waitUntil([&] {
        return text(locked, COL_EXPLAIN) == QStringLiteral("IDCS_USERPWD_ERROR") &&
               icon(good0) == kSuccess && icon(good2) == kSuccess;
    })) << text(good0, COL_EXPLAIN).toStdString()
        << " " << text(good2, COL_EXPLAIN).toStdString();
    EXPECT_EQ(icon(locked), kFail);
    // Still kept for the timer, each marked done by its announcement.
    const auto pending = m_window->pendingNetChanges();
    ASSERT_EQ(pending.size(), 2u);
    for (const auto& p : pending) {
        EXPECT_TRUE(p->mac == good0 || p->mac == good2) << p->mac;
        EXPECT_TRUE(p->dhcp) << p->mac;
        EXPECT_EQ(p->result, RESULT_SET_OK) << p->mac;
    }
    for (const std::string& mac : {good0, good2}) {
        EXPECT_EQ(text(mac, COL_EXPLAIN), QStringLiteral("IDCS_SUCCESS_SET")) << mac;
        const devemu::DeviceState s = fl.find(mac)->state();
        EXPECT_TRUE(s.dhcp) << mac;
        const auto sent = setCfgs(mac);
        ASSERT_EQ(sent.size(), 1u) << mac;
        EXPECT_EQ(sent[0].credentials, "right");
        EXPECT_EQ(sent[0].result, 0);
        // The emulated DHCP keeps the address; the row shows what it announced.
        EXPECT_EQ(s.ip, fl.find(mac)->config().ip);
        EXPECT_EQ(text(mac, COL_IP).toStdString(), s.ip);
    }

    // Each success is logged under the window's source and the check's name.
    const std::vector<std::string> lines = qyntest::LogToFolder::lines();
    for (const std::string& mac : {good0, good2}) {
        EXPECT_EQ(qyntest::knownLogLines(lines, 1, "gui\\Velmora_Tool",
                                         "Velmora_Tool::checkNetInfoConfigSucceed",
                                         "enable dhcp succeed, mac: " + mac)
                      .size(),
                  1u)
            << mac;
    }

    // The timer judges only what is still open: the successes stay.
    ASSERT_TRUE(waitUntil([&] {
        return !m_window->netConfigTimerActive() && m_window->pendingNetChanges().empty() &&
               m_window->allButton()->isEnabled();
    }));
    for (const std::string& mac : {good0, good2}) {
        EXPECT_EQ(icon(mac), kSuccess) << mac;
        EXPECT_EQ(text(mac, COL_EXPLAIN), QStringLiteral("IDCS_SUCCESS_SET")) << mac;
    }
    EXPECT_EQ(text(locked, COL_EXPLAIN), QStringLiteral("IDCS_USERPWD_ERROR"));
    EXPECT_EQ(icon(locked), kFail);
    // The refused and the unchecked ones were sent nothing and kept their
    // fixed addresses.
    for (const std::string& mac : {locked, bystander}) {
        EXPECT_TRUE(setCfgs(mac).empty()) << mac;
        EXPECT_FALSE(fl.find(mac)->state().dhcp) << mac;
    }
    EXPECT_TRUE(text(bystander, COL_EXPLAIN).isEmpty());
    EXPECT_TRUE(icon(bystander).isEmpty());
}

// The fleet scripts/run plays in its namespace, from the file the script
// wrote for it (QYN_RUN_FLEET): the cameras sit on the private range that
// the script makes local on the namespace's loopback, and one of them takes
// DHCP from the network panel. run_script_test.py runs this case in a
// namespace made as the script makes its own.
class RunFleetDhcp : public DhcpPanel {};

TEST_F(RunFleetDhcp, AGeneratedCameraTakesDhcp) {
    const QString path = qEnvironmentVariable("QYN_RUN_FLEET");
    if (path.isEmpty() || qEnvironmentVariableIsEmpty("QYN_TEST_OWN_NETNS")) {
        GTEST_SKIP() << "needs the fleet scripts/run wrote, in a namespace: run_script_test.py";
    }
    std::string why;
    ASSERT_TRUE(devemu::Fleet::ownNetworkOnly(&why)) << why;
    devemu::FleetPlan plan;
    std::string error;
    ASSERT_TRUE(devemu::loadFleetFile(path.toStdString(), plan, error)) << error;
    ASSERT_TRUE(plan.options.offLoopbackInOwnNetwork);
    ASSERT_FALSE(plan.devices.empty());
    // The suite's search ports; the devices as the file has them.
    devemu::FleetOptions options = plan.options;
    options.groupPort = 0;
    options.notifyGroupPort = 0;
    std::vector<devemu::DeviceConfig> configs;
    for (const auto& d : plan.devices) configs.push_back(d.config);
    auto& fl = startDevices(configs, options);
    const devemu::DeviceConfig camera = plan.devices[0].config;
    ASSERT_EQ(camera.ip.rfind("10.77.", 0), 0u) << camera.ip;

    open();
    ASSERT_TRUE(
        waitUntil([&] { return m_window->totalRows() == static_cast<int>(configs.size()); }));
    EXPECT_EQ(text(camera.mac, COL_IP).toStdString(), camera.ip);
    clickCheck(camera.mac);
    chooseTab(1);
    ASSERT_TRUE(panel()->isVisible());
    chooseDhcp();
    typePassword(QString::fromStdString(camera.password));
    auto* set = panel()->findChild<QAbstractButton*>(QStringLiteral("set"));
    ASSERT_NE(set, nullptr);
    QTest::mouseClick(set, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        return icon(camera.mac) == kSuccess &&
               text(camera.mac, COL_EXPLAIN) == QStringLiteral("IDCS_SUCCESS_SET");
    })) << text(camera.mac, COL_EXPLAIN).toStdString();
    EXPECT_TRUE(fl.find(camera.mac)->state().dhcp);
    const auto sent = setCfgs(camera.mac);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].result, 0);
    ASSERT_TRUE(waitUntil([&] { return m_window->allButton()->isEnabled(); }));
}

}  // namespace
}  // namespace windowsuite
