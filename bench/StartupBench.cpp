// The tool's real start-up and shut-down (qyn::toolMain, its window and the
// search against 100 emulated devices on loopback) in child processes of this
// binary; the baseline is a bare QApplication showing an empty QDialog, run
// from the same binary in the same environment. Each round runs the baseline
// and then the tool, each with fresh XDG folders and a current folder whose
// program settings file keeps the search on loopback.
//   start-up:  spawn -> the window is first shown (the child says when)
//   shut-down: the window is closed (the child says when) -> reaped; the tool
//              closes once its search has found every device
//   peak RSS:  the child's ru_maxrss from wait4
//   bench_startup [--steps] [rounds]   (default 15)
// With --steps it also prints the time lines of the tool and of the bare
// dialog: the median time each step took (from the step before, the first
// from the spawn and the first after the close from the close). The first
// step of each, the process's start and the loading of its libraries, is
// the same binary's in both.
#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchStats.h"
#include "app/startup/ToolMain.h"
#include "devemu/Fleet.h"
#include "support/AppChild.h"
#include "support/ChildProcess.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kDevices = 100;
constexpr const char* kChildFlag = "--startup-child";

// steady_clock is CLOCK_MONOTONIC, one clock for every process of the
// machine: the child stamps its moments, the parent subtracts.
long long nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

