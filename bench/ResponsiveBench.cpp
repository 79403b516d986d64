// The main window offscreen, its real device services against emulated
// devices of this process: each road that waits on a device (configuration
// fetch with its special-product read, bit-rate query, activation with its
// security questions, the network change's password check, the factory
// restore) runs against a device that keeps silent and one that answers 2 s
// late. Per road and device: the longest gap of a 5 ms GUI heartbeat while
// the road runs, as a ratio to the heartbeat period (the baseline), beside
// the goal of a gap under 50 ms. Boxes and dialogs the roads open are closed
// as they come.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidgetItem>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "BenchEvents.h"
#include "BenchHome.h"
#include "BenchStats.h"
#include "app/window/Velmora_Tool.h"
#include "devemu/Fleet.h"
#include "device/search/FindraManage.h"
#include "e2e/app/LoopbackWindowHooks.h"
#include "foundation/settings/IniFile.h"
#include "foundation/settings/Translator.h"
#include "panels/DeviceCodeConfigDlg.h"
#include "widgets/AddrPartLineEdit.h"
#include "widgets/MacAddrEdit.h"
#include "widgets/QYNButton.h"
#include "widgets/QYNRadioButton.h"
#include "widgets/VistaTreeWidget.h"

namespace {

using qynbench::processUntil;

using namespace std::chrono_literals;

constexpr int kRounds = 3;
constexpr int kBeatMs = 5;
constexpr double kGoalMs = 50;
const char kPassword[] = "907318";  // the window's default device password

// The longest time between two ticks of the GUI thread's heartbeat; every
// box or dialog that opens meanwhile is closed at the next tick.
class Heartbeat {
public:
    Heartbeat() {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last != 0) m_longest = std::max(m_longest, now - m_last);
            m_last = now;
            QWidget* modal = QApplication::activeModalWidget();
            if (modal && !modal->inherits("CWaitDlg")) {
                if (auto* d = qobject_cast<QDialog*>(modal)) {
                    ++m_closed;
                    d->done(QDialog::Rejected);
                }
            }
        });
    }
    void start() {
        m_clock.start();
        m_last = 0;
        m_longest = 0;
        m_timer.start(kBeatMs);
    }
    double stop() {
        m_timer.stop();
        return static_cast<double>(m_longest) / 1e6;  // ms
    }
    // Boxes and dialogs closed so far: a road that ends in a box has ended
    // once its box showed.
    int closed() const { return m_closed; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    int m_closed = 0;
};

