// One binary-protocol connection of a device-manager operation, released on
// every way out of the operation.
#pragma once

#include <memory>

#include "device/link/NetIPCDevice.h"
#include "device/socket/SWL_TCPLink.h"
#include "services/DeviceManager.h"

struct DeviceConnection {
    CNetIPCDevice* device = nullptr;
    std::unique_ptr<SWL_TCPLink> link;
    ~DeviceConnection() { CDeviceManager::ReleaseDevice(device, link); }
};
