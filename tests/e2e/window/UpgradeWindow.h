// The window with an upgrade service of the program's own class in place of
// the process's, with shortened waits, as the service's tests use it; every
// other service is the process-wide one. For the cases that run an upgrade
// through the upgrade tab.
#pragma once

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLineEdit>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../../unit/services/UpgradeRoadSupport.h"
#include "WindowSuite.h"
#include "services/UpgradeManager.h"

namespace windowsuite {

// The upgrade's CONFIG waits in seconds: short where a device is meant to
// time out (block 1 waits twice the progress wait), generous elsewhere.
inline const struct {
    const wchar_t* key;
    int value;
} kUpgradeSettings[] = {
    {L"WaitUpgradeProgressTimeout", 2}, {L"WaitUpgradeCompleteTimeout", 30},
    {L"WaitDeviceOfflineTimeout", 5},   {L"WaitRebootTimeout", 30},
    {L"WaitUpgradeModeTimeout", 30},    {L"WaitIp2ChangeTimeout", 1},
};

inline bool sameMac(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// Holds one device's first attempt on its pool thread until released, so
// that the upgrade certainly still runs while the test looks at the window.
// Registered after the window's listener: the window has seen the attempt.
class AttemptGate : public UpgradeListener {
public:
    AttemptGate(UpgradeManager& manager, std::string mac)
        : m_manager(manager), m_mac(std::move(mac)) {
        m_manager.addListener(this);
    }
    ~AttemptGate() override {
        release();
        m_manager.removeListener(this);
    }
    AttemptGate(const AttemptGate&) = delete;
    AttemptGate& operator=(const AttemptGate&) = delete;

    void onAttempt(const std::string& mac) override {
        if (!sameMac(mac, m_mac)) return;
        std::unique_lock guard(m_lock);
        m_arrived = true;
        m_changed.wait(guard, [this] { return m_released; });
    }
    bool arrived() {
        std::lock_guard guard(m_lock);
        return m_arrived;
    }
    void release() {
        {
            std::lock_guard guard(m_lock);
            m_released = true;
        }
        m_changed.notify_all();
    }

private:
    UpgradeManager& m_manager;
    const std::string m_mac;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_arrived = false;
    bool m_released = false;
};

class UpgradeWindow : public WindowSuite {
protected:
    void SetUp() override {
        WindowSuite::SetUp();
        for (const auto& s : kUpgradeSettings) {
            m_keptSettings.push_back(GetAppIni().GetInt(s.key, -1, L"CONFIG"));
            EXPECT_TRUE(GetAppIni().SetInt(s.key, s.value, L"CONFIG"));
        }
        m_upgrade = std::make_unique<UpgradeManager>(upgradetest::ShortTimings());
    }
    void TearDown() override {
        // A run that a failed check left behind would refuse the close.
        if (m_upgrade) m_upgrade->stop();
        WindowSuite::TearDown();
        m_upgrade.reset();
        for (size_t i = 0; i < m_keptSettings.size(); ++i) {
            EXPECT_TRUE(GetAppIni().SetInt(kUpgradeSettings[i].key, m_keptSettings[i], L"CONFIG"));
        }
        for (const QString& f : m_files) QFile::remove(f);
    }

    // Devices restart at once after the last block, and stay down long
    // enough for the offline wait to see them gone.
    static devemu::FleetOptions upgradeFleetOptions() {
        devemu::FleetOptions o;
        o.timings = testTimings();
        o.timings.rebootDownMs = 1500;
        o.timings.upgradeRebootDelayMs = 100;
        return o;
    }
    devemu::Fleet& startUpgradeFleet(const std::vector<devemu::DeviceConfig>& devices) {
        return startDevices(devices, upgradeFleetOptions());
    }

    // The window with the test's upgrade service in place of the process's.
    Velmora_Tool& openWindow() {
        qyn::WindowHooks h;
        qyn::bindUpgradeHooks(h, *m_upgrade);
        m_window = std::make_unique<Velmora_Tool>(std::move(h), shortTimings());
        m_window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        return *m_window;
    }

    // A package of the kind the devices take, in the current folder.
    QString writePackage(const QString& name, const upgradetest::Bytes& image) {
        const QString path = QDir::current().absoluteFilePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        const auto bytes = upgradetest::SoftwarePackage(image);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        m_files << path;
        return path;
    }

    static QAbstractButton* button(QWidget* panel, const char* name) {
        auto* b = panel->findChild<QAbstractButton*>(QLatin1String(name));
        EXPECT_NE(b, nullptr) << name;
        return b;
    }

    std::unique_ptr<UpgradeManager> m_upgrade;
    std::vector<int> m_keptSettings;
    QStringList m_files;
};

}  // namespace windowsuite
