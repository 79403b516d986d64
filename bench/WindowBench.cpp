// The main window offscreen against 1000 emulated devices served by a child
// process (this program started again as the fleet), the device-time column
// shown so that every background read runs. Per round: the time from
// slot_refresh until the 1000th row, as a ratio to the search's pass window
// (probe gap + collect, the baseline: the time one pass takes by design);
// the longest gap of a 5 ms GUI heartbeat while the rows arrive and the
// background reads run, as a ratio to its longest gap in a second of the
// same window idle just before (the baseline: what the machine itself
// adds), with the GUI thread's own CPU time within that longest gap beside
// (what a quiet machine would show), split into the window's repaints and
// the posted calls (search events, read results) that ran in it; the GUI
// thread's CPU time of one window repaint while rows arrive; and, after the
// rounds, the peak resident size.
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchEvents.h"
#include "BenchHome.h"
#include "BenchStats.h"
#include "app/window/Velmora_Tool.h"
#include "devemu/Fleet.h"
#include "device/search/FindraManage.h"
#include "e2e/app/LoopbackWindowHooks.h"
#include "findra/FindraSearchEngine.h"
#include "foundation/settings/IniFile.h"

namespace {

using qynbench::processUntil;

using namespace std::chrono_literals;

constexpr int kDevices = 1000;
constexpr int kRounds = 5;  // each round is a whole search and its reads
constexpr int kAddressBase = 52000;

// The child: the fleet, answers spread as real devices spread them; prints
// its group port and serves until its input closes.
int serveFleet() {
    devemu::FleetOptions o;
    o.timings.groupAnswerSpreadMs = 1000;
    devemu::Fleet fleet(o);
    for (int i = 0; i < kDevices; ++i) {
        devemu::DeviceConfig base;
        base.password = "907318";  // the window's default: the reads succeed
        fleet.addDevice(devemu::Fleet::numbered(i, base, kAddressBase));
    }
    std::string error;
    if (!fleet.start(&error)) {
        std::fprintf(stderr, "fleet: %s\n", error.c_str());
        return 1;
    }
    std::printf("port %u\n", fleet.groupPort());
    std::fflush(stdout);
    char buf[64];
    while (::read(0, buf, sizeof buf) > 0) {
    }
    fleet.stop();
    return 0;
}

// The calling thread's CPU time in nanoseconds.
qint64 threadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<qint64>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The GUI thread's events timed by kind while a round runs: each window
// repaint, and the CPU the repaints and the posted calls took since the
// heartbeat's last tick.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_ > 0 || !measuring) {
            ++depth_;
            const bool r = QApplication::notify(receiver, event);
            --depth_;
            return r;
        }
        const QEvent::Type type = event->type();
        ++depth_;
        const qint64 c0 = threadCpuNs();
        const bool r = QApplication::notify(receiver, event);
        const qint64 cpu = threadCpuNs() - c0;
        --depth_;
        if (type == QEvent::UpdateRequest) {
            repaints.push_back(static_cast<double>(cpu) / 1e9);
            sinceBeatRepaint += cpu;
        } else if (type == QEvent::MetaCall) {
            sinceBeatPosted += cpu;
        }
        return r;
    }
    bool measuring = false;
    std::vector<double> repaints;  // s
    qint64 sinceBeatRepaint = 0, sinceBeatPosted = 0;

private:
    int depth_ = 0;
};

long peakRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--fleet-child") return serveFleet();

    // A private settings folder: the column and window settings written here
    // stay out of the user's.
    const std::filesystem::path root = qynbench::usePrivateHome();
    if (root.empty()) return 1;
    TimedApplication app(argc, argv);

    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--fleet-child")});
    if (!child.waitForStarted() || !child.waitForReadyRead(60000)) {
        std::fprintf(stderr, "the fleet did not start\n");
        return 1;
    }
    const QByteArray line = child.readLine().trimmed();
    const int groupPort = line.startsWith("port ") ? line.mid(5).toInt() : 0;
    if (groupPort <= 0) {
        std::fprintf(stderr, "the fleet printed no port: %s\n", line.constData());
        return 1;
    }

    if (!GetUserIni().SetBool(L"visible", true, L"LIST_COLUMN_13")) {
        std::fprintf(stderr, "the column setting was not written\n");
        return 1;
    }

    qyn::search::FindraSearchConfig cfg;
    cfg.adapter = "127.0.0.1";  // the group on the loopback interface only
    cfg.localPort = 0;
    cfg.multicastTtl = 0;
    cfg.devicePort = static_cast<uint16_t>(groupPort);
    cfg.timings.goneTimeout = 600s;
    const double passWindow =
        std::chrono::duration<double>(cfg.timings.probeGap + cfg.timings.collect).count();

    FindraManageHooks mh;
    mh.readInterval = [] { return 0; };
    mh.writeInterval = [](int) {};
    auto manager = std::make_unique<CFindraManage>(mh);
    CFindraManage* m = manager.get();
    qyn::WindowHooks h =
        apptest::searchHooksOn(m, std::make_shared<qyn::search::FindraSearchConfig>(cfg));
    h.autoSearchTime = [] { return 0; };
    apptest::idleUpgradeHooks(h);

    auto window = std::make_unique<Velmora_Tool>(h);
    window->show();

    // The heartbeat: the longest time between two 5 ms ticks, and the GUI
    // thread's CPU time within it.
    QElapsedTimer beat;
    qint64 lastBeat = 0, longestGap = 0, lastCpu = 0, longestGapCpu = 0;
    qint64 longestGapRepaint = 0, longestGapPosted = 0;
    QTimer heart;
    heart.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heart, &QTimer::timeout, [&] {
        const qint64 now = beat.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        if (lastBeat != 0 && now - lastBeat > longestGap) {
            longestGap = now - lastBeat;
            longestGapCpu = cpu - lastCpu;
            longestGapRepaint = app.sinceBeatRepaint;
            longestGapPosted = app.sinceBeatPosted;
        }
        app.sinceBeatRepaint = 0;
        app.sinceBeatPosted = 0;
        lastBeat = now;
        lastCpu = cpu;
    });
    auto startHeart = [&] {
        beat.start();
        lastBeat = 0;
        longestGap = 0;
        longestGapCpu = 0;
        longestGapRepaint = 0;
        longestGapPosted = 0;
        heart.start(5);
    };

    bench::Samples arrival, baseline, gaps, gapCpu, idleGaps, gapRepaint, gapPosted, repaintMedian,
        repaintMax;
    for (int r = 0; r < kRounds; ++r) {
        startHeart();
        processUntil([] { return false; }, 1s);
        heart.stop();
        idleGaps.add(static_cast<double>(longestGap) / 1e9);

        startHeart();
        app.repaints.clear();
        app.measuring = true;
        QElapsedTimer t;
        t.start();
        window->slot_refresh();
        if (!processUntil([&] { return window->totalRows() >= kDevices; }, 30s)) {
            std::fprintf(stderr, "round %d: only %d rows\n", r, window->totalRows());
            return 1;
        }
        arrival.add(static_cast<double>(t.nsecsElapsed()) / 1e9);
        baseline.add(passWindow);
        // The background reads: the names of the new rows and at least one
        // device-time round over every camera.
        processUntil([] { return false; }, 7s);
        heart.stop();
        app.measuring = false;
        gaps.add(static_cast<double>(longestGap) / 1e9);
        gapCpu.add(static_cast<double>(longestGapCpu) / 1e9);
        gapRepaint.add(static_cast<double>(longestGapRepaint) / 1e9);
        gapPosted.add(static_cast<double>(longestGapPosted) / 1e9);
        bench::Samples each;
        for (double v : app.repaints) each.add(v);
        repaintMedian.add(each.median());
        repaintMax.add(each.max());
    }
    const long rssKb = peakRssKb();

    std::printf(
        "bench_window: %d devices from a child process, column 13 shown; every number "
        "is the median of %d rounds (min and max beside)\n",
        kDevices, kRounds);
    std::printf("  baseline: the pass window (probe gap + collect) %s\n",
                bench::Spread(baseline, 1e3, "ms").c_str());
    std::printf("  slot_refresh to the %dth row %s = %.2f x baseline; goal <= 1.2\n", kDevices,
                bench::Spread(arrival, 1e3, "ms").c_str(), bench::Ratio(arrival, baseline));
    std::printf("  baseline: longest gap of a 5 ms GUI heartbeat in 1 s idle %s\n",
                bench::Spread(idleGaps, 1e3, "ms").c_str());
    std::printf(
        "  longest gap of a 5 ms GUI heartbeat during arrival and reads %s = %.2f x baseline; "
        "goal < 20 ms (on a quiet machine)\n",
        bench::Spread(gaps, 1e3, "ms").c_str(), bench::Ratio(gaps, idleGaps));
    std::printf("    the GUI thread's CPU time within it %s; goal < 20 ms\n",
                bench::Spread(gapCpu, 1e3, "ms").c_str());
    std::printf("      of it the window's repaints %s and the posted calls %s\n",
                bench::Spread(gapRepaint, 1e3, "ms").c_str(),
                bench::Spread(gapPosted, 1e3, "ms").c_str());
    std::printf(
        "  the GUI thread's CPU time of one window repaint while rows arrive and are read: "
        "median %s, longest %s\n",
        bench::Spread(repaintMedian, 1e3, "ms").c_str(),
        bench::Spread(repaintMax, 1e3, "ms").c_str());
    std::printf("  peak RSS with %d rows %.1f MB; goal < 150 MB\n", kDevices, rssKb / 1024.0);

    window.reset();
    manager.reset();
    child.closeWriteChannel();
    child.waitForFinished(30000);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
