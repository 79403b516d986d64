// The bytes as a device's TCP stream after the greeting: framing, keepalives,
// fragments in two slots and whole messages, read until the link fails.
#include "device/socket/SWL_TCPLink.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    // A socket pair buffers far more than the inputs the fuzzer makes.
    if (size > 0 && ::send(fds[1], data, size, MSG_NOSIGNAL) != static_cast<long>(size)) {
        ::close(fds[0]);
        ::close(fds[1]);
        return 0;
    }
    ::close(fds[1]);
    auto link = SWL_TCPLink::Create(fds[0], 0, 0);
    if (!link) {
        ::close(fds[0]);
        return 0;
    }
    std::vector<std::uint8_t> message;
    for (int i = 0; i < 100000; ++i) {
        const int rc = link->RecvMsg(message, i % 2 == 0, 50);
        if (rc == SWL_TCPLink::kPeerClosed || rc == SWL_TCPLink::kError) break;
        if (rc == SWL_TCPLink::kOk && message.size() > qyn::wire::kMaxMessageLength)
            __builtin_trap();
    }
    return 0;
}
