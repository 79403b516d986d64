// A time-zone batch from the main window (offscreen) over 100 emulated
// devices on loopback, through the tool's own device manager. Per round:
// the time from Set to the 100th row result, (a) with one device delaying
// each answer, as a ratio to that device's batch alone, and (b) with every
// device uniform, as a ratio to one device's batch alone. The rows are
// listed as the search reports them; no search runs.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTabWidget>
#include <QTreeWidgetItem>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BenchHome.h"
#include "BenchStats.h"
#include "app/window/Velmora_Tool.h"
#include "devemu/Fleet.h"
#include "device/search/DeviceSInfo.h"

namespace {

using namespace std::chrono_literals;

constexpr int kDevices = 100;
constexpr int kAddressBase = 53000;
constexpr int kDelayMs = 200;  // the slow device's pause before each answer

// Runs the event loop in slices of at most 1 ms until done() holds. It gives false only when the
// limit passed before a check succeeded, so a condition met on the last poll still counts.
bool processUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limit.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

// Builds the record the search would report for an emulated device. IP, MAC, software version and
// both ports come from the device; every other field is a fixed value, so each row differs only in
// those.
std::shared_ptr<_device_s_info_> listed(devemu::EmulatedDevice* d) {
    auto r = std::make_shared<_device_s_info_>();
    qyn::CopyField(r->devName, "IPCamera");
    qyn::CopyField(r->ip, d->config().ip);
    qyn::CopyField(r->ip2, "0.0.0.0");
    qyn::CopyField(r->mask, "255.0.0.0");
    qyn::CopyField(r->mac, d->mac());
    qyn::CopyField(r->productSeries, "IPC");
    qyn::CopyField(r->productModel, "IPC-A1");
    qyn::CopyField(r->softwareVer, d->config().softwareVer);
    r->dataPort = d->dataPort();
    r->httpPort = d->httpPort();
    r->activated = 1;
    r->passwordLevel = 1;
    r->build = -1;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    // A private settings folder for the window's settings.
    const std::filesystem::path root = qynbench::usePrivateHome();
    // usePrivateHome also sets QT_QPA_PLATFORM to offscreen, so it must run before QApplication is
    // built for the window to be offscreen.
    if (root.empty()) return 1;
    QApplication app(argc, argv);

    devemu::FleetOptions o;
    o.multicast = false;
    devemu::Fleet fleet(o);
    for (int i = 0; i < kDevices; ++i)
        fleet.addDevice(devemu::Fleet::numbered(i, {}, kAddressBase));
    std::string error;
    if (!fleet.start(&error)) {
        std::fprintf(stderr, "fleet: %s\n", error.c_str());
        return 1;
    }
    const auto devices = fleet.devices();
    // Index 50 of 100, the middle of the fleet.
    devemu::EmulatedDevice* slow = devices[kDevices / 2];

    // The search stays idle; the device manager is the tool's own.
    qyn::WindowHooks h;
    // Every search hook does nothing or returns empty, so rows appear only through the Update
    // calls below.
    h.searchManager = [] { return nullptr; };
    h.autoSearchTime = [] { return 0; };
    h.attachSearch = [](CObserver<SEARCH_INFO>*) {};
    h.detachSearch = [](CObserver<SEARCH_INFO>*) {};
    h.initSearch = [] {};
    h.startAutoSearch = [](int) {};
    h.quitSearch = [] {};
    h.searchManual = [] {};
    h.setNetworkAdapter = [](const std::string&) {};
    h.getDeviceByMac = [](const std::string&) { return std::shared_ptr<_device_s_info_>(); };
    h.listAdapters = [] { return std::vector<std::pair<std::string, std::string>>{}; };
    auto window = std::make_unique<Velmora_Tool>(h);
    window->show();
    for (auto* d : devices) window->Update(SEARCH_INFO{SEARCH_DEVICE_FOUND, listed(d)}, nullptr);
    // Update may list rows through queued events, so the loop waits until all 100 rows are there,
    // for up to 30 s.
    if (!processUntil([&] { return window->totalRows() == kDevices; }, 30s)) {
        std::fprintf(stderr, "only %d rows listed\n", window->totalRows());
        return 1;
    }
    window->settingsTabs()->setCurrentIndex(5);
    QWidget* panel = window->settingsPanel(5);
    // Every password-mode line edit in that panel gets the same text before any batch runs.
    for (auto* e : panel->findChildren<QLineEdit*>()) {
        if (e->echoMode() == QLineEdit::Password) e->setText(QStringLiteral("Admin12345"));
    }

    // Looks the row up by MAC on each call.
    auto rowOf = [&](devemu::EmulatedDevice* d) {
        return window->findDeviceRow(QString::fromStdString(d->mac()));
    };
    // One batch over the given devices: seconds from Set to the last result.
    auto batch = [&](const std::vector<devemu::EmulatedDevice*>& chosen) -> double {
        // Clears the checks first, so each batch covers only the chosen rows and not the previous
        // batch's.
        window->slot_btnClearCliceked();
        for (auto* d : chosen) rowOf(d)->setCheckState(COL_CHECK, Qt::Checked);
        QElapsedTimer t;
        // The timer starts just before Set, so the figure spans Set to the last row's result.
        t.start();
        window->slot_setZoneConfig();
        const bool done = processUntil(
            [&] {
                // The batch is done when every chosen row's status role is non-empty. It is given
                // up to 60 s.
                for (auto* d : chosen) {
                    if (rowOf(d)->data(COL_STATUS, Qt::UserRole).toString().isEmpty()) return false;
                }
                return true;
            },
            60s);
        const double s = static_cast<double>(t.nsecsElapsed()) / 1e9;
        // Any chosen row whose status is not the success image ends the whole process with code 1.
        for (auto* d : chosen) {
            if (rowOf(d)->data(COL_STATUS, Qt::UserRole).toString() !=
                QLatin1String(":/skin/success.png")) {
                std::fprintf(stderr, "a row did not report success\n");
                std::exit(1);
            }
        }
        return done ? s : -1;
    };

    bench::Samples slowAlone, slowFleet, oneAlone, uniformFleet;
    // Each round takes both baselines and both figures in turn, so a disturbed stretch of the
    // machine touches all four alike.
    for (int r = 0; r < bench::kRounds; ++r) {
        // The delay on the device's binary road holds for both slow-phase batches. It is cleared
        // before the two uniform ones.
        slow->faults().always(devemu::Road::Binary, {devemu::FaultKind::Delay, kDelayMs});
        slowAlone.add(batch({slow}));
        slowFleet.add(batch(devices));
        slow->faults().clear();
        oneAlone.add(batch({devices[0]}));
        uniformFleet.add(batch(devices));
    }
    std::printf(
        "bench_batch: a time-zone batch over %d emulated devices on loopback; every number is "
        "the median of %d rounds (min and max beside)\n",
        kDevices, bench::kRounds);
    std::printf("  baseline: the slow device (%d ms per answer) alone %s\n", kDelayMs,
                bench::Spread(slowAlone, 1e3, "ms").c_str());
    std::printf("  Set to the %dth row, one device slow %s = %.2f x baseline; goal <= 1.2\n",
                kDevices, bench::Spread(slowFleet, 1e3, "ms").c_str(),
                bench::Ratio(slowFleet, slowAlone));
    std::printf("  baseline: one uniform device alone %s\n",
                bench::Spread(oneAlone, 1e3, "ms").c_str());
    std::printf("  Set to the %dth row, all uniform %s = %.2f x one device\n", kDevices,
                bench::Spread(uniformFleet, 1e3, "ms").c_str(),
                bench::Ratio(uniformFleet, oneAlone));

    // The window is destroyed first, then the devices stop, then the private folder goes with
    // whatever settings were written into it.
    window.reset();
    fleet.stop();
    std::filesystem::remove_all(root);
    return 0;
}
