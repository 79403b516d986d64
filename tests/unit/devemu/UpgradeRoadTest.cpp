// The emulator's side of a firmware upgrade, seen by a raw client: blocks
// without a start request, ports that refuse connects while the device
// restarts, and the restart into upgrade mode.
#include "RawClient.h"

#include "devemu/DevEmuFixture.h"

#include <cerrno>

namespace devemu_test {
namespace {

using devemu::FaultKind;
using devemu::Road;

constexpr uint32_t kLogin = 0x101;
constexpr uint32_t kLoginOk = 0x1000101;
constexpr uint32_t kLoginFail = 0x1000102;
constexpr uint32_t kStartUpgrade = 0xA01;
constexpr uint32_t kBlock = 0xA02;
constexpr uint32_t kBlockAck = 0x1000A04;
constexpr uint32_t kBlockFail = 0x1000A03;

Bytes plainLogin(const std::string& pass, bool upgradeFlag) {
    Bytes p(116, 0);
    std::memcpy(&p[4], "admin", 5);
    std::memcpy(&p[36], pass.data(), pass.size());
    p[111] = upgradeFlag ? 1 : 0;
    return p;
}

Bytes blockRecord(uint32_t n, const Bytes& pkg, size_t off, size_t len) {
    Bytes rec(4);
    put32(rec, 0, n);
    rec.insert(rec.end(), pkg.begin() + static_cast<long>(off),
               pkg.begin() + static_cast<long>(off + len));
    return rec;
}

Bytes package(size_t size) {
    Bytes pkg(size);
    for (size_t i = 0; i < pkg.size(); ++i) pkg[i] = static_cast<uint8_t>(i * 13 + 5);
    return pkg;
}

// True when a connect to the address and port is refused (nobody listens).
bool refused(const std::string& ip, uint16_t port) {
    qyn::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in a = qyn::test::Loopback(port, ip.c_str());
    return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 &&
           errno == ECONNREFUSED;
}

class UpgradeRoadTest : public devemu::DevEmuFixture {
protected:
    devemu::EmulatedDevice& one(devemu::FleetOptions options = {}) {
        devemu::DeviceConfig c;
        c.softwareVer = "5.2.0.1";
        return *startFleet({device(0, c)}, options).devices()[0];
    }
    // Connects (the port opens a moment after a restarted device is up),
    // reads the greeting and logs in; the log-in answer's command and its
    // code (0 for success).
    std::pair<uint32_t, uint32_t> logIn(RawClient& cl, devemu::EmulatedDevice& d,
                                        bool upgradeFlag) {
        if (!waitFor([&] { return cl.connect(d.config().ip, d.dataPort()); }) ||
            cl.recvExact(64).size() != 64)
            return {0, 0};
        cl.sendMsg(kLogin, plainLogin(d.config().password, upgradeFlag));
        auto m = cl.readMsg();
        if (!m) return {0, 0};
        return {m->cmd, m->cmd == kLoginFail ? get32(m->payload, 0) : 0};
    }
    // Sends all 100 blocks of the package, each after the one before was
    // acknowledged; false at the first block that is not.
    bool sendAll(RawClient& cl, const Bytes& pkg) {
        const size_t B = pkg.size() / 100, F = pkg.size() % 100 + B;
        size_t off = 0;
        for (uint32_t n = 1; n <= 100; ++n) {
            const size_t len = n == 1 ? F : B;
            if (!cl.sendMsg(kBlock, blockRecord(n, pkg, off, len))) return false;
            off += len;
            auto ack = cl.readUntil(kBlockAck);
            if (!ack || get32(ack->payload, 0) != n) return false;
        }
        return true;
    }
};

struct StartCase {
    const char* name;
    bool logIn;
    bool startRequest;
    bool accepted;
};

class BlocksWithoutStart : public UpgradeRoadTest,
                           public ::testing::WithParamInterface<StartCase> {};

// A package without the magic travels without a start request: a logged-in
// client's block 1 begins the transfer; without a log-in an activated device
// refuses it.
TEST_P(BlocksWithoutStart, FirstBlockBeginsTheTransferOnlyAfterALogIn) {
    const StartCase c = GetParam();
    auto& d = one();
    RawClient cl;
    if (c.logIn) {
        ASSERT_EQ(logIn(cl, d, false).first, kLoginOk);
    } else {
        ASSERT_TRUE(cl.connect(d.config().ip, d.dataPort()));
        ASSERT_EQ(cl.recvExact(64).size(), 64u);
    }
    if (c.startRequest) cl.sendMsg(kStartUpgrade, Bytes{0, 0, 0, 0});
    const Bytes pkg = package(12345);
    if (c.accepted) {
        ASSERT_TRUE(sendAll(cl, pkg));
        EXPECT_TRUE(waitFor([&] { return d.state().firmware == pkg; }));
        EXPECT_EQ(d.state().firmwareBlocks, 100);
    } else {
        cl.sendMsg(kBlock, blockRecord(1, pkg, 0, 168));
        auto m = cl.readMsg();
        ASSERT_TRUE(m);
        EXPECT_EQ(m->cmd, kBlockFail);
        EXPECT_EQ(get32(m->payload, 0), 5u);
        EXPECT_TRUE(d.state().firmware.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BlocksWithoutStart,
                         ::testing::Values(StartCase{"LoggedInNoStart", true, false, true},
                                           StartCase{"LoggedInWithStart", true, true, true},
                                           StartCase{"NoLogInNoStart", false, false, false},
                                           StartCase{"NoLogInWithStart", false, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// While the device restarts, nobody listens on its data and HTTP ports, on
// either address: a connect is refused, as a client probing for the restart
// must see. Once back, both ports serve again.
TEST_F(UpgradeRoadTest, PortsRefuseConnectsWhileTheDeviceRestarts) {
    devemu::FleetOptions o;
    o.timings = testTimings();
    o.timings.rebootDownMs = 1500;
    auto& d = one(o);
    const std::vector<std::pair<std::string, uint16_t>> ports = {
        {d.config().ip, d.dataPort()},
        {d.config().ip2, d.dataPort()},
        {d.config().ip, d.httpPort()},
        {d.config().ip2, d.httpPort()},
    };
    for (const auto& [ip, port] : ports) ASSERT_FALSE(refused(ip, port)) << ip << ":" << port;
    d.reboot(false);
    // Named copies: clang 14 does not let a lambda capture structured bindings.
    for (const auto& [ip, port] : ports) {
        const std::string& a = ip;
        const uint16_t p = port;
        EXPECT_TRUE(waitFor([&] { return refused(a, p); })) << a << ":" << p;
    }
    EXPECT_FALSE(d.isUp());
    ASSERT_TRUE(waitFor([&] { return d.isUp(); }));
    for (const auto& [ip, port] : ports) {
        const std::string& a = ip;
        const uint16_t p = port;
        EXPECT_TRUE(waitFor([&] { return !refused(a, p); })) << a << ":" << p;
    }
    RawClient cl;
    EXPECT_EQ(logIn(cl, d, false).first, kLoginOk);
}

// An error push 22 asks for upgrade mode: the device restarts into it and
// refuses a log-in without the upgrade-mode flag with 23 until a whole image
// came in; then it starts normally.
TEST_F(UpgradeRoadTest, ErrorPush22RestartsIntoUpgradeModeUntilAFullTransfer) {
    auto& d = one();
    d.faults().onAttempt(Road::Binary, 1, {FaultKind::ErrorPush, 10, 22});
    const Bytes pkg = package(5000);
    {
        RawClient cl;
        ASSERT_EQ(logIn(cl, d, false).first, kLoginOk);
        const size_t B = pkg.size() / 100;
        size_t off = 0;
        std::optional<Msg> push;
        for (uint32_t n = 1; n <= 10 && !push; ++n) {
            cl.sendMsg(kBlock, blockRecord(n, pkg, off, B));
            off += B;
            auto m = cl.readMsg();
            ASSERT_TRUE(m) << "block " << n;
            if (m->cmd == kBlockFail) push = m;
        }
        ASSERT_TRUE(push);
        EXPECT_EQ(get32(push->payload, 0), 22u);
        EXPECT_EQ(fleet().transcript().count(d.mac(), "block 10, restart into upgrade mode"), 1u);
    }
    ASSERT_TRUE(waitFor([&] { return d.state().reboots == 1 && d.isUp(); }));
    EXPECT_TRUE(d.state().inUpgradeMode);

    struct LogInCase {
        bool flag;
        uint32_t cmd;
        uint32_t code;
    };
    for (const LogInCase c : {LogInCase{false, kLoginFail, 23}, LogInCase{true, kLoginOk, 0}}) {
        RawClient cl;
        EXPECT_EQ(logIn(cl, d, c.flag), std::make_pair(c.cmd, c.code)) << "flag " << c.flag;
    }
    {
        RawClient cl;
        ASSERT_EQ(logIn(cl, d, true).first, kLoginOk);
        ASSERT_TRUE(sendAll(cl, pkg));
    }
    EXPECT_TRUE(waitFor([&] { return d.state().firmware == pkg; }));
    EXPECT_FALSE(d.state().inUpgradeMode);
    ASSERT_TRUE(waitFor([&] { return d.state().reboots == 2 && d.isUp(); }));
    EXPECT_FALSE(d.state().inUpgradeMode);
    EXPECT_EQ(d.state().softwareVer, "5.2.0.2");
    RawClient cl;
    EXPECT_EQ(logIn(cl, d, false).first, kLoginOk);
}

// Other error pushes fail the transfer without a restart: the device stays
// in normal mode.
TEST_F(UpgradeRoadTest, OtherErrorPushesLeaveTheDeviceRunning) {
    auto& d = one();
    d.faults().onAttempt(Road::Binary, 1, {FaultKind::ErrorPush, 1, 5});
    const Bytes pkg = package(1000);
    RawClient cl;
    ASSERT_EQ(logIn(cl, d, false).first, kLoginOk);
    cl.sendMsg(kBlock, blockRecord(1, pkg, 0, 10));
    auto m = cl.readUntil(kBlockFail);
    ASSERT_TRUE(m);
    EXPECT_EQ(get32(m->payload, 0), 5u);
    // The block's entry is written before the push is sent, with the
    // restart when one follows.
    EXPECT_EQ(fleet().transcript().count(d.mac(), "block 1"), 1u);
    EXPECT_EQ(fleet().transcript().count(d.mac(), "block 1, restart"), 0u);
    RawClient again;
    EXPECT_EQ(logIn(again, d, false).first, kLoginOk);
    EXPECT_FALSE(d.state().inUpgradeMode);
}

// Two devices with one second address and one fixed data port: the first
// serves the address, so a connect there reaches it, not the second device.
TEST_F(UpgradeRoadTest, ASharedSecondAddressIsServedByTheFirstDeviceOnly) {
    uint16_t port = 0;
    {
        // A port free on the devices' addresses, taken from the kernel.
        const auto c0 = device(0);
        qyn::UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a = qyn::test::Loopback(0, c0.ip.c_str());
        ASSERT_EQ(::bind(probe.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    auto c0 = device(0);
    auto c1 = device(1);
    c0.dataPort = c1.dataPort = port;
    c1.ip2 = c0.ip2;
    auto& f = startFleet({c0, c1});
    auto* first = f.devices()[0];
    auto* second = f.devices()[1];
    EXPECT_EQ(second->dataPort(), port);
    RawClient cl;
    ASSERT_TRUE(cl.connect(c1.ip2, port));
    ASSERT_EQ(cl.recvExact(64).size(), 64u);
    EXPECT_EQ(f.transcript().count(first->mac(), "connect"), 1u);
    EXPECT_EQ(f.transcript().count(second->mac(), "connect"), 0u);
    RawClient own;
    ASSERT_TRUE(own.connect(c1.ip, port));
    ASSERT_EQ(own.recvExact(64).size(), 64u);
    EXPECT_EQ(f.transcript().count(second->mac(), "connect"), 1u);
}

class ComeBack : public UpgradeRoadTest, public ::testing::WithParamInterface<bool> {};

// A device back from a restart announces itself with a NOTIFY, or stays
// quiet until it is asked.
TEST_P(ComeBack, NotifiesOnlyWhenConfiguredTo) {
    devemu::DeviceConfig c;
    c.notifyWhenBack = GetParam();
    auto& d = *startFleet({device(0, c)}).devices()[0];
    d.reboot(false);
    ASSERT_TRUE(waitFor([&] { return d.state().reboots == 1 && d.isUp(); }));
    // The port opens in the reactor's turn that brought the device back,
    // after its NOTIFY would have been written.
    RawClient cl;
    ASSERT_TRUE(waitFor([&] { return cl.connect(d.config().ip, d.dataPort()); }));
    EXPECT_EQ(fleet().transcript().count(d.mac(), "back up"), 1u);
    EXPECT_EQ(fleet().transcript().count(d.mac(), "send NOTIFY"), GetParam() ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, ComeBack, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Notify" : "Quiet"; });

}  // namespace
}  // namespace devemu_test
