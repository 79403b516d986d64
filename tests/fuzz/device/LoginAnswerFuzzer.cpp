// The bytes as the device's stream after a log-in request: whatever arrives
// first is the log-in answer. The first byte picks the greeting's treatment.
#include "device/protocol/DeviceWire.h"
#include "device/link/NetDVSDevice.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The payload alone, as the parser sees it.
    LOGIN_DEVICE_INFO info;
    qyn::wire::LoginAnswerKept kept;
    qyn::wire::ParseLoginAnswer(std::span(data + 1, size - 1), info, kept);

    NET_CONNECT_INFO g;
    g.protrocolVersion = 3;
    switch (data[0] % 4) {
        case 1:
            g.encryptType = 0x10000;
            g.encryptKey = {0x13, 0x57, 0x9B, 0xDF};
            break;
        case 2:
        case 3:
            g.secureMode = static_cast<std::uint8_t>(data[0] % 4 - 1);
            g.loginNonce = 662316;
            break;
        default:
            break;
    }
    const auto raw = qyn::wire::EncodeGreeting(g);
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    if (size > 1 &&
        ::send(fds[1], data + 1, size - 1, MSG_NOSIGNAL) != static_cast<long>(size - 1)) {
        ::close(fds[0]);
        ::close(fds[1]);
        return 0;
    }
    NetDeviceTimings t;
    t.loginAnswerMs = 20;
    t.link.tickMs = 1;
    t.link.recvStallMs = 20;  // the writer stays open: a cut frame must not stall
    t.releaseWaitMs = 100;
    int error = -1;
    auto device = CNetDVSDevice::CreateFromSocket(fds[0], raw, nullptr, nullptr, &error, t);
    if (!device) {
        ::close(fds[0]);
        ::close(fds[1]);
        return 0;
    }
    LOGIN_DEVICE_INFO out;
    const int rc = device->Login("admin", "Velmora#2026", &out, false);
    if ((rc == 0) != (device->GetConnectState() == 0)) __builtin_trap();
    device->Release();
    ::close(fds[1]);
    return 0;
}
