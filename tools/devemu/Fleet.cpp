/*
 * Puts a fleet of emulated devices on loopback addresses (or, when allowed, on any IPv4 address
 * inside a network of the fleet's own) and drives them from one reactor thread. start checks the
 * network and group options, binds each device's search socket and TCP listeners, registers every
 * endpoint with epoll, then starts the reactor. The reactor reads search and group datagrams into
 * the devices, accepts connections into one thread per session, ticks every device, closes and
 * rebinds the listeners of devices that are down, and reaps finished sessions. m_sessionLock
 * guards endpoints and sessions; waitIdle waits on m_sessionClosed until no session is open and no
 * connection is queued.
 */
#include "devemu/Fleet.h"

#include "devemu/BinarySession.h"
#include "devemu/HttpSession.h"
#include "devemu/RtspSession.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <tuple>

namespace devemu {
namespace {

bool loopback(const std::string& ip, in_addr& out) {
    return inet_pton(AF_INET, ip.c_str(), &out) == 1 && (ntohl(out.s_addr) >> 24) == 127;
}

// Fixed ports are shared as usual. A datagram socket asking for any free
// port goes without SO_REUSEADDR: the kernel hands the same free port to two
// such sockets on one address, and fleets of parallel tests would then hear
// each other.
int makeSocket(int type, uint16_t port) {
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (type == SOCK_STREAM || port != 0) {
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    return fd;
}

// Binds to address:port (0: any free port) and gives the port bound.
int bindTo(int type, in_addr addr, uint16_t port, uint16_t& bound) {
    // The socket comes back nonblocking, or -1 with nothing left open when bind or listen fails;
    // listeners get a backlog of 64.
    int fd = makeSocket(type, port);
    if (fd < 0) return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = addr;
    sa.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        (type == SOCK_STREAM && ::listen(fd, 64) != 0)) {
        ::close(fd);
        return -1;
    }
    // Reads back the port the kernel chose when port was 0.
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    bound = ntohs(sa.sin_port);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

void keepMulticastOnLoopback(int fd) {
    // Multicast sent from this socket leaves through loopback; TTL 0 keeps it on this host, and
    // loop 1 lets sockets on this host, the group socket among them, receive it.
    in_addr lo{};
    lo.s_addr = htonl(INADDR_LOOPBACK);
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo);
    unsigned char ttl = 0, loop = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
}

// An earlier device of the fleet has the same second address with the same
// fixed port: the address is shared, and only that device serves it there,
// so a connect to it reaches the other device, as on a real network.
bool secondServedByEarlier(const std::vector<std::unique_ptr<EmulatedDevice>>& devices,
                           const EmulatedDevice& d, uint16_t port) {
    for (const auto& other : devices) {
        if (other.get() == &d) return false;
        const auto& c = other->config();
        if (c.ip2 == d.config().ip2 && (c.dataPort == port || c.httpPort == port)) return true;
    }
    return false;
}

}  // namespace

Fleet::Fleet(FleetOptions options) : m_options(std::move(options)) {}

// Joins the reactor and every session thread before the devices they point to are destroyed.
Fleet::~Fleet() {
    stop();
}

// Each device sits in its own unique_ptr, so the returned reference and the Endpoint pointers stay
// valid as the list grows; a device added after start gets no sockets, since start then returns at
// once.
EmulatedDevice& Fleet::addDevice(DeviceConfig config) {
    m_devices.push_back(
        std::make_unique<EmulatedDevice>(std::move(config), m_options.timings, m_transcript));
    return *m_devices.back();
}

DeviceConfig Fleet::numbered(int n, const DeviceConfig& base, int addressBase,
                             const std::string& firstPrefix) {
    DeviceConfig c = base;
    int a = addressBase + n + 1;  // 127.1.0.1 upwards
    int x = (a >> 8) & 0xFF, y = a & 0xFF;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s.%d.%d", firstPrefix.c_str(), x, y);
    c.ip = buf;
    std::snprintf(buf, sizeof buf, "127.2.%d.%d", x, y);
    c.ip2 = buf;
    std::snprintf(buf, sizeof buf, "02:00:%02X:%02X:%02X:%02X", (a >> 24) & 0xFF, (a >> 16) & 0xFF,
                  x, y);
    c.mac = buf;
    c.name = base.name + "-" + std::to_string(n + 1);
    return c;
}

bool Fleet::secondAddressAllowed(const std::string& ip2) {
    in_addr a{};
    return ip2 == "0.0.0.0" || loopback(ip2, a);
}

// Dumps every link over route netlink and passes only if each one is loopback, a dummy, or a veth
// whose peer lives in this namespace; otherwise it gives false with the reason in why.
bool Fleet::ownNetworkOnly(std::string* why) {
    auto fail = [why](std::string text) {
        if (why) *why = std::move(text);
        return false;
    };
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return fail("no route netlink socket");
    struct {
        nlmsghdr head;
        ifinfomsg info;
    } request{};
    request.head.nlmsg_len = sizeof request;
    request.head.nlmsg_type = RTM_GETLINK;
    request.head.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.head.nlmsg_seq = 1;
    request.info.ifi_family = AF_UNSPEC;
    if (::send(fd, &request, sizeof request, 0) != static_cast<ssize_t>(sizeof request)) {
        ::close(fd);
        return fail("cannot ask for the adapters");
    }
    std::vector<char> buf(64 * 1024);
    std::string refused;
    int links = 0;
    // A dump can span several recv calls; reading stops at NLMSG_DONE, at an error message, or at
    // the first adapter refused.
    for (bool done = false; !done && refused.empty();) {
        const ssize_t got = ::recv(fd, buf.data(), buf.size(), 0);
        if (got <= 0) {
            refused = "the adapter list broke off";
            break;
        }
        auto len = static_cast<unsigned>(got);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf.data()); NLMSG_OK(h, len);
             h = NLMSG_NEXT(h, len)) {
            if (h->nlmsg_type == NLMSG_DONE) {
                done = true;
                break;
            }
            if (h->nlmsg_type == NLMSG_ERROR) {
                refused = "the adapter list was refused";
                break;
            }
            if (h->nlmsg_type != RTM_NEWLINK) continue;
            ++links;
            const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
            std::string name, kind;
            bool foreignPeer = false;
            int rest = static_cast<int>(IFLA_PAYLOAD(h));
            for (auto* a = IFLA_RTA(info); RTA_OK(a, rest); a = RTA_NEXT(a, rest)) {
                if (a->rta_type == IFLA_IFNAME) {
                    name.assign(static_cast<const char*>(RTA_DATA(a)),
                                strnlen(static_cast<const char*>(RTA_DATA(a)), RTA_PAYLOAD(a)));
                } else if (a->rta_type == IFLA_LINK_NETNSID) {
                    foreignPeer = true;  // its other end is in another namespace
                } else if (a->rta_type == IFLA_LINKINFO) {
                    int inner = static_cast<int>(RTA_PAYLOAD(a));
                    for (auto* k = static_cast<rtattr*>(RTA_DATA(a)); RTA_OK(k, inner);
                         k = RTA_NEXT(k, inner)) {
                        if (k->rta_type != IFLA_INFO_KIND) continue;
                        kind.assign(static_cast<const char*>(RTA_DATA(k)),
                                    strnlen(static_cast<const char*>(RTA_DATA(k)), RTA_PAYLOAD(k)));
                    }
                }
            }
            // A loopback-flagged adapter passes whatever its kind.
            if (info->ifi_flags & IFF_LOOPBACK) continue;
            if (kind == "dummy" || (kind == "veth" && !foreignPeer)) continue;
            // The first other adapter ends the scan, named with its kind, or "a device" when it
            // reports none.
            refused = "adapter " + name + " (" + (kind.empty() ? "a device" : kind) +
                      (foreignPeer ? ", its peer elsewhere" : "") + ") may reach another network";
            break;
        }
    }
    ::close(fd);
    if (!refused.empty()) return fail(refused);
    // An empty list fails, so a dump that carried no links cannot pass.
    if (links == 0) return fail("no adapters listed");
    return true;
}

