// The window's record of one device in its list.
#pragma once

#include <string>

struct _DEVICE_ONLIVE_INFO_ {
    std::string mac;
};
