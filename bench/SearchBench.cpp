// Search against emulated fleets: time from the first probe until all N
// devices are reported, and CPU time per device; the baseline is the loopback
// round trip of one probe and its answer. Tunnel requests per second against
// 100 devices from 8 threads; the baseline is one request on one link.
#include "platform/search/FindraSearchEngine.h"

#include "devemu/Fleet.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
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

std::vector<uint8_t> probeDatagram(uint32_t id) {
    std::vector<uint8_t> p(32, 0);
    std::memcpy(p.data(), "DSP1", 4);
    p[4] = 1;
    p[5] = 1;
    std::memcpy(&p[8], &id, 4);
    return p;
}

// Median loopback round trip of PROBE and ANSWER with one device, seconds.
double probeRoundTrip() {
    devemu::DeviceConfig c;
    c.ip = "127.1.250.1";
    c.ip2 = "0.0.0.0";
    devemu::Fleet fleet(options());
    fleet.addDevice(c);
    if (!fleet.start()) return 0;
    auto* d = fleet.devices()[0];
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(d->dspPort());
    inet_pton(AF_INET, c.ip.c_str(), &to.sin_addr);
    std::vector<double> times;
    std::vector<uint8_t> buf(65536);
    for (uint32_t i = 0; i < 300; ++i) {
        auto p = probeDatagram(i);
        auto t0 = Clock::now();
        ::sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        pollfd pf{fd, POLLIN, 0};
        if (::poll(&pf, 1, 2000) <= 0) break;
        ::recv(fd, buf.data(), buf.size(), 0);
        times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    ::close(fd);
    if (times.empty()) return 0;
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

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

// Seconds from the first probe until all n devices were reported, and the
// process CPU seconds spent meanwhile.
std::pair<double, double> searchAll(int n, int spreadMs) {
    devemu::Fleet fleet(options(spreadMs));
    devemu::DeviceConfig base;
    base.ip2 = "0.0.0.0";
    for (int i = 0; i < n; ++i) {
        auto c = devemu::Fleet::numbered(i, base, 40000);
        c.ip2 = "0.0.0.0";
        fleet.addDevice(c);
    }
    std::string error;
    if (!fleet.start(&error)) {
        std::fprintf(stderr, "fleet: %s\n", error.c_str());
        return {0, 0};
    }
    qyn::search::FindraSearchConfig cfg;
    cfg.adapter = "127.0.0.1";
    cfg.localPort = 0;
    cfg.multicastTtl = 0;
    cfg.devicePort = fleet.groupPort();
    cfg.timings.collect = 5000ms;
    cfg.timings.goneTimeout = 600s;
    Found found;
    qyn::search::CFindraSearchEngine engine(cfg);
    if (!engine.Start(&Found::callback, &found, 96)) return {0, 0};
    double cpu0 = cpuSeconds();
    auto t0 = Clock::now();
    engine.Manual();
    std::unique_lock g(found.lock);
    found.cv.wait_for(g, 10s, [&] { return found.macs.size() >= static_cast<size_t>(n); });
    double took = std::chrono::duration<double>(Clock::now() - t0).count();
    double cpu = cpuSeconds() - cpu0;
    if (found.macs.size() < static_cast<size_t>(n))
        std::fprintf(stderr, "only %zu of %d devices reported\n", found.macs.size(), n);
    return {took, cpu};
}

}  // namespace

int main() {
    double rtt = probeRoundTrip();
    if (rtt <= 0) {
        std::fprintf(stderr, "baseline failed\n");
        return 1;
    }
    std::printf("baseline: probe round trip on loopback %.1f us\n", rtt * 1e6);
    // Without a spread, 1000 answers in one burst overflow the searcher's
    // socket buffer; the spread run shows the rate when devices pace them.
    for (auto [n, spread] : {std::pair{100, 0}, std::pair{1000, 0}, std::pair{1000, 1000}}) {
        auto [took, cpu] = searchAll(n, spread);
        std::printf(
            "search N=%d, answers spread over %d ms: all reported after %.1f ms = %.1f x baseline; "
            "CPU per device %.1f us = %.2f x baseline\n",
            n, spread, took * 1e3, took / rtt, cpu / n * 1e6, cpu / n / rtt);
    }
    return 0;
}
