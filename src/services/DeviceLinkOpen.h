// Opening a device's binary-protocol link: the greeting link of one address,
// and the road every log-in takes, the second address first and then the
// first one.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "device/link/NetDVSDevice.h"
#include "device/protocol/DeviceWire.h"
#include "device/socket/SWL_Public.h"

class CNetIPCDevice;
class SWL_TCPLink;
struct DEVICE_TASK_INFO;

namespace qyn {

using DeviceGreeting = std::array<std::uint8_t, wire::kGreetingSize>;

struct GreetingWaits {
    int connectMs = 0;
    int greetingMs = 0;
};

// Connected and the greeting read, or the read's failure (3 without a
// connection: a bad or "0.0.0.0" address, which would reach this host) and
// no link.
[[nodiscard]] int openGreetingLink(std::string_view address, std::uint16_t port,
                                   GreetingWaits waits, const SWL_Timings& linkTimings,
                                   std::unique_ptr<SWL_TCPLink>& link, DeviceGreeting& greeting);

// What the callers of the fallback differ in.
struct AddressFallback {
    // The caller's source ("DeviceManager") and line its log lines carry.
    const char* file = "";
    int line = 0;
    const char* function = "";  // "Class::Method" the caller's log lines carry
    GreetingWaits second;       // waits at the second address (ip2)
    GreetingWaits first;        // waits at the first address (ip)
    int secondFailLevel = 3;    // level of the line when the second address fails
    bool dvr = false;           // the DVR connection and log-in
    // The "login failed" line names the first address, whichever answered.
    bool loginNamesFirst = false;
};

// Tries the second address, then the first; every failure logs
// "connect failed" and sets result to 5, which a later success leaves as
// it is. True with the address connected.
[[nodiscard]] bool openFallbackLink(const DEVICE_TASK_INFO& request, const AddressFallback& how,
                                    const SWL_Timings& linkTimings,
                                    std::unique_ptr<SWL_TCPLink>& link, DeviceGreeting& greeting,
                                    int& result, std::string& connected);

// The fallback link, then the connection over it and the log-in. False
// with result set: 5 no connection, or the log-in's code
// (CDeviceManager::LoginErrorToResult), and nothing left open.
[[nodiscard]] bool openLoggedInDevice(const DEVICE_TASK_INFO& request, const AddressFallback& how,
                                      const NetDeviceTimings& timings, CNetIPCDevice*& device,
                                      std::unique_ptr<SWL_TCPLink>& link, DeviceGreeting& greeting,
                                      int& result);

// A password check: the fallback link, the log-in, and the release at once.
// -1 when the log-in succeeded, else its result code as above.
[[nodiscard]] int checkDeviceLogin(const DEVICE_TASK_INFO& request, const AddressFallback& how,
                                   const NetDeviceTimings& timings);

}  // namespace qyn
