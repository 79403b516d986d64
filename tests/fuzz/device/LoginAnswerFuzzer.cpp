// The bytes as the device's stream after a log-in request: whatever arrives
// first is the log-in answer, read by the link and taken as the log-in takes
// it. The first byte picks the road (camera or DVR). No thread is started:
// the stream is in a socket pair whose writer is closed before the read.
#include "device/link/NetDVSDevice.h"
#include "device/protocol/DeviceWire.h"
#include "device/socket/SWL_TCPLink.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool dvr = (data[0] & 1) != 0;
    // The payload alone, as the parser sees it.
    {
        LOGIN_DEVICE_INFO info;
        qyn::wire::LoginAnswerKept kept;
        qyn::wire::ParseLoginAnswer(std::span(data + 1, size - 1), info, kept);
    }
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    // A socket pair buffers far more than the inputs the fuzzer makes.
    if (size > 1 &&
        ::send(fds[1], data + 1, size - 1, MSG_NOSIGNAL) != static_cast<long>(size - 1)) {
        ::close(fds[0]);
        ::close(fds[1]);
        return 0;
    }
    ::close(fds[1]);  // the stream ends where the input does: no read waits
    auto link = SWL_TCPLink::Create(fds[0], 0, 0);
    if (!link) {
        ::close(fds[0]);
        return 0;
    }
    std::vector<std::uint8_t> message;
    if (link->RecvMsg(message, true, 1000) != SWL_TCPLink::kOk) return 0;
    LOGIN_DEVICE_INFO info;
    qyn::wire::LoginAnswerKept kept;
    const int rc = CNetDVSDevice::TakeLoginAnswer(message, dvr, "fuzz", info, kept);
    // Only the success answer of the road may log in.
    qyn::wire::MessageHeader h;
    const std::uint32_t ok = dvr ? qyn::wire::kReplyDvrLoginOk : qyn::wire::kReplyLoginOk;
    if (rc == 0 && (!qyn::wire::ParseMessageHeader(message, h) || h.command != ok)) {
        __builtin_trap();
    }
    return 0;
}
