// The window's activation and firmware upgrade roads against an emulated
// fleet: the real search manager, device manager and upgrade service.
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidgetItem>

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "../../unit/app/window/WindowTestSupport.h"
#include "../../unit/services/UpgradeRoadSupport.h"
#include "LoopbackWindowHooks.h"
#include "app/devicelist/DeviceColumns.h"
#include "app/window/Velmora_Tool.h"
#include "devemu/DevEmuFixture.h"
#include "device/link/NetDVSDevice.h"
#include "device/search/FindraManage.h"
#include "findra/FindraSearchEngine.h"
#include "services/UpgradeListener.h"
#include "services/UpgradeManager.h"
#include "support/ModalDriver.h"
#include "support/TestEnv.h"

namespace {

using namespace std::chrono_literals;
using apptest::waitUntil;
using qyntest::ModalDriver;

// A search manager is built in SetUp. The upgrade manager and its settings exist only when a test
// creates them before open(), and hooks() picks idle or real upgrade hooks on that basis.
class WindowToolsE2E : public devemu::DevEmuFixture {
protected:
    static void SetUpTestSuite() { apptest::loadWindowLanguage(); }

    void SetUp() override {
        // Each test starts from the same stored user settings.
        apptest::resetUserSettings();
        FindraManageHooks mh;
        mh.readInterval = [] { return 1; };
        mh.writeInterval = [](int) {};
        m_search = std::make_unique<CFindraManage>(mh);
    }
    void TearDown() override {
        // The gate is opened first so a worker waiting in Gate::onAttempt can return. Then the
        // window goes, and the upgrade is stopped while the search and the fleet still exist; the
        // upgrade manager and its settings are destroyed only after the fleet's teardown.
        m_gate.release();  // a failed test may still hold a task
        m_window.reset();
        QCoreApplication::processEvents();
        if (m_upgrade) m_upgrade->stop();
        m_search.reset();
        devemu::DevEmuFixture::TearDown();
        m_upgrade.reset();
        m_settings.reset();
    }

    // The search on loopback only; activation, security questions and the
    // device manager's results are the real ones.
    qyn::WindowHooks hooks() {
        // Same loopback search as the other window tests, with a 400 ms collect; opening a page
        // does nothing and reports success.
        CFindraManage* m = m_search.get();
        qyn::WindowHooks h = apptest::loopbackSearchHooks(m, fleet().groupPort(), 400ms);
        h.openBrowser = [](const std::string&, const std::string&, int, int, int) { return true; };
        UpgradeManager* u = m_upgrade.get();
        // The activation test never creates an upgrade manager, so it runs with idle upgrade
        // hooks.
        if (!u) {
            apptest::idleUpgradeHooks(h);
            return h;
        }
        // The window's listener is kept in the gate and the gate is registered in its place, so
        // every report passes through Gate before reaching the window. Removal takes the gate off,
        // whatever listener is passed.
        h.addUpgradeListener = [this, u](UpgradeListener* l) {
            m_gate.window = l;
            u->addListener(&m_gate);
        };
        h.removeUpgradeListener = [this, u](UpgradeListener*) { u->removeListener(&m_gate); };
        qyn::bindUpgradeHooks(h, *u);
        return h;
    }

    // Waits until exactly that many rows are listed; a timeout is reported but does not stop the
    // test.
    Velmora_Tool& open(size_t rows) {
        m_window = std::make_unique<Velmora_Tool>(hooks());
        m_window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        EXPECT_TRUE(waitUntil([&] { return m_window->totalRows() == static_cast<int>(rows); }));
        return *m_window;
    }
    QTreeWidgetItem* row(const std::string& mac) {
        return m_window->findDeviceRow(QString::fromStdString(mac));
    }
    // Dereferences the row, so the MAC must already be listed.
    QString explain(const std::string& mac) { return row(mac)->text(COL_EXPLAIN); }
    // Ticks the row's check box.
    void check(const std::string& mac) { row(mac)->setCheckState(COL_CHECK, Qt::Checked); }

    // Holds the window's reports of one device's first attempt until
    // released, so that the other task's result comes while it runs.
    struct Gate : UpgradeListener {
        // Only the held MAC stops here: the arrival is counted and waitArrived is woken, then the
        // call blocks until release(). Every report, held or not, is then handed on to the
        // window's listener, which addUpgradeListener must already have stored.
        void onAttempt(const std::string& mac) override {
            if (mac == held) {
                std::unique_lock g(lock);
                ++arrived;
                changed.notify_all();
                changed.wait(g, [&] { return open; });
            }
            window->onAttempt(mac);
        }
        // Results are never held, so the other device's result can reach the window while the held
        // attempt waits.
        void onFinished(const std::string& mac, std::int32_t state) override {
            window->onFinished(mac, state);
        }
        // The gate stays open, so later attempts of the held MAC pass straight through.
        void release() {
            std::lock_guard g(lock);
            open = true;
            changed.notify_all();
        }
        bool waitArrived() {
            std::unique_lock g(lock);
            // False when no held attempt arrives within 30 s.
            return changed.wait_for(g, 30s, [&] { return arrived > 0; });
        }
        UpgradeListener* window = nullptr;
        std::string held;
        std::mutex lock;
        std::condition_variable changed;
        int arrived = 0;
        bool open = false;
    };

