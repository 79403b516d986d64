// The search manager's record of one device. Fixed-width texts, always
// terminated; a stored record is replaced whole, never changed in place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/text/StringUtil.h"

struct _device_s_info_ {
    char devName[32] = {};
    char ip[20] = {};
    char mask[20] = {};
    char mask2[20] = {};
    char ip2[20] = {};
    char route[20] = {};
    char dns1[20] = {};
    char dns2[20] = {};
    int32_t dataPort = 0;
    int32_t httpPort = 0;
    char mac[64] = {};
    char productSeries[16] = {};
    char softwareVer[16] = {};
    char softwareBuildDate[16] = {};
    char hardwareVer[16] = {};
    char kernelVer[16] = {};
    char productModel[32] = {};
    char runningTime[64] = {};
    char bootTime[20] = {};
    char manufacturer[24] = {};
    uint8_t dhcp = 0;
    int32_t build = -1;  // unknown until a document carries it, as in DeviceInfo
    uint8_t activated = 0;
    char encryptType[20] = {};
    int32_t httpType = 0;
    int32_t passwordLevel = 0;

    // Every field, texts over their full width.
    bool operator==(const _device_s_info_&) const = default;
};

namespace qyn {

// Copies into a fixed text field: cut to the width less one, terminated.
template <size_t N>
void CopyField(char (&field)[N], std::string_view text) {
    SafeCopyString(field, std::string(text).c_str());
}

}  // namespace qyn
