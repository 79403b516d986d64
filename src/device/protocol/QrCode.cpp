/*
 * Builds a device's registration text from a fixed model table. The model's position picks a
 * three-digit code, and the MAC text hashed with MD5 gives the last twelve characters.
 */
#include "device/protocol/QrCode.h"

#include <strings.h>

#include <cstdio>

#include "foundation/crypto/Digests.h"

namespace qyn {

namespace {

constexpr const char* kPrefix = "VMQ";
// The camera models that the cloud service knows, in the order of their codes.
constexpr const char* kModels[21] = {
    "VM-IPC2101", "VM-IPC2102", "VM-IPC2103", "VM-IPC2201", "VM-IPC2202", "VM-IPC2203",
    "VM-IPC2301", "VM-IPC2302", "VM-IPC4101", "VM-IPC4102", "VM-IPC4201", "VM-IPC4202",
    "VM-IPC5101", "VM-IPC5102", "VM-IPC8101", "VM-PTZ2101", "VM-PTZ2201", "VM-PTZ4101",
    "VM-FE5101",  "VM-BC2101",  "VM-BC4101",
};

}  // namespace

std::string makeQrCode(const std::string& mac, const std::string& model) {
    for (int i = 0; i < 21; ++i) {
        // strcasecmp matches the model regardless of letter case.
        if (strcasecmp(model.c_str(), kModels[i]) != 0) {
            continue;
        }
        std::string hex;
        GetMd5Hex(hex, mac.data(), mac.size(), false);
        char code[4];
        // Codes start at 12: the first model gives "012", the 21st "032". code holds the three
        // digits and the zero.
        std::snprintf(code, sizeof code, "%03d", 12 + i);
        // 3 + 3 + 12 = 18 characters in all.
        return std::string(kPrefix) + code + hex.substr(0, 12);
    }
    // An unknown model yields an empty text, which callers treat as unsupported.
    return {};
}

}  // namespace qyn
