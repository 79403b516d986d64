/*
 * Sends one 64-byte body to a device over its data port. openWithGreeting connects and reads the
 * device's greeting, first on the preferred address. The job's main address is tried only when the
 * preferred one connects but sends no greeting. The socket is then moved from the greeting link
 * into a CNetDVSDevice, which sends the body and is released. Every failure before the send
 * returns kNoConnection.
 */
#include "services/BinaryRequest.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "device/socket/SWL_ConnectProc.h"
#include "device/socket/SWL_Public.h"
#include "device/socket/SWL_TCPLink.h"
#include "log/Log.h"
#include "services/DeviceManager.h"
#include "services/TaskRecords.h"

namespace qyn {
namespace {

constexpr int kNoConnection = 400;

enum class Reach { kConnected, kNoConnection, kNoGreeting };

// Connects and reads the 64-byte greeting; the link stays only with it.
Reach openWithGreeting(const std::string& address, std::uint16_t port, int connectMs,
                       int greetingMs, const SWL_Timings& linkTimings,
                       std::unique_ptr<SWL_TCPLink>& link,
                       std::array<std::uint8_t, wire::kGreetingSize>& greeting) {
    // Cleared first, so on any result other than kConnected the caller holds no link.
    link.reset();
    // "0.0.0.0" would reach this host, never a device.
    if (!CDeviceManager::IsDeviceAddress(address)) return Reach::kNoConnection;
    const std::unique_ptr<SWL_ConnectProc> proc =
        SWL_ConnectProc::Create(address, port, linkTimings);
    if (!proc) return Reach::kNoConnection;
    const SWL_socket_t socket = proc->Connect(connectMs);
    if (socket == SWL_INVALID_SOCKET) return Reach::kNoConnection;
    link = SWL_TCPLink::Create(socket, 0, 0, linkTimings);
    if (!link) return Reach::kNoConnection;
    // Only a missing greeting gives kNoGreeting, which the caller treats differently from a failed
    // connect.
    if (link->RecvData(greeting, greetingMs) != SWL_TCPLink::kOk) {
        link.reset();
        return Reach::kNoGreeting;
    }
    return Reach::kConnected;
}

}  // namespace

int sendBinaryRequest(const CONFIG_INFO& job, NetDeviceCallback callback, void* user,
                      const BinaryRequestTimings& timings) {
    // The port is the low 16 bits of dataPort.
    const auto port = static_cast<std::uint16_t>(job.dataPort & 0xFFFF);
    const std::string mac(fieldText(job.mac));
    const std::string preferred(fieldText(job.ip2));
    const std::string address(fieldText(job.ip));
    const SWL_Timings& linkTimings = timings.device.link;
    std::unique_ptr<SWL_TCPLink> link;
    std::array<std::uint8_t, wire::kGreetingSize> greeting{};
    Reach reach = openWithGreeting(preferred, port, timings.preferredConnectMs,
                                   timings.preferredGreetingMs, linkTimings, link, greeting);
    // No connection on the preferred address ends the request at once, without trying the main
    // address.
    if (reach == Reach::kNoConnection) {
        QYN_LOG(3, "connect failed, mac: %s, ip: %s:%d", mac.c_str(), preferred.c_str(),
                job.dataPort);
        return kNoConnection;
    }
    if (reach == Reach::kNoGreeting) {
        reach = openWithGreeting(address, port, timings.connectMs, timings.greetingMs, linkTimings,
                                 link, greeting);
        if (reach != Reach::kConnected) {
            QYN_LOG(3, "connect failed, mac: %s, ip: %s:%d", mac.c_str(), address.c_str(),
                    job.dataPort);
            return kNoConnection;
        }
    }
    // The greeting link hands its socket over before the connection takes
    // it, so that exactly one of them closes it.
    SWL_socket_t socket = link->Detach();
    // The socket was detached above, so resetting the link leaves it open for the device.
    link.reset();
    int error = 0;
    std::unique_ptr<CNetDVSDevice> device = CNetDVSDevice::CreateFromSocket(
        socket, greeting, callback, user, &error, timings.device, mac);
    if (!device) {
        QYN_LOG(3, "create device failed %d, mac: %s", error, mac.c_str());
        // The device took no socket, so the socket is closed here.
        SWL_CloseSocket(&socket);
        return kNoConnection;
    }
    std::array<std::uint8_t, 64> body{};
    const auto bytes = job.body.bytes();
    // At most 64 bytes of the job body are copied; a shorter body leaves the rest zero.
    std::copy_n(bytes.begin(), std::min(bytes.size(), body.size()), body.begin());
    const int result = device->SendQrValue(body);
    // The device is released once the send is done, and the send's result is what the caller gets.
    device->Release();
    return result;
}

}  // namespace qyn
