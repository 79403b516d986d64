// Request 531 over the binary protocol, on a connection made for it alone:
// no log-in, the answer read directly from the link.
#pragma once

#include "device/link/NetDVSDevice.h"

struct CONFIG_INFO;

struct BinaryRequestTimings {
    int preferredConnectMs = 8000;  // the job's preferred address
    int preferredGreetingMs = 5000;
    int connectMs = 3000;  // the job's address, when the first greeting did not come
    int greetingMs = 2000;
    NetDeviceTimings device;  // directReadMs bounds the answer
};

namespace qyn {

// 400 when no connection, no greeting or no connection object is obtained;
// else the device's answer code (0 accepted, -1 otherwise). The job's body
// goes out as its first 64 bytes, zero-filled.
[[nodiscard]] int sendBinaryRequest(const CONFIG_INFO& job, NetDeviceCallback callback, void* user,
                                    const BinaryRequestTimings& timings);

}  // namespace qyn
