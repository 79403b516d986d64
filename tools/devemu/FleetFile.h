// Reads a fleet description (JSON) into fleet options and device configs.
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

struct FleetSpec {
    FleetOptions options;
    std::vector<FleetDeviceSpec> devices;
};

// False with a reason for a file that cannot be read or makes no sense.
bool loadFleetFile(const std::string& path, FleetSpec& out, std::string& error);
bool parseFleetJson(const std::string& json, FleetSpec& out, std::string& error);
// Adds the devices and their faults to a fleet made from spec.options.
void populate(Fleet& fleet, const FleetSpec& spec);

}  // namespace devemu