// Binds the search socket on the first address, then Data, HTTP and RTSP listeners on the first
// and, when it applies, the second address under the same number, and only then gives the device
// its ports and a send function. On failure the endpoints already pushed stay in m_endpoints;
// start's call to stop closes them.
bool Fleet::bindDevice(EmulatedDevice& d, std::string* error) {
    const auto& c = d.config();
    in_addr ip{}, ip2{};
    // Off loopback, any IPv4 address is taken only with offLoopbackInOwnNetwork, which start has
    // already checked against the adapters.
    if (!loopback(c.ip, ip) &&
        !(m_options.offLoopbackInOwnNetwork && inet_pton(AF_INET, c.ip.c_str(), &ip) == 1)) {
        if (error) *error = "not a loopback address: " + c.ip;
        return false;
    }
    if (!secondAddressAllowed(c.ip2)) {
        if (error)
            *error = "device " + c.mac + ": second address \"" + c.ip2 +
                     "\" is neither a loopback address nor 0.0.0.0";
        return false;
    }
    // The same address in both fields gives one listener per port, not two.
    const bool second = loopback(c.ip2, ip2) && c.ip2 != c.ip;
    uint16_t dsp = 0, data = 0, http = 0, rtsp = 0;
    int udp = bindTo(SOCK_DGRAM, ip, c.dspPort, dsp);
    if (udp < 0) {
        if (error) *error = "cannot bind search port on " + c.ip;
        return false;
    }
    keepMulticastOnLoopback(udp);
    // The endpoint keeps a raw pointer to the device, which m_devices owns for the fleet's life.
    m_endpoints.push_back(std::make_unique<Endpoint>(Endpoint{Endpoint::Search, udp, &d}));
    // Both addresses serve the same port numbers; a clash on the second
    // address with an ephemeral first one is retried with a new number.
    for (auto [kind, want, out] : {std::tuple{Endpoint::Data, c.dataPort, &data},
                                   std::tuple{Endpoint::Http, c.httpPort, &http},
                                   std::tuple{Endpoint::Rtsp, c.rtspPort, &rtsp}}) {
        bool done = false;
        // Example: with want 0 the first listener gets, say, 40123; if 127.2.x.y:40123 is taken,
        // fd1 is closed and a new free number is tried, at most 20 times. A fixed want fails at
        // once unless an earlier device serves the second address.
        for (int attempt = 0; attempt < 20 && !done; ++attempt) {
            uint16_t p = 0;
            int fd1 = bindTo(SOCK_STREAM, ip, want, p);
            // A first address that cannot be bound ends the tries and the device's binding.
            if (fd1 < 0) break;
            int fd2 = -1;
            if (second) {
                uint16_t p2 = 0;
                fd2 = bindTo(SOCK_STREAM, ip2, p, p2);
                if (fd2 < 0 && !(want != 0 && secondServedByEarlier(m_devices, d, want))) {
                    ::close(fd1);
                    if (want != 0) break;
                    continue;
                }
            }
            if (kind == Endpoint::Data && c.firstDataPortDown) {
                ::close(fd1);  // the number stays the device's; connects are refused
            } else {
                m_endpoints.push_back(std::make_unique<Endpoint>(Endpoint{kind, fd1, &d}));
            }
            if (fd2 >= 0)
                m_endpoints.push_back(std::make_unique<Endpoint>(Endpoint{kind, fd2, &d}));
            *out = p;
            done = true;
        }
        if (!done) {
            if (error) *error = "cannot bind TCP port on " + c.ip;
            return false;
        }
    }
    d.setPorts(dsp, data, http);
    d.setRtspPort(rtsp);
    // The sender captures the descriptor by value; send errors are ignored, and with MSG_DONTWAIT
    // a full buffer drops the datagram instead of stalling the caller.
    d.setUdpSender([udp](std::span<const uint8_t> bytes, const sockaddr_in& to) {
        ::sendto(udp, bytes.data(), bytes.size(), MSG_DONTWAIT,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to);
    });
    return true;
}

