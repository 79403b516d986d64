// A batch firmware upgrade of 64 healthy emulated devices with an 8 MiB
// package, on the whole road (search on loopback, the window's stand-in, the
// upgrade manager) with the product's upgrade timings and settings. The
// devices restart D = 1 s after the last block and stay down R = 12 s, past
// the 10 s of silence the offline wait asks for. With 32 tasks at once the
// batch runs in two waves, each at least 100 blocks x 100 ms + D + R: that
// floor, and twice the time of one device upgraded alone in the same round,
// are the baselines. Every figure is the median of its rounds.
//   bench_upgrade [rounds]   (default 3; each round takes about a minute)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <QString>

#include "BenchStats.h"
#include "devemu/Fleet.h"
#include "device/search/FindraManage.h"
#include "findra/FindraSearchEngine.h"
#include "foundation/settings/IniFile.h"
#include "log/Log.h"
#include "services/UpgradeManager.h"
#include "support/UpgradeWindowStandIn.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kDevices = 64;
constexpr int kAtOnce = 32;
constexpr std::size_t kPackageSize = 8u << 20;
constexpr int kRebootDelayMs = 1000;  // D
constexpr int kDownMs = 12000;        // R
constexpr double kFloorSeconds = 2 * (100 * 0.1 + kRebootDelayMs / 1000.0 + kDownMs / 1000.0);
constexpr std::uint32_t kProductType = 0x1001;  // the emulator's greeting
constexpr int kSearchIntervalSec = 1;

// A software package: payload, then the 64-byte trailer the checks read.
std::vector<char> Package() {
    std::vector<char> p(kPackageSize - 64);
    std::mt19937 rng(7);
    for (char& c : p) c = static_cast<char>(rng());
    p[0] = 0x55;  // neither gzip nor the magic
    auto le32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) p.push_back(static_cast<char>(v >> (8 * i)));
    };
    le32(0x64616568);
    le32(2);
    le32(kProductType);
    p.resize(kPackageSize, 0);
    return p;
}

// Final results, the time of the last, and the most tasks under way at once
// (from a task's first attempt to its final result).
class Listener : public UpgradeListener {
public:
    void onAttempt(const std::string& mac) override {
        std::lock_guard guard(lock_);
        if (started_.insert(mac).second) peak_ = std::max(peak_, ++active_);
    }
    void onFinished(const std::string& mac, std::int32_t state) override {
        {
            std::lock_guard guard(lock_);
            if (started_.count(mac) != 0) --active_;
            ++finished_;
            if (state != UPGRADE_STATE_SUCCESS) ++failed_;
            last_ = Clock::now();
        }
        changed_.notify_all();
    }
    bool wait(int count, std::chrono::seconds limit) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, limit, [&] { return finished_ >= count; });
    }
    Clock::time_point last() {
        std::lock_guard guard(lock_);
        return last_;
    }
    int peak() {
        std::lock_guard guard(lock_);
        return peak_;
    }
    int failed() {
        std::lock_guard guard(lock_);
        return failed_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::set<std::string> started_;
    int active_ = 0;
    int peak_ = 0;
    int finished_ = 0;
    int failed_ = 0;
    Clock::time_point last_{};
};

