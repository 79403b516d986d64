// Reads a fleet description (JSON) into fleet options and device configs:
//   { "group": "239.255.77.70", "groupPort": 19750, "multicast": true,
//     "notifyGroupPort": 19751, "timings": { "rebootDownMs": 3000, ... },
//     "identityFolder": "keys" (the devices' identity keys and boot numbers, kept across runs),
//     "generate": { "count": 50, "addressBase": 0, "template": { <device> } },
//     "devices": [ { <device> }, ... ] }
// A device takes the fields of DeviceConfig by name ("mac", "ip", "ip2",
// "password", "activated", "model", "softwareVer", "httpAuth", "documents",
// ...; "ip2" is a loopback address or "0.0.0.0" for none), a "greeting"
// object ("protocolVersion", "encryptType", "encryptKey" as 8 hex digits,
// "secureMode", "loginNonce", ...) and a "faults" list of
// { "road": "dsp1"|"binary"|"http"|"rtsp", "attempt": n (0 or absent: every one),
//   "kind": <fault name>, "value": n, "value2": n, "method": "DESCRIBE" (RTSP: in
// place of value2) }. RTSP takes "rtspPort" (0: any) and "rtspAuth" ("digest" or
// "none"); an RTSP attempt is a connection. "streamFile" names the clip both
// roads stream (an Annex-B file; relative to the fleet file's folder when
// read with loadFleetFile), with its "width" and "height".
#pragma once

#include "devemu/DeviceConfig.h"
#include "devemu/Fault.h"
#include "devemu/FaultPlan.h"
#include "devemu/Fleet.h"

#include <string>
#include <vector>

namespace devemu {

struct FleetDeviceSpec {
    DeviceConfig config;
    struct PlannedFault {
        Road road = Road::Binary;
        int attempt = 0;  // 0: every attempt
        Fault fault;
    };
    std::vector<PlannedFault> faults;
};

struct FleetPlan {
    FleetOptions options;
    std::vector<FleetDeviceSpec> devices;
};

// False with a reason for a file that cannot be read or makes no sense. The
// reason names its place: the file, the JSON line and column of a syntax
// error, the object ("devices[2] (02:00:00:00:00:03).faults[0]"), and the key
// that is unknown, of the wrong kind or out of range (a port beyond 65535).
bool loadFleetFile(const std::string& path, FleetPlan& out, std::string& error);
bool parseFleetJson(const std::string& json, FleetPlan& out, std::string& error);
// Adds the devices and their faults to a fleet made from plan.options.
void populate(Fleet& fleet, const FleetPlan& plan);

}  // namespace devemu