    Gate m_gate;
    std::unique_ptr<upgradetest::AppSettings> m_settings;
    std::unique_ptr<UpgradeManager> m_upgrade;
    std::unique_ptr<CFindraManage> m_search;
    std::unique_ptr<Velmora_Tool> m_window;
    ModalDriver m_driver;
};

// Event callback for the test's own link; it ignores every event.
int ignoreEvent(void*, CNetDevice*, int, int, const void*) {
    return 0;
}

// A binary log-in to the device's first address: the device's code, 0 accepted.
// The test's own check of the device, on a thread of its own: the window's
// guard refuses device waits on the GUI thread, the test's included.
int logIn(const devemu::EmulatedDevice& d, const std::string& password) {
    // The wait on get() blocks the test thread until the log-in ends, which is also why the lambda
    // may capture d and password by reference.
    return std::async(std::launch::async,
                      [&] {
                          int error = 0;
                          auto link = CNetDVSDevice::CreateServerObject(d.mac(), d.config().ip,
                                                                        d.dataPort(), &ignoreEvent,
                                                                        nullptr, &error, 5000);
                          // A link that could not be made is reported below -1000, e.g. error 3
                          // gives -1003.
                          if (!link) return -1000 - error;
                          LOGIN_DEVICE_INFO info;
                          const int rc = link->Login("admin", password, &info, false);
                          // The link is released before the log-in code is returned.
                          link->Release();
                          return rc;
                      })
        .get();
}

TEST_F(WindowToolsE2E, ActivationWithSecurityQuestionsReachesTheDevices) {
    devemu::DeviceConfig fresh;
    fresh.activated = false;
    devemu::DeviceConfig active;
    active.password = "Other#2026";
    // Two devices still to be activated, and one already active under another password.
    auto& fl = startFleet({device(0, fresh), device(1, fresh), device(2, active)});
    const auto devices = fl.devices();
    open(3);
    for (auto* d : devices) check(d->mac());
    m_window->settingsTabs()->setCurrentIndex(8);
    QWidget* panel = m_window->settingsPanel(8);
    // Both password fields get the same value, the one each device is later logged in with.
    panel->findChild<QLineEdit*>(QStringLiteral("newPassword"))->setText("Abcdef1!");
    panel->findChild<QLineEdit*>(QStringLiteral("confirmPassword"))->setText("Abcdef1!");

    int dialogs = 0;
    // The driver handles modals in the order they are queued: first the security questions, then
    // the result box.
    m_driver.next([&dialogs](QWidget* modal) {
        ASSERT_TRUE(modal->inherits("SecurityQuestionDlg"))
            << modal->metaObject()->className() << " "
            << ModalDriver::readMessage(modal).lines.join(QLatin1Char('|')).toStdString();
        ++dialogs;
        for (auto* edit : modal->findChildren<QLineEdit*>(QStringLiteral("answer"))) {
            // The answer mixes XML's special characters, among them ]]>, which ends a CDATA
            // section.
            edit->setText(QStringLiteral("a]]>b<&"));
        }
        EXPECT_TRUE(ModalDriver::pressButton(modal, QStringLiteral("ok")));
    });
    m_driver.next([](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->icon(), QMessageBox::Information);
        EXPECT_EQ(box->text(), QStringLiteral("IDCS_SECURITY_QUESTION_SET_SUCCESS"));
        EXPECT_TRUE(ModalDriver::pressMessageBoxButton(modal, QMessageBox::Ok));
    });
    // Every device must already be known to the search manager before activation starts.
    for (auto* d : devices) ASSERT_TRUE(m_search->GetDeviceByMac(d->mac().c_str())) << d->mac();
    m_window->slot_btnActivatedClicked();
    // On a timeout the fleet's transcript is printed to show how far the devices got.
    ASSERT_TRUE(m_driver.waitHandled(30000)) << fl.transcript().toText();
    // Two devices to activate, yet one questions dialog and two modals in all.
    EXPECT_EQ(dialogs, 1) << "the same questions are asked once";
    EXPECT_EQ(m_driver.handledCount(), 2);