bool Fleet::start(std::string* error) {
    // A second call after success does nothing.
    if (m_started) return true;
    // Created first; a failure below leaves it for stop or the destructor to close.
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0) {
        if (error) *error = "epoll";
        return false;
    }
    std::optional<sockaddr_in> notifyGroup;
    if (m_options.offLoopbackInOwnNetwork) {
        std::string why;
        if (!ownNetworkOnly(&why)) {
            if (error) *error = "addresses off loopback need a network of the fleet's own: " + why;
            return false;
        }
    }
    in_addr groupAdapter{};
    // The group adapter obeys the same address rule as the devices.
    if (!loopback(m_options.groupAdapter, groupAdapter) &&
        !(m_options.offLoopbackInOwnNetwork &&
          inet_pton(AF_INET, m_options.groupAdapter.c_str(), &groupAdapter) == 1)) {
        if (error) *error = "not a loopback adapter for the group: " + m_options.groupAdapter;
        return false;
    }
    if (m_options.multicast) {
        in_addr group{};
        if (inet_pton(AF_INET, m_options.group.c_str(), &group) != 1) {
            if (error) *error = "bad group address";
            return false;
        }
        // Bound to the group address itself, so the socket receives only datagrams sent to that
        // group; m_groupPort gets the port actually bound.
        int fd = bindTo(SOCK_DGRAM, group, m_options.groupPort, m_groupPort);
        if (fd < 0) {
            if (error) *error = "cannot bind the group port";
            return false;
        }
        // Only datagrams for the group this socket joined, on loopback: not
        // those of groups that other programs joined on real adapters.
        int all = 0;
        if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &all, sizeof all) != 0) {
            ::close(fd);
            if (error) *error = "cannot limit the group socket to its own groups";
            return false;
        }
        ip_mreq mreq{};
        mreq.imr_multiaddr = group;
        mreq.imr_interface = groupAdapter;
        if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) {
            ::close(fd);
            if (error) *error = "cannot join the group on " + m_options.groupAdapter;
            return false;
        }
        // No device: each group datagram is offered to every device in turn.
        m_endpoints.push_back(std::make_unique<Endpoint>(Endpoint{Endpoint::Group, fd, nullptr}));
        // With notifyGroupPort 0 the devices get no group and send no NOTIFY to it.
        if (m_options.notifyGroupPort != 0) {
            sockaddr_in g{};
            g.sin_family = AF_INET;
            g.sin_addr = group;
            g.sin_port = htons(m_options.notifyGroupPort);
            notifyGroup = g;
        }
    }
    for (auto& d : m_devices) {
        if (!bindDevice(*d, error)) {
            // Closes everything bound so far, the group socket included.
            stop();
            return false;
        }
        d->setNotifyGroup(notifyGroup);
    }
    for (auto& e : m_endpoints) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        // The Endpoint's address is the event key; it holds because each Endpoint lives in its own
        // unique_ptr.
        ev.data.ptr = e.get();
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, e->fd, &ev);
    }
    // Reset so that a fleet stopped once can start again.
    m_stop = false;
    m_reactor = std::thread([this] { reactor(); });
    // Named before start returns, so that a test's list of the process's
    // threads names it from then on.
    pthread_setname_np(m_reactor.native_handle(), "devemu-reactor");
    m_started = true;
    return true;
}

