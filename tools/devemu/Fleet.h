// Any number of emulated devices in one process: binds each device's search,
// data and HTTP sockets on its loopback addresses, runs one reactor thread for
// datagrams and accepts, and one thread per client connection.
#pragma once

#include "devemu/EmulatedDevice.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace devemu {

struct FleetOptions {
    std::string group = "239.255.77.70";
    uint16_t groupPort = 0;        // search port on the group; 0: ephemeral
    bool multicast = true;         // listen on the group, on the loopback interface only
    uint16_t notifyGroupPort = 0;  // NOTIFY and BYE also go to the group on this port; 0: no
    DeviceTimings timings;
    // Devices may have addresses off loopback, and the group is joined on
    // the adapter with the address groupAdapter, only when the caller asks
    // for it and start() finds the network is the fleet's own
    // (ownNetworkOnly()): then no address reaches a real network.
    bool offLoopbackInOwnNetwork = false;
    std::string groupAdapter = "127.0.0.1";
};

class Fleet {
public:
    explicit Fleet(FleetOptions options = {});
    ~Fleet();
    Fleet(const Fleet&) = delete;
    Fleet& operator=(const Fleet&) = delete;

    // Before start() only.
    EmulatedDevice& addDevice(DeviceConfig config);
    // Device n (from 0) of a generated fleet: 127.1.x.y / 127.2.x.y, its own
    // MAC. firstPrefix ("a.b") puts the first address at a.b.x.y instead.
    static DeviceConfig numbered(int n, const DeviceConfig& base, int addressBase = 0,
                                 const std::string& firstPrefix = "127.1");
    // A second address is a loopback one or "0.0.0.0" (none): anything else
    // would put a device on a real network.
    static bool secondAddressAllowed(const std::string& ip2);

    // True when every adapter this process sees is loopback, a dummy, or a
    // veth whose peer is in the same network namespace: nothing sent here can
    // leave it. Else false, with the adapter that could, in why.
    static bool ownNetworkOnly(std::string* why = nullptr);

    // Binds every socket and starts the reactor; false (with a reason) when a
    // socket cannot be had. Only loopback addresses are accepted (any address
    // with offLoopbackInOwnNetwork in a network of its own), and "0.0.0.0"
    // as a second address.
    bool start(std::string* error = nullptr);
    void stop();

    // Waits until the fleet holds no connection: each one it took has ended,
    // with its thread joined and its socket closed, and none waits on a
    // listening socket to be taken. A session ends as soon as its peer
    // closes, but is reaped only on a later round of the reactor, so a test
    // that counts the process's threads and descriptors waits for this
    // first. False when the limit passed before.
    bool waitIdle(std::chrono::milliseconds limit);

    std::vector<EmulatedDevice*> devices();
    EmulatedDevice* find(const std::string& mac);
    Transcript& transcript() { return m_transcript; }
    const FleetOptions& options() const { return m_options; }
    uint16_t groupPort() const { return m_groupPort; }

private:
    struct Endpoint {
        enum Kind { Search, Group, Data, Http, Rtsp } kind;
        int fd;
        EmulatedDevice* device;
    };
    struct Session {
        std::thread thread;
        int fd = -1;
        std::atomic<bool> done{false};
    };
    bool bindDevice(EmulatedDevice& d, std::string* error);
    void reactor();
    void accept(const Endpoint& e);
    void reap(bool all);
    bool idleLocked() const;
    // Closes a rebooting device's listening sockets and binds them again
    // once it is back.
    void followRebootsOnPorts();

    FleetOptions m_options;
    Transcript m_transcript;
    std::vector<std::unique_ptr<EmulatedDevice>> m_devices;
    std::vector<std::unique_ptr<Endpoint>> m_endpoints;
    int m_epoll = -1;
    uint16_t m_groupPort = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_reactor;
    // Guards the sessions, their count and the listening sockets' numbers.
    // A connection is taken and counted under it, so that waitIdle finds it
    // either waiting on its listening socket or counted.
    std::mutex m_sessionLock;
    std::list<std::unique_ptr<Session>> m_sessions;
    int m_openSessions = 0;  // taken and their socket not yet closed
    std::condition_variable m_sessionClosed;
    bool m_started = false;
    // Listening sockets closed while their device is down, with where they
    // were bound. Reactor thread only.
    std::vector<std::pair<Endpoint*, sockaddr_in>> m_closedWhileDown;
};

}  // namespace devemu
