// The connection helper of every binary-protocol operation: which addresses
// are tried, what the device sees, what is logged and what is left open.
#include <fcntl.h>

#include <algorithm>
#include <fstream>

#include "ServicesFixture.h"
#include "device/link/NetIPCDevice.h"
#include "device/socket/SWL_TCPLink.h"
#include "support/KnownLogLines.h"
#include "support/TestPaths.h"

namespace {

using servicestest::Holdings;
using servicestest::ServicesTest;
using servicestest::UnboundAddress;

enum class Second { Listening, Unbound, Silence, NoGreeting, None, Empty };
enum class First { Up, Unbound };

struct LoginCase {
    int deviceCode;  // 0: log-in accepted
    int result;      // what the operation reports
};

struct ConnectionCase {
    Second second;
    First first;
    LoginCase login;
};

std::string Name(const ::testing::TestParamInfo<ConnectionCase>& i) {
    static const char* seconds[] = {"Listening",  "Unbound", "Silence",
                                    "NoGreeting", "Zero",    "Empty"};
    return std::string(seconds[static_cast<int>(i.param.second)]) +
           (i.param.first == First::Up ? "_FirstUp" : "_FirstUnbound") + "_Login" +
           std::to_string(i.param.login.deviceCode);
}

// A listener on 127.0.0.1 at the device's port: a connect to "0.0.0.0"
// would land here.
struct LocalListener {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    explicit LocalListener(std::uint16_t port) {
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 4) == 0;
    }
    ~LocalListener() { ::close(fd); }
    bool reached() {
        const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) ::close(c);
        return c >= 0;
    }
    bool bound = false;
};

class ConnectionTable : public ServicesTest,
                        public ::testing::WithParamInterface<ConnectionCase> {};

TEST_P(ConnectionTable, ResultConnectionsLogAndNothingLeftOpen) {
    const ConnectionCase c = GetParam();
    auto& d = startOne();
    LocalListener local(d.dataPort());
    const Holdings before = Settled();

    std::string ip2 = d.config().ip2;
    bool secondReachesDevice = false;  // the device sees a connection there
    bool secondWorks = false;
    switch (c.second) {
        case Second::Listening:
            secondReachesDevice = secondWorks = true;
            break;
        case Second::Unbound:
            ip2 = UnboundAddress();
            break;
        case Second::Silence:
            d.faults().onAttempt(devemu::Road::Binary, 1, {devemu::FaultKind::Silence, 0, 0});
            secondReachesDevice = true;
            break;
        case Second::NoGreeting:
            d.faults().onAttempt(devemu::Road::Binary, 1, {devemu::FaultKind::NoGreeting, 0, 0});
            secondReachesDevice = true;
            break;
        case Second::None:
            ip2 = "0.0.0.0";
            break;
        case Second::Empty:
            ip2 = "";
            break;
    }
    const bool firstUp = c.first == First::Up;
    const bool connects = secondWorks || firstUp;
    if (c.login.deviceCode != 0) {
        // On the connection that got the greeting.
        d.faults().onAttempt(devemu::Road::Binary, secondReachesDevice && !secondWorks ? 2 : 1,
                             {devemu::FaultKind::LoginError, c.login.deviceCode, 0});
    }
    DEVICE_TASK_INFO task = Task(d, ip2);
    if (!firstUp) qyn::setField(task.ip, UnboundAddress());

    CNetIPCDevice* device = nullptr;
    std::unique_ptr<SWL_TCPLink> link;
    std::array<std::uint8_t, 64> greeting{};
    int result = -7;
    const bool ok = manager_->CreateDevice(device, link, task, result, greeting);
    const bool expectOk = connects && c.login.deviceCode == 0;
    EXPECT_EQ(ok, expectOk);
    if (expectOk) {
        EXPECT_NE(device, nullptr);
        EXPECT_NE(std::count(greeting.begin(), greeting.end(), 0), 64);  // the greeting came
        // Left as it was, or 5 after the first address served.
        EXPECT_EQ(result, secondWorks ? -7 : 5);
    } else {
        EXPECT_EQ(device, nullptr);
        EXPECT_FALSE(link);
        EXPECT_EQ(result, connects ? c.login.result : 5);
    }
    CDeviceManager::ReleaseDevice(device, link);
    EXPECT_EQ(device, nullptr);
    EXPECT_FALSE(link);

    // Connections the device saw, and where.
    std::vector<std::string> expected;
    if (secondReachesDevice) expected.push_back("second");
    if (!secondWorks && firstUp) expected.push_back("first");
    ASSERT_TRUE(waitFor([&] { return Arrivals(d.mac()).size() >= expected.size(); }));
    EXPECT_EQ(Arrivals(d.mac()), expected);
    if (local.bound) {
        EXPECT_FALSE(local.reached());
    }

    // Log lines: level 2 for the second address, level 3 when both failed,
    // level 3 for a refused log-in.
    EXPECT_EQ(LogCount(2, "connect failed"), secondWorks ? 0 : 1);
    EXPECT_EQ(LogCount(3, "connect failed"), connects ? 0 : 1);
    EXPECT_EQ(LogCount(3, "login failed"), connects && c.login.deviceCode != 0 ? 1 : 0);
    EXPECT_EQ(LogCountFrom(2, "DeviceManager", "CDeviceManager::CreateDevice: connect failed"),
              secondWorks ? 0 : 1);
    // Source and line agree: the line is the one in the manager's file that
    // names the road.
    int roadLine = 0;
    {
        std::ifstream source(qyn::test::SourcePath("/src/services/DeviceManager.cpp"));
        int n = 0;
        for (std::string l; std::getline(source, l) && roadLine == 0;) {
            ++n;
            if (l.find("\"CDeviceManager::CreateDevice\"") != std::string::npos) roadLine = n;
        }
    }
    ASSERT_GT(roadLine, 0);
    for (const std::string& l : LogLines()) {
        if (l.find("CDeviceManager::CreateDevice: ") == std::string::npos) continue;
        EXPECT_NE(l.find(" DeviceManager:" + std::to_string(roadLine) + " "), std::string::npos)
            << l;
    }

    // Every socket closed, on both sides (the device's sessions end when
    // the client's sockets close).
    const Holdings after = Settled();
    EXPECT_EQ(after.fds.size(), before.fds.size()) << after.DifferenceFrom(before);
}