// The reactor is joined first so no accept adds sessions while they are reaped; reap(true) shuts
// down the live ones so their threads return; listeners close last.
void Fleet::stop() {
    m_stop = true;
    if (m_reactor.joinable()) m_reactor.join();
    reap(true);
    {
        std::lock_guard g(m_sessionLock);
        for (auto& e : m_endpoints)
            if (e->fd >= 0) ::close(e->fd);
        m_endpoints.clear();
    }
    m_closedWhileDown.clear();
    if (m_epoll >= 0) ::close(m_epoll);
    m_epoll = -1;
    m_started = false;
}

std::vector<EmulatedDevice*> Fleet::devices() {
    std::vector<EmulatedDevice*> out;
    for (auto& d : m_devices) out.push_back(d.get());
    return out;
}

EmulatedDevice* Fleet::find(const std::string& mac) {
    for (auto& d : m_devices)
        if (strcasecmp(d->mac().c_str(), mac.c_str()) == 0) return d.get();
    return nullptr;
}

void Fleet::reactor() {
    std::vector<epoll_event> events(256);
    std::vector<uint8_t> buf(64 * 1024);
    auto lastReap = std::chrono::steady_clock::now();
    while (!m_stop.load()) {
        // The 20 ms limit keeps ticks and port following running while no traffic arrives.
        int n = ::epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), 20);
        for (int i = 0; i < n; ++i) {
            auto* e = static_cast<Endpoint*>(events[static_cast<size_t>(i)].data.ptr);
            if (e->kind == Endpoint::Data || e->kind == Endpoint::Http ||
                e->kind == Endpoint::Rtsp) {
                accept(*e);
                continue;
            }
            // Epoll is level-triggered, so datagrams left after 64 are reported again next turn
            // and one busy socket cannot starve the rest.
            for (int k = 0; k < 64; ++k) {  // drain, bounded per turn
                sockaddr_in from{};
                socklen_t fl = sizeof from;
                ssize_t got = ::recvfrom(e->fd, buf.data(), buf.size(), MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &fl);
                if (got < 0) break;
                // buf is overwritten by the next recvfrom, so a device must copy any bytes it
                // keeps.
                std::span<const uint8_t> dg(buf.data(), static_cast<size_t>(got));
                if (e->kind == Endpoint::Search) {
                    e->device->onDatagram(dg, from);
                } else {
                    for (auto& d : m_devices) d->onGroupDatagram(dg, from);
                }
            }
        }
        for (auto& d : m_devices) d->tick();
        followRebootsOnPorts();
        auto now = std::chrono::steady_clock::now();
        if (now - lastReap > std::chrono::milliseconds(200)) {
            // Finished sessions are joined about every 200 ms, not at once.
            reap(false);
            lastReap = now;
        }
    }
}

