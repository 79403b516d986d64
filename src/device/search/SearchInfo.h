// The message with which the search manager reports a device event.
#pragma once

#include <cstdint>
#include <memory>

#include "device/search/DeviceSInfo.h"

enum SEARCH_INFO_TYPE : int32_t {
    SEARCH_DEVICE_FOUND = 0,
    SEARCH_DEVICE_GONE = 1,
    SEARCH_DEVICE_CHANGED = 2,
    SEARCH_PASS_END = 3,
};

struct SEARCH_INFO {
    int32_t type = SEARCH_DEVICE_FOUND;
    std::shared_ptr<_device_s_info_> info;  // empty for SEARCH_PASS_END
};