void say(const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

void stamp(const char* what) {
    say(std::string(what) + " " + std::to_string(nowNs()));
}

// ---- children -------------------------------------------------------------

int runTool(char** argv, int devices) {
    qyn::ToolHooks hooks;
    hooks.showError = [](const QString&, const QString& text) {
        say("error " + text.toStdString());
    };
    const auto counter = qyn::test::closeWhenFound(
        hooks, static_cast<std::size_t>(devices), [] { stamp("shown"); }, [] { stamp("closing"); });
    hooks.step = [](const char* name) { stamp((std::string("step ") + name).c_str()); };
    // The process's start and the loading of its libraries, before toolMain.
    stamp("step process start, libraries");
    int argc = 1;  // the tool takes no options
    return qyn::toolMain(argc, argv, std::move(hooks));
}

int runBare(char** argv) {
    // Its steps only mark the moments: each is as long as it is in the tool.
    stamp("step process start, libraries");
    int argc = 1;
    QApplication app(argc, argv);
    stamp("step application");
    QDialog dialog;
    dialog.show();
    stamp("step dialog shown");
    stamp("shown");
    QTimer::singleShot(0, &dialog, [&dialog] {
        stamp("closing");
        dialog.close();
    });
    const int rc = QApplication::exec();
    stamp("step event loop left");
    return rc;
}

int runChild(int argc, char** argv) {
    const std::string mode = argc > 2 ? argv[2] : "";
    int rc = 2;
    if (mode == "bare") {
        rc = runBare(argv);
    } else if (mode == "tool" && argc > 3) {
        rc = runTool(argv, std::atoi(argv[3]));
    } else {
        say("unknown mode " + mode);
    }
    say("exit " + std::to_string(rc));
    return rc;
}

// ---- parent ---------------------------------------------------------------

// VmHWM of this process, in KiB.
long ownPeakKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

struct Run {
    bool ok = false;
    double startupMs = 0;
    double shutdownMs = 0;
    double peakMiB = 0;
    double openMs = 0;  // shown -> closing: for the tool, the search finding every device
    // Each step's name and its length: from the step before it, the first
    // from the spawn and the first after the close from the close.
    std::vector<std::pair<std::string, double>> steps;
};

long long stampOf(const std::string& line) {
    const std::size_t sp = line.rfind(' ');
    return sp == std::string::npos ? 0 : std::atoll(line.c_str() + sp + 1);
}

void addSteps(Run& r, const std::vector<std::string>& lines, long long spawned, long long closing,
              long long reaped) {
    long long before = spawned;
    bool closed = false;
    for (const std::string& l : lines) {
        if (l.rfind("step ", 0) != 0) continue;
        const long long at = stampOf(l);
        if (!closed && at >= closing) {
            closed = true;
            before = closing;
        }
        r.steps.emplace_back(l.substr(5, l.rfind(' ') - 5), static_cast<double>(at - before) / 1e6);
        before = at;
    }
    r.steps.emplace_back("process end", static_cast<double>(reaped - before) / 1e6);
}

Run runOnce(const std::string& self, const fs::path& root, const std::vector<std::string>& args,
            std::uint16_t groupPort) {
    Run r;
    fs::remove_all(root);
    fs::path cwd;
    auto env = qyn::test::appChildEnv(root, fs::path(self).filename().string(), cwd,
                                      "DevicePort=" + std::to_string(groupPort) + "\n");
    qyn::test::ChildProcess child;
    const long long spawned = nowNs();
    if (!child.start(self, args, env, cwd.string())) {
        std::fprintf(stderr, "cannot start %s\n", self.c_str());
        return r;
    }
    std::string shown, closing;
    const bool said =
        child.waitForLine("shown ", &shown) && child.waitForLine("closing ", &closing);
    const auto& lines = child.readAll();
    rusage usage{};
    child.wait(&usage);
    const long long reaped = nowNs();
    const int code = child.exitCode();
    if (!said || code != 0) {
        std::fprintf(stderr, "%s %s: exit %d\n", args[1].c_str(), args[2].c_str(), code);
        for (const std::string& l : lines) std::fprintf(stderr, "  %s\n", l.c_str());
        return r;
    }
    r.ok = true;
    r.startupMs = static_cast<double>(stampOf(shown) - spawned) / 1e6;
    r.shutdownMs = static_cast<double>(reaped - stampOf(closing)) / 1e6;
    r.openMs = static_cast<double>(stampOf(closing) - stampOf(shown)) / 1e6;
    r.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    addSteps(r, lines, spawned, stampOf(closing), reaped);
    fs::remove_all(root);
    return r;
}

struct Figures {
    bench::Samples startup, shutdown, peak, open;
    std::vector<std::string> order;
    std::map<std::string, bench::Samples> steps;
    void add(const Run& r) {
        for (const auto& [name, ms] : r.steps) {
            if (!steps.count(name)) order.push_back(name);
            steps[name].add(ms);
        }
        open.add(r.openMs);
        startup.add(r.startupMs);
        shutdown.add(r.shutdownMs);
        peak.add(r.peakMiB);
    }
};

void printLine(const char* what, const bench::Samples& tool, const bench::Samples& bare,
               const char* unit, double goal) {
    const double ratio = bench::Ratio(tool, bare);
    std::printf("  %-10s tool %s\n", what, bench::Spread(tool, 1, unit).c_str());
    std::printf("  %-10s bare %s\n", "", bench::Spread(bare, 1, unit).c_str());
    std::printf("  %-10s %.2fx (goal <= %.1fx)%s\n", "", ratio, goal,
                ratio <= goal ? "" : "  MISSED");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], kChildFlag) == 0) return runChild(argc, argv);

    const bool showSteps = argc > 1 && std::strcmp(argv[1], "--steps") == 0;
    if (showSteps) {
        --argc;
        ++argv;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : bench::kRounds;
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const fs::path root =
        fs::temp_directory_path() / ("qyn_bench_startup_" + std::to_string(::getpid()));

    devemu::Fleet fleet;
    // Addresses spread by process, so that a test run beside does not share them.
    const int spread = static_cast<int>((::getpid() % 200) * 256);
    for (int i = 0; i < kDevices; ++i) fleet.addDevice(devemu::Fleet::numbered(i, {}, spread));
    std::string error;
    if (!fleet.start(&error)) {
        std::fprintf(stderr, "fleet: %s\n", error.c_str());
        return 1;
    }

    const std::vector<std::string> bare = {self, kChildFlag, "bare"};
    const std::vector<std::string> tool = {self, kChildFlag, "tool", std::to_string(kDevices)};
    // One unmeasured run of each brings the libraries into the page cache.
    runOnce(self, root / "warm", bare, fleet.groupPort());
    runOnce(self, root / "warm", tool, fleet.groupPort());

    Figures bareFigures, toolFigures;
    for (int r = 0; r < rounds; ++r) {
        const Run b = runOnce(self, root / "bare", bare, fleet.groupPort());
        const Run t = runOnce(self, root / "tool", tool, fleet.groupPort());
        if (!b.ok || !t.ok) {
            std::fprintf(stderr, "round %d failed\n", r + 1);
            continue;
        }
        bareFigures.add(b);
        toolFigures.add(t);
    }
    fleet.stop();
    std::error_code ec;
    fs::remove_all(root, ec);
    if (toolFigures.startup.empty()) return 1;

    std::printf(
        "start-up and shut-down of the tool, %d emulated devices on loopback, "
        "against a bare QApplication with an empty QDialog\n",
        kDevices);
    printLine("start-up", toolFigures.startup, bareFigures.startup, "ms", 2.0);
    printLine("shut-down", toolFigures.shutdown, bareFigures.shutdown, "ms", 1.5);
    printLine("peak RSS", toolFigures.peak, bareFigures.peak, "MiB", 1.5);
    std::printf("  shown until all %d devices were found: %s\n", kDevices,
                bench::Spread(toolFigures.open, 1, "ms").c_str());
    if (showSteps) {
        for (const auto& [who, figures] :
             {std::pair{"tool", &toolFigures}, {"bare", &bareFigures}}) {
            std::printf("  the %s's time line, median ms of each step:\n", who);
            for (const std::string& name : figures->order)
                std::printf("    %-45s %s\n", name.c_str(),
                            bench::Spread(figures->steps[name], 1, "ms", "%.2f").c_str());
        }
    }
    // A spawned child's ru_maxrss starts from the spawner's high-water mark:
    // only a bench that stays below the baseline's peak leaves it true.
    const double ownMiB = static_cast<double>(ownPeakKiB()) / 1024.0;
    std::printf(
        "  this process's own peak: %.1f MiB%s\n", ownMiB,
        ownMiB >= bareFigures.peak.min() ? ", at or above the bare child's: RSS figures void" : "");
    return 0;
}
