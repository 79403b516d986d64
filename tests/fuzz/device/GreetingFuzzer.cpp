// Any 64 bytes as a device's greeting: parsed, and taken by the socket roads
// (the version rule and the kept fields).
#include "device/link/NetDVSDevice.h"
#include "device/protocol/DeviceWire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>

// Pads or cuts the input to one greeting, then checks that re-encoding and re-parsing it keeps the
// version, the encryption type and a nonce within 24 bits. It then hands the same raw bytes to
// both socket constructors: a device must come back exactly when the rule below accepts the
// version, with error 0, and a DVR greeting above version 3 must keep no encryption type.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::array<std::uint8_t, qyn::wire::kGreetingSize> raw{};
    // Shorter inputs leave the rest zero; bytes past the greeting are ignored.
    for (std::size_t i = 0; i < size && i < raw.size(); ++i) raw[i] = data[i];
    const NET_CONNECT_INFO g = qyn::wire::ParseGreeting(raw);
    const NET_CONNECT_INFO again = qyn::wire::ParseGreeting(qyn::wire::EncodeGreeting(g));
    if (again.protrocolVersion != g.protrocolVersion || again.loginNonce != g.loginNonce ||
        again.loginNonce > 0xFFFFFF || again.encryptType != g.encryptType) {
        __builtin_trap();
    }
    for (bool dvr : {false, true}) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
        int error = -1;
        auto device =
            dvr ? CNetDVSDevice::CreateDVRFromSocket(fds[0], raw, nullptr, nullptr, &error)
                : CNetDVSDevice::CreateFromSocket(fds[0], raw, nullptr, nullptr, &error);
        // Version 4, for example, is accepted on the DVR road only; version 2 on neither.
        const bool accepted = g.protrocolVersion == 3 || (dvr && g.protrocolVersion > 3);
        if (static_cast<bool>(device) != accepted || (accepted && error != 0)) __builtin_trap();
        if (device && dvr && g.protrocolVersion > 3 && device->GetConnectInfo().encryptType != 0) {
            __builtin_trap();
        }
        // fds[0] is closed here only when no device took it; otherwise it is left to the device
        // reset below.
        if (!device) ::close(fds[0]);
        device.reset();
        ::close(fds[1]);
    }
    return 0;
}
