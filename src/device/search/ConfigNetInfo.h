// One pending network change of the main window (its CONFIG_NET_INFO):
// what was asked and what the device had before.
#pragma once

#include <cstdint>
#include <string>

struct CONFIG_NET_INFO {
    explicit CONFIG_NET_INFO(std::string macText) : mac(std::move(macText)) {}

    std::string mac;
    uint8_t dhcp = 0;
    std::string ip;
    std::string mask;
    std::string gateway;
    uint8_t prevDhcp = 0;
    std::string prevIp;
    std::string prevMask;
    std::string prevGateway;
    int32_t result = -1;  // -1 pending; 4 once the device reports the settings
};
