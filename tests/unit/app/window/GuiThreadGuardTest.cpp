// The guard the window installs: a device connect on the GUI thread ends the
// process under the tests, the same connect on another thread goes through.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "WindowTestSupport.h"
#include "app/window/GuiThreadGuard.h"
#include "device/socket/SWL_ConnectProc.h"

namespace {

// A listener on loopback, so that only the thread decides the outcome.
class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), n) == 0 && ::listen(fd_, 4) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
            port_ = ntohs(a.sin_port);
        }
    }
    ~Listener() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

bool connectOnce(std::uint16_t port) {
    auto proc = SWL_ConnectProc::Create("127.0.0.1", port);
    if (!proc) return false;
    const SWL_socket_t s = proc->Connect(2000);
    if (s == SWL_INVALID_SOCKET) return false;
    SWL_socket_t held = s;
    SWL_CloseSocket(&held);
    return true;
}

class GuiThreadGuard : public apptest::WindowFixture {};

TEST_F(GuiThreadGuard, AConnectOnTheGuiThreadEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_TRUE(qyn::guiThreadGuardIsFatal()) << "the tests run with the guard on";
    Listener listener;
    ASSERT_NE(listener.port(), 0);
    makeWindow();
    EXPECT_DEATH(connectOnce(listener.port()), "device wait on the GUI thread: connect");
}

TEST_F(GuiThreadGuard, OffTheGuiThreadTheConnectGoesThrough) {
    Listener listener;
    ASSERT_NE(listener.port(), 0);
    makeWindow();
    bool connected = false;
    std::thread worker([&] { connected = connectOnce(listener.port()); });
    worker.join();
    EXPECT_TRUE(connected);
}

}  // namespace
