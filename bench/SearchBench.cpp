// Search against emulated fleets: time from the first probe until all N
// devices are reported, and CPU time per device; the baseline is the loopback
// round trip of one probe and its answer (the fastest of a burst). Each round
// takes the baseline and then the figure, so both see the same machine; every
// number printed is the median of its rounds with min and max beside.
#include "findra/FindraSearchEngine.h"

#include "BenchStats.h"
#include "devemu/Fleet.h"
#include "support/Framing.h"
#include "support/LoopbackPeer.h"

#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Devices spread their answers to a group probe over a short time, as real
// ones do, so that the searcher's socket is not flooded in one burst.
devemu::FleetOptions options(int spreadMs = 0) {
    devemu::FleetOptions o;
    o.timings.groupAnswerSpreadMs = spreadMs;
    return o;
}

// One device and a socket that probes it by unicast on loopback.
class ProbeRoundTrip {
public:
    bool start() {
        devemu::DeviceConfig c;
        c.ip = "127.1.250.1";
        c.ip2 = "0.0.0.0";
        devemu::FleetOptions o = options();
        o.multicast = false;
        fleet_ = std::make_unique<devemu::Fleet>(o);
        fleet_->addDevice(c);
        if (!fleet_->start()) return false;
        fd_ = qyn::test::BoundSocket(SOCK_DGRAM);
        to_ = qyn::test::Loopback(fleet_->devices()[0]->dspPort(), c.ip.c_str());
        return true;
    }
    // The fastest of a burst of round trips, seconds; empty when an answer is
    // missing. On a shared machine a round trip that waits for a busy core
    // takes ten times as long, and a burst's median lands on either side of
    // that by chance; the fastest is the cost of the exchange itself.
    std::optional<double> sample(int probes = 100) {
        bench::Samples times;
        std::vector<uint8_t> buf(65536);
        for (int i = 0; i < probes; ++i) {
            const auto p =
                qyn::test::Dsp1Datagram({.type = qyn::test::kDsp1Probe, .requestId = nextId_++});
            const auto t0 = Clock::now();
            ::sendto(fd_.get(), p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&to_),
                     sizeof to_);
            pollfd pf{fd_.get(), POLLIN, 0};
            if (::poll(&pf, 1, 2000) <= 0) return std::nullopt;
            ::recv(fd_.get(), buf.data(), buf.size(), 0);
            times.add(std::chrono::duration<double>(Clock::now() - t0).count());
        }
        return times.min();
    }

private:
    std::unique_ptr<devemu::Fleet> fleet_;
    qyn::UniqueFd fd_;
    sockaddr_in to_{};
    uint32_t nextId_ = 1;
};

struct Found {
    std::mutex lock;
    std::condition_variable cv;
    std::set<std::string> macs;
    static void callback(const char* mac, int event, const char*, void* user) {
        auto* f = static_cast<Found*>(user);
        if (event != 1 || mac == nullptr) return;
        std::lock_guard g(f->lock);
        f->macs.insert(mac);
        f->cv.notify_all();
    }
};

struct SearchRun {
    double took = 0;            // s, first probe to the last device reported
    double cpu = 0;             // s, the process's
    double signatureShare = 0;  // of the search thread's time on received datagrams
    double perCheck = 0;        // s of thread CPU a signature check
};

