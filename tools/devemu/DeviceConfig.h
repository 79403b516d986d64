// What one emulated device is at start-up, and the pauses of its behaviour.
#pragma once

#include "devemu/WireCodec.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace devemu {

// Product values by default; tests shorten them.
struct DeviceTimings {
    int keepaliveMs = 1000;           // device keepalive frames on the binary link
    int rebootDownMs = 3000;          // silence between BYE and coming back
    int upgradeRebootDelayMs = 1000;  // after the last firmware block, before the reboot
    int frameIntervalMs = 40;         // live stream pace
    int ioTimeoutMs = 10000;          // a peer that stays half-way through a request
    int idleTimeoutMs = 60000;        // a binary link that carries nothing at all
    int groupAnswerSpreadMs = 0;  // answers to a group probe wait 0..this, as devices spread them
};

// One configuration item of the item get and set commands: records of
// recordSize bytes, count of them.
struct ConfigItem {
    uint16_t recordSize = 0;
    uint16_t count = 0;
    std::vector<uint8_t> data;  // recordSize * count bytes
};

struct DeviceConfig {
    std::string mac = "02:00:00:00:00:01";
    std::string ip = "127.1.0.1";  // bound, and reported until changed
    std::string ip2 = "0.0.0.0";   // none, or a loopback address bound too
    std::string mask = "255.0.0.0";
    std::string mask2 = "255.0.0.0";
    std::string gateway = "127.0.0.1";
    std::string dns1 = "127.0.0.53";
    std::string dns2 = "";
    std::string encryptType = "0";
    bool dhcp = false;
    uint16_t dspPort = 0;   // 0: ephemeral
    uint16_t dataPort = 0;  // 0: ephemeral, the same number on both addresses
    uint16_t httpPort = 0;
    uint16_t rtspPort = 0;  // 0: ephemeral
    int httpType = 0;
    // Nothing listens on the first address's data port, as when that address
    // is unreachable; the second address still serves it.
    bool firstDataPortDown = false;

    std::string user = "admin";
    std::string password = "Admin12345";
    bool activated = true;
    int passwordLevel = 1;

    std::string name = "IPC";
    std::string series = "QYN_IPC";
    std::string model = "IPC-A1";  // "DVR" selects the DVR road
    std::string softwareVer = "5.2.0.1";
    std::string upgradeVersion;  // version after a firmware upgrade; empty: last part + 1
    std::string buildDate = "2026-01-15";
    std::string kernelVer = "4.9.37";
    std::string hardwareVer = "V1.0";
    std::string manufacturer = "QYN";
    int build = 1024;
    std::string bootTime = "2026-12-14 08:00:00";
    bool notifyWhenBack = true;  // a NOTIFY on coming back from a restart; false: quiet
    // Where the device's identity key is kept across runs (one file per MAC);
    // empty: for the life of this process.
    std::string identityFolder;

    wire::Greeting greeting;  // a nonce of 0 in the nonce mode is drawn per connection

    size_t fragmentAbove = 64 * 1024;  // answers longer than this travel in fragments
    size_t fragmentChunk = 16 * 1024;

    std::string streamFile;  // H.264/H.265 Annex-B file; empty: synthetic frames
    bool h265 = false;
    // streamFile holds JPEG pictures back to back, served over RTSP as JPEG
    // over RTP (RFC 2435).
    bool mjpeg = false;
    uint32_t width = 1920;
    uint32_t height = 1080;
    int keyFrameEvery = 25;
    // Frames each live stream carries (either road) before it sends no more,
    // as a sender that stalls with its link left open ("stream stalled" in
    // the transcript then); 0: no end.
    uint32_t streamFrames = 0;
    bool audioFrames = false;

    std::string httpAuth = "any";  // "basic", "digest" or "any"
    std::string realm = "QYN Device";
    std::string rtspAuth = "digest";  // "digest" or "none"

    // Device API answers that replace the built-in documents, by API name.
    std::map<std::string, std::string> documents;

    // Configuration items by id; items not named here come from the built-in
    // table (frame-rate limits, the scrambler item and the user table).
    std::map<uint16_t, ConfigItem> configItems;
    // The statusCode attribute of the title element in the answer to
    // "/UpdateFirmware"; none: the answer page has no title element.
    std::optional<std::string> uploadStatusCode = std::string("success");
};

}  // namespace devemu
