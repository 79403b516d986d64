// API tunnel requests per second against 100 emulated devices. The baseline
// is a raw client (framing from the byte tables, one request at a time) on
// one link from one thread. The figures: the raw client from 8 threads, each
// with its own logged-in link per device; the project's client CNetDVSDevice
// on one link; and CNetDVSDevice from 8 threads with a connection per device
// each. All are measured in this one run, each as the median of rounds of
// short windows.
#include "device/link/NetDVSDevice.h"

#include "BenchStats.h"
#include "devemu/Fleet.h"
#include "support/Framing.h"
#include "support/LoopbackPeer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = qyn::test::Bytes;
using namespace std::chrono_literals;

constexpr const char* kApi = "GetVideoStreamConfig";

// The raw client: plain-mode greeting, log-in, then tunnel reads one at a time.
class RawLink {
public:
    bool open(const devemu::EmulatedDevice& d) {
        fd_ = qyn::test::ConnectTcp(d.config().ip.c_str(), d.dataPort(), true);
        Bytes greeting(qyn::test::kGreetingSize);
        if (!fd_ || !read(greeting)) return false;
        Bytes login(116, 0);  // user name and password in 32-byte fields
        const std::string& password = d.config().password;
        std::memcpy(&login[4], "admin", 5);
        std::memcpy(&login[36], password.data(), std::min<size_t>(password.size(), 32));
        return send(qyn::test::kCmdLogin, login) && next() == qyn::test::kCmdLoginOk;
    }
    // The reading form without a body: the name in its 64-byte field, then
    // the name again.
    bool request() {
        Bytes p(64, 0);
        std::memcpy(p.data(), kApi, std::strlen(kApi));
        p.insert(p.end(), kApi, kApi + std::strlen(kApi));
        if (!send(qyn::test::kCmdApiTunnel, p)) return false;
        for (;;) {
            const uint32_t cmd = next();
            if (cmd == 0) return false;
            if (cmd == qyn::test::kCmdApiTunnelAnswer) return true;
        }
    }

private:
    bool send(uint32_t cmd, const Bytes& payload) {
        return qyn::test::SendAll(fd_.get(), qyn::test::FrameMessage({cmd, 0, payload}));
    }
    bool read(std::span<uint8_t> out) {
        return qyn::test::ReadExact(fd_.get(), out, qyn::test::Deadline::Never()) ==
               qyn::test::ReadEnd::kComplete;
    }
    // The command of the next message, keepalives skipped; 0 when the link fails.
    uint32_t next() {
        for (;;) {
            uint8_t h[qyn::test::kFrameHeaderSize];
            if (!read(h)) return 0;
            const auto len = qyn::test::ParseFrameHeader(h);
            if (!len || *len > (16u << 20)) return 0;
            if (*len == 0) continue;
            body_.resize(*len);
            if (!read(body_)) return 0;
            return qyn::test::GetU32(body_, 0);
        }
    }
    qyn::UniqueFd fd_;
    Bytes body_;
};

int ignoreEvents(void*, CNetDevice*, int, int, const void*) {
    return 0;
}

// The project's client: a logged-in CNetDVSDevice.
class ClientLink {
public:
    bool open(const devemu::EmulatedDevice& d) {
        int error = -1;
        device_ = CNetDVSDevice::CreateServerObject(d.mac(), d.config().ip, d.dataPort(),
                                                    &ignoreEvents, nullptr, &error, 3000);
        LOGIN_DEVICE_INFO info{};
        return device_ && device_->Login("admin", d.config().password, &info, false) == 0;
    }
    bool request() {
        uint32_t length = 0;
        return device_->GetHttpInfo(kApi, answer_, length) == 0;
    }

private:
    std::shared_ptr<CNetDVSDevice> device_;
    std::string answer_;
};

// Worker threads, each with its own links to the first `devices` devices,
// that send requests only while a window is open.
template <class Link>
class Load {
public:
    Load(const std::vector<devemu::EmulatedDevice*>& all, int threads, int devices)
        : threads_(threads) {
        for (int t = 0; t < threads; ++t) {
            workers_.emplace_back([this, &all, t, devices] { work(all, t, devices); });
        }
        std::unique_lock g(lock_);
        changed_.wait(g, [&] { return ready_ == threads_; });
    }
    ~Load() {
        {
            std::lock_guard g(lock_);
            quit_ = true;
        }
        changed_.notify_all();
        for (auto& w : workers_) w.join();
    }
    int links() const { return links_; }