// The manager's lines on its connection, tunnel and DVR roads, read back from
// the log file: each carries the source the manager is known by and the
// operation it belongs to, whichever of its files or helpers writes it.
TEST_F(ServicesTest, ManagerLinesCarryTheirKnownSourceAndFunction) {
    auto& d = startOne();
    const std::string mac = d.mac();
    std::string answer;
    std::uint32_t length = 0;
    // The second address unbound, the first one answers.
    EXPECT_EQ(manager_->GetHttpInfoEx(Task(d, UnboundAddress()), "GetStreamCaps", answer, length),
              RESULT_GET_OK);
    // Neither address answers.
    DEVICE_TASK_INFO lost = Task(d, UnboundAddress());
    qyn::setField(lost.ip, UnboundAddress());
    EXPECT_EQ(manager_->GetHttpInfoEx(lost, "GetImageConfig", answer, length), RESULT_CONNECT_FAIL);
    // A wrong password.
    EXPECT_EQ(manager_->GetHttpInfoEx(Task(d, "", "Wrong#Pass#26"), "GetUsers", answer, length),
              RESULT_USERPWD_ERROR);
    // The tunnel refuses the request.
    d.faults().always(devemu::Road::Binary, {devemu::FaultKind::TunnelStatus, 500, 0});
    EXPECT_EQ(manager_->GetHttpInfoEx(Task(d, ""), "GetVideoStreamConfig", answer, length),
              RESULT_GET_FAIL);
    // The DVR connection, neither address answering.
    manager_->UpgradeDVR(lost.copyWithoutBody());
    ASSERT_TRUE(sink_.waitFor(1));
    EXPECT_EQ(sink_.last().message.result(), RESULT_CONNECT_FAIL);

    const std::vector<std::string> lines = LogLines();
    const struct {
        std::string text;  // a '*' at the end: the start of the text
        int level;
        const char* function;
        int count;
    } expected[] = {
        // The second address: unbound twice, empty twice.
        {"connect failed *", 2, "CDeviceManager::CreateDevice", 4},
        {"connect failed *", 3, "CDeviceManager::CreateDevice", 1},
        {"login failed *", 3, "CDeviceManager::CreateDevice", 1},
        {"get info succeed, mac: " + mac + ", api: GetStreamCaps", 2,
         "CDeviceManager::GetHttpInfoEx", 1},
        {"get info failed, mac: " + mac + ", api: GetImageConfig", 3,
         "CDeviceManager::GetHttpInfoEx", 1},
        {"get info failed, mac: " + mac + ", api: GetUsers", 3, "CDeviceManager::GetHttpInfoEx", 1},
        // The two above and the tunnel's refusal, with its code.
        {"get info failed*", 3, "CDeviceManager::GetHttpInfoEx", 3},
        {"connect failed *", 3, "CDeviceManager::CreateDVRDevice", 2},
    };
    for (const auto& e : expected) {
        const std::vector<int> found =
            qyntest::knownLogLines(lines, e.level, "DeviceManager", e.function, e.text);
        EXPECT_EQ(static_cast<int>(found.size()), e.count) << e.text << " from " << e.function;
        for (const int line : found) EXPECT_GT(line, 0) << e.text;
    }
    // No line of the manager carries a file's path.
    for (const std::string& l : lines) {
        EXPECT_EQ(l.find(" services/"), std::string::npos) << l;
    }
}

std::vector<ConnectionCase> AllCases() {
    std::vector<ConnectionCase> out;
    for (Second s : {Second::Listening, Second::Unbound, Second::Silence, Second::NoGreeting,
                     Second::None, Second::Empty}) {
        for (First f : {First::Up, First::Unbound}) {
            for (LoginCase l :
                 {LoginCase{0, 0}, LoginCase{2, 6}, LoginCase{3, 7}, LoginCase{13, 5}}) {
                out.push_back({s, f, l});
            }
        }
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Addresses, ConnectionTable, ::testing::ValuesIn(AllCases()), Name);

TEST(DeviceManagerCore, LoginErrorToResult) {
    const std::pair<int, int> table[] = {{1, 6}, {2, 8}, {6, 7}, {3, 5}, {0, 5}, {13, 5}, {-1, 5}};
    for (auto [error, result] : table) {
        EXPECT_EQ(CDeviceManager::LoginErrorToResult(error), result) << error;
    }
}

TEST(DeviceManagerCore, ReleaseOfNothingDoesNothing) {
    CNetIPCDevice* device = nullptr;
    std::unique_ptr<SWL_TCPLink> link;
    CDeviceManager::ReleaseDevice(device, link);
    EXPECT_EQ(device, nullptr);
}

TEST(DeviceManagerCore, InstanceIsOne) {
    EXPECT_EQ(&CDeviceManager::GetInstance(), &CDeviceManager::GetInstance());
    CDeviceManager::GetInstance().SetUpgradeKind(1);
    EXPECT_EQ(CDeviceManager::GetInstance().timings().connectMs, 3000);
    EXPECT_EQ(CDeviceManager::GetInstance().timings().greetingMs, 2000);
}

}  // namespace