// One search pass of a fresh library session over the fleet: seconds from the
// first probe until all n devices were reported, the process CPU seconds
// spent meanwhile, and where the search thread's time went. Empty when not
// all were reported.
std::optional<SearchRun> searchAll(devemu::Fleet& fleet, int n) {
    qyn::search::FindraSearchConfig cfg;
    cfg.adapter = "127.0.0.1";
    cfg.localPort = 0;
    cfg.multicastTtl = 0;
    cfg.devicePort = fleet.groupPort();
    cfg.timings.collect = 5000ms;
    cfg.timings.goneTimeout = 600s;
    Found found;
    qyn::search::CFindraSearchEngine engine(cfg);
    if (!engine.Start(&Found::callback, &found, 96)) return std::nullopt;
    const double cpu0 = cpuSeconds();
    const auto t0 = Clock::now();
    engine.Manual();
    std::unique_lock g(found.lock);
    found.cv.wait_for(g, 10s, [&] { return found.macs.size() >= static_cast<size_t>(n); });
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = cpuSeconds() - cpu0;
    if (found.macs.size() < static_cast<size_t>(n)) {
        std::fprintf(stderr, "only %zu of %d devices reported\n", found.macs.size(), n);
        return std::nullopt;
    }
    engine.Quit();  // its counters are complete once its thread ended
    const auto stats = engine.Stats();
    SearchRun run{took, cpu, 0, 0};
    if (stats.handlingNanos > 0) {
        run.signatureShare =
            static_cast<double>(stats.signatureNanos) / static_cast<double>(stats.handlingNanos);
    }
    if (stats.signatureChecks > 0) {
        run.perCheck = static_cast<double>(stats.signatureNanos) / 1e9 /
                       static_cast<double>(stats.signatureChecks);
    }
    return run;
}

}  // namespace

int main() {
    ProbeRoundTrip probe;
    if (!probe.start()) {
        std::fprintf(stderr, "baseline: emulated device did not start\n");
        return 1;
    }
    std::printf(
        "bench_search: every number is the median of %d rounds (min and max beside); each round "
        "takes the baseline, then the figures; ratio = median figure / median baseline\n",
        bench::kRounds);
    // Without a spread, 1000 answers in one burst overflow the searcher's
    // socket buffer; the spread run shows the rate when devices pace them.
    for (auto [n, spread] : {std::pair{100, 0}, std::pair{1000, 0}, std::pair{1000, 1000}}) {
        devemu::Fleet fleet(options(spread));
        for (int i = 0; i < n; ++i) {
            devemu::DeviceConfig base;
            auto c = devemu::Fleet::numbered(i, base, 40000);
            c.ip2 = "0.0.0.0";
            fleet.addDevice(c);
        }
        std::string error;
        if (!fleet.start(&error)) {
            std::fprintf(stderr, "fleet: %s\n", error.c_str());
            return 1;
        }
        bench::Samples rtt, took, cpuPerDevice, share, perCheck;
        for (int r = 0; r < bench::kRounds; ++r) {
            const auto b = probe.sample();
            if (!b) {
                std::fprintf(stderr, "baseline: a probe went unanswered\n");
                return 1;
            }
            rtt.add(*b);
            if (const auto s = searchAll(fleet, n)) {
                took.add(s->took);
                cpuPerDevice.add(s->cpu / n);
                share.add(s->signatureShare);
                perCheck.add(s->perCheck);
            }
        }
        if (took.empty()) {
            std::fprintf(stderr, "search N=%d: no round reported every device\n", n);
            return 1;
        }
        std::printf("search N=%d, answers spread over %d ms\n", n, spread);
        std::printf("  baseline: probe round trip on loopback, fastest of 100 in a round, %s\n",
                    bench::Spread(rtt, 1e6, "us").c_str());
        std::printf("  all reported after %s = %.1f x baseline; goal: none stated\n",
                    bench::Spread(took, 1e3, "ms").c_str(), bench::Ratio(took, rtt));
        std::printf("  CPU per device %s = %.2f x baseline; goal: none stated\n",
                    bench::Spread(cpuPerDevice, 1e6, "us").c_str(),
                    bench::Ratio(cpuPerDevice, rtt));
        // Every ANSWER's Ed25519 check is most of what the search thread
        // does with it: two answers a device and pass (one per PROBE).
        std::printf(
            "  signature checks: %s of the search thread's time on datagrams, %s each = %.2f x "
            "baseline; goal: none stated\n",
            bench::Spread(share, 100, "%").c_str(), bench::Spread(perCheck, 1e6, "us").c_str(),
            bench::Ratio(perCheck, rtt));
    }
    return 0;
}