    for (int i = 0; i < 2; ++i) {
        devemu::EmulatedDevice& d = *devices[i];
        EXPECT_TRUE(d.isActivated()) << d.mac();
        // The new password must now be accepted by the device itself, code 0.
        EXPECT_EQ(logIn(d, "Abcdef1!"), 0) << d.mac();
        // The device read the answers from a document it could parse.
        const auto answers = d.state().securityAnswers;
        // Three answers per device, each with a nonzero id and the text exactly as typed.
        ASSERT_EQ(answers.size(), 3u) << d.mac();
        for (const auto& [id, answer] : answers) {
            EXPECT_NE(id, 0);
            EXPECT_EQ(answer, "a]]>b<&");
        }
        ASSERT_TRUE(waitUntil([&] {
            return row(d.mac())->text(COL_ACTIVATED) == QStringLiteral("IDCS_DEV_YES_ACTIVATED");
        })) << d.mac();
    }
    devemu::EmulatedDevice& third = *devices[2];
    // The already active device keeps its password, gets no answers and is sent no ACTIVATE.
    EXPECT_EQ(third.currentPassword(), "Other#2026") << "an active device is left alone";
    EXPECT_TRUE(third.state().securityAnswers.empty());
    EXPECT_EQ(fl.transcript().count(third.mac(), "ACTIVATE"), 0u);
    EXPECT_EQ(explain(third.mac()), QStringLiteral("IDCS_DEVICE_YES_ACTIVATED"));
}

TEST_F(WindowToolsE2E, UpgradeOfTwoCamerasOneRefusingTheLogIn) {
    // Short waits and upgrade timings keep the whole upgrade within the test's limits.
    upgradetest::Waits waits;
    m_settings = std::make_unique<upgradetest::AppSettings>(upgradetest::SettingsText(waits));
    m_upgrade = std::make_unique<UpgradeManager>(upgradetest::ShortTimings());
    devemu::DeviceConfig good = upgradetest::Camera();
    good.password = "Upgrade#1";
    devemu::DeviceConfig refusing = upgradetest::Camera();
    refusing.password = "Other#2026";
    devemu::FleetOptions options;
    options.timings = testTimings();
    // A short reboot after the upgrade, so the good camera is back well before the 120 s wait
    // ends.
    options.timings.rebootDownMs = 1500;
    options.timings.upgradeRebootDelayMs = 100;
    auto& fl = startFleet({device(0, good), device(1, refusing)}, options);
    const auto devices = fl.devices();
    const std::string goodMac = devices[0]->mac();
    const std::string refusingMac = devices[1]->mac();
    // The package is written to a fresh directory before the window opens and is read from the
    // path given below.
    const auto dir = qyntest::FreshDir("window-upgrade-e2e");
    const QString package = QString::fromStdString((dir / "firmware.bin").string());
    {
        QFile f(package);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const auto bytes = upgradetest::SoftwarePackage(upgradetest::Payload(4000, 7));
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    }
    open(2);
    check(goodMac);
    check(refusingMac);
    m_window->settingsTabs()->setCurrentIndex(0);
    QWidget* panel = m_window->settingsPanel(0);
    panel->findChild<QLineEdit*>(QStringLiteral("editPath"))->setText(package);
    panel->findChild<QComboBox*>(QStringLiteral("comboKind"))->setCurrentIndex(0);
    // This password matches only the good camera; the other one must refuse the log-in.
    panel->findChild<QLineEdit*>(QStringLiteral("editPassword"))->setText("Upgrade#1");
    // The good camera's first attempt waits at the gate, so the refusing camera's result comes
    // while the upgrade still runs.
    m_gate.held = goodMac;

    // Operations are locked as soon as the upgrade starts.
    m_window->slot_update();
    EXPECT_TRUE(m_window->operationsLocked());
    ASSERT_TRUE(m_gate.waitArrived());
    ASSERT_TRUE(waitUntil([&] { return explain(refusingMac) == "IDCS_USERPWD_ERROR"; }, 60000));
    EXPECT_EQ(row(refusingMac)->data(COL_STATUS, Qt::UserRole).toString(),
              QStringLiteral(":/skin/fail.png"));
    // The other camera still upgrades: the window stays locked and will not close.
    EXPECT_TRUE(m_window->operationsLocked());
    // The close attempt shows a message naming the running upgrade; the driver presses ok, and
    // close() returns false.
    m_driver.next([](QWidget* modal) {
        EXPECT_EQ(ModalDriver::readMessage(modal).lines, QStringList{"IDCS_UPDATING"});
        EXPECT_TRUE(ModalDriver::pressButton(modal, QStringLiteral("ok")));
    });
    EXPECT_FALSE(m_window->close());
    ASSERT_TRUE(m_driver.waitHandled());
    // The held attempt may now reach the window and the good camera goes on.
    m_gate.release();
    ASSERT_TRUE(waitUntil([&] { return explain(goodMac) == "IDCS_UPDATING"; }, 60000));
    ASSERT_TRUE(waitUntil([&] { return explain(goodMac) == "IDCS_SUCCESS_UPDATE"; }, 120000));
    EXPECT_EQ(row(goodMac)->data(COL_STATUS, Qt::UserRole).toString(),
              QStringLiteral(":/skin/success.png"));
    // The lock ends only once both devices have a result.
    EXPECT_FALSE(m_window->operationsLocked());
    EXPECT_EQ(explain(refusingMac), QStringLiteral("IDCS_USERPWD_ERROR"));
    // Only the good camera received firmware; the refusing one got none.
    EXPECT_FALSE(devices[0]->state().firmware.empty());
    EXPECT_TRUE(devices[1]->state().firmware.empty());
}

}  // namespace