devemu::Fault binaryFault(bool silent) {
    return silent ? devemu::Fault{devemu::FaultKind::Silence}
                  : devemu::Fault{devemu::FaultKind::LateAnswers, 2000};
}
devemu::Fault answerFault(bool silent) {
    return silent ? devemu::Fault{devemu::FaultKind::Silence}
                  : devemu::Fault{devemu::FaultKind::Delay, 2000};
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path root = qynbench::usePrivateHome();
    if (root.empty()) return 1;
    QApplication app(argc, argv);
    // A device that stops answering its search stays listed meanwhile; the
    // program settings file lies beside the bench, so it gets its value back.
    struct ListedWhileSilent {
        int kept = GetAppIni().GetInt(L"GoneTimeoutSec", 0, L"Search");
        ListedWhileSilent() {
            if (!GetAppIni().SetInt(L"GoneTimeoutSec", 600, L"Search")) {
                std::fprintf(stderr, "GoneTimeoutSec not written: a silent device may go\n");
            }
        }
        ~ListedWhileSilent() {
            if (!GetAppIni().SetInt(L"GoneTimeoutSec", kept, L"Search")) {
                std::fprintf(stderr, "GoneTimeoutSec not restored\n");
            }
        }
    } listed;
    // The program's English texts, copied beside the bench: the restore
    // compares the device type as the language names it.
    if (!CTranslator::Instance().Load(0x0409,
                                      QCoreApplication::applicationDirPath().toUtf8().constData(),
                                      "English (United States).ini")) {
        std::fprintf(stderr, "no language file beside the bench\n");
        return 1;
    }

    // One activated camera for the settings roads, and one unactivated
    // camera for each activation.
    devemu::Fleet fleet;
    devemu::DeviceConfig base;
    base.password = kPassword;
    fleet.addDevice(devemu::Fleet::numbered(0, base, 53000));
    constexpr int kFresh = 2 * kRounds;
    devemu::DeviceConfig unactivated;
    unactivated.activated = false;
    for (int i = 1; i <= kFresh; ++i)
        fleet.addDevice(devemu::Fleet::numbered(i, unactivated, 53000));
    std::string error;
    if (!fleet.start(&error)) {
        std::fprintf(stderr, "fleet: %s\n", error.c_str());
        return 1;
    }
    devemu::EmulatedDevice& cam = *fleet.devices()[0];
    int freshUsed = 0;

    FindraManageHooks mh;
    mh.readInterval = [] { return 0; };
    mh.writeInterval = [](int) {};
    auto manager = std::make_unique<CFindraManage>(mh);
    CFindraManage* m = manager.get();
    qyn::WindowHooks h = apptest::loopbackSearchHooks(m, fleet.groupPort(), 1500ms);
    h.autoSearchTime = [] { return 0; };
    // The restore goes to this manager, which knows the emulated devices.
    h.restoreDefault = [m](const std::string& mac) { return m->RestoreDefault(mac.c_str()); };

    auto window = std::make_unique<Velmora_Tool>(h);
    window->show();
    window->slot_refresh();
    if (!processUntil([&] { return window->totalRows() == 1 + kFresh; }, 30s)) {
        std::fprintf(stderr, "only %d rows\n", window->totalRows());
        return 1;
    }
    const QString camMac = QString::fromStdString(cam.mac());
    auto idle = [&] {
        return processUntil(
            [&] {
                return window->deviceCallsRunning() == 0 && window->deviceTree()->isEnabled() &&
                       !QApplication::activeModalWidget() && !window->activationRunning();
            },
            60s);
    };
    auto checkOnly = [&](const QString& mac) {
        window->slot_btnClearCliceked();
        window->findDeviceRow(mac)->setCheckState(COL_CHECK, Qt::Checked);
    };

    struct Road {
        const char* name;
        std::function<void(bool silent)> prepare;  // faults and state, not timed
        std::function<void()> run;                 // starts the road
        std::function<bool()> done;
    };
    QWidget* codePanel = window->settingsPanel(2);
    auto* codeDlg = static_cast<DeviceCodeConfigDlg*>(codePanel);
    QWidget* activatePanel = window->settingsPanel(8);
    QWidget* netPanel = window->settingsPanel(1);
    Heartbeat heart;
    int boxesAtStart = 0;
    const auto setPasswords = [](QWidget* panel, const QString& text) {
        for (QLineEdit* e : panel->findChildren<QLineEdit*>()) {
            if (e->echoMode() == QLineEdit::Password) e->setText(text);
        }
    };
    const Road roads[] = {
        {"configuration fetch and special products",
         [&](bool silent) {
             cam.faults().clear();
             const int before = cam.faults().attempts(devemu::Road::Binary);
             for (int i = 4; i <= 12; ++i) {
                 cam.faults().onAttempt(devemu::Road::Binary, before + i, binaryFault(silent));
             }
             checkOnly(camMac);
         },
         [&] {
             window->deviceTree()->setEnabled(false);
             window->fetchDeviceConfig();
         },
         [&] { return window->deviceTree()->isEnabled() && window->deviceCallsRunning() == 0; }},
        {"bit-rate query",
         [&](bool silent) {
             cam.faults().clear();
             checkOnly(camMac);
             window->deviceTree()->setEnabled(false);
             window->fetchDeviceConfig();
             idle();
             cam.faults().always(devemu::Road::Binary, binaryFault(silent));
         },
         [&] {
             auto* resolution = codePanel->findChild<QComboBox*>(QStringLiteral("resolution0"));
             const int next = (resolution->currentIndex() + 1) % resolution->count();
             resolution->setCurrentIndex(next);
             codeDlg->onResolutionChanged(0, next);
         },
         [&] { return window->deviceCallsRunning() == 0; }},
        {"activation and security questions",
         [&](bool silent) {
             devemu::EmulatedDevice& fresh =
                 *fleet.devices()[static_cast<std::size_t>(++freshUsed)];
             checkOnly(QString::fromStdString(fresh.mac()));
             processUntil([&] { return window->deviceTree()->isEnabled(); }, 30s);
             window->settingsTabs()->setCurrentIndex(8);
             setPasswords(activatePanel, QStringLiteral("Abcdef1!"));
             fresh.faults().always(devemu::Road::Dsp1, answerFault(silent));
             fresh.faults().always(devemu::Road::Http, answerFault(silent));
         },
         [&] { window->slot_btnActivatedClicked(); },
         [&] { return !window->activationRunning() && window->deviceCallsRunning() == 0; }},
        // DHCP for the one checked camera: its password check meets the
        // fault. The panel takes its mode from the radio button's click and
        // the batch its password from the tab shown. It ends in the failure
        // box, or, once the check passed, with the confirmation timer.
        {"network change's password check",
         [&](bool silent) {
             cam.faults().clear();
             checkOnly(camMac);
             idle();
             window->settingsTabs()->setCurrentIndex(1);
             setPasswords(netPanel, QString::fromLatin1(kPassword));
             netPanel->findChildren<QYNRadioButton*>().value(0)->click();
             cam.faults().always(devemu::Road::Binary, binaryFault(silent));
         },
         [&] {
             boxesAtStart = heart.closed();
             netPanel->findChild<QAbstractButton*>(QStringLiteral("set"))->click();
         },
         [&] { return heart.closed() > boxesAtStart || window->netConfigTimerActive(); }},
        // Over the whole road: from the click to the result box.
        {"factory restore",
         [&](bool silent) {
             cam.faults().clear();
             // Part by part, as typed into the six boxes.
             const QStringList parts = camMac.split(QLatin1Char(':'));
             for (int i = 0; i < parts.size(); ++i)
                 window->restoreMacEdit()->part(i)->setText(parts[i]);
             cam.faults().always(devemu::Road::Dsp1, answerFault(silent));
         },
         [&] {
             boxesAtStart = heart.closed();
             window->restoreButton()->click();
         },
         [&] { return heart.closed() > boxesAtStart && window->deviceCallsRunning() == 0; }},
    };
    std::printf(
        "bench_responsive: the window's device roads against a silent device and one answering "
        "2 s late; the longest gap of a %d ms GUI heartbeat while each road runs, as a ratio "
        "to the heartbeat period (the baseline), median of %d rounds (min and max beside)\n",
        kBeatMs, kRounds);
    bool allMet = true;
    for (const Road& road : roads) {
        for (const bool silent : {true, false}) {
            bench::Samples gaps, baseline, lengths;
            for (int r = 0; r < kRounds; ++r) {
                road.prepare(silent);
                idle();
                heart.start();
                QElapsedTimer length;
                length.start();
                road.run();
                const bool finished = processUntil(road.done, 60s);
                lengths.add(static_cast<double>(length.elapsed()) / 1e3);
                processUntil([&] { return !QApplication::activeModalWidget(); }, 10s);
                const double gap = heart.stop();
                if (!finished) {
                    std::fprintf(stderr, "%s: the road did not end\n", road.name);
                    return 1;
                }
                gaps.add(gap / 1e3);
                baseline.add(kBeatMs / 1e3);
                idle();
            }
            const bool met = gaps.median() * 1e3 < kGoalMs;
            allMet = allMet && met;
            // The road's own length beside: a gap means something only over
            // a road that waited on its device.
            std::printf(
                "  %-40s %-14s gap %s = %.1f x period; goal < %.0f x (%.0f ms)%s; road %.1f s\n",
                road.name, silent ? "silent" : "late by 2 s",
                bench::Spread(gaps, 1e3, "ms").c_str(), bench::Ratio(gaps, baseline),
                kGoalMs / kBeatMs, kGoalMs, met ? "" : "  NOT MET", lengths.median());
        }
    }
    for (auto* d : fleet.devices()) d->faults().clear();
    window.reset();
    manager.reset();
    fleet.stop();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return allMet ? 0 : 2;
}
