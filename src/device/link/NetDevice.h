// The interface of one binary-protocol connection to a device, the frame
// record that it hands to its callback, and the callback itself.
#pragma once

#include "device/protocol/DeviceWire.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

class CNetDevice;

// One live frame as the connection hands it to its callback (kind 0). The
// record and its data live only while the callback runs: a consumer that
// keeps a frame copies it.
struct _stream_frameInfo {
    std::uint32_t channel = 0;
    std::uint32_t kind = 0;  // 0 video, 1 audio
    std::uint32_t keyFrame = 0;
    std::uint32_t seconds = 0;    // timeStamp / 1 000 000
    std::uint32_t length = 0;     // bytes at data
    std::uint64_t timeStamp = 0;  // microseconds
    std::uint32_t valueA = 0;     // passed on unchanged
    std::uint32_t valueB = 0;     // passed on unchanged
    std::uint32_t streamValue = 0;
    std::uint32_t codec = 0;  // video: 2 MJPEG, 3 H.265, other values H.264
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    const std::uint8_t* data = nullptr;
};

// Kinds of NetDeviceCallback.
enum : int {
    kNetDeviceFrame = 0,         // argument -1, data: the _stream_frameInfo
    kNetDeviceLinkLost = 1,      // argument -1, no data
    kNetDeviceAlarm = 2,         // argument 12, data: the 12-byte alarm record
    kNetDeviceNotification = 4,  // argument: payload length, data: the payload of 0x1000103
    kNetDeviceRawPacket = 5,  // argument: the frame header's data length, data: the bytes after it
};

// Called as (user value, connection, kind, argument, data); the result is
// ignored. Kinds 0, 2, 4 and 5 come on the link's receive thread, kind 1 on
// its keepalive thread. data is valid during the call only. The callback must
// not release the connection.
using NetDeviceCallback = int (*)(void* user, CNetDevice* device, int kind, int argument,
                                  const void* data);

// Result codes of the connection's operations.
enum : int {
    kNetDeviceOk = 0,
    kNetDeviceLinkFailed = 4,  // not sent, link lost or no answer in time
    kNetDeviceNotProvided = 11,
    kNetDeviceVersionTooOld = 13,
    kNetDeviceVersionTooNew = 14,
    kNetDeviceRefused = 15,  // connect or greeting failed; request refused
    kNetDeviceNoMemory = 0xFFFF,
};

// The operations of a device connection with the base defaults; the
// connection classes override what they provide.
class CNetDevice {
public:
    virtual ~CNetDevice() = default;

    // Logs in; 0, 4, 15 (refused before anything was sent) or the device's
    // mapped failure code. info is filled on success and may be null.
    [[nodiscard]] virtual int Login(std::string_view user, std::string_view password,
                                    LOGIN_DEVICE_INFO* info, bool upgrade) = 0;
    virtual int Logout() { return 0; }
    [[nodiscard]] virtual int StartLiveStream(int type, int index) = 0;
    virtual int StopLiveStream(int type, int index) = 0;
    [[nodiscard]] virtual int RequestKeyFrame(int index) = 0;

    // Configuration block (0x405) into buffer, its length into length.
    [[nodiscard]] virtual int GetConfigBlock(std::span<std::uint8_t> /*buffer*/,
                                             std::uint32_t* /*length*/) {
        return 0;
    }
    virtual int Reserved6(int, int, int) { return 0; }
    // Configuration items (0x408); no answer awaited.
    [[nodiscard]] virtual int SetConfig(std::span<const std::uint8_t> /*items*/) {
        return kNetDeviceNotProvided;
    }
    // Configuration items by id (0x407); out receives a copy of the answer.
    [[nodiscard]] virtual int GetConfig(std::span<const std::uint8_t> /*ids*/,
                                        std::vector<std::uint8_t>& /*out*/) {
        return kNetDeviceNotProvided;
    }
    virtual int Reserved9(std::vector<std::uint8_t>& /*out*/) { return 0; }
    [[nodiscard]] virtual int ReleaseConfigBlock() { return 0; }
    virtual int Reserved11(int) { return 0; }
    // One firmware block of type 0 to 3.
    [[nodiscard]] virtual int SendUpgradeData(std::span<const std::uint8_t> /*block*/,
                                              int /*type*/) {
        return 0;
    }
    // 0 new percent, 3 nothing new, 4 disconnected, 8 failed.
    [[nodiscard]] virtual int GetUpgradeProgress(int* /*percent*/, std::uint32_t /*imageSize*/,
                                                 int* /*waitTenths*/) {
        return 0;
    }
    virtual int Reserved14() { return kNetDeviceNotProvided; }
    virtual int Reserved15() { return kNetDeviceNotProvided; }
    virtual int Reserved16(int* /*percent*/) { return 0; }
    virtual int Reserved17(int) { return 0; }
    virtual int Reserved18() { return 0; }
    // The colour table: 64 channels of 5 bytes (items 0, 1, 3, 2, 4).
    [[nodiscard]] virtual int GetVideoColorTable(std::span<std::uint8_t, 320> /*table*/) {
        return 0;
    }
    [[nodiscard]] virtual bool SetVideoColor(int /*channel*/,
                                             std::span<const std::uint8_t, 320> /*table*/) {
        return false;
    }
    // Items 0 to 4: value is the item's value; item 5: value points to two
    // bytes; item 6: value points to three 32-bit words.
    [[nodiscard]] virtual int SetVideoColorItem(int /*channel*/, int /*item*/,
                                                std::intptr_t /*value*/) {
        return 0;
    }
    [[nodiscard]] virtual int RequestVideoColor() { return 0; }
    virtual int Reserved23(int, int, int) { return 0; }
    [[nodiscard]] virtual int StartTalk() { return 0; }
    [[nodiscard]] virtual int SendTalkData(const _stream_frameInfo& /*frame*/) { return 0; }
    [[nodiscard]] virtual int StopTalk() { return 0; }
    // 0 logged in, 4 not logged in or link lost.
    virtual int GetConnectState() { return kNetDeviceLinkFailed; }
    // Ends the connection at once: no thread of it runs afterwards. The
    // memory goes with the last owner (smart pointer) as usual.
    virtual void Release() {}
    // The 260-byte block of answer 0x1000201.
    virtual int Reserved29(std::span<std::uint8_t, 260> /*block*/) { return 0; }

protected:
    CNetDevice() = default;
    CNetDevice(const CNetDevice&) = delete;
    CNetDevice& operator=(const CNetDevice&) = delete;
};