void Fleet::accept(const Endpoint& e) {
    std::lock_guard g(m_sessionLock);
    // Takes connections until accept4 fails, which on the nonblocking listener means the queue is
    // empty.
    for (;;) {
        int fd = ::accept4(e.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        if (!e.device->isUp()) {
            // A rebooting device has no listener: reset at once.
            linger l{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            ::close(fd);
            continue;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto s = std::make_unique<Session>();
        s->fd = fd;
        Session* raw = s.get();
        EmulatedDevice* dev = e.device;
        const auto kind = e.kind;
        // The thread keeps a raw Session pointer; the Session stays in m_sessions until reap has
        // joined this thread.
        raw->thread = std::thread([this, raw, dev, kind] {
            pthread_setname_np(pthread_self(), kind == Endpoint::Data   ? "devemu-binary"
                                               : kind == Endpoint::Rtsp ? "devemu-rtsp"
                                                                        : "devemu-http");
            if (kind == Endpoint::Data)
                BinarySession(*dev, raw->fd, m_stop).run();
            else if (kind == Endpoint::Rtsp)
                RtspSession(*dev, raw->fd, m_stop).run();
            else
                HttpSession(*dev, raw->fd, m_stop).run();
            // Set only after run returns, so reap joins a thread that is finishing.
            raw->done = true;
        });
        m_sessions.push_back(std::move(s));
        // Counted under the lock that waitIdle reads it with.
        ++m_openSessions;
    }
}

void Fleet::reap(bool all) {
    // Sessions are moved out under the lock and joined outside it, so accept and waitIdle are not
    // held up by a join.
    std::list<std::unique_ptr<Session>> finished;
    {
        std::lock_guard g(m_sessionLock);
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            if (all || (*it)->done.load()) {
                finished.push_back(std::move(*it));
                it = m_sessions.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& s : finished) {
        // Only reap(true) reaches live sessions; shutting down their sockets makes blocked reads
        // and writes return.
        if (!s->done.load()) ::shutdown(s->fd, SHUT_RDWR);
        if (s->thread.joinable()) s->thread.join();
        ::close(s->fd);
        std::lock_guard g(m_sessionLock);
        --m_openSessions;
        // Each end is counted and notified under the lock, so a waiter sees the new count.
        m_sessionClosed.notify_all();
    }
}

bool Fleet::idleLocked() const {
    // The caller holds m_sessionLock.
    if (m_openSessions != 0) return false;
    for (const auto& e : m_endpoints) {
        if (e->fd < 0 || e->kind == Endpoint::Search || e->kind == Endpoint::Group) continue;
        pollfd p{e->fd, POLLIN, 0};
        // A zero-timeout poll: a readable listener has a connection in its backlog that accept has
        // not taken yet.
        if (::poll(&p, 1, 0) > 0) return false;  // a connection waits to be taken
    }
    return true;
}

bool Fleet::waitIdle(std::chrono::milliseconds limit) {
    std::unique_lock g(m_sessionLock);
    // Every way to idle goes through a session's end, which notifies.
    return m_sessionClosed.wait_for(g, limit, [this] { return idleLocked(); });
}

// A rebooting device has no listener: connects to its ports are refused
// (not accepted and reset), so that a client probing the port sees it gone.
void Fleet::followRebootsOnPorts() {
    // Two passes: listeners of devices now down are closed with their bound address kept, then
    // each kept listener whose device is up again is rebound to the same address and port.
    std::lock_guard g(m_sessionLock);  // waitIdle reads the numbers
    for (auto& e : m_endpoints) {
        if (e->kind == Endpoint::Search || e->kind == Endpoint::Group || e->fd < 0 ||
            e->device->isUp())
            continue;
        sockaddr_in bound{};
        socklen_t len = sizeof bound;
        // A listener whose address cannot be read stays open.
        if (::getsockname(e->fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) continue;
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, e->fd, nullptr);
        ::close(e->fd);
        e->fd = -1;
        // The pointer stays valid: m_endpoints and m_closedWhileDown are both cleared only in
        // stop.
        m_closedWhileDown.emplace_back(e.get(), bound);
    }
    for (auto it = m_closedWhileDown.begin(); it != m_closedWhileDown.end();) {
        Endpoint* e = it->first;
        if (!e->device->isUp()) {
            ++it;
            continue;
        }
        uint16_t port = 0;
        // The same number the device reports, so clients reconnect where they were.
        int fd = bindTo(SOCK_STREAM, it->second.sin_addr, ntohs(it->second.sin_port), port);
        if (fd < 0) {
            ++it;  // the port is still held: tried again at the next turn
            continue;
        }
        e->fd = fd;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = e;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev);
        it = m_closedWhileDown.erase(it);
    }
}

}  // namespace devemu
