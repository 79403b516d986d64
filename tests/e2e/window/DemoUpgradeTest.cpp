// The upgrade a new user tries on the demo fleet: the fleet file scripts/run
// wrote (QYN_RUN_FLEET, run by run_script_test.py in a namespace made as the
// script makes its own), or else the example fleet on this process's own
// addresses, with the file's restart times. The program's own upgrade
// service with its product waits: the camera counts as offline only after
// ten seconds without an answer, so a fleet whose cameras restart quicker
// would keep the window locked to the task's limit.
#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QScrollBar>

#include <chrono>

#include "../../unit/services/UpgradeRoadSupport.h"
#include "WindowSuite.h"
#include "support/TestPaths.h"

namespace windowsuite {
namespace {

class DemoUpgrade : public WindowSuite {
protected:
    void TearDown() override {
        WindowSuite::TearDown();
        if (!m_package.isEmpty()) QFile::remove(m_package);
    }

    QString m_package;
};

TEST_F(DemoUpgrade, ACameraOfTheDemoFleetEndsItsUpgradeSoonAfterItIsBack) {
    const QString runFleet = qEnvironmentVariable("QYN_RUN_FLEET");
    const bool own = !qEnvironmentVariableIsEmpty("QYN_TEST_OWN_NETNS");
    if (!runFleet.isEmpty() && !own) {
        GTEST_SKIP() << "the fleet scripts/run wrote needs a namespace: run_script_test.py";
    }
    devemu::FleetPlan plan;
    std::string error;
    const std::string path = runFleet.isEmpty()
                                 ? qyn::test::SourcePath("/tools/devemu/fleet.example.json")
                                 : runFleet.toStdString();
    ASSERT_TRUE(devemu::loadFleetFile(path, plan, error)) << error;
    // The suite's search ports; the file's restart times.
    devemu::FleetOptions options = plan.options;
    options.groupPort = 0;
    options.notifyGroupPort = 0;
    std::vector<devemu::DeviceConfig> configs;
    for (size_t i = 0; i < plan.devices.size(); ++i) {
        devemu::DeviceConfig c = plan.devices[i].config;
        if (runFleet.isEmpty()) {
            c = device(static_cast<int>(i), c);  // this process's own addresses
            if (!own) c.rtspPort = 0;
        }
        configs.push_back(c);
    }
    if (runFleet.isEmpty()) options.offLoopbackInOwnNetwork = false;
    auto& fl = startDevices(configs, options);
    // A generated camera: the template's password and version, no fault.
    size_t at = 0;
    while (at < plan.devices.size() && (!plan.devices[at].faults.empty() ||
                                        !configs[at].activated || configs[at].model == "DVR")) {
        ++at;
    }
    ASSERT_LT(at, plan.devices.size());
    devemu::EmulatedDevice& camera = *fl.devices()[at];
    const std::string mac = camera.mac();
    const std::string version = camera.state().softwareVer;

    const auto bytes = upgradetest::SoftwarePackage(upgradetest::Payload(6000, 27));
    m_package = QDir::current().absoluteFilePath(QStringLiteral("demo-firmware.bin"));
    {
        QFile f(m_package);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    }

    open();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == int(configs.size()); }));
    clickCheck(mac);
    QWidget* panel = chooseTab(0);
    choosePackage(panel, QStringLiteral("demo-firmware.bin"));
    typeInto(panel->findChild<QLineEdit*>(QStringLiteral("editPassword")),
             QString::fromStdString(camera.config().password));
    QTest::mouseClick(panel->findChild<QAbstractButton*>(QStringLiteral("btnUpdate")),
                      Qt::LeftButton);
    ASSERT_TRUE(m_window->operationsLocked());

    // The camera takes the package, restarts and is back with its new
    // version; the row and the lock follow it within the task's own pace.
    using Clock = std::chrono::steady_clock;
    ASSERT_TRUE(waitUntil([&] { return fl.transcript().count(mac, "back up") > 0; }, 120000))
        << text(mac, COL_EXPLAIN).toStdString();
    const Clock::time_point back = Clock::now();
    EXPECT_EQ(camera.state().reboots, 1);
    EXPECT_NE(camera.state().softwareVer, version);
    ASSERT_TRUE(waitUntil([&] { return icon(mac) == kSuccess || icon(mac) == kFail; }, 120000));
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - back);
    EXPECT_EQ(text(mac, COL_EXPLAIN), QStringLiteral("IDCS_SUCCESS_UPDATE"));
    EXPECT_EQ(icon(mac), kSuccess);
    EXPECT_LT(after.count(), 10000)
        << "the upgrade ended " << after.count() << " ms after the camera was back";
    ASSERT_TRUE(waitUntil([&] { return !m_window->operationsLocked(); }));
    // The list scrolled to its right end, where the rows' states are.
    QScrollBar* across = m_window->deviceTree()->horizontalScrollBar();
    across->setValue(across->maximum());
    shoot(m_window.get(), QStringLiteral("demo_fleet_upgraded"));
}

}  // namespace
}  // namespace windowsuite