    // Requests per second while the workers run for span.
    double window(std::chrono::milliseconds span) {
        done_ = 0;
        const auto t0 = Clock::now();
        {
            std::lock_guard g(lock_);
            idle_ = 0;
            running_ = true;
            ++generation_;
        }
        changed_.notify_all();
        std::this_thread::sleep_for(span);
        running_ = false;
        std::unique_lock g(lock_);
        changed_.wait(g, [&] { return idle_ == threads_; });
        return static_cast<double>(done_.load()) /
               std::chrono::duration<double>(Clock::now() - t0).count();
    }

private:
    void work(const std::vector<devemu::EmulatedDevice*>& all, int t, int devices) {
        std::vector<std::unique_ptr<Link>> links;
        for (int i = 0; i < devices; ++i) {
            auto l = std::make_unique<Link>();
            if (l->open(*all[static_cast<size_t>(i)])) links.push_back(std::move(l));
        }
        int seen = 0;
        {
            std::lock_guard g(lock_);
            links_ += static_cast<int>(links.size());
            ++ready_;
        }
        changed_.notify_all();
        size_t k = static_cast<size_t>(t);
        for (;;) {
            {
                std::unique_lock g(lock_);
                changed_.wait(g, [&] { return quit_ || generation_ != seen; });
                if (quit_) return;
                seen = generation_;
            }
            while (running_.load() && !links.empty()) {
                if (links[k % links.size()]->request()) ++done_;
                ++k;
            }
            {
                std::lock_guard g(lock_);
                ++idle_;
            }
            changed_.notify_all();
        }
    }

    const int threads_;
    std::mutex lock_;
    std::condition_variable changed_;
    int ready_ = 0;
    int links_ = 0;
    int idle_ = 0;
    int generation_ = 0;
    bool quit_ = false;
    std::atomic<bool> running_{false};
    std::atomic<long> done_{0};
    std::vector<std::thread> workers_;
};

// Requests per second over rounds of short windows.
template <class Link>
bench::Samples rounds(Load<Link>& load, std::chrono::milliseconds window) {
    bench::Samples rate;
    for (int r = 0; r < bench::kRounds; ++r) rate.add(load.window(window));
    return rate;
}

}  // namespace

int main() {
    devemu::FleetOptions o;
    o.multicast = false;
    devemu::Fleet fleet(o);
    for (int i = 0; i < 100; ++i) {
        auto c = devemu::Fleet::numbered(i, devemu::DeviceConfig{}, 50000);
        c.ip2 = "0.0.0.0";
        fleet.addDevice(c);
    }
    std::string error;
    if (!fleet.start(&error)) {
        std::fprintf(stderr, "fleet: %s\n", error.c_str());
        return 1;
    }
    const auto all = fleet.devices();
    std::printf(
        "bench_tunnel: every number is the median of %d rounds (min and max beside); ratio = "
        "median figure / median baseline\n",
        bench::kRounds);
    // The baseline goes first, on its own: the client's idle connections
    // (two threads each) would load the machine under it.
    bench::Samples base;
    {
        Load<RawLink> raw(all, 1, 1);
        if (raw.links() != 1) {
            std::fprintf(stderr, "baseline: the raw client did not log in\n");
            return 1;
        }
        base = rounds(raw, 200ms);
    }
    std::printf("baseline: raw client, one thread, one link: %s\n",
                bench::Spread(base, 1, "tunnel requests/s", "%.0f").c_str());
    auto figure = [&](auto& load, const char* what, int links) {
        if (load.links() < links) {
            std::fprintf(stderr, "%s: only %d of %d links logged in\n", what, load.links(), links);
        }
        const bench::Samples rate = rounds(load, 250ms);
        std::printf("%s: %s = %.3g x baseline; goal: none stated\n", what,
                    bench::Spread(rate, 1, "tunnel requests/s", "%.0f").c_str(),
                    bench::Ratio(rate, base));
    };
    {
        Load<RawLink> raw(all, 8, 100);
        figure(raw, "raw client, 8 threads x 100 devices", 800);
    }
    {
        Load<ClientLink> client(all, 1, 1);
        figure(client, "CNetDVSDevice, one thread, one link", 1);
    }
    {
        Load<ClientLink> client(all, 8, 100);
        figure(client, "CNetDVSDevice, 8 threads x 100 devices", 800);
    }
    return 0;
}