// One batch: a fresh fleet of n devices, found by the search, upgraded by a
// fresh manager. Seconds from start to the last final result; 0 on failure.
double Batch(int n, const std::string& packagePath, int& peak) {
    devemu::FleetOptions o;
    o.timings.rebootDownMs = kDownMs;
    o.timings.upgradeRebootDelayMs = kRebootDelayMs;
    devemu::Fleet fleet(o);
    // Addresses spread by process, so that a test run beside does not share them.
    const int spread = static_cast<int>((::getpid() % 200) * 256);
    std::vector<std::string> macs;
    for (int i = 0; i < n; ++i)
        macs.push_back(fleet.addDevice(devemu::Fleet::numbered(i, {}, spread)).mac());
    std::string error;
    if (!fleet.start(&error)) {
        std::fprintf(stderr, "fleet: %s\n", error.c_str());
        return 0;
    }

    UpgradeManager manager;  // the product's timings
    Listener listener;
    manager.addListener(&listener);
    FindraManageHooks hooks;
    hooks.readInterval = [] { return kSearchIntervalSec; };
    hooks.writeInterval = [](int) {};
    CFindraManage search(hooks);
    double seconds = 0;
    {
        qyn::test::UpgradeWindowStandIn standIn(search, manager);
        qyn::search::FindraSearchConfig c;  // the product's pass timings
        c.adapter = "127.0.0.1";            // the group on the loopback interface only
        c.localPort = 0;
        c.multicastTtl = 0;
        c.devicePort = fleet.groupPort();
        qyn::search::SetSearchConfigOverride(&c);
        const bool searching = search.Init();
        qyn::search::SetSearchConfigOverride(nullptr);
        if (!searching) std::fprintf(stderr, "the search library did not start\n");
        search.StartAutoSearch(kSearchIntervalSec);
        bool found = searching;
        for (const std::string& mac : macs) {
            found = found && standIn.waitFor(
                                 mac, [](const auto& s) { return s.found >= 1; }, 30s);
        }
        if (!found) {
            std::fprintf(stderr, "not every device was found\n");
        } else {
            int added = 0;
            standIn.onGui([&] {
                for (const std::string& mac : macs)
                    added += manager.addTask(search.GetDeviceInfoByMac(mac.c_str()), "admin",
                                             "Admin12345", 0, 0);
            });
            Clock::time_point t0{};
            int started = -1;
            standIn.onGui([&] {
                t0 = Clock::now();
                started = manager.start(QString::fromStdString(packagePath));
            });
            if (added != n || started != 0) {
                std::fprintf(stderr, "%d of %d tasks added, the start gave %d\n", added, n,
                             started);
            } else if (!listener.wait(n, 600s)) {
                std::fprintf(stderr, "the batch did not finish\n");
            } else if (listener.failed() != 0) {
                std::fprintf(stderr, "%d of %d devices failed\n", listener.failed(), n);
            } else {
                seconds = std::chrono::duration<double>(listener.last() - t0).count();
            }
        }
        search.Quit();
    }
    manager.removeListener(&listener);
    manager.stop();
    peak = listener.peak();
    fleet.stop();
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const auto dir = std::filesystem::temp_directory_path() /
                     ("qyn_bench_upgrade_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    GetLogInstance()->SetLogFolder((dir / "log").string());
    const std::string path = (dir / "firmware.bin").string();
    {
        const auto package = Package();
        std::ofstream out(path, std::ios::binary);
        out.write(package.data(), static_cast<std::streamsize>(package.size()));
    }
    const std::filesystem::path settings(GetAppIni().Path());
    if (std::filesystem::exists(settings)) {
        std::printf("note: settings from %s\n", settings.string().c_str());
    }

    bench::Samples alone, batch;
    int worstPeak = 0;
    for (int r = 0; r < rounds; ++r) {
        int peak = 0;
        const double one = Batch(1, path, peak);
        const double all = Batch(kDevices, path, peak);
        worstPeak = std::max(worstPeak, peak);
        if (one <= 0 || all <= 0) {
            std::fprintf(stderr, "round %d failed\n", r + 1);
            continue;
        }
        alone.add(one);
        batch.add(all);
        std::printf("round %d: one device %.1f s, %d devices %.1f s, at once %d\n", r + 1, one,
                    kDevices, all, peak);
        std::fflush(stdout);
    }
    std::error_code ec;
    GetLogInstance()->SetLogFolder("");
    std::filesystem::remove_all(dir, ec);
    if (batch.empty()) return 1;

    bench::Samples floor;
    floor.add(kFloorSeconds);
    bench::Samples twiceAlone;
    twiceAlone.add(2 * alone.median());
    std::printf("upgrade of %d devices, %zu MiB package, D %d ms, R %d ms, search every %d s\n",
                kDevices, kPackageSize >> 20, kRebootDelayMs, kDownMs, kSearchIntervalSec);
    std::printf("  one device alone: %s\n", bench::Spread(alone, 1, "s").c_str());
    std::printf("  %d devices:       %s\n", kDevices, bench::Spread(batch, 1, "s").c_str());
    std::printf("  over the floor of %.0f s: %.2fx (goal <= 1.10x)\n", kFloorSeconds,
                bench::Ratio(batch, floor));
    std::printf("  over twice one device alone: %.2fx\n", bench::Ratio(batch, twiceAlone));
    std::printf("  most at once: %d (goal %d, never more)\n", worstPeak, kAtOnce);
    return worstPeak > kAtOnce ? 1 : 0;
}
