// The device manager's lines carry the source it is known by,
// "DeviceManager", whichever of its files writes them, and the operation
// they belong to ("CDeviceManager::" and the operation's name), not the
// helper that writes them.
#pragma once

#include "log/Log.h"

#define QYN_MANAGER_SOURCE "DeviceManager"

#define QYN_MANAGER_LOG(operation, level, ...) \
    QYN_LOG_AT(QYN_MANAGER_SOURCE, __LINE__, "CDeviceManager::" operation, level, __VA_ARGS__)
