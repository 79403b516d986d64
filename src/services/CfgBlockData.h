// The result message of the device services, its kinds and result codes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// Kinds of CFG_BLOCK_DATA.
enum CFG_BLOCK_TYPE : std::int32_t {
    CFG_TYPE_PREVIEW = 0,
    CFG_TYPE_PREVIEW_STOP = 1,
    CFG_TYPE_UPGRADE = 2,
    CFG_TYPE_SET = 3,
    CFG_TYPE_GET = 4,
    CFG_TYPE_ACTIVATE = 5,
    CFG_TYPE_PREVIEW_START = 6,
    // The current preview's stream ended by itself (link lost, the RTSP
    // server closed the connection) and the preview was stopped: the MAC,
    // with RESULT_CONNECT_FAIL.
    CFG_TYPE_PREVIEW_LOST = 7,
};

// The first 32-bit value of a message's data.
enum DEVICE_RESULT : std::int32_t {
    RESULT_SUCCESS = 0,
    RESULT_START_OK = 1,
    RESULT_UPGRADE_OK = 2,
    RESULT_GET_OK = 3,
    RESULT_SET_OK = 4,
    RESULT_CONNECT_FAIL = 5,
    RESULT_USERPWD_ERROR = 6,
    RESULT_OVERFLOW = 7,
    RESULT_REFUSE = 8,
    RESULT_START_FAIL = 9,
    RESULT_UPDATE_ERROR = 10,
    RESULT_UPDATE_FAIL = 11,
    RESULT_GET_FAIL = 12,
    RESULT_SET_FAIL = 13,
    RESULT_FRAME_RATE_OVER = 14,
    RESULT_I_SPACE_RANGE_ERROR = 15,
    RESULT_USERS_INVALID = -1,
    RESULT_PWD_UNSUPPORTED = -2,
};

namespace VELMORA {

// One result. Every observer gets its own copy; the data block is shared by
// the copies and never written after the message was made, so any number of
// observers may keep it, on any thread.
struct CFG_BLOCK_DATA {
    std::uint8_t flag = 0;  // 1 only for the configuration answer
    std::int32_t type = 0;  // a CFG_BLOCK_TYPE
    char mac[64] = {};
    char ip[20] = {};
    std::int32_t dataLength = 0;
    std::shared_ptr<const std::vector<std::uint8_t>> data;  // none when the length is 0

    // The first little-endian i32 of the data; -1000 when there is none.
    std::int32_t result() const;
    // The little-endian i32 at a byte offset of the data; false past its end.
    [[nodiscard]] bool readI32(std::size_t offset, std::int32_t& out) const;
};

}  // namespace VELMORA
