// Tunnel requests per second against 100 emulated devices from 8 threads,
// each thread with its own logged-in link per device. The baseline is the
// rate of one thread on one link in the same run.
#include "devemu/Fleet.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

void put32(Bytes& b, size_t off, uint32_t v) {
    std::memcpy(&b[off], &v, 4);
}
uint32_t get32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// A plain-mode link: greeting, log-in, then tunnel reads one at a time.
class Link {
public:
    bool open(const std::string& ip, uint16_t port, const std::string& password) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
        Bytes g;
        if (!read(64, g)) return false;
        Bytes login(116, 0);
        std::memcpy(&login[4], "admin", 5);
        std::memcpy(&login[36], password.data(), password.size());
        send(0x101, login);
        uint32_t cmd = 0;
        return next(cmd) && cmd == 0x1000101;
    }
    bool request(const std::string& api) {
        Bytes p(64, 0);
        std::memcpy(p.data(), api.data(), api.size());
        p.insert(p.end(), api.begin(), api.end());
        p.resize(p.size() + api.size(), 0);
        send(0x411, p);
        uint32_t cmd = 0;
        while (next(cmd))
            if (cmd == 0x100040F) return true;
        return false;
    }
    ~Link() {
        if (m_fd >= 0) ::close(m_fd);
    }

private:
    void send(uint32_t cmd, const Bytes& payload) {
        Bytes f(24 + payload.size(), 0);
        std::memcpy(f.data(), "1111", 4);
        put32(f, 4, static_cast<uint32_t>(16 + payload.size()));
        put32(f, 8, cmd);
        put32(f, 20, static_cast<uint32_t>(payload.size()));
        std::memcpy(&f[24], payload.data(), payload.size());
        ::send(m_fd, f.data(), f.size(), MSG_NOSIGNAL);
    }
    bool read(size_t n, Bytes& out) {
        out.resize(n);
        size_t got = 0;
        while (got < n) {
            ssize_t r = ::recv(m_fd, out.data() + got, n - got, 0);
            if (r <= 0) return false;
            got += static_cast<size_t>(r);
        }
        return true;
    }
    bool next(uint32_t& cmd) {
        for (;;) {
            Bytes h;
            if (!read(8, h)) return false;
            uint32_t len = get32(&h[4]);
            if (len == 0) continue;
            if (len > (16u << 20)) return false;
            if (!read(len, m_body)) return false;
            cmd = get32(m_body.data());
            return true;
        }
    }
    int m_fd = -1;
    Bytes m_body;
};

double rate(devemu::Fleet& fleet, int threads, int devices, std::chrono::milliseconds span) {
    std::atomic<long> done{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    auto all = fleet.devices();
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            std::vector<std::unique_ptr<Link>> links;
            for (int i = 0; i < devices; ++i) {
                auto* d = all[static_cast<size_t>(i)];
                auto l = std::make_unique<Link>();
                if (l->open(d->config().ip, d->dataPort(), d->config().password))
                    links.push_back(std::move(l));
            }
            size_t k = static_cast<size_t>(t);
            while (!stop.load() && !links.empty()) {
                if (links[k % links.size()]->request("GetVideoStreamConfig")) ++done;
                ++k;
            }
        });
    }
    auto t0 = Clock::now();
    std::this_thread::sleep_for(span);
    stop = true;
    for (auto& w : workers) w.join();
    return static_cast<double>(done.load()) /
           std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main() {
    devemu::FleetOptions o;
    o.multicast = false;
    devemu::Fleet fleet(o);
    devemu::DeviceConfig base;
    for (int i = 0; i < 100; ++i) {
        auto c = devemu::Fleet::numbered(i, base, 50000);
        c.ip2 = "0.0.0.0";
        fleet.addDevice(c);
    }
    std::string error;
    if (!fleet.start(&error)) {
        std::fprintf(stderr, "fleet: %s\n", error.c_str());
        return 1;
    }
    double base1 = rate(fleet, 1, 1, std::chrono::milliseconds(2000));
    std::printf("baseline: one thread, one link: %.0f tunnel requests/s\n", base1);
    double r = rate(fleet, 8, 100, std::chrono::milliseconds(3000));
    std::printf("8 threads x 100 devices: %.0f tunnel requests/s = %.2f x baseline\n", r,
                r / base1);
    return 0;
}
